/*
 * Keeps the overlay models by normalised name, each tagged with its origin: configured from the
 * model file, created automatically for an output, or made for a channel range. It draws the
 * active models into each frame's channel data. m_lock guards the model map, the file order and
 * the active list. m_updateLock guards the periodic-update schedule, which is shared with a
 * background thread that runs effect updates and flushes the overlay buffers of inactive models;
 * m_fileLock serialises file writes and the load warnings. Removing a model takes it out of every
 * list first, then waits for that thread to let go of it before its blocks may be unlinked.
 */
#include "overlays/PixelOverlayManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "overlays/RunningEffect.h"
#include "settings.h"

PixelOverlayManager PixelOverlayManager::INSTANCE;

namespace {

// How often the update thread looks for overlay buffers of inactive models that another
// program marked; active models are flushed by the pass itself, every frame.
constexpr int FLUSH_SWEEP_MS = 20;

// Uses the steady clock, so schedules do not shift when the wall clock is set.
long long nowMS() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Example: 10 and 12 give "Range-10-12", the name that setChannelRange and deleteChannelRange both
// use.
std::string rangeName(int first, int last) { return "Range-" + std::to_string(first) + "-" + std::to_string(last); }

} // namespace

PixelOverlayManager::~PixelOverlayManager() { Shutdown(); }

std::string PixelOverlayManager::modelFile() const { return getKIVMediaDir("/config/model-overlays.json"); }

void PixelOverlayManager::Initialize() {
    // A missing file is not an error; the manager simply starts without configured models. A bad
    // file is logged, and the models are left as they were.
    std::string error;
    if (FileExists(modelFile()) && !reloadModels(error)) {
        LogErr(kivlog::ChannelOut, "Overlay models not loaded: %s\n", error.c_str());
    }
    LogInfo(kivlog::ChannelOut, "%d overlay models loaded from %s\n", int(getModelNames().size()),
            modelFile().c_str());
    startUpdateThread();
}

// The thread is stopped and joined first, so no update or sweep can touch a model once the map has
// been emptied.
void PixelOverlayManager::Shutdown(bool keepBlocks) {
    {
        std::lock_guard<std::mutex> lk(m_updateLock);
        m_stopUpdates = true;
    }
    m_updateCv.notify_all();
    if (m_updateThread.joinable()) {
        m_updateThread.join();
    }
    // The models are moved out under the lock. They are destroyed when this local map goes out of
    // scope, after their unlink flags have been set. Any model still referenced elsewhere lives on
    // until that reference goes.
    std::map<std::string, Entry> models;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        models.swap(m_models);
        m_order.clear();
        m_active.clear();
        m_activeCount = 0;
    }
    for (auto& e : models) {
        // Channel ranges live only as long as this run: nothing would ever reuse their blocks.
        e.second.model->setUnlinkBlocksOnDelete(!keepBlocks || e.second.kind == Kind::Range);
    }
    std::lock_guard<std::mutex> lk(m_updateLock);
    m_updates.clear();
    // Reset so that a later Initialize can start a new update thread.
    m_stopUpdates = false;
    m_holdUpdates = false;
}

// ---- Lookup -------------------------------------------------------------------------------

std::shared_ptr<OverlayModel> PixelOverlayManager::findModel(const std::string& name) {
    std::lock_guard<std::mutex> lk(m_lock);
    // Names are normalised as in block names, so "a/b" finds the model stored as "a_b".
    auto it = m_models.find(OverlayModelName(name));
    return it == m_models.end() ? nullptr : it->second.model;
}

// The raw pointer stays usable only while the manager, or some other owner, still holds the model.
OverlayModel* PixelOverlayManager::getModel(const std::string& name) { return findModel(name).get(); }

std::vector<std::string> PixelOverlayManager::getModelNames() {
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<std::string> names;
    for (auto& e : m_models) names.push_back(e.first);
    return names;
}

bool PixelOverlayManager::isAutoCreatePixelOverlayModels() const {
    // Defaults to on; only a stored 0 turns it off.
    return getSettingInt("autoCreateOverlayModels", 1) != 0;
}

// ---- Adding and removing ---------------------------------------------------------------------

bool PixelOverlayManager::insertModel(const std::shared_ptr<OverlayModel>& model, Kind kind,
                                      const Json::Value& definition, std::string& error) {
    // Validity is checked before the lock is taken. A name already held by a model of any kind is
    // refused.
    if (!model->valid()) {
        error = "model '" + model->getName() + "': " + model->error();
        return false;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_models.count(model->getName())) {
        error = "a model named '" + model->getName() + "' exists already";
        return false;
    }
    // The definition is kept for saving and so replaceModels can tell unchanged models from
    // changed ones. Only configured models enter m_order, and m_order is all the file gets.
    m_models[model->getName()] = Entry{model, kind, definition};
    if (kind == Kind::Configured) {
        m_order.push_back(model->getName());
    }
    return true;
}

