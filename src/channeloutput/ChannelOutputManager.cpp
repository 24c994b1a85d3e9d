/*
 * Owns the configured channel outputs and the modules that create them. An output is started from
 * a channeloutputs.json entry by loading an output-<type>.so module through its createPlugin
 * symbol, then calling the plugin's createChannelOutput followed by Init. The list is then walked
 * by PrepareChannelData and SendChannelData under a shared lock. Reload and close hold or pause
 * the output thread and take the list exclusively. After each change, computeRanges publishes the
 * merged channel ranges as atomically swapped shared pointers, and the registered hook runs when
 * the precise ranges differ. reloadLock serialises reloads and closing, and statisticsLock keeps
 * statistics readers away from outputs being deleted.
 */
#include "channeloutput/ChannelOutputManager.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "ChannelTester.h"
#include "ConfigKeys.h"
#include "PluginLoader.h"
#include "Plugin.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputThread.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "common.h"
#include "log.h"
#include "settings.h"

// Set by SetChannelOutputFrameNumber, which stores 0 in place of a negative frame number.
std::atomic<unsigned int> channelOutputFrame{0};
std::atomic<float> mediaElapsedSeconds{0.0f};

namespace {

// One loaded module: the handle from OpenPluginModule, the plugin it created, and that same plugin
// as a ChannelOutputPlugin. Freed only by CloseChannelOutputs.
struct Module {
    void* handle = nullptr;
    KIVPlugins::Plugin* plugin = nullptr;
    KIVPlugins::ChannelOutputPlugin* outputs = nullptr;
};

// The manager's shared state, built on the first call to mgr().
struct Manager {
    std::map<std::string, Module> modules; // by module file name
    std::vector<ChannelOutput*> outputs;
    // Published whole (std::atomic_load/store): readers on other threads keep theirs alive.
    std::shared_ptr<const OutputRanges> preciseRanges = std::make_shared<const OutputRanges>();
    std::shared_ptr<const OutputRanges> configuredRanges = std::make_shared<const OutputRanges>();
    // Held while outputs are deleted and while the HTTP API reads their statistics.
    std::mutex statisticsLock;
    // Shared by every pass over `outputs` (output thread, blanking from other threads);
    // exclusive only while a reload changes the list, when the output thread is stopped and
    // held, so the output thread never waits for it.
    std::shared_mutex listLock;
    // One reload at a time, and none while the outputs are closed.
    std::mutex reloadLock;
    std::mutex hookLock;
    std::function<void()> rangesChanged; // under hookLock
};

Manager& mgr() {
    static Manager m;
    return m;
}


// Publishes the ranges of the outputs and processors; true when the precise ones changed.
bool computeRanges() {
    auto& m = mgr();
    std::vector<std::pair<uint64_t, uint64_t>> precise, configured;
    // Configured spans are [start, start + count) from each output's own numbers; an output with a
    // count of 0, such as a module-counted one, adds none.
    for (auto* o : m.outputs) {
        if (o->GetChannelCount() > 0) {
            configured.emplace_back(o->GetStartChannel(), (uint64_t)o->GetStartChannel() + o->GetChannelCount());
        }
        // Each precise span comes from the output's own report. Invalid ones are logged and
        // dropped, and inclusive ends become exclusive: (10, 20) gives [10, 21), with the end cut
        // at KIV_MAX_CHANNELS.
        o->GetRequiredChannelRanges([&precise, o](int first, int last) {
            if (first < 0 || last < first || (unsigned)first >= KIV_MAX_CHANNELS) {
                LogWarn(kivlog::ChannelOut, "Output %s reports an invalid channel range %d-%d, ignored\n",
                        o->GetOutputType().c_str(), first, last);
                return;
            }
            uint64_t end = std::min<uint64_t>((uint64_t)last + 1, KIV_MAX_CHANNELS);
            precise.emplace_back((uint64_t)first, end);
        });
    }
    // Processors read (and write) channels no output may read: the sequence must supply them.
    OutputProcessors::INSTANCE.GetRequiredChannelRanges([&precise](int first, int last) {
        if (first >= 0 && last >= first && (unsigned)first < KIV_MAX_CHANNELS) {
            precise.emplace_back((uint64_t)first, std::min<uint64_t>((uint64_t)last + 1, KIV_MAX_CHANNELS));
        }
    });
    // Configured ends are capped at KIV_MAX_CHANNELS, as the precise ones are.
    for (auto& r : configured) {
        r.second = std::min<uint64_t>(r.second, KIV_MAX_CHANNELS);
    }
    auto merged = std::make_shared<const OutputRanges>(MergeOutputRanges(std::move(precise)));
    // The new ranges are compared before they are published, so a caller can skip the hook when
    // the precise ranges did not change.
    const bool changed = *merged != *std::atomic_load(&m.preciseRanges);
    std::atomic_store(&m.preciseRanges, std::shared_ptr<const OutputRanges>(std::move(merged)));
    std::atomic_store(&m.configuredRanges, std::shared_ptr<const OutputRanges>(
                                                std::make_shared<OutputRanges>(MergeOutputRanges(std::move(configured)))));
    return changed;
}

// Tells the sequence engine (through the hook) that the ranges changed.
void rangesChanged() {
    // The hook is copied under hookLock and called outside it, so the hook may itself call
    // SetOutputRangesChangedHook without deadlocking on the non-recursive mutex.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hl(mgr().hookLock);
        hook = mgr().rangesChanged;
    }
    if (hook) {
        hook();
    }
}

