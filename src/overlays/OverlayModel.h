#pragma once

// A pixel overlay model: a named rectangle of pixels laid over a contiguous range of the
// channel data. Effects, video, the HTTP API and external programs (through shared memory)
// draw into it; once per frame the overlay pass copies its channels into the channel data.
//
// Ownership: made and deleted by PixelOverlayManager (or a test); outputs and effects hold
// plain pointers that stay valid until the manager deletes the model.
//
// Threads: the overlay pass (doOverlay) runs on the channel output thread while HTTP
// workers, commands and effect updates write the same pixels. Channel data and the overlay
// buffer are written without locks (a frame may show a half-written image, which is
// accepted); state and dirty flags are atomic; child regions and the running effect have
// their own locks, each held only for a copy or a list change. setState may sleep up to
// 100 ms and must not be called on the thread that runs the overlay pass.

#include <json/json.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "overlays/OverlayChannelMap.h"
#include "overlays/OverlaySharedMemory.h"
#include "overlays/PixelOverlayState.h"

class RunningEffect;

class OverlayModel {
public:
    // Builds the model from its definition (see README: "Pixel overlay models"). A
    // definition that cannot work (a bad number, a size or range outside the channel data)
    // gives a model that is not valid(): error() says what to fix and it must not be used.
    explicit OverlayModel(const Json::Value& definition);
    virtual ~OverlayModel();
    OverlayModel(const OverlayModel&) = delete;
    OverlayModel& operator=(const OverlayModel&) = delete;

    // Whether a definition would give a valid model, without making one (no shared memory
    // is touched); false with the reason.
    static bool checkDefinition(const Json::Value& definition, std::string& error);