bool PixelOverlayManager::addAutoOverlayModel(const std::string& name, unsigned startChannel, unsigned channelCount,
                                              unsigned channelsPerNode, const std::string& orientation,
                                              const std::string& startCorner, unsigned strings,
                                              unsigned strandsPerString) {
    // An existing model of that name, of any kind, wins; an automatic model never replaces it.
    if (findModel(name)) {
        return false;
    }
    Json::Value def;
    def["Name"] = name;
    def["Type"] = "Channel";
    // Definitions use a 1-based start channel (setChannelRange writes its FIRST, which is at least
    // 1, unchanged). The 0-based start here therefore gains one: start 0 becomes 1.
    def["StartChannel"] = Json::Int64(startChannel) + 1;
    def["ChannelCount"] = Json::Int64(channelCount);
    def["ChannelCountPerNode"] = Json::Int64(channelsPerNode);
    def["Orientation"] = orientation;
    def["StartCorner"] = startCorner;
    def["StringCount"] = Json::Int64(strings);
    def["StrandsPerString"] = Json::Int64(strandsPerString);
    def["autoCreated"] = true;
    // Models the file defines win over automatic ones; the latter are never written to it.
    std::string error;
    if (!insertModel(std::make_shared<OverlayModel>(def), Kind::Automatic, def, error)) {
        LogWarn(kivlog::ChannelOut, "Automatic overlay model not added: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool PixelOverlayManager::addModel(const Json::Value& definition, bool persist, std::string& error) {
    if (!definition.isObject()) {
        error = "a model definition must be a JSON object";
        return false;
    }
    // An early check against models of any kind; a Name that is not a string looks up "" instead.
    // insertModel checks again under the lock, because another thread may add the same name in
    // between.
    if (definition.isMember("Name") && findModel(definition["Name"].isString() ? definition["Name"].asString() : "")) {
        error = "a model named '" + OverlayModelName(definition["Name"].asString()) + "' exists already";
        return false;
    }
    auto model = std::make_shared<OverlayModel>(definition);
    if (!insertModel(model, Kind::Configured, definition, error)) {
        // A model refused as a duplicate may have opened the same named blocks as the registered
        // model. Clearing its unlink flag keeps its destruction from removing those blocks.
        if (model->valid()) model->setUnlinkBlocksOnDelete(false); // the block belongs to the other
        return false;
    }
    // If saving fails, the model stays added and running; only the file lacks it.
    if (persist && !saveModelFile(error)) {
        return false;
    }
    return true;
}

void PixelOverlayManager::retireModel(const std::shared_ptr<OverlayModel>& model) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Taken off the active list first, so the pass stops drawing it.
        m_active.erase(std::remove(m_active.begin(), m_active.end(), model.get()), m_active.end());
        m_activeCount = int(m_active.size());
    }
    {
        std::unique_lock<std::mutex> lk(m_updateLock);
        m_updates.erase(model.get());
        // The schedule entry is removed first. Then this waits until the update thread is neither
        // updating this model nor sweeping, since a sweep may hold a reference.
        m_updateCv.wait(lk, [&] { return m_updating != model.get() && !m_sweeping; });
    }
    // From here on, whichever owner drops the last reference removes the block names.
    model->setUnlinkBlocksOnDelete(true);
}

bool PixelOverlayManager::removeModel(const std::string& name, bool persist, std::string& error) {
    std::shared_ptr<OverlayModel> model;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Automatic models are refused, while configured and range models may be removed. The
        // entry leaves both the map and the file order under m_lock.
        auto it = m_models.find(OverlayModelName(name));
        if (it == m_models.end()) {
            error = "no model named '" + name + "'";
            return false;
        }
        if (it->second.kind == Kind::Automatic) {
            error = "model '" + name + "' belongs to an output and cannot be deleted";
            return false;
        }
        model = it->second.model;
        m_models.erase(it);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), model->getName()), m_order.end());
    }
    // Called only after the lock is released: retireModel takes m_lock itself, and std::mutex is
    // not recursive.
    retireModel(model);
    // Without persist, the result is true once the model is gone.
    return !persist || saveModelFile(error);
}

