#pragma once

// The players this one knows: itself (one entry per IPv4 address of its interfaces) and
// every player heard on the network, by address, with name, mode, version and status.
//
// Threads: updated on the main loop, read by HTTP workers; one mutex, held for a lookup
// or a copy. Times (milliseconds since the epoch) are given by the caller.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

struct MultiSyncSystem {
    std::string address;
    std::string hostname;
    std::string version;
    std::string interface; // this player's entries only
    std::string uuid;      // this player's entries only
    int mode = 0;          // 1 bridge, 2 player, 8 remote
    bool sendsSync = false; // a master
    int status = 0;        // 0 idle, 1 playing
    bool local = false;
    int32_t syncOffsetUS = INT32_MIN; // a remote's last offset from its master
    int64_t lastSeenMS = 0;
};

class MultiSyncSystems {
public:
    // A player unheard this long is dropped from the list.
    static constexpr int64_t kForgetMS = 10 * 60 * 1000;
    // A hostile flood of made-up senders cannot grow the list past this.
    static constexpr size_t kMaxSystems = 256;

    void SetLocal(std::vector<MultiSyncSystem> local);
    void Seen(MultiSyncSystem system, int64_t nowMS);
    void Expire(int64_t nowMS);
    size_t RemoteCount() const;
    // Remote players' addresses and names (for resolving a host list to addresses).
    std::vector<MultiSyncSystem> Remotes() const;

    // {"systems": [this player's entries, then the others in address order]}; each has
    // "hostname", "address", "mode" ("player", "master", "remote", "bridge"), "modeNumber",
    // "version", "status" ("idle", "playing") and "local"; "lastSeen" (seconds since the
    // epoch) when timestamps is set.
    Json::Value ToJson(bool localOnly, bool timestamps) const;

    static const char* ModeText(int mode, bool sendsSync);

private:
    mutable std::mutex m_lock;
    std::vector<MultiSyncSystem> m_local;
    std::map<std::string, MultiSyncSystem> m_remote;
};
