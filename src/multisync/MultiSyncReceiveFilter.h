#pragma once

// Drops our own packets (broadcast comes back to the sender) and the copies of one packet
// that arrive by several paths (multicast, broadcast, unicast). Each sender numbers its
// packets; a number already seen within the last 64 is a copy, an older one is stale.
//
// Threads: main loop only.

#include <cstdint>
#include <map>

class MultiSyncReceiveFilter {
public:
    enum Verdict { ACCEPT, OWN, DUPLICATE, STALE };
    static constexpr int kWindow = 64;
    // Senders remembered; a flood of made-up senders replaces the oldest.
    static constexpr size_t kMaxSenders = 64;

    explicit MultiSyncReceiveFilter(uint32_t ownSender = 0) : m_own(ownSender) {}
    void SetOwnSender(uint32_t own) { m_own = own; }

    Verdict Check(uint32_t sender, uint32_t sequence) {
        if (sender == m_own) return OWN;
        auto it = m_senders.find(sender);
        if (it == m_senders.end()) {
            if (m_senders.size() >= kMaxSenders) m_senders.erase(oldest());
            m_senders[sender] = {sequence, 1, ++m_tick};
            return ACCEPT;
        }
        State& s = it->second;
        s.tick = ++m_tick;
        int32_t d = int32_t(sequence - s.last);
        if (d > 0) {
            s.seen = d >= kWindow ? 0 : s.seen << d;
            s.seen |= 1;
            s.last = sequence;
            return ACCEPT;
        }
        // d may be INT32_MIN from a hostile sender: compare before negating.
        if (d <= -kWindow) return STALE;
        uint64_t bit = uint64_t(1) << unsigned(-d);
        if (s.seen & bit) return DUPLICATE;
        s.seen |= bit;
        return ACCEPT;
    }

private:
    struct State {
        uint32_t last;
        uint64_t seen; // bit n: last - n was seen
        uint64_t tick;
    };
    std::map<uint32_t, State>::iterator oldest() {
        auto o = m_senders.begin();
        for (auto i = m_senders.begin(); i != m_senders.end(); ++i)
            if (i->second.tick < o->second.tick) o = i;
        return o;
    }
    uint32_t m_own;
    uint64_t m_tick = 0;
    std::map<uint32_t, State> m_senders;
};
