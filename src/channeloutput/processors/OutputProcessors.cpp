/*
 * Builds a chain from the JSON entries through create, then publishes the finished chain with an
 * atomic pointer swap. On the output thread, ProcessData copies the channels the chain writes into
 * the chain's pristine buffer and then runs each processor in order; RestoreData uses the chain's
 * generation to find that buffer again and copy it back. install keeps the replaced chain as
 * m_previous and deletes the chain before it only once m_busy shows that no pass is running.
 * toJSON and GetRequiredChannelRanges read the current chain under m_loadLock, so no install can
 * free it while they use it.
 */
#include "channeloutput/processors/OutputProcessors.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/JsonNumbers.h"
#include "channeloutput/processors/OutputProcessor.h"
#include "channeloutput/processors/RangeOutputProcessors.h"
#include "channeloutput/processors/RemapOutputProcessor.h"
#include "common.h"
#include "log.h"
#include "settings.h"

OutputProcessors OutputProcessors::INSTANCE;

OutputProcessors::~OutputProcessors() {
    delete m_current.exchange(nullptr);
    delete m_previous.exchange(nullptr);
}

// Matching is exact and case-sensitive; a missing or non-string "type" becomes the empty string
// and gives null.
std::unique_ptr<OutputProcessor> OutputProcessors::create(const Json::Value& entry) {
    const std::string type = entry["type"].isString() ? entry["type"].asString() : "";
    if (type == "Remap") {
        return std::make_unique<RemapOutputProcessor>(entry);
    }
    if (type == "Brightness") {
        return std::make_unique<BrightnessOutputProcessor>(entry);
    }
    if (type == "Set Value") {
        return std::make_unique<SetValueOutputProcessor>(entry);
    }
    if (type == "Hold Value") {
        return std::make_unique<HoldValueOutputProcessor>(entry);
    }
    if (type == "Reorder Colors") {
        return std::make_unique<ReorderColorsOutputProcessor>(entry);
    }
    if (type == "Three to Four") {
        return std::make_unique<ThreeToFourOutputProcessor>(entry);
    }
    return nullptr;
}

int OutputProcessors::loadFromFile() {
    const std::string path = getKIVMediaDir("/config/outputprocessors.json");
    // A missing file still installs an empty chain, so a reload after the file is removed drops
    // the old processors.
    if (!FileExists(path)) {
        return loadFromJSON(Json::Value(Json::objectValue));
    }
    Json::Value root;
    std::string error;
    if (!LoadJsonFromFile(path, root, error)) {
        std::string text = "Output processors not loaded: " + path + " is not valid JSON (" + error + ")";
        LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        // Invalid JSON also installs an empty chain: the processors from before are dropped, not
        // kept.
        return loadFromJSON(Json::Value(Json::objectValue));
    }
    return loadFromJSON(root);
}

int OutputProcessors::loadFromJSON(const Json::Value& root) {
    // Serialises loads, so generations and installs never interleave.
    std::lock_guard<std::mutex> lk(m_loadLock);
    auto chain = std::make_unique<Chain>();
    Json::Value list(Json::arrayValue);
    // A non-object root or a missing key gives null, which means no entries and no warning.
    const Json::Value& entries = root.isObject() ? root["outputProcessors"] : Json::Value::nullSingleton();
    if (!entries.isNull() && !entries.isArray()) {
        const char* text = "Output processors not loaded: \"outputProcessors\" is not a list";
        LogErr(kivlog::ChannelOut, "%s\n", text);
        WarningHolder::AddWarning(text);
    }
    for (Json::ArrayIndex i = 0; entries.isArray() && i < entries.size(); i++) {
        const Json::Value& entry = entries[i];
        // The entry is copied as configured so toJSON can echo it with "loaded" and "error" added;
        // a non-object entry gets an empty object.
        Json::Value status = entry.isObject() ? entry : Json::Value(Json::objectValue);
        status["loaded"] = false;
        const std::string type = entry.isObject() && entry["type"].isString() ? entry["type"].asString() : "";
        std::unique_ptr<OutputProcessor> p = entry.isObject() ? create(entry) : nullptr;
        std::string problem;
        if (!p) {
            problem = "unknown \"type\" '" + type +
                      "' (Remap, Brightness, Set Value, Hold Value, Reorder Colors, Three to Four)";
        } else if (!p->valid()) {
            problem = p->error();
        }
        if (!problem.empty()) {
            std::string text = "Output processor " + std::to_string(i + 1) + " (" + (type.empty() ? "untyped" : type) +
                               ") not used: " + problem;
            LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
            WarningHolder::AddWarning(text);
            status["error"] = problem;
        } else if (p->isActive()) {
            status["loaded"] = true;
            chain->processors.push_back(std::move(p));
        }
        list.append(status);
    }
    chain->status["outputProcessors"] = list;
    // Generations start at 1, so 0 can mean "nothing saved" in m_savedGeneration.
    chain->generation = m_nextGeneration++;
    std::vector<std::pair<int, int>> ranges;
    for (auto& p : chain->processors) {
        // Each range is clamped to the buffer and turned into half-open [first, end).
        p->GetWrittenChannelRanges([&ranges](int first, int last) {
            first = std::max(first, 0);
            last = std::min(last, (int)KIV_MAX_CHANNELS - 1);
            if (first <= last) {
                ranges.emplace_back(first, last + 1);
            }
        });
    }
    // After sorting, ranges that overlap or touch are merged and bytes counts their union: [0,10),
    // [5,20), [20,30) merge into [0,30), with 10 + 10 + 10 = 30 bytes.
    std::sort(ranges.begin(), ranges.end());
    size_t bytes = 0;
    for (auto& r : ranges) {
        if (!chain->written.empty() && r.first <= chain->written.back().second) {
            bytes += (size_t)std::max(0, r.second - chain->written.back().second);
            chain->written.back().second = std::max(chain->written.back().second, r.second);
        } else {
            chain->written.push_back(r);
            bytes += (size_t)(r.second - r.first);
        }
    }
    // Sized once here, so ProcessData never allocates.
    chain->pristine.resize(bytes);
    const int n = (int)chain->processors.size();
    LogInfo(kivlog::ChannelOut, "%d output processor(s) loaded\n", n);
    install(chain.release());
    return n;
}