bool PixelOverlayManager::replaceModels(const Json::Value& models, bool persist, std::string& error) {
    if (!models.isArray()) {
        error = "\"models\" must be an array of model definitions";
        return false;
    }
    // A later entry with the same name overrides the earlier one but keeps the first position.
    // Example: entries a, b, a(2) give the order a, b with a's second definition.
    std::map<std::string, Json::Value> wanted;
    std::vector<std::string> order, warnings;
    int unnamed = 0;
    for (const Json::Value& def : models) {
        if (!def.isObject() || !def["Name"].isString()) {
            unnamed++;
            continue;
        }
        std::string n = OverlayModelName(def["Name"].asString());
        if (!wanted.count(n)) order.push_back(n);
        wanted[n] = def;
    }
    // A list sent to be saved is taken whole or not at all: a bad entry must not be dropped
    // from the file it came to replace.
    if (persist) {
        // Every entry is checked before anything changes, so a refused list leaves both the
        // running models and the file untouched.
        std::string why;
        for (auto& n : order) {
            if (!OverlayModel::checkDefinition(wanted[n], why)) {
                error = why;
                return false;
            }
        }
        if (unnamed) {
            error = "every entry of \"models\" must be an object with a \"Name\"";
            return false;
        }
    } else if (unnamed) {
        warnings.push_back("Overlay model file: " + std::to_string(unnamed) + " entries without a \"Name\" skipped");
        LogWarn(kivlog::ChannelOut, "%s\n", warnings.back().c_str());
    }
    // Drop configured models that are gone or changed; unchanged ones keep their data.
    std::vector<std::string> drop;
    {
        // Only configured models are compared; automatic and range models are left alone. A model
        // whose stored definition equals the wanted one (by JSON comparison) keeps running with
        // its data.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto& e : m_models) {
            if (e.second.kind != Kind::Configured) continue;
            auto w = wanted.find(e.first);
            if (w == wanted.end() || w->second != e.second.definition) drop.push_back(e.first);
        }
    }
    for (auto& n : drop) {
        std::string ignored;
        // Removal goes through removeModel without persist, so nothing is saved until the end.
        removeModel(n, false, ignored);
    }
    int failed = 0;
    for (auto& n : order) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            auto it = m_models.find(n);
            // Models kept above are skipped. A wanted name held by an automatic or range model
            // reaches addModel, which refuses it and produces a warning.
            if (it != m_models.end() && it->second.kind == Kind::Configured) continue;
        }
        std::string why;
        if (!addModel(wanted[n], false, why)) {
            failed++;
            // A bad model is refused with a warning that says what to fix; the others load.
            warnings.push_back("Overlay model '" + n + "' not loaded: " + why);
            LogWarn(kivlog::ChannelOut, "%s\n", warnings.back().c_str());
        }
    }
    {
        // The warnings of the previous load go; this load's stand until the next.
        std::lock_guard<std::mutex> fl(m_fileLock);
        for (auto& w : m_modelWarnings) WarningHolder::RemoveWarning(w);
        for (auto& w : warnings) WarningHolder::AddWarning(w);
        m_modelWarnings = warnings;
    }
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // m_order is rebuilt in the order of the list, keeping only the names that actually
        // loaded.
        std::vector<std::string> sorted;
        for (auto& n : order) {
            if (std::find(m_order.begin(), m_order.end(), n) != m_order.end()) sorted.push_back(n);
        }
        m_order = sorted;
    }
    if (persist && !saveModelFile(error)) {
        return false;
    }
    // An empty list succeeds because failed is 0. This error comes only when every wanted model
    // failed, and by then the drops and the save have already happened.
    if (failed && failed == int(order.size())) {
        error = "none of the models could be loaded";
        return false;
    }
    return true;
}

bool PixelOverlayManager::reloadModels(std::string& error) {
    Json::Value root;
    // A missing file also fails here. Its single warning replaces the warnings of the earlier
    // load.
    if (!LoadJsonFromFile(modelFile(), root) || !root.isObject()) {
        error = modelFile() + " is not a JSON object";
        // The models already running stay as they are.
        std::lock_guard<std::mutex> fl(m_fileLock);
        for (auto& w : m_modelWarnings) WarningHolder::RemoveWarning(w);
        m_modelWarnings = {"Overlay model file " + modelFile() + " is not valid JSON: fix or remove it"};
        WarningHolder::AddWarning(m_modelWarnings.front());
        return false;
    }
    if (!root.isMember("models")) {
        // A file without "models" counts as an empty list, so every configured model is dropped.
        root["models"] = Json::Value(Json::arrayValue);
    }
    return replaceModels(root["models"], false, error);
}

