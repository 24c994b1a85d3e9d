#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

class OutputProcessor;

// The chain of output processors from the media directory's "config/outputprocessors.json"
// ({"outputProcessors": [{"type": "Remap", "active": 1, ...}]}), run in file order on the
// output thread before the outputs read the buffer.
//
// Threads: load/reload on any thread (start-up, HTTP workers), serialised by m_loadLock;
// ProcessData on the output thread only. A reload builds the new chain aside, swaps the
// pointer, and waits until a pass that may still use the old chain has finished before
// deleting it, so the output thread takes no lock and frees nothing.
class OutputProcessors {
public:
    static OutputProcessors INSTANCE;
    ~OutputProcessors();

    // Loads the file (missing: no processors). Entries that do not work are skipped with a
    // user warning naming the entry and what to fix. Returns the number of processors run.
    int loadFromFile();
    int loadFromJSON(const Json::Value& root);
    // Drops every processor (shutdown, tests).
    void clear();

    void ProcessData(unsigned char* channelData);
    // Whether any processor runs (a cheap check for the frame path).
    bool hasProcessors() const;

    // {"outputProcessors": [each entry as configured, plus "loaded": bool and, when it was
    // refused, "error"]}.
    Json::Value toJSON();
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add);

    // The processor an entry describes, or null for an unknown "type". Caller owns it.
    static std::unique_ptr<OutputProcessor> create(const Json::Value& entry);

private:
    struct Chain {
        std::vector<std::unique_ptr<OutputProcessor>> processors; // active and valid only
        Json::Value status{Json::objectValue};
    };
    void install(Chain* chain);

    std::atomic<Chain*> m_current{nullptr};
    std::atomic<bool> m_busy{false}; // the output thread is inside ProcessData
    std::mutex m_loadLock;
};