void OutputProcessors::install(Chain* chain) {
    // The new chain becomes current, the old current becomes previous, and the chain that was
    // previous is the one deleted.
    Chain* old = m_previous.exchange(m_current.exchange(chain));
    // Sequentially consistent: either the output thread saw the new pointers, or we see it
    // busy and wait for its pass (one frame at most) before the oldest chain goes.
    while (m_busy.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete old;
}

void OutputProcessors::clear() {
    std::lock_guard<std::mutex> lk(m_loadLock);
    install(nullptr);
}

bool OutputProcessors::hasProcessors() const {
    Chain* c = m_current.load();
    return c && !c->processors.empty();
}

void OutputProcessors::ProcessData(unsigned char* channelData) {
    // Set before the pointer is read, so install either sees the pass as busy or the pass reads
    // the new pointer.
    m_busy.store(true);
    Chain* c = m_current.load();
    if (c && !c->processors.empty()) {
        unsigned char* keep = c->pristine.data();
        // Ranges are packed back to back into pristine in sorted order; RestoreData walks them in
        // the same order.
        for (auto& [first, end] : c->written) {
            memcpy(keep, channelData + first, (size_t)(end - first));
            keep += end - first;
        }
        m_savedGeneration = c->generation;
        for (auto& p : c->processors) {
            p->ProcessData(channelData);
        }
    }
    m_busy.store(false);
}

void OutputProcessors::RestoreData(unsigned char* channelData) {
    // Nothing saved: returns without touching m_busy.
    if (m_savedGeneration == 0) {
        return;
    }
    m_busy.store(true);
    Chain* c = m_current.load();
    // After one reload the saved chain is m_previous; after two, neither chain matches and nothing
    // is copied back.
    if (c && c->generation != m_savedGeneration) {
        c = m_previous.load(); // reloaded since
    }
    if (c && c->generation == m_savedGeneration) {
        const unsigned char* keep = c->pristine.data();
        for (auto& [first, end] : c->written) {
            memcpy(channelData + first, keep, (size_t)(end - first));
            keep += end - first;
        }
    }
    // Cleared so each pass is undone at most once.
    m_savedGeneration = 0;
    m_busy.store(false);
}

Json::Value OutputProcessors::toJSON() {
    std::lock_guard<std::mutex> lk(m_loadLock);
    Chain* c = m_current.load();
    if (!c) {
        // Same shape as a loaded chain's status, with an empty list.
        Json::Value empty(Json::objectValue);
        empty["outputProcessors"] = Json::Value(Json::arrayValue);
        return empty;
    }
    return c->status;
}

void OutputProcessors::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    // Holding the lock keeps any install from running, so the processors iterated here stay alive.
    std::lock_guard<std::mutex> lk(m_loadLock);
    Chain* c = m_current.load();
    if (c) {
        for (auto& p : c->processors) {
            p->GetRequiredChannelRanges(add);
        }
    }
}