// Stops the output thread and keeps it from being started until resume(), which starts it
// again if it ran, or if a show asked for it meanwhile.
class PausedOutputThread {
public:
    // m_held is initialised first, so the hold is in place before the thread is stopped and
    // nothing can restart it in between; a thread that is already winding down does not count as
    // running.
    PausedOutputThread()
        : m_held(HoldChannelOutputThread(true)),
          m_wasRunning(ChannelOutputThreadIsRunning() && !ChannelOutputThreadIsWindingDown()) {
        StopChannelOutputThread();
    }
    // Resumes on every way out, so nothing thrown meanwhile leaves the show dark for good.
    ~PausedOutputThread() { resume(); }
    void resume() {
        // Idempotent, so an explicit resume() followed by the destructor starts the thread at most
        // once.
        if (m_resumed) {
            return;
        }
        m_resumed = true;
        // Passes back the value HoldChannelOutputThread(true) returned, which restores the earlier
        // hold state; a thread that was already held elsewhere stays held and is not started here.
        HoldChannelOutputThread(m_held);
        // A show that started while the thread was held found it held.
        const bool requested = !m_held && TakeStartRequestedWhileHeld();
        if (!m_held && (m_wasRunning || requested)) {
            StartChannelOutputThread();
        }
    }

private:
    const bool m_held;
    const bool m_wasRunning;
    bool m_resumed = false;
};

// An output-level "channelCount" of -1: what the module computes from its own keys.
constexpr long long CHANNEL_COUNT_FROM_MODULE = -1;

// Module file names and reload type matching both go through this, so "E131" loads output-e131.so.
std::string lowerCopy(std::string s) {
    for (auto& c : s) {
        c = (char)tolower((unsigned char)c);
    }
    return s;
}

// Reads an integer member that may be stored as a number or a numeric string.
bool readInt(const Json::Value& obj, const char* key, long long& out) {
    const Json::Value& v = obj[key];
    if (v.isIntegral()) {
        out = v.asInt64();
        return true;
    }
    if (v.isString()) {
        try {
            size_t used = 0;
            out = std::stoll(v.asString(), &used);
            return used == v.asString().size();
        } catch (...) {
            return false;
        }
    }
    return false;
}

bool isEnabled(const Json::Value& obj) {
    // A missing "enabled" means enabled and a bool is used as it is. Any other value must be a
    // non-zero integer or numeric string, so "yes" disables the entry.
    if (!obj.isMember("enabled")) {
        return true;
    }
    const Json::Value& v = obj["enabled"];
    if (v.isBool()) {
        return v.asBool();
    }
    long long n = 0;
    return readInt(obj, "enabled", n) && n != 0;
}

