#pragma once

// Keeps the pixel overlay models by name, draws the active ones in the overlay pass, runs
// the models' effects, flushes overlay buffers that other programs wrote, and serves the
// models over HTTP ("/models" and "/overlays", see PixelOverlayResource.cpp).
//
// Models come from the media directory's "config/model-overlays.json" ({"models": [...]}),
// from outputs (automatic models over their channels), and from channel ranges set over
// HTTP. The manager owns every model; a pointer from getModel stays valid until that model
// is deleted over HTTP or by a reload (outputs' automatic models never are).
//
// Threads: doOverlays runs on the channel output thread and holds the model lock only for
// the pass itself; HTTP workers, outputs and the main thread look models up under the same
// lock and act on them outside it. One update thread of the manager runs effect updates and
// flushes overlay buffers of inactive models; it never holds a lock while a model updates
// or copies its picture, so the pass waits at most for a list change.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "httpserver/http_resource.h"
#include "overlays/OverlayModel.h"

class PixelOverlayManager : public httpserver::http_resource {
public:
    static PixelOverlayManager INSTANCE;

    PixelOverlayManager() = default;
    ~PixelOverlayManager() override;

    // Start-up, before the outputs: loads the model file and starts the update thread.
    void Initialize();
    // Stops the update thread and deletes every model. The daemon keeps their shared-memory
    // blocks (`keepBlocks`) so that external programs' pictures survive a restart; the
    // static instance does this on its own at exit.
    void Shutdown(bool keepBlocks = true);
    // "config/model-overlays.json" in the media directory.
    std::string modelFile() const;

    // The model of that name ("/" counts as "_"), or null.
    OverlayModel* getModel(const std::string& name);
    // The same, held: stays usable even if the model is deleted meanwhile.
    std::shared_ptr<OverlayModel> findModel(const std::string& name);
    std::vector<std::string> getModelNames();

    // An automatic "Channel" model over an output's channels (0-based start). False when the
    // name is taken or the definition does not work (logged).
    bool addAutoOverlayModel(const std::string& name, unsigned startChannel, unsigned channelCount,
                             unsigned channelsPerNode, const std::string& orientation, const std::string& startCorner,
                             unsigned strings, unsigned strandsPerString);
    // Outputs create automatic models only when this is on (setting
    // "autoCreateOverlayModels", default on).
    bool isAutoCreatePixelOverlayModels() const;

    // A configured model from its definition; with `persist` the model file is rewritten.
    // False with `error` set (name taken, definition unusable, file not written).
    bool addModel(const Json::Value& definition, bool persist, std::string& error);
    // Deletes a configured or range model and unlinks its blocks.
    bool removeModel(const std::string& name, bool persist, std::string& error);
    // Replaces every configured model by the definitions in `models` (an array), keeping
    // models whose definition did not change; false with `error` when none could be applied.
    bool replaceModels(const Json::Value& models, bool persist, std::string& error);
    // Reads the model file again and applies it.
    bool reloadModels(std::string& error);

    // Channel ranges (kivmm -c): channels first..last (1-based) held at value over the show.
    bool setChannelRange(int first, int last, uint8_t value, std::string& error);
    bool deleteChannelRange(int first, int last);
    void deleteAllChannelRanges();

    // ---- The overlay pass and its bookkeeping --------------------------------------------
    // Output thread: draws every active model (flushing its overlay buffer first when an
    // external program marked it) into `channels`.
    void doOverlays(uint8_t* channels);
    bool hasActiveOverlays() const { return m_activeCount.load(std::memory_order_relaxed) > 0; }
    // Set by the engine before the pass: something (sequence, effects, plugins) is underneath,
    // so transparent models let it show through; otherwise they draw as Enabled.
    void setContentBelow(bool below) { m_contentBelow.store(below, std::memory_order_relaxed); }
    bool hasContentBelow() const { return m_contentBelow.load(std::memory_order_relaxed); }
    void modelStateChanged(OverlayModel* model, const PixelOverlayState& oldState, const PixelOverlayState& newState);

