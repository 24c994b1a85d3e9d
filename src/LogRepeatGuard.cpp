/*
 * Keeps a fixed table of slots, each remembering one log place's last text hash, its times and its
 * pending repeat count. Check finds the place's slot by probing a short run of slots from a hashed
 * start, then either counts a repeat or takes the slot over, collecting due counts into the
 * caller's Summaries. Flush collects counts of ended floods. m_pending lets sweeps stop early, and
 * both calls hold m_lock.
 */
#include "LogRepeatGuard.h"

#include <algorithm>

namespace {
// Ended floods are looked for at most this often, so the common path stays one lookup.
constexpr int64_t SWEEP_INTERVAL_US = 250000;
// A place is looked for only in the 4 consecutive slots from its hashed start, wrapping past the
// last slot; outside them it counts as new.
constexpr size_t BUCKET = 4;

size_t bucketOf(const char* file, int line) {
    uint64_t h = (uint64_t)(uintptr_t)file * 0x9E3779B97F4A7C15ull ^ (uint64_t)(unsigned)line * 0xC2B2AE3D27D4EB4Full;
    return (size_t)(h >> 32) % LogRepeatGuard::SLOTS;
}

bool samePlace(const LogRepeatGuard::Place& a, const LogRepeatGuard::Place& b) {
    // Level is not compared, so one file, line and logger at two levels share a slot.
    return a.file == b.file && a.line == b.line && a.logger == b.logger;
}
} // namespace

uint64_t LogRepeatGuard::Hash(const char* text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        h = (h ^ *p) * 0x100000001b3ull;
    }
    return h;
}

// Resets lastLineUS, so the next interval is measured from this count line.
void LogRepeatGuard::takeCount(Slot& s, int64_t nowUS, Summaries& out) {
    // Without room the count stays for the next call.
    if (s.count == 0 || out.size >= MAX_SUMMARIES) {
        return;
    }
    out.items[out.size++] = Summary{s.place, s.count};
    s.count = 0;
    s.lastLineUS = nowUS;
    m_pending--;
}

void LogRepeatGuard::sweep(int64_t nowUS, bool all, Summaries& out) {
    for (Slot& s : m_slots) {
        if (m_pending == 0 || out.size >= MAX_SUMMARIES) {
            break;
        }
        // Without `all`, only slots silent for a full REPEAT_WINDOW_US.
        if (s.count && (all || nowUS - s.lastSeenUS >= REPEAT_WINDOW_US)) {
            takeCount(s, nowUS, out);
        }
    }
}

bool LogRepeatGuard::Check(const Place& place, uint64_t textHash, int64_t nowUS, Summaries& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out.size = 0;
    size_t first = bucketOf(place.file, place.line);
    Slot* slot = nullptr;
    Slot* victim = nullptr;
    for (size_t i = 0; i < BUCKET; i++) {
        Slot& s = m_slots[(first + i) % SLOTS];
        if (s.used && samePlace(s.place, place)) {
            slot = &s;
            break;
        }
        // Prefers an unused slot; otherwise the least recently seen.
        if (!victim || !s.used || (victim->used && s.lastSeenUS < victim->lastSeenUS)) {
            victim = &s;
        }
    }

    if (slot && slot->textHash == textHash && nowUS - slot->lastSeenUS < REPEAT_WINDOW_US) {
        slot->lastSeenUS = nowUS;
        if (slot->count++ == 0) {
            m_pending++;
        }
        if (nowUS - slot->lastLineUS >= slot->intervalUS) {
            takeCount(*slot, nowUS, out);
            slot->intervalUS = std::min(slot->intervalUS * 2, MAX_SUMMARY_INTERVAL_US);
        }
        // Other slots are swept at most every 250 ms.
        if (m_pending && nowUS - m_lastSweepUS >= SWEEP_INTERVAL_US) {
            sweep(nowUS, false, out);
            m_lastSweepUS = nowUS;
        }
        return false;
    }

    if (!slot) {
        slot = victim;
    }
    // A different text, a flood that ended, or another place's slot: its count first (out is
    // still empty, so it fits). Then every other count, so each shows before the new line.
    takeCount(*slot, nowUS, out);
    // If out fills, the rest stay pending for Flush.
    sweep(nowUS, true, out);
    m_lastSweepUS = nowUS;
    slot->place = place;
    slot->textHash = textHash;
    slot->lastSeenUS = nowUS;
    slot->lastLineUS = nowUS;
    slot->intervalUS = REPEAT_WINDOW_US;
    // Zero, since this occurrence is written itself.
    slot->count = 0;
    slot->used = true;
    return true;
}

bool LogRepeatGuard::Flush(int64_t nowUS, bool all, Summaries& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    out.size = 0;
    sweep(nowUS, all, out);
    m_lastSweepUS = nowUS;
    return out.size == MAX_SUMMARIES && m_pending > 0;
}