// Logs the message and also adds it as a user-visible warning with the same text.
void skipOutput(const std::string& type, const std::string& why) {
    std::string text = "Could not start the " + type + " channel output: " + why;
    LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

Module* loadModule(const std::string& type, std::string& error) {
    auto& m = mgr();
    // Type "ArtNet" maps to output-artnet.so. A loaded module is cached by file name and shared by
    // every output of that type.
    std::string file = "output-" + lowerCopy(type) + ".so";
    auto it = m.modules.find(file);
    if (it != m.modules.end()) {
        return &it->second;
    }
    std::string path;
    void* handle = OpenPluginModule(file, path, error);
    if (!handle) {
        return nullptr;
    }
    // A missing symbol leaves create null, with error set by FindPluginSymbol, and falls through
    // to closing the module below.
    auto create = reinterpret_cast<KIVCreatePluginFunc>(FindPluginSymbol(handle, "createPlugin", error));
    KIVPlugins::Plugin* plugin = nullptr;
    if (create) {
        try {
            // A createPlugin that throws is treated the same as one that returns nothing.
            plugin = create();
        } catch (...) {
            plugin = nullptr;
        }
        if (!plugin) {
            error = "createPlugin of " + path + " returned nothing";
        }
    }
    // The plugin must be a ChannelOutputPlugin; if not, it is deleted before its module is closed,
    // since the plugin's code lives in that module.
    auto* outputs = dynamic_cast<KIVPlugins::ChannelOutputPlugin*>(plugin);
    if (plugin && !outputs) {
        error = path + " is not a channel output module";
        delete plugin;
        plugin = nullptr;
    }
    if (!plugin) {
        ClosePluginModule(handle);
        return nullptr;
    }
    // Only a complete load is cached, so a type whose load failed is tried again the next time an
    // output of that type starts.
    Module& mod = m.modules[file];
    mod.handle = handle;
    mod.plugin = plugin;
    mod.outputs = outputs;
    return &mod;
}

// Creates and initialises the output of entry `index`; null when it is skipped (logged and
// warned).
ChannelOutput* startOutput(const Json::Value& cfg, int index) {
    // Checks run in this order: object, enabled, type, channel numbers, module, then create and
    // Init. A disabled entry returns null without any warning.
    if (!cfg.isObject()) {
        LogErr(kivlog::ChannelOut, "channelOutputs entry %d is not an object, skipped\n", index);
        return nullptr;
    }
    if (!isEnabled(cfg)) {
        return nullptr;
    }
    if (!cfg["type"].isString() || cfg["type"].asString().empty()) {
        skipOutput("(untyped)", "entry " + std::to_string(index) + " has no \"type\"");
        return nullptr;
    }
    std::string type = cfg["type"].asString();
    long long start = 0, count = 0;
    // A missing or non-numeric start or count falls back to 0.
    if (!readInt(cfg, "startChannel", start)) {
        start = 0;
    }
    if (!readInt(cfg, "channelCount", count)) {
        count = 0;
    }
    // -1: the module works its channels out from its own keys (the UDP output's entries
    // carry their own ranges); it is created with a count of 0.
    const bool moduleCounts = count == CHANNEL_COUNT_FROM_MODULE;
    if (moduleCounts) {
        count = 0;
    }
    // start + count may reach KIV_MAX_CHANNELS exactly: start 8388600 with count 8 passes, while
    // count 9 is refused.
    if (start < 0 || count < 0 || start + count > (long long)KIV_MAX_CHANNELS) {
        skipOutput(type, "\"startChannel\" " + std::to_string(start) + " with \"channelCount\" " +
                             std::to_string(count) + " lies outside the channels 0-" +
                             std::to_string(KIV_MAX_CHANNELS - 1) +
                             " (\"startChannel\" counts from 0; \"channelCount\" -1 lets the output count)");
        return nullptr;
    }
    std::string error;
    Module* mod = loadModule(type, error);
    if (!mod) {
        skipOutput(type, error);
        return nullptr;
    }
    ChannelOutput* out = nullptr;
    int ok = 0;
    try {
        // Module code may throw; any exception, or a null output, counts as a failed Init.
        out = mod->outputs->createChannelOutput((unsigned)start, (unsigned)count);
        ok = out ? out->Init(cfg) : 0;
    } catch (const std::exception& e) {
        LogErr(kivlog::ChannelOut, "%s output threw during Init: %s\n", type.c_str(), e.what());
        ok = 0;
    } catch (...) {
        ok = 0;
    }
    if (!ok) {
        if (out) {
            // A failed output is closed and deleted here, so it never joins the list.
            try {
                out->Close();
            } catch (...) {
            }
            delete out;
        }
        skipOutput(type, "its initialisation failed (see the log)");
        return nullptr;
    }
    if (moduleCounts) {
        LogInfo(kivlog::ChannelOut, "Started %s output; it reads the channels of its own entries\n", type.c_str());
    } else {
        // Logged 1-based, so start 0 with count 512 is printed as channels 1-512.
        LogInfo(kivlog::ChannelOut, "Started %s output for channels %lld-%lld\n", type.c_str(), start + 1,
                start + count);
    }
    out->DumpConfig();
    return out;
}

} // namespace

