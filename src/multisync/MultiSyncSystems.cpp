/*
 * Keeps this player's own entries and the remote players heard on the network under one mutex.
 * SetLocal replaces the local list wholesale. Seen inserts or refreshes a remote by its address
 * string and evicts the longest-silent one when a new address would pass kMaxSystems. Expire drops
 * remotes silent longer than kForgetMS. RemoteCount, Remotes and ToJson read under the lock and
 * return copies.
 */
#include "multisync/MultiSyncSystems.h"

const char* MultiSyncSystems::ModeText(int mode, bool sendsSync) {
    switch (mode) {
    case 1: return "bridge";
    // Mode 2 splits on sendsSync; any number not listed falls through to "unknown".
    case 2: return sendsSync ? "master" : "player";
    case 6: return "master";
    case 8: return "remote";
    }
    return "unknown";
}

void MultiSyncSystems::SetLocal(std::vector<MultiSyncSystem> local) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_local = std::move(local);
}

void MultiSyncSystems::Seen(MultiSyncSystem system, int64_t nowMS) {
    // The caller's value is taken by copy, stamped and forced non-local here, so a caller cannot
    // insert a local entry this way.
    system.lastSeenMS = nowMS;
    system.local = false;
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_remote.find(system.address);
    // Eviction happens only for a new address; refreshing a known one never evicts. On equal times
    // the first in address order goes.
    if (it == m_remote.end() && m_remote.size() >= kMaxSystems) {
        // Make room by the longest unheard.
        auto oldest = m_remote.begin();
        for (auto i = m_remote.begin(); i != m_remote.end(); ++i) {
            if (i->second.lastSeenMS < oldest->second.lastSeenMS) oldest = i;
        }
        m_remote.erase(oldest);
    }
    m_remote[system.address] = std::move(system);
}

void MultiSyncSystems::Expire(int64_t nowMS) {
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto it = m_remote.begin(); it != m_remote.end();) {
        // Strictly greater: with lastSeenMS 1000, an entry survives at nowMS 601000 (600000 ms
        // silent) and is erased at 601001.
        it = nowMS - it->second.lastSeenMS > kForgetMS ? m_remote.erase(it) : std::next(it);
    }
}

size_t MultiSyncSystems::RemoteCount() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_remote.size();
}

std::vector<MultiSyncSystem> MultiSyncSystems::Remotes() const {
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<MultiSyncSystem> out;
    for (const auto& [address, s] : m_remote) out.push_back(s);
    return out;
}

Json::Value MultiSyncSystems::ToJson(bool localOnly, bool timestamps) const {
    Json::Value result(Json::objectValue);
    result["systems"] = Json::Value(Json::arrayValue);
    auto add = [&](const MultiSyncSystem& s) {
        Json::Value v(Json::objectValue);
        v["hostname"] = s.hostname;
        v["address"] = s.address;
        v["mode"] = ModeText(s.mode, s.sendsSync);
        v["modeNumber"] = s.mode;
        v["version"] = s.version;
        // Any status other than 1 is shown as idle.
        v["status"] = s.status == 1 ? "playing" : "idle";
        v["local"] = s.local;
        if (s.local) {
            v["interface"] = s.interface;
            v["uuid"] = s.uuid;
        }
        // INT32_MIN means no offset known; 2500 µs becomes 2.5.
        if (s.syncOffsetUS != INT32_MIN) v["syncOffsetMS"] = s.syncOffsetUS / 1000.0;
        // Integer division truncates, so 12999 ms is reported as 12.
        if (timestamps && !s.local) v["lastSeen"] = Json::Int64(s.lastSeenMS / 1000);
        result["systems"].append(v);
    };
    // The lock covers both loops, so local and remote entries come from one consistent moment.
    std::lock_guard<std::mutex> lk(m_lock);
    for (const auto& s : m_local) add(s);
    if (!localOnly) {
        for (const auto& [address, s] : m_remote) add(s);
    }
    return result;
}
