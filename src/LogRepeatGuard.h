#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class KIVLoggerInstance;

// The log's flood guard. The same message (same text) from the same place (source file,
// line and logger) that comes again within REPEAT_WINDOW_US of its previous occurrence is
// counted instead of written. The count goes out as one "last message repeated N times"
// line from that place before the next line that is written (from any place), when the
// flood has ended (found on a later call or by Flush), and while a flood lasts at
// intervals that grow from one second to MAX_SUMMARY_INTERVAL_US, so an endless flood
// still shows without filling the card.
//
// Threads: any. One mutex, held for a table lookup and a few stores; nothing is allocated.
// Times are monotonic microseconds given by the caller (tests step them).
class LogRepeatGuard {
public:
    static constexpr int64_t REPEAT_WINDOW_US = 1000000;
    static constexpr int64_t MAX_SUMMARY_INTERVAL_US = 60000000;
    // Places remembered at once; a new place takes the least recently seen of its bucket.
    static constexpr size_t SLOTS = 64;
    static constexpr size_t MAX_SUMMARIES = 8;

    struct Place {
        const char* file = nullptr; // the caller's __FILE__, compared by address
        int line = 0;
        int level = 0;
        KIVLoggerInstance* logger = nullptr;
    };
    struct Summary {
        Place place;
        uint32_t count = 0;
    };
    // Counts due now, to be written before the message that found them.
    struct Summaries {
        Summary items[MAX_SUMMARIES];
        size_t size = 0;
    };

    // True when the message is to be written; false when it was counted. `out` is
    // refilled with the counts to write first.
    bool Check(const Place& place, uint64_t textHash, int64_t nowUS, Summaries& out);
    // Refills `out` with the counts of floods that have ended (every count with `all`);
    // true when more are left than `out` holds (call again).
    bool Flush(int64_t nowUS, bool all, Summaries& out);

    // FNV-1a of a message text.
    static uint64_t Hash(const char* text);

private:
    struct Slot {
        Place place;
        uint64_t textHash = 0;
        int64_t lastSeenUS = 0;    // last occurrence, written or counted
        int64_t lastLineUS = 0;    // last line written for it (the message or a count)
        int64_t intervalUS = 0;    // until the next count line while the flood lasts
        uint32_t count = 0;        // occurrences counted since lastLineUS
        bool used = false;
    };

    void takeCount(Slot& s, int64_t nowUS, Summaries& out);
    void sweep(int64_t nowUS, bool all, Summaries& out);

    std::mutex m_lock;
    Slot m_slots[SLOTS];
    size_t m_pending = 0; // slots holding a count
    int64_t m_lastSweepUS = 0;
};

// Writes the "last message repeated N times" lines the log's guard still holds: those of
// floods that have ended, or all with `all`. The daemon calls it about once a second; the
// counts left at exit are written as the process ends. Any thread.
void LogFlushRepeatedMessages(bool all = false);