OutputRanges MergeOutputRanges(std::vector<std::pair<uint64_t, uint64_t>> spans) {
    // Sorting by start lets a single pass merge the spans, joining any that overlap or touch.
    // [0,10), [10,20) and [30,40) give (0,20) and (30,10) as start and length.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint64_t runStart = 0, runEnd = 0; // end exclusive
    bool open = false;
    for (auto& [start, end] : spans) {
        if (open && start <= runEnd) {
            runEnd = std::max(runEnd, end);
            continue;
        }
        if (open) {
            out.emplace_back((uint32_t)runStart, (uint32_t)(runEnd - runStart));
        }
        runStart = start;
        runEnd = end;
        open = true;
    }
    if (open) {
        out.emplace_back((uint32_t)runStart, (uint32_t)(runEnd - runStart));
    }
    return out;
}

int InitializeChannelOutputsFromJson(const Json::Value& root) {
    // Any other top-level key produces a warning, but the outputs still start.
    static const std::vector<std::string> ROOT_KEYS = {"channelOutputs"};
    for (const UnknownKey& u : FindUnknownKeys(root, ROOT_KEYS)) {
        std::string text = "Channel output configuration: " + DescribeUnknownKey(u, ROOT_KEYS);
        LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
    }
    // A root that is not an object is treated as having no list, so nothing is started.
    const Json::Value& list = root.isObject() ? root["channelOutputs"] : Json::Value::nullSingleton();
    if (!list.isNull() && !list.isArray()) {
        LogErr(kivlog::ChannelOut, "\"channelOutputs\" is not a list; no outputs started\n");
        WarningHolder::AddWarning("Channel output configuration is invalid: \"channelOutputs\" is not a list");
    } else {
        for (Json::ArrayIndex i = 0; i < list.size(); i++) {
            if (ChannelOutput* out = startOutput(list[i], (int)i)) {
                // Each output joins the list under the exclusive lock as soon as it has started.
                std::unique_lock<std::shared_mutex> lk(mgr().listLock);
                mgr().outputs.push_back(out);
            }
        }
    }
    // Ranges are published even when nothing started, so readers see the current, possibly empty,
    // set.
    computeRanges();
    return (int)mgr().outputs.size();
}

int InitializeChannelOutputs() {
    // Processors load first, so computeRanges includes their ranges.
    OutputProcessors::INSTANCE.loadFromFile();
    std::string path = getKIVMediaDir("/config/channeloutputs.json");
    if (!FileExists(path)) {
        LogInfo(kivlog::ChannelOut, "No channel output configuration at %s\n", path.c_str());
        computeRanges();
        return 0;
    }
    Json::Value root;
    std::string error;
    if (!LoadJsonFromFile(path, root, error)) {
        LogErr(kivlog::ChannelOut, "Could not parse %s; no outputs started\n", path.c_str());
        WarningHolder::AddWarning("Channel output configuration is not valid JSON, no outputs started: " + error);
        computeRanges();
        return 0;
    }
    return InitializeChannelOutputsFromJson(root);
}