bool PixelOverlayManager::saveModelFile(std::string& error) {
    Json::Value root;
    root["models"] = Json::Value(Json::arrayValue);
    {
        // The definitions are copied under m_lock, and the file is written under m_fileLock alone,
        // so the overlay pass never waits for the disk. Only configured models are written, in
        // file order.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto& n : m_order) {
            auto it = m_models.find(n);
            if (it != m_models.end()) root["models"].append(it->second.definition);
        }
    }
    std::lock_guard<std::mutex> fl(m_fileLock);
    const std::string path = modelFile();
    const std::string tmp = path + ".tmp";
    // The data is written to a temporary file and then renamed over the target. On POSIX the
    // rename replaces the file in one step, so a reader never sees a half-written file. The
    // temporary file is removed on any failure.
    if (!SaveJsonToFile(root, tmp) || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        error = "could not write " + path;
        LogErr(kivlog::ChannelOut, "Could not write the overlay model file %s\n", path.c_str());
        return false;
    }
    SetFilePerms(path);
    return true;
}

// ---- Channel ranges ------------------------------------------------------------------------

bool PixelOverlayManager::setChannelRange(int first, int last, uint8_t value, std::string& error) {
    // Example: 10-12 gives "Range-10-12" with ChannelCount 3, one channel per node, in a single
    // row.
    if (first < 1 || last < first || last > 8388608) {
        error = "a channel range is FIRST-LAST with 1 <= FIRST <= LAST <= 8388608";
        return false;
    }
    const std::string n = rangeName(first, last);
    std::shared_ptr<OverlayModel> model = findModel(n);
    // An existing range with the same bounds is reused, so repeated calls only change its value.
    if (!model) {
        Json::Value def;
        def["Name"] = n;
        def["Type"] = "Channel";
        def["StartChannel"] = first;
        def["ChannelCount"] = last - first + 1;
        def["ChannelCountPerNode"] = 1;
        def["StringCount"] = 1;
        def["StrandsPerString"] = 1;
        def["Orientation"] = "horizontal";
        def["StartCorner"] = "TL";
        model = std::make_shared<OverlayModel>(def);
        if (!insertModel(model, Kind::Range, def, error)) {
            return false;
        }
    }
    model->setValue(value);
    // Every call sets the value and enables the model, even when it was already enabled.
    model->setState(PixelOverlayState::Enabled);
    return true;
}

bool PixelOverlayManager::deleteChannelRange(int first, int last) {
    std::string error;
    // Returns false when no model of that name could be removed.
    return removeModel(rangeName(first, last), false, error);
}

void PixelOverlayManager::deleteAllChannelRanges() {
    std::vector<std::string> ranges;
    {
        // Names are collected under m_lock and removed after the lock is released, because
        // removeModel takes the lock and may wait for the update thread.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto& e : m_models) {
            if (e.second.kind == Kind::Range) ranges.push_back(e.first);
        }
    }
    for (auto& n : ranges) {
        std::string ignored;
        removeModel(n, false, ignored);
    }
}

// ---- The pass ------------------------------------------------------------------------------

void PixelOverlayManager::doOverlays(uint8_t* channels) {
    // The whole pass holds m_lock, so a model cannot leave the active list or the map while it is
    // being drawn. Each active model's buffer is flushed just before that model is drawn, in the
    // order the models became active.
    std::lock_guard<std::mutex> lk(m_lock);
    for (OverlayModel* m : m_active) {
        m->flushOverlayBuffer(false);
        m->doOverlay(channels);
    }
}

void PixelOverlayManager::modelStateChanged(OverlayModel* model, const PixelOverlayState&, const PixelOverlayState&) {
    // Decided from the model itself, so concurrent changes cannot leave the list wrong; only
    // models this manager owns are drawn.
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_models.find(model->getName());
    // A model that is not in the map is ignored. So is a different object that merely shares a
    // registered model's name, such as a refused duplicate.
    if (it == m_models.end() || it->second.model.get() != model) {
        return;
    }
    auto at = std::find(m_active.begin(), m_active.end(), model);
    if (model->isActive() && at == m_active.end()) {
        m_active.push_back(model);
    } else if (!model->isActive() && at != m_active.end()) {
        m_active.erase(at);
    }
    m_activeCount = int(m_active.size());
}

// ---- Periodic updates ----------------------------------------------------------------------

void PixelOverlayManager::addPeriodicUpdate(int firstDelayMS, OverlayModel* model) {
    {
        std::lock_guard<std::mutex> lk(m_updateLock);
        // Replaces any existing schedule for this model, and negative delays count as 0. The fresh
        // generation makes the thread ignore the return value of any update under way for the old
        // schedule.
        m_updates[model] = Update{nowMS() + std::max(0, firstDelayMS), ++m_generation};
    }
    m_updateCv.notify_all();
    // Wakes the thread so it reconsiders its wait, and starts the thread if none is running.
    startUpdateThread();
}

