// The bridge's statistics for the HTTP API ("e131stats"): read and reset from the HTTP
// threads while the main loop counts, through relaxed counters.
#include <json/json.h>

#include "E131Bridge.h"

namespace {
std::string Text(uint64_t v) { return std::to_string(v); }
} // namespace

// Uses the bridge's own clock, the same one that stamps m_lastPacketTime. Before any packet
// arrives the stored time is 0, so this returns Now() / 1000.
double E131Bridge::GetSecondsFromInputPacket() const {
    return ((double)Now() - (double)m_lastPacketTime.load(std::memory_order_relaxed)) / 1000.0;
}

// Builds the "universes" array for the HTTP API in a fixed order: DDP, each configured universe
// with its senders, then error, ignored and sync rows. Most counts are strings; a configured
// universe's id and startChannel stay numbers.
Json::Value E131Bridge::GetE131UniverseBytesReceived() const {
    Json::Value root(Json::objectValue);
    Json::Value rows(Json::arrayValue);
    auto row = [](Json::Value id, Json::Value start, Json::Value bytes, Json::Value packets, Json::Value errors) {
        Json::Value r;
        r["id"] = id;
        r["startChannel"] = start;
        r["bytesReceived"] = bytes;
        r["packetsReceived"] = packets;
        r["errors"] = errors;
        return r;
    };
    // The DDP row appears only once DDP bytes or errors were counted.
    if (m_ddpBytesReceived.Get() != 0 || m_ddpErrors.Get() != 0) {
        uint64_t lo = m_ddpMinChannel.Get(), hi = m_ddpMaxChannel.Get();
        // Example: channels 1 and 512 give "1-512"; equal or reversed bounds show "-".
        std::string range = lo < hi ? Text(lo) + "-" + Text(hi) : "-";
        rows.append(row("DDP", range, Text(m_ddpBytesReceived.Get()), Text(m_ddpPacketsReceived.Get()),
                        Text(m_ddpErrors.Get())));
    }
    uint64_t now = Now();
    for (size_t i = 0; i < m_universes.size(); i++) {
        const auto& u = m_universes[i];
        Json::Value r = row(u.universe, u.startAddress, Text(u.bytesReceived.Get()), Text(u.packetsReceived.Get()),
                            Text(u.errorPackets.Get()));
        // m_sources shares indexes with m_universes. `now` lets each sender's description report
        // how long ago it was heard.
        m_sources[i].Describe(r["sources"], now);
        rows.append(r);
    }
    // Each of these summary rows is added only when its count is non-zero, so a quiet bridge lists
    // just its universes.
    if (m_e131Errors.Get() != 0) {
        rows.append(row("E1.31 Errors", "-", "-", "-", Text(m_e131Errors.Get())));
    }
    if (m_artnetErrors.Get() != 0) {
        rows.append(row("Art-Net Errors", "-", "-", "-", Text(m_artnetErrors.Get())));
    }
    if (m_unknownUniverse.packetsReceived.Get() != 0) {
        rows.append(row("Ignored", "-", Text(m_unknownUniverse.bytesReceived.Get()),
                        Text(m_unknownUniverse.packetsReceived.Get()), "-"));
    }
    if (m_e131SyncPackets.Get() != 0) {
        rows.append(row("E1.31 Sync", "-", "-", Text(m_e131SyncPackets.Get()), "-"));
    }
    root["universes"] = rows;
    return root;
}

// Clears the per-universe and DDP traffic counts and the E1.31 and Art-Net error counts, and makes
// each universe's senders forget their sequence numbers.
void E131Bridge::ResetBytesReceived() {
    for (size_t i = 0; i < m_universes.size(); i++) {
        auto& u = m_universes[i];
        m_sources[i].ForgetSequences();
        u.bytesReceived.Set(0);
        u.packetsReceived.Set(0);
        u.errorPackets.Set(0);
    }
    m_ddpBytesReceived.Set(0);
    m_ddpPacketsReceived.Set(0);
    m_ddpErrors.Set(0);
    m_e131Errors.Set(0);
    m_artnetErrors.Set(0);
}