void CloseChannelOutputs() {
    // Not while a reload creates outputs and loads modules.
    std::lock_guard<std::mutex> noReload(mgr().reloadLock);
    // No pass may run while outputs are deleted, and nothing may start one meanwhile.
    bool held = HoldChannelOutputThread(true);
    StopChannelOutputThread();
    auto& m = mgr();
    std::unique_lock<std::mutex> statistics(m.statisticsLock);
    std::unique_lock<std::shared_mutex> list(m.listLock);
    for (auto* o : m.outputs) {
        try {
            o->Close();
        } catch (...) {
        }
        // Outputs are deleted before their modules are closed below, since their code lives in
        // those modules.
        delete o;
    }
    m.outputs.clear();
    // Both locks are released before modules are unloaded; the list is already empty by then.
    list.unlock();
    statistics.unlock();
    for (auto& [file, mod] : m.modules) {
        delete mod.plugin;
        ClosePluginModule(mod.handle);
    }
    m.modules.clear();
    OutputProcessors::INSTANCE.clear();
    computeRanges();
    // Restores the earlier hold state; the thread is not restarted here.
    HoldChannelOutputThread(held);
}

int ReloadChannelOutputsOfTypes(const std::vector<std::string>& types, std::string& error) {
    const std::string path = getKIVMediaDir("/config/channeloutputs.json");
    Json::Value root;
    // A missing file is not an error: the list is then empty, so every matching output is closed
    // and none is recreated.
    if (FileExists(path) && !LoadJsonFromFile(path, root, error)) {
        error = "channeloutputs.json is not valid JSON: " + error;
        return -1;
    }
    const Json::Value& list = root.isObject() ? root["channelOutputs"] : Json::Value::nullSingleton();
    if (!list.isNull() && !list.isArray()) {
        error = "\"channelOutputs\" in channeloutputs.json is not a list";
        return -1;
    }
    // Types are matched case-insensitively against each output's configured "type".
    auto reloaded = [&types](const std::string& type) {
        const std::string lower = lowerCopy(type);
        return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return lowerCopy(t) == lower; });
    };

    auto& m = mgr();
    std::lock_guard<std::mutex> one(m.reloadLock);
    // The output thread must not run while outputs of its list are closed and created.
    PausedOutputThread paused;

    std::vector<ChannelOutput*> old;
    {
        std::lock_guard<std::mutex> statistics(m.statisticsLock);
        std::unique_lock<std::shared_mutex> lk(m.listLock);
        std::vector<ChannelOutput*> kept;
        for (auto* o : m.outputs) {
            (reloaded(o->GetConfiguredType()) ? old : kept).push_back(o);
        }
        m.outputs.swap(kept);
    }
    // Closed outside the locks: the output thread is paused, and statistics readers can no longer
    // reach these outputs.
    for (auto* o : old) {
        try {
            o->Close();
        } catch (...) {
        }
        delete o;
    }
    LogInfo(kivlog::ChannelOut, "Reloading outputs: %d closed\n", (int)old.size());

    std::vector<ChannelOutput*> created;
    bool changed = false;
    for (Json::ArrayIndex i = 0; i < list.size(); i++) {
        const Json::Value& cfg = list[i];
        // New outputs start in configuration order but are appended after the kept ones, so the
        // list order can differ from the file's order.
        if (cfg.isObject() && cfg["type"].isString() && reloaded(cfg["type"].asString())) {
            if (ChannelOutput* out = startOutput(cfg, (int)i)) {
                created.push_back(out);
            }
        }
    }
    {
        std::lock_guard<std::mutex> statistics(m.statisticsLock);
        std::unique_lock<std::shared_mutex> lk(m.listLock);
        m.outputs.insert(m.outputs.end(), created.begin(), created.end());
        // computeRanges runs under the exclusive list lock because it reads `outputs`.
        changed = computeRanges();
    }
    // The same ranges: the open sequence's read-ahead stays good.
    if (changed) {
        rangesChanged();
    }
    // Resumed only after the hook has run, so the sequence already has its new ranges before the
    // first pass.
    paused.resume();
    // Returns the number of outputs started; -1 is returned only for an unreadable or malformed
    // configuration.
    return (int)created.size();
}