    // The model's updateRunningEffects() runs after `firstDelayMS`, then after each returned
    // delay, until one returns 0 or the update is removed. Any thread; never waits.
    void addPeriodicUpdate(int firstDelayMS, OverlayModel* model);
    void removePeriodicUpdate(OverlayModel* model);
    // Tests: while held, the update thread runs no effect updates, so a test can step a
    // model's effect itself (updateRunningEffects) on a clock of its own.
    void holdPeriodicUpdates(bool hold);

    // A colour text as effects take it: a name ("red", "DarkOrange"), "#RRGGBB" or
    // "0xRRGGBB"; 0 (black) for anything else.
    uint32_t mapColor(const std::string& text);
    // The same, telling a colour text from one that is none; any thread.
    static bool parseColor(const std::string& text, uint32_t& rgb);
    // The font file for a font name (through fontconfig); the name itself when none matches.
    std::string mapFont(const std::string& font);
    // The installed fonts' names as mapFont takes them ("DejaVu-Sans-Bold"), sorted.
    std::vector<std::string> getFonts();

    // ---- HTTP ("/models", "/overlays") --------------------------------------------------
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_DELETE(const httpserver::http_request& req) override;

    // A model's description and state as GET /overlays/model/NAME gives it.
    static void describeModel(OverlayModel& m, Json::Value& out);

private:
    enum class Kind { Configured, Automatic, Range };
    struct Entry {
        std::shared_ptr<OverlayModel> model;
        Kind kind;
        Json::Value definition; // as given, for the model file
    };
    struct Update {
        long long dueMS;
        unsigned generation;
    };

    // The effect paths (OverlayEffectResource.cpp).
    std::shared_ptr<httpserver::http_response> renderEffectsGET(const httpserver::http_request& req);
    void putModelEffect(OverlayModel& m, const Json::Value& body, Json::Value& result);
    void deleteModelEffect(OverlayModel& m, const Json::Value& body, Json::Value& result);

    bool insertModel(const std::shared_ptr<OverlayModel>& model, Kind kind, const Json::Value& definition,
                     std::string& error);
    // Takes the model out of the pass, waits for its running update, unlinks its blocks.
    void retireModel(const std::shared_ptr<OverlayModel>& model);
    bool saveModelFile(std::string& error);
    void startUpdateThread();
    void updateThread();
    void flushInactiveModels();

    std::mutex m_lock; // m_models, m_order, m_active
    std::map<std::string, Entry> m_models;
    std::vector<std::string> m_order; // configured models, in file order
    std::vector<OverlayModel*> m_active;
    std::atomic<int> m_activeCount{0};
    std::atomic<bool> m_contentBelow{false};
    std::mutex m_fileLock; // one writer of the model file at a time; m_modelWarnings
    std::vector<std::string> m_modelWarnings;

    std::mutex m_updateLock; // m_updates, m_updating, m_sweeping, m_stopUpdates
    std::condition_variable m_updateCv;
    std::map<OverlayModel*, Update> m_updates;
    unsigned m_generation = 0;
    OverlayModel* m_updating = nullptr;
    // The update thread flushes inactive models outside the model lock, from m_sweep (its
    // own, kept for its capacity); retireModel waits while it does.
    bool m_sweeping = false;
    std::vector<std::shared_ptr<OverlayModel>> m_sweep;
    bool m_stopUpdates = false;
    bool m_holdUpdates = false;
    std::thread m_updateThread;

    void loadFontList();
    std::mutex m_fontLock; // m_fonts, m_fontList
    std::map<std::string, std::string> m_fonts;    // mapFont's answers
    std::map<std::string, std::string> m_fontList; // installed fonts: name to file
    bool m_fontListLoaded = false;
};
