#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Json {
class Value;
}

// The senders of one input universe and how their data is merged, as a receiver on a show
// network with several consoles or players must do it:
//
// - E1.31 sources are told apart by CID, Art-Net sources by sender address.
// - The highest priority wins; sources of equal priority are merged highest value wins
//   (HTP) slot by slot. Art-Net has no priority and counts as the E1.31 default, 100.
// - A source is lost after E131_SOURCE_LOSS_MS without a packet (Art-Net:
//   ARTNET_SOURCE_LOSS_MS, its senders may repeat unchanged data only every 4 s), or at
//   once on an E1.31 packet with the stream-terminated option.
// - E1.31 sequence numbers: a packet whose number equals the last one or lies up to 19
//   behind it (mod 256) arrived out of order and is dropped; anything further back is
//   taken as the sender having restarted.
//
// A universe tracks at most MAX_SOURCES sources in fixed arrays, so accepting a packet
// allocates nothing. Accept runs on the main-loop thread only. Describe may run on an
// HTTP thread at any time: sources join and leave under a mutex it shares, the per-packet
// figures it shows are relaxed atomics.
class UniverseSources {
public:
    static constexpr int MAX_SOURCES = 4;
    static constexpr int MAX_SLOTS = 512;
    static constexpr uint64_t E131_SOURCE_LOSS_MS = 2500;
    static constexpr uint64_t ARTNET_SOURCE_LOSS_MS = 10000;
    static constexpr int ARTNET_PRIORITY = 100;
    static constexpr int MAX_PRIORITY = 200; // E1.31 packets above it are not valid
    // Sequence numbers this far behind the last one (and the last one itself) are late.
    static constexpr int SEQUENCE_WINDOW = 20;

    enum class Protocol : uint8_t { E131, ArtNet };

    struct Packet {
        Protocol protocol = Protocol::E131;
        const uint8_t* cid = nullptr;   // E1.31: 16 bytes
        const char* name = nullptr;     // E1.31 source name field, up to NAME_SIZE bytes, need not end in NUL
        uint32_t address = 0;           // sender IPv4 address, network order (Art-Net identity)
        int priority = ARTNET_PRIORITY; // 0-200
        int sequence = -1;              // -1 or (Art-Net) 0: the sender does not count
        bool terminated = false;
        const uint8_t* slots = nullptr;
        int slotCount = 0;
        uint64_t timeMs = 0;
    };

    struct Result {
        // The universe's merged data after this packet: hand `length` bytes from `data` to
        // the output (null: nothing changed, leave the output alone).
        const uint8_t* data = nullptr;
        int length = 0;
        // The output range ends here: channels [endFrom, endFrom + endLength) of the
        // universe were shown before and no source sends them any more.
        int endFrom = 0;
        int endLength = 0;
        bool late = false;          // dropped by the sequence rule
        bool sequenceGap = false;   // taken, but numbers were skipped
        bool tableFull = false;     // a new source with no free place: ignored
        bool joined = false;        // a new source
        bool lost = false;          // at least one source left (terminated or silent)
    };

    UniverseSources() = default;
    UniverseSources(const UniverseSources&) = delete;
    UniverseSources& operator=(const UniverseSources&) = delete;

    // One data packet of this universe; `size` is the universe's configured channel count.
    // The returned pointer stays valid until the next Accept.
    Result Accept(const Packet& packet, int size);

    // The next packet of every source starts a new count of sequence numbers (statistics
    // were reset). Any thread.
    void ForgetSequences() { m_forgetSequences.store(true, std::memory_order_relaxed); }

    // Sources that sent within their loss time before `nowMs`.
    int ActiveSources(uint64_t nowMs) const;
    // One JSON object per source heard within its loss time before `nowMs`: "cid" (E1.31)
    // or "address" (both), "name", "protocol", "priority", "packets", "lastSeenMs" (ago)
    // and "winning".
    void Describe(Json::Value& out, uint64_t nowMs) const;

private:
    static constexpr size_t ID_SIZE = 16;
    static constexpr size_t NAME_SIZE = 64;

    // What every packet looks at, kept small so all sources share a few cache lines; the
    // slots and names live apart.
    struct Source {
        bool used = false;
        // data[] of this source holds its latest slots. A lone source's packets go to the
        // output as they are, uncopied; a source stores its slots only while others send.
        bool stored = false;
        Protocol protocol = Protocol::E131;
        uint8_t id[ID_SIZE] = {};
        uint32_t address = 0;
        int lastSequence = -1;
        int length = 0;
        // Bytes of its data[] row that may be non-zero: the row is zero past `length`
        // whenever `stored`, so merging runs over whole rows.
        int storedExtent = 0;
        std::atomic<int> priority{0};
        std::atomic<bool> winning{false};
        std::atomic<uint64_t> lastSeenMs{0};
        std::atomic<uint64_t> packets{0};
    };

    static uint64_t LossMs(Protocol p) { return p == Protocol::E131 ? E131_SOURCE_LOSS_MS : ARTNET_SOURCE_LOSS_MS; }
    static bool Alive(const Source& s, uint64_t nowMs);
    Source* Find(const Packet& p);
    Source* Join(const Packet& p);
    void Leave(Source& s);
    // Fills the output of `r` from the sources; `current` sent the packet being accepted
    // (null when none), `slots` are its slots when they were not stored.
    void Merge(Result& r, const Source* current = nullptr, const uint8_t* slots = nullptr);

    Source m_sources[MAX_SOURCES];
    uint8_t m_data[MAX_SOURCES][MAX_SLOTS] = {};
    char m_names[MAX_SOURCES][NAME_SIZE] = {};
    uint8_t m_merged[MAX_SLOTS] = {};
    int m_outputLength = 0; // bytes of the universe the output shows from these sources
    mutable std::mutex m_membership;
    std::atomic<bool> m_forgetSequences{false};
};
