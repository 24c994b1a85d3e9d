/*
 * Tracks the senders of one input universe in fixed places and turns each packet into the
 * universe's output. Accept first drops sources past their loss time. It then finds or joins the
 * packet's source, applies the E1.31 late-packet rule, and stores slots only while other sources
 * are used. Merge then picks the top-priority sources and combines them highest value wins. Join
 * and Leave change membership under m_membership, which ActiveSources and Describe also take, so
 * another thread can read the table while per-packet figures stay relaxed atomics.
 */
#include "BridgeSources.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "InputUniverses.h"
#include "common.h"

namespace {
// A GCC/Clang vector of sixteen bytes: comparison and ?: on it work lane by lane, which gives
// Merge its per-slot maximum.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
static_assert(UniverseSources::MAX_SLOTS % sizeof(Bytes16) == 0, "rows are merged in whole vectors");

// The 16 CID bytes become lowercase hex in 8-4-4-4-12 groups: 32 digits and four dashes fill 36
// bytes, the 37th holds the NUL.
std::string CidText(const uint8_t* id) {
    char text[37];
    snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0], id[1],
             id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    return text;
}
} // namespace

// A clock reading earlier than the last packet counts as alive. Otherwise the source lives until
// its protocol's loss time has passed: an E1.31 source last seen at 1000 ms is alive at 3500 and
// lost at 3501.
bool UniverseSources::Alive(const Source& s, uint64_t nowMs) {
    uint64_t seen = s.lastSeenMs.load(std::memory_order_relaxed);
    return nowMs < seen || nowMs - seen <= LossMs(s.protocol);
}

// Only used places of the packet's protocol match. E1.31 identity is the CID alone, so one address
// may carry several E1.31 sources, while Art-Net has only the address.
UniverseSources::Source* UniverseSources::Find(const Packet& p) {
    for (Source& s : m_sources) {
        if (!s.used || s.protocol != p.protocol) {
            continue;
        }
        if (p.protocol == Protocol::E131 ? memcmp(s.id, p.cid, ID_SIZE) == 0 : s.address == p.address) {
            return &s;
        }
    }
    return nullptr;
}

// Takes the first free place, reset under m_membership with used set last. storedExtent is kept
// from the previous occupant, so it still bounds the row's stale bytes and the first stored packet
// zeroes them.
UniverseSources::Source* UniverseSources::Join(const Packet& p) {
    for (Source& s : m_sources) {
        if (s.used) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_membership);
        char* name = m_names[&s - m_sources];
        s.protocol = p.protocol;
        memset(s.id, 0, ID_SIZE);
        memset(name, 0, NAME_SIZE);
        if (p.protocol == Protocol::E131) {
            memcpy(s.id, p.cid, ID_SIZE);
            if (p.name) {
                // The name field need not end in NUL; keep at most NAME_SIZE - 1 bytes.
                memcpy(name, p.name, strnlen(p.name, NAME_SIZE - 1));
            }
        }
        s.stored = false;
        s.address = p.address;
        s.lastSequence = -1;
        s.length = 0;
        s.packets.store(0, std::memory_order_relaxed);
        s.winning.store(false, std::memory_order_relaxed);
        s.used = true;
        return &s;
    }
    return nullptr;
}

void UniverseSources::Leave(Source& s) {
    std::lock_guard<std::mutex> lock(m_membership);
    s.used = false;
    s.winning.store(false, std::memory_order_relaxed);
}