    bool valid() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // ---- Description --------------------------------------------------------------------
    void toJson(Json::Value& out) const { out = config; }
    const std::string& getName() const { return name; }
    const std::string& getType() const { return type; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getStartChannel() const { return startChannel; } // 0-based
    int getChannelCount() const { return channelCount; }
    int getChannelsPerNode() const { return channelsPerNode; }
    PixelOverlayState getState() const { return state.load(std::memory_order_relaxed); }
    // Drawn by the overlay pass: not Disabled, or with child regions.
    bool isActive() const { return getState() != PixelOverlayState::Disabled || hasChildren.load(); }
    const std::vector<uint32_t>& getChannelMap() const { return channelMap; }
    // The model's channel bytes (channelCount of them, shared memory when available).
    uint8_t* getChannelData() const { return channelData; }
    bool channelDataIsShared() const { return dataBlock.isShared(); }
    // Unlink both blocks when the model is deleted (the default); a daemon that shuts down
    // turns this off so that an external program's picture survives its restart.
    void setUnlinkBlocksOnDelete(bool unlink) { unlinkOnDelete = unlink; }

    // ---- Channel data, through the channel map; all mark the data dirty ------------------
    // `data` is a full RGB image, width × height × 3 bytes.
    virtual void setData(const uint8_t* data);
    // A w × h RGB image at (x, y), blended by `state`; a region outside the model is logged
    // and ignored, a Disabled state ignored.
    virtual void setData(const uint8_t* data, int x, int y, int w, int h, const PixelOverlayState& st);
    // Pixels outside the model are ignored / read as unchanged.
    void setPixelValue(int x, int y, int r, int g, int b);
    void getPixelValue(int x, int y, int& r, int& g, int& b) const;
    // A w × h RGB image scaled to the model, nearest pixel.
    void setScaledData(const uint8_t* data, int w, int h);
    void clearData();
    void fillData(int r, int g, int b);
    // Channels first..last (absolute, 0-based; first -1 is the model's first channel) set to
    // value, clipped to the model; channels the map does not reach stay as they are.
    void setValue(uint8_t value, int firstChannel = -1, int lastChannel = -1);
    void setBufferIsDirty(bool dirty) { dirtyBuffer.store(dirty, std::memory_order_relaxed); }
    bool needRefresh() const { return dirtyBuffer.load(std::memory_order_relaxed) || overlayBufferIsDirty(); }
    // Appends the pixels to the array `out`: r, g, b of every pixel, or with rle runs of
    // length, r, g, b.
    void getDataJson(Json::Value& out, bool rle) const;
    // Writes the model as PNG into the media directory's "images" folder (a timestamped
    // name when `filename` is empty); the path written, or "" on failure (logged).
    std::string saveOverlayAsImage(std::string filename = "") const;

    // ---- Overlay buffer: an RGB image flushed into the channel data ----------------------
    uint8_t* getOverlayBuffer() const { return overlayBuffer + OVERLAY_HEADER_SIZE; }
    void clearOverlayBuffer();
    void fillOverlayBuffer(int r, int g, int b);
    void setOverlayPixelValue(int x, int y, int r, int g, int b);
    void getOverlayPixelValue(int x, int y, int& r, int& g, int& b) const;
    void setOverlayBufferScaledData(const uint8_t* data, int w, int h);
    void setOverlayBufferDirty(bool dirty);
    bool overlayBufferIsDirty() const;
    // Maps the image into the channel data (through the virtual setData) when its dirty bit
    // is set; true when it did. `force` flushes regardless of the bit.
    bool flushOverlayBuffer(bool force = true);
    void clear();
    void fill(int r, int g, int b);

    // ---- State, child regions and the overlay pass --------------------------------------
    virtual void setState(const PixelOverlayState& st);
    // Adds, moves or (with Disabled) removes the child region of that name; the rectangle is
    // clipped to the model.
    void setChildState(const std::string& childName, const PixelOverlayState& st, int x, int y, int w, int h);
    // Draws the model into the whole channel-data buffer. Output thread; allocates nothing.
    virtual void doOverlay(uint8_t* channels);
    // Draws the child regions; true when there is at least one.
    bool flushChildren(uint8_t* channels);

    // ---- Effects ----------------------------------------------------------------------
    // Starts the registered effect of that name (see PixelOverlayEffect::apply); false with
    // `error` set when there is none or it refused its arguments.
    bool applyEffect(const std::string& autoEnable, const std::string& effectName,
                     const std::vector<std::string>& args, std::string& error);
    bool applyEffect(const std::string& autoEnable, const std::string& effectName,
                     const std::vector<std::string>& args) {
        std::string error;
        return applyEffect(autoEnable, effectName, args, error);
    }
    // Takes ownership of `effect` (null stops the running one) and deletes the one it
    // replaces; its first update comes after `firstUpdateMS`. Any thread but the update
    // thread inside an effect's update().
    void setRunningEffect(RunningEffect* effect, int firstUpdateMS);
    // The same, first calling `carryOver(old effect or null)` under the effect lock, so the
    // new effect can take over the old one's state (a scrolling text's position) while the
    // old one cannot update; `carryOver` only copies.
    void replaceRunningEffect(RunningEffect* effect, int firstUpdateMS,
                              const std::function<void(RunningEffect* old)>& carryOver);
    // Runs the effect's update; milliseconds until the next, 0 when nothing runs any more.
    int updateRunningEffects();
    bool isEffectRunning();
    std::string runningEffectName();

protected:
    struct ChildRegion {
        std::string name;
        PixelOverlayState state;
        int xOffset, yOffset, width, height;
    };

    Json::Value config;
    std::string name;
    std::string type;
    int width = 1;
    int height = 1;
    std::atomic<PixelOverlayState> state{PixelOverlayState::Disabled};
    int startChannel = 0;
    int channelCount = 0;
    int channelsPerNode = 3;
    std::vector<uint32_t> channelMap;
    uint8_t* channelData = nullptr;
    std::atomic<bool> dirtyBuffer{false};
    uint8_t* overlayBuffer = nullptr; // block start: header, then the image
    std::mutex effectLock;
    RunningEffect* runningEffect = nullptr;
    std::mutex childLock; // held for list changes and while the pass draws the children
    std::list<ChildRegion> children;
    std::atomic<bool> hasChildren{false};

private:
    struct NoBlocks {};
    OverlayModel(const Json::Value& definition, NoBlocks);
    bool build(const Json::Value& def);
    void openBlocks();
    void writePixel(size_t pixel, const uint8_t* rgb);
    void blendPixel(size_t pixel, const uint8_t* rgb, PixelOverlayState::PixelState st);
    uint32_t* overlayFlags() const { return reinterpret_cast<uint32_t*>(overlayBuffer + 8); }

    std::string m_error;
    std::atomic<long long> lastBoundsLogMS{-1000000};
    OverlaySharedBlock dataBlock;
    OverlaySharedBlock bufferBlock;
    bool unlinkOnDelete = true;
};