int ReloadOutputProcessors() {
    auto& m = mgr();
    std::lock_guard<std::mutex> one(m.reloadLock);
    // Returns the processor loader's count, whatever happens to the ranges.
    const int running = OutputProcessors::INSTANCE.loadFromFile();
    bool changed = false;
    {
        // A shared lock is enough here, since the output list is only read.
        std::shared_lock<std::shared_mutex> lk(m.listLock);
        changed = computeRanges();
    }
    if (changed) {
        // As after an output reload: the open sequence reads the new ranges while the
        // output thread waits.
        PausedOutputThread paused;
        rangesChanged();
        paused.resume();
    }
    return running;
}

void SetOutputRangesChangedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hl(mgr().hookLock);
    mgr().rangesChanged = std::move(hook);
}

std::shared_ptr<const OutputRanges> GetOutputRanges(bool precise) {
    // Returns a snapshot; whoever holds it keeps those ranges alive even after a later publish.
    return std::atomic_load(precise ? &mgr().preciseRanges : &mgr().configuredRanges);
}

void RestoreChannelData(unsigned char* channelData) {
    OutputProcessors::INSTANCE.RestoreData(channelData);
}

void PrepareChannelData(unsigned char* channelData) {
    // Processors run on the whole buffer before any output prepares its data.
    if (OutputProcessors::INSTANCE.hasProcessors()) {
        OutputProcessors::INSTANCE.ProcessData(channelData);
    }
    const bool testing = ChannelTester::INSTANCE.Testing();
    // A shared lock, so blanking passes from other threads can run alongside this one while a
    // reload waits for the exclusive lock.
    std::shared_lock<std::shared_mutex> lk(mgr().listLock);
    for (auto* o : mgr().outputs) {
        o->PrepData(channelData);
        // A pixel test replaces what the output just prepared.
        int testType = 0, cycle = 0;
        float percent = 0.0f;
        if (testing && o->SupportsTesting() &&
            ChannelTester::INSTANCE.OutputTestFor(o->GetConfiguredType(), testType, cycle, percent)) {
            o->OverlayTestData(channelData, cycle, percent, testType);
        }
    }
}

void SendChannelData(unsigned char* channelData) {
    std::shared_lock<std::shared_mutex> lk(mgr().listLock);
    // The return values of SendData are ignored.
    for (auto* o : mgr().outputs) {
        o->SendData(channelData);
    }
}

void StartingOutput() {
    std::shared_lock<std::shared_mutex> lk(mgr().listLock);
    for (auto* o : mgr().outputs) {
        o->StartingOutput();
    }
}

void StoppingOutput() {
    std::shared_lock<std::shared_mutex> lk(mgr().listLock);
    for (auto* o : mgr().outputs) {
        o->StoppingOutput();
    }
}

void SetChannelOutputFrameNumber(int frameNumber) {
    // Negative frame numbers are stored as 0.
    channelOutputFrame = frameNumber < 0 ? 0u : (unsigned)frameNumber;
}

void ResetChannelOutputFrameNumber() {
    channelOutputFrame = 0;
}

const std::vector<ChannelOutput*>& GetChannelOutputs() {
    // Returned without taking listLock.
    return mgr().outputs;
}

Json::Value GetChannelOutputStatistics() {
    Json::Value result(Json::objectValue);
    Json::Value list(Json::arrayValue);
    auto& m = mgr();
    // Only statisticsLock is taken, so the output thread is never blocked; outputs cannot be
    // deleted mid-loop because every removal also takes this lock.
    std::lock_guard<std::mutex> statistics(m.statisticsLock);
    for (auto* o : m.outputs) {
        Json::Value entry(Json::objectValue);
        entry["type"] = o->GetConfiguredType();
        entry["startChannel"] = o->GetStartChannel();
        entry["channelCount"] = o->GetChannelCount();
        // Each output adds its own keys to the same entry, after type, startChannel and
        // channelCount.
        o->GetStatistics(entry);
        list.append(entry);
    }
    result["outputs"] = list;
    return result;
}