UniverseSources::Result UniverseSources::Accept(const Packet& p, int size) {
    Result r;
    // A reset requested from any thread is consumed here, on the thread that writes lastSequence.
    // It makes the next packet of every source skip the sequence test.
    if (m_forgetSequences.load(std::memory_order_relaxed)) {
        m_forgetSequences.store(false, std::memory_order_relaxed);
        for (Source& s : m_sources) {
            s.lastSequence = -1;
        }
    }
    // Silent sources go first, so a lost higher priority yields to this packet's source.
    for (Source& s : m_sources) {
        if (s.used && !Alive(s, p.timeMs)) {
            Leave(s);
            r.lost = true;
        }
    }
    Source* s = Find(p);
    if (s == nullptr) {
        // A stream that ends before we heard it has nothing to take away.
        s = p.terminated ? nullptr : Join(p);
        if (s == nullptr) {
            // A terminated packet of an unknown source is not a full table. Merge still runs when
            // silent sources left, so their channels end.
            r.tableFull = !p.terminated;
            if (r.lost) {
                Merge(r);
            }
            return r;
        }
        r.joined = true;
    } else if (p.sequence >= 0 && s->lastSequence >= 0) {
        // The difference wrapped to a signed byte. Last 10, new 5 gives -5, which is late inside
        // the window of 20. Last 250, new 3 gives 9, which is ahead across the wrap. Last 10, new
        // 200 gives -66, taken as a restart. Art-Net is never late.
        int behind = (int8_t)(uint8_t)(p.sequence - s->lastSequence);
        if (p.protocol == Protocol::E131 && behind <= 0 && behind > -SEQUENCE_WINDOW) {
            r.late = true;
            if (r.lost) {
                Merge(r);
            }
            return r;
        }
        r.sequenceGap = IsSequenceError(s->lastSequence, p.sequence);
    }
    // A packet without a number (Art-Net 0) means the sender stopped counting.
    s->lastSequence = p.sequence;
    if (p.terminated) {
        Leave(*s);
        r.lost = true;
        Merge(r);
        return r;
    }
    // Slots are capped by the packet, the configured size and the row: 512 slots into a
    // 170-channel universe keep 170.
    int n = std::max(0, std::min({p.slotCount, size, MAX_SLOTS}));
    bool alone = true;
    for (const Source& o : m_sources) {
        alone &= !o.used || &o == s;
    }
    // A lone source hands its packet's slots straight to Merge. Once others are used, it copies
    // into its row and zeroes what the last packet left past n: extent 300 and n 170 clear 130
    // bytes.
    s->stored = !alone;
    if (!alone) {
        uint8_t* row = m_data[s - m_sources];
        if (n > 0) {
            memcpy(row, p.slots, (size_t)n);
        }
        if (s->storedExtent > n) {
            memset(row + n, 0, (size_t)(s->storedExtent - n));
        }
        s->storedExtent = n;
    }
    s->length = n;
    s->priority.store(p.priority, std::memory_order_relaxed);
    s->lastSeenMs.store(p.timeMs, std::memory_order_relaxed);
    s->packets.store(s->packets.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Merge(r, s, alone ? p.slots : nullptr);
    return r;
}

// With no source used, top stays -1 and nobody wins. Length is then 0, so the result ends every
// channel the output showed.
void UniverseSources::Merge(Result& r, const Source* current, const uint8_t* slots) {
    int top = -1;
    for (const Source& s : m_sources) {
        if (s.used) {
            top = std::max(top, s.priority.load(std::memory_order_relaxed));
        }
    }
    // The winners' slots; a winner that was alone until now has stored none yet, and the
    // output keeps what it shows until that winner's next packet (a frame at most).
    const uint8_t* winners[MAX_SOURCES];
    int lengths[MAX_SOURCES];
    int count = 0;
    bool complete = true;
    for (Source& s : m_sources) {
        bool winning = s.used && s.priority.load(std::memory_order_relaxed) == top;
        if (s.winning.load(std::memory_order_relaxed) != winning) {
            s.winning.store(winning, std::memory_order_relaxed);
        }
        if (!winning) {
            continue;
        }
        const uint8_t* data = &s == current && slots ? slots : s.stored ? m_data[&s - m_sources] : nullptr;
        complete &= data != nullptr;
        winners[count] = data;
        lengths[count++] = s.length;
    }
    if (!complete) {
        return;
    }
    int length = 0;
    if (count == 1) {
        r.data = winners[0];
        length = lengths[0];
    } else if (count > 1) {
        // Several winners are all stored rows, zero past their length, so whole rows are
        // merged 16 bytes at a time (SSE2 or NEON; the compiler does not vectorise a
        // byte loop at -O2).
        length = *std::max_element(lengths, lengths + count);
        // Each further winner's row is folded into the first with an unsigned per-lane maximum, so
        // every slot ends at the highest value any winner sends.
        memcpy(m_merged, winners[0], MAX_SLOTS);
        for (int w = 1; w < count; w++) {
            for (int i = 0; i < MAX_SLOTS; i += (int)sizeof(Bytes16)) {
                Bytes16 a, b;
                memcpy(&a, m_merged + i, sizeof(a));
                memcpy(&b, winners[w] + i, sizeof(b));
                a = a > b ? a : b;
                memcpy(m_merged + i, &a, sizeof(a));
            }
        }
        r.data = m_merged;
    }
    r.length = length;
    // A shrinking output reports what it drops: 512 shown before and 170 now give endFrom 170 and
    // endLength 342.
    if (length < m_outputLength) {
        r.endFrom = length;
        r.endLength = m_outputLength - length;
    }
    m_outputLength = length;
}

int UniverseSources::ActiveSources(uint64_t nowMs) const {
    std::lock_guard<std::mutex> lock(m_membership);
    int n = 0;
    for (const Source& s : m_sources) {
        n += s.used && Alive(s, nowMs);
    }
    return n;
}

void UniverseSources::Describe(Json::Value& out, uint64_t nowMs) const {
    // Copied under the lock the main loop takes to add and drop sources, so building JSON
    // (which allocates) never holds up a packet.
    struct Seen {
        Protocol protocol;
        uint8_t id[ID_SIZE];
        char name[NAME_SIZE];
        uint32_t address;
        int priority;
        uint64_t packets;
        uint64_t lastSeenMs;
        bool winning;
    };
    Seen seen[MAX_SOURCES];
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_membership);
        for (const Source& s : m_sources) {
            if (!s.used || !Alive(s, nowMs)) {
                continue;
            }
            Seen& c = seen[count++];
            c.protocol = s.protocol;
            memcpy(c.id, s.id, ID_SIZE);
            memcpy(c.name, m_names[&s - m_sources], NAME_SIZE);
            c.address = s.address;
            c.priority = s.priority.load(std::memory_order_relaxed);
            c.packets = s.packets.load(std::memory_order_relaxed);
            c.lastSeenMs = s.lastSeenMs.load(std::memory_order_relaxed);
            c.winning = s.winning.load(std::memory_order_relaxed);
        }
    }
    out = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; i++) {
        const Seen& c = seen[i];
        Json::Value v;
        v["protocol"] = c.protocol == Protocol::E131 ? "E1.31" : "Art-Net";
        if (c.protocol == Protocol::E131) {
            v["cid"] = CidText(c.id);
            // Join keeps at most NAME_SIZE - 1 bytes, so the name ends in NUL.
            v["name"] = std::string(c.name);
        }
        v["address"] = IPv4Text(c.address);
        v["priority"] = c.priority;
        v["packets"] = Json::UInt64(c.packets);
        // A last-seen time after nowMs shows as 0 ms ago instead of wrapping.
        v["lastSeenMs"] = Json::UInt64(nowMs > c.lastSeenMs ? nowMs - c.lastSeenMs : 0);
        v["winning"] = c.winning;
        out.append(v);
    }
}
