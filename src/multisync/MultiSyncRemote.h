#pragma once

// A remote player's side of synchronisation: what it does with each decoded packet from a
// master (open, start, follow, pause, resume, stop sequences and media, blank) and the watchdog that stops
// playback when the master falls silent. Decisions only: the effects go through
// MultiSyncRemoteActions, times are given by the caller, so tests drive it with a fake
// player and a stepped clock.
//
// Threads: main loop only (packets and the periodic check); Stats/ResetStats/LastOffsetUS
// may be called from HTTP workers and take the stats lock for a copy.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "multisync/MultiSyncProtocol.h"

// What a remote does to the player. The daemon's implementation sits in MultiSync.cpp.
class MultiSyncRemoteActions {
public:
    virtual ~MultiSyncRemoteActions() = default;
    // Opens the sequence (not started); false when it is missing or unreadable.
    virtual bool OpenSequence(const std::string& name) = 0;
    virtual bool IsSequenceOpen(const std::string& name) = 0;
    // "" asks whether any sequence runs.
    virtual bool IsSequenceRunning(const std::string& name) = 0;
    // Opens when needed and starts at `frame`; false when the file is missing.
    virtual bool StartSequence(const std::string& name, int frame) = 0;
    virtual void StopSequence() = 0;
    // Holds the running sequence at its frame (the outputs keep getting that frame) or lets
    // it go on from there; nothing when no sequence runs or it already is so.
    virtual void SetSequencePaused(bool paused) = 0;
    virtual bool IsSequencePaused() = 0;
    // While held: one frame towards `frame` (the master stepped, or holds a frame or two
    // from where this player stopped); a frame a call, so the held picture never jumps.
    virtual void StepHeldSequence(int frame) = 0;
    // Frames of the open sequence; 0 when unknown.
    virtual int SequenceFrames() = 0;
    // The master had `frame` on the wire at receivedUS (monotonic); the output thread
    // steers towards it. Returns how far this player's output is ahead (+) in microseconds.
    virtual int64_t FollowMasterFrame(int frame, int64_t receivedUS) = 0;
    virtual void Blank() = 0;
    virtual bool OpenMedia(const std::string& name) = 0;
    // Starts (or restarts) the media at ms; false when it cannot play.
    virtual bool StartMedia(const std::string& name, int ms) = 0;
    // The playing media's name and position; false when none plays.
    virtual bool MediaPosition(std::string& name, int& ms) = 0;
    virtual void StopMedia() = 0;
    // Holds the playing media at its position (sound and video) or lets it go on; nothing
    // when none plays or it already is so.
    virtual void SetMediaPaused(bool paused) = 0;
    virtual bool IsMediaPaused() = 0;
    virtual void RunCommand(const std::string& name, const std::vector<std::string>& args) = 0;
    // A user-visible warning (WarningHolder) lasting `seconds`.
    virtual void Warn(const std::string& text, int seconds) = 0;
};

class MultiSyncRemote {
public:
    // Silence of the master after which playback stops: the master sends a sync at least
    // four times a second while it plays, so three seconds is a dozen lost packets.
    static constexpr int64_t kMasterSilenceUS = 3000000;
    // Media further than this from the master's position is restarted there. Audio runs
    // on its own clock and drifts by milliseconds per minute; restarting is audible, so
    // only a real jump (a seek, a late start) is corrected.
    static constexpr int kMediaResyncMS = 500;
    // A missing file is tried again no sooner than this (the user may copy it meanwhile).
    static constexpr int64_t kMissingRetryUS = 10000000;

    explicit MultiSyncRemote(MultiSyncRemoteActions& actions) : m_actions(actions) {}

    // `from` is the sender's address, for stats and messages. Sequence and media packets
    // act only when `following` (this player is a remote); commands act in every mode
    // when `identities` (host names and addresses of this player) match the host list.
    void Handle(const multisync::Packet& p, const std::string& from, int64_t nowUS, bool following,
                const std::vector<std::string>& identities);
    // The watchdog; about once a second.
    void Check(int64_t nowUS);

    // {"systems": [{"address", "packets", "syncPackets", "mediaPackets", "lastFrameDiff",
    //   "offsetMS", "driftMS", "lastPacketAgeMS"...}]}, one per master heard.
    Json::Value Stats(int64_t nowUS);
    void ResetStats();
    // The last offset from the master (µs, this player ahead +); kNoSyncOffset if none.
    int32_t LastOffsetUS() const;

    // Host list "a, b,c": empty names everyone; else true when an entry equals one of the
    // identities (case-insensitive).
    static bool HostsInclude(const std::string& hosts, const std::vector<std::string>& identities);

private:
    struct MasterStats {
        uint64_t packets = 0;
        uint64_t syncPackets = 0;
        uint64_t mediaPackets = 0;
        int lastFrameDiff = 0;
        int64_t offsetUS = 0;
        int64_t minTransitUS = 0; // the least receivedUS - sentUS of the syncs so far
        int64_t driftUS = 0;        // the last sync's above it
        bool haveTransit = false;
        int64_t lastPacketUS = 0;
    };

    void sequencePacket(const multisync::Packet& p, const std::string& from, int64_t nowUS);
    // A sync with kSyncPaused: hold the sequence there (opened only, when it does not run).
    void pausedSequence(const multisync::Packet& p, int64_t nowUS);
    void mediaPacket(const multisync::Packet& p);
    bool missing(const std::string& name, int64_t nowUS) const;
    void noteMissing(const std::string& name, const char* what, int64_t nowUS);
    void stopAll(const char* why);
    // A full table makes room for a new master by dropping the one silent longest (a master
    // that went away), never one still sending. Caller holds m_statsLock.
    void evictLongestSilent();

    MultiSyncRemoteActions& m_actions;
    int64_t m_lastMasterUS = 0;
    bool m_following = false; // a sequence or media runs on the master's word
    std::string m_missingName;
    int64_t m_missingSinceUS = 0;

    mutable std::mutex m_statsLock;
    std::map<std::string, MasterStats> m_stats; // by address; at most kMaxMasters
    int32_t m_lastOffsetUS = multisync::kNoSyncOffset;
    static constexpr size_t kMaxMasters = 16;
};
