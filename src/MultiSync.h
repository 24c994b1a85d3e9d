#pragma once

// Player synchronisation over the network (protocol: docs/multisync.md).
//
// A master (mode player with "MultiSyncEnabled" = 1) tells its remotes which sequence and
// media it opens, starts and stops, where it is (a sync packet every few frames from the
// output thread, a media sync from the media entry) and when it blanks. A remote (mode 8)
// follows: it plays the same files and steers its output thread to the master's frame.
// Any player forwards commands to the others (SendKIVCommandPacket) and runs those named
// for it. Masters and remotes find each other by discovery pings; every player answers.
//
// One instance, INSTANCE. Init, ShutdownSync, Discover, PeriodicPing, ProcessControlPacket
// and ProcessMedia run on the main loop. The Send* calls come from the sequence engine,
// player and HTTP threads; SeqSyncDue and SendDueSeqSyncPacket from the output thread,
// where they allocate nothing and never block. GetSystems, GetSyncStats, ResetSyncStats from HTTP workers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "multisync/MultiSyncReceiveFilter.h"
#include "multisync/MultiSyncRemote.h"
#include "multisync/MultiSyncSocket.h"
#include "multisync/MultiSyncSystems.h"

class MultiSyncPlayerActions;

class MultiSync {
public:
    static MultiSync INSTANCE;

    // Master sync schedule: every frame at first (a remote locks on at once), then one
    // sync per interval; a jump in the frame numbers (seek, next) goes out at once.
    static constexpr int kEveryFrameAtStart = 8;
    static constexpr int64_t kSyncIntervalUS = 100000;
    // A pass this much off the master's frame timeline sends a sync at once.
    static constexpr int64_t kStallUS = 2000;
    static constexpr int64_t kMediaSyncIntervalUS = 250000;
    // While paused the position stands still: a sync this often only keeps the remotes'
    // silence watchdog (3 s) fed, with a dozen packets to spare.
    static constexpr int64_t kPausedSyncIntervalUS = 250000;
    // Masters announce themselves this often; a following remote reports to its master.
    static constexpr int64_t kDiscoveryIntervalUS = 10000000;
    static constexpr int64_t kRemoteReportIntervalUS = 2000000;
    // Datagrams read per main-loop pass: a flood cannot starve the loop.
    static constexpr int kMaxPacketsPerPass = 32;

    MultiSync();
    ~MultiSync();

    // Opens the socket ("MultiSyncPort", default 32325) and learns the interfaces and the
    // unicast addresses ("MultiSyncUnicast", comma separated IPv4). A socket that cannot
    // open leaves the player without synchronisation (warned), never stops the daemon.
    bool Init();
    void ShutdownSync();

    // {"systems": [...]}: this player first (once per IPv4 address, loopback left out),
    // then, unless localOnly, every player heard (MultiSyncSystems::ToJson).
    Json::Value GetSystems(bool localOnly = false, bool timestamps = true);
    // {"systems": [per master heard: packets, lastFrameDiff, offsetMS, driftMS...],
    //  "remotes": [per remote reporting to us: address, hostname, syncOffsetMS],
    //  "packetsSent": n}
    Json::Value GetSyncStats();
    void ResetSyncStats();
    void Discover();
    void PeriodicPing();
    int GetControlSocket() const { return m_socket.fd(); }
    // Reads up to kMaxPacketsPerPass queued datagrams; with pingOnly only pings act.
    void ProcessControlPacket(bool pingOnly);
    // Remote: drives the media it plays for the master (position, end).
    void ProcessMedia();
    // Remote: the media it plays for the master; false when none.
    bool GetRemoteMedia(std::string& name, int& elapsedMS, int& durationMS);
    // Remote: true while its sequence or media holds for a paused master (any thread).
    bool IsRemoteHeld();

    // True when this system sends synchronisation (it is a master).
    bool isMultiSyncEnabled() const { return m_master; }

    void SendSeqOpenPacket(const std::string& filename);
    void SendSeqSyncStartPacket(const std::string& filename);
    void SendSeqSyncStopPacket(const std::string& filename);
    // `paused`: the sequence holds at `frames`; the sync carries kSyncPaused, goes out at
    // once on pausing and resuming and every kPausedSyncIntervalUS in between.
    void SendSeqSyncPacket(const std::string& filename, int frames, float seconds, bool paused = false);
    // The two halves of SendSeqSyncPacket, so the output thread fetches the sequence's name
    // only for the frames that send: whether frame `frames` sends a sync (and, if so, the
    // timeline moves on), and the sending of the one that is due.
    bool SeqSyncDue(int frames, bool paused = false);
    void SendDueSeqSyncPacket(const std::string& filename, int frames, float seconds);
    void SendBlankingDataPacket();
    void SendMediaOpenPacket(const std::string& filename);
    void SendMediaSyncStartPacket(const std::string& filename);
    void SendMediaSyncStopPacket(const std::string& filename);
    // Every kMediaSyncIntervalUS; at once when `paused` changes (the media entry's pause
    // and resume), so remotes hold and go on with the master.
    void SendMediaSyncPacket(const std::string& filename, float seconds, bool paused = false);
    // To the players named in hosts (names or addresses, comma separated; empty: all).
    // False when it could not be sent (no socket, fields too long).
    bool SendKIVCommandPacket(const std::string& hosts, const std::string& name, const std::vector<std::string>& args);

    // How a received command runs (the daemon connects the command registry).
    using CommandRunner = std::function<void(const std::string& name, const std::vector<std::string>& args)>;
    void SetCommandRunner(CommandRunner runner);

private:
    multisync::Header nextHeader(uint8_t type);
    void sendPing(bool discovery, const sockaddr_in* to);
    void handle(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUS, bool pingOnly);
    void refreshInterfaces();
    std::vector<std::string> identities() const;
    void sendName(uint8_t type, const std::string& name);

    MultiSyncSocket m_socket;
    MultiSyncSystems m_systems;
    MultiSyncReceiveFilter m_filter;
    std::unique_ptr<MultiSyncPlayerActions> m_actions;
    std::unique_ptr<MultiSyncRemote> m_remote;
    std::atomic<bool> m_master{false};
    std::atomic<bool> m_initialised{false}; // after Init only the main loop refreshes interfaces
    bool m_isRemote = false;
    uint32_t m_sender = 0;
    std::atomic<uint32_t> m_sequence{0};
    std::vector<MultiSyncInterface> m_interfaces; // main loop
    std::vector<in_addr> m_unicast;
    std::string m_hostname;

    // Output thread only.
    int m_lastSyncFrame = -1;     // the frame of the last call
    int m_lastSyncSentFrame = -1; // the frame of the last sync sent, at m_lastSyncUS
    int64_t m_lastSyncUS = 0;
    bool m_lastSyncPaused = false; // the last sync sent said kSyncPaused
    uint8_t m_syncBuf[1400];
    // Media entry (main loop).
    int64_t m_lastMediaSyncUS = 0;
    bool m_lastMediaPaused = false;

    int64_t m_lastDiscoveryUS = 0;
    int64_t m_lastReportUS = 0;
    int64_t m_lastPeriodicUS = 0;
    sockaddr_in m_masterAddr{}; // where the followed master's packets come from
    bool m_haveMasterAddr = false;

    std::mutex m_runnerLock;
    CommandRunner m_runner;
};
