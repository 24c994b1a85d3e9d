#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
//
// The processors rewrite the buffer in place, and not every channel is rewritten by a
// source before the next pass (nothing playing, sparse sequences), so ProcessData keeps
// the channels it is about to change and RestoreData puts them back before the next
// writer: each pass processes fresh input, and Brightness and the like apply once, never
// compounding. Only the written ranges are kept (sized at load), not the whole buffer.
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
    // Puts back the channels the last ProcessData changed, once (also across one reload).
    // Called by whatever thread writes the buffer (the output thread while it runs)
    // before it writes.
    void RestoreData(unsigned char* channelData);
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
        uint64_t generation = 0;                         // unique per loaded chain
        std::vector<std::pair<int, int>> written;        // [first, end) sorted, disjoint
        std::vector<unsigned char> pristine;             // the written channels before processing
    };
    void install(Chain* chain);

    std::atomic<Chain*> m_current{nullptr};
    // The chain m_current replaced, kept until the next reload so RestoreData can still
    // undo its last pass.
    std::atomic<Chain*> m_previous{nullptr};
    std::atomic<bool> m_busy{false}; // the output thread is inside ProcessData
    std::mutex m_loadLock;
    uint64_t m_nextGeneration = 1; // under m_loadLock
    // Generation of the chain whose `pristine` holds what RestoreData must put back; 0
    // when nothing. Only the buffer's writer touches it.
    uint64_t m_savedGeneration = 0;
};