void PixelOverlayManager::removePeriodicUpdate(OverlayModel* model) {
    std::lock_guard<std::mutex> lk(m_updateLock);
    // An update already under way may still finish, but its result is then dropped because the
    // entry is gone.
    m_updates.erase(model);
}

void PixelOverlayManager::holdPeriodicUpdates(bool hold) {
    std::unique_lock<std::mutex> lk(m_updateLock);
    // While held, the thread picks no updates but keeps sweeping. Turning the hold on waits for
    // the update under way to end; turning it off returns at once.
    m_holdUpdates = hold;
    // A hold takes effect once an update under way has ended.
    m_updateCv.wait(lk, [&] { return !hold || m_updating == nullptr; });
    m_updateCv.notify_all();
}

void PixelOverlayManager::startUpdateThread() {
    std::lock_guard<std::mutex> lk(m_updateLock);
    // Once stopped, the thread is not started again until Shutdown has joined it and cleared
    // m_stopUpdates.
    if (!m_updateThread.joinable() && !m_stopUpdates) {
        m_updateThread = std::thread([this] { updateThread(); });
    }
}

void PixelOverlayManager::flushInactiveModels() {
    // Only the list is made under the model lock, so the overlay pass never waits for the
    // copies. The references keep the models alive; retireModel waits for the sweep, so a
    // removed model's blocks are never unlinked from this thread after their name was reused.
    {
        // Only models that the pass does not draw and whose buffers are marked are collected.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto& e : m_models) {
            OverlayModel* m = e.second.model.get();
            if (!m->isActive() && m->overlayBufferIsDirty()) m_sweep.push_back(e.second.model);
        }
    }
    // A model that became active meanwhile is flushed by the pass too; the dirty bit lets
    // only one of the two copy the picture.
    for (auto& m : m_sweep) {
        if (!m->isActive()) m->flushOverlayBuffer(false);
    }
    // The references are dropped here, before m_sweeping is cleared, so a removed model may be
    // destroyed on this thread.
    m_sweep.clear();
}

void PixelOverlayManager::updateThread() {
    long long nextSweep = nowMS();
    std::unique_lock<std::mutex> lk(m_updateLock);
    while (!m_stopUpdates) {
        long long now = nowMS();
        // The sweep runs with the lock released, flagged by m_sweeping so that retireModel waits
        // for it. The next sweep time is counted from before this sweep, so sweeps start every 20
        // ms unless one takes longer than that.
        if (now >= nextSweep) {
            m_sweeping = true;
            lk.unlock();
            flushInactiveModels();
            lk.lock();
            m_sweeping = false;
            m_updateCv.notify_all();
            nextSweep = now + FLUSH_SWEEP_MS;
            continue;
        }
        OverlayModel* due = nullptr;
        // Only entries due no later than the next sweep compete, and the earliest wins; on equal
        // times, the later one in map order wins. Example: with now 1000, the next sweep at 1015,
        // and entries due at 1005 and 1030, the 1005 entry is chosen. It is not due yet, so the
        // thread waits 5 ms.
        Update u{nextSweep, 0};
        for (auto& e : m_updates) {
            if (!m_holdUpdates && e.second.dueMS <= u.dueMS) {
                due = e.first;
                u = e.second;
            }
        }
        if (!due || u.dueMS > now) {
            // Waits at least 1 ms, until the chosen due time or the next sweep. addPeriodicUpdate
            // and holdPeriodicUpdates can wake it early.
            m_updateCv.wait_for(lk, std::chrono::milliseconds(std::max(1LL, u.dueMS - now)));
            continue;
        }
        m_updating = due;
        lk.unlock();
        // The update runs without the lock. m_updating lets retireModel and holdPeriodicUpdates
        // wait for it to finish.
        int next = due->updateRunningEffects();
        lk.lock();
        m_updating = nullptr;
        m_updateCv.notify_all();
        auto it = m_updates.find(due);
        // Replaced meanwhile (a new effect was set): its own schedule stands.
        if (it != m_updates.end() && it->second.generation == u.generation) {
            if (next == RunningEffect::DONE) {
                m_updates.erase(it);
            } else if (next < 0) {
                // AGAIN_AT_ONCE: the effect drew its last frame and wants one more call.
                it->second.dueMS = nowMS();
            } else {
                // A non-negative return is the delay before the next call: 50 makes the next call
                // due 50 ms from now.
                it->second.dueMS = nowMS() + next;
            }
        }
    }
}
