/*
 * Turns decoded packets from masters into player actions and per-master statistics. Handle runs
 * commands in any mode when the host list matches this player, drops pings and, when not
 * following, every other packet. Otherwise it counts the packet under m_statsLock and passes it to
 * sequencePacket or mediaPacket, which call MultiSyncRemoteActions. One missing file name is
 * remembered with its time, and packets for it are ignored for kMissingRetryUS. Check is the
 * watchdog: while m_following is set, a master silent longer than kMasterSilenceUS stops playback.
 */
#include "multisync/MultiSyncRemote.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "log.h"

using multisync::Packet;
using multisync::PacketType;

namespace {

std::string trim(const std::string& s) {
    // Only spaces and tabs are trimmed; other whitespace stays part of a host name.
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

} // namespace

bool MultiSyncRemote::HostsInclude(const std::string& hosts, const std::vector<std::string>& identities) {
    if (trim(hosts).empty()) {
        return true;
    }
    size_t at = 0;
    // Using <= lets a trailing comma produce a final empty entry: "a," reads "a", then "" at
    // position 2, which is skipped before the loop breaks.
    while (at <= hosts.size()) {
        size_t comma = hosts.find(',', at);
        std::string host = trim(hosts.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        for (const auto& id : identities) {
            // Empty entries such as the middle one in "a,,b" never match, even against an empty
            // identity.
            if (!host.empty() && strcasecmp(host.c_str(), id.c_str()) == 0) {
                return true;
            }
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return false;
}

void MultiSyncRemote::Handle(const Packet& p, const std::string& from, int64_t nowUS, bool following,
                             const std::vector<std::string>& identities) {
    PacketType t = p.header.type;
    if (t == PacketType::Command) {
        if (!HostsInclude(p.hosts, identities)) {
            LogDebug(kivlog::Sync, "Command \"%s\" from %s is for \"%s\", not this player\n", p.name.c_str(),
                     from.c_str(), p.hosts.c_str());
            return;
        }
        LogInfo(kivlog::Sync, "Running command \"%s\" sent by %s\n", p.name.c_str(), from.c_str());
        m_actions.RunCommand(p.name, p.args);
        return;
    }
    // Pings carry no playback state; when this player is not a remote, it ignores sequence and
    // media packets and does not count them.
    if (t == PacketType::Ping || !following) {
        return;
    }

    {
        std::lock_guard<std::mutex> lk(m_statsLock);
        // Evicting before the insertion below keeps the table at kMaxMasters entries at most; a
        // known sender never causes an eviction.
        if (m_stats.size() >= kMaxMasters && !m_stats.count(from)) {
            evictLongestSilent();
        }
        MasterStats& st = m_stats[from];
        st.packets++;
        st.lastPacketUS = nowUS;
        if (t == PacketType::MediaStart || t == PacketType::MediaSync) st.mediaPackets++;
    }
    // Every counted packet, including Blank and the stop packets, feeds the watchdog in Check.
    m_lastMasterUS = nowUS;

    switch (t) {
    case PacketType::SeqOpen:
    case PacketType::SeqStart:
    case PacketType::SeqSync:
    case PacketType::SeqStop: sequencePacket(p, from, nowUS); break;
    case PacketType::Blank: m_actions.Blank(); break;
    case PacketType::MediaOpen:
    case PacketType::MediaStart:
    case PacketType::MediaSync:
    case PacketType::MediaStop:
        // A media packet whose file is still inside its retry window is dropped entirely, open and
        // stop packets included.
        if (!missing(p.name, nowUS)) mediaPacket(p);
        break;
    default: break;
    }
}

void MultiSyncRemote::evictLongestSilent() {
    // Only called with a full table, so the map is not empty and oldest is a real entry.
    auto oldest = std::min_element(m_stats.begin(), m_stats.end(), [](const auto& a, const auto& b) {
        return a.second.lastPacketUS < b.second.lastPacketUS;
    });
    if (oldest != m_stats.end()) {
        LogDebug(kivlog::Sync, "Sync statistics of %s dropped: not heard from for the longest\n",
                 oldest->first.c_str());
        m_stats.erase(oldest);
    }
}

bool MultiSyncRemote::missing(const std::string& name, int64_t nowUS) const {
    // Only one name is remembered: noting a new missing file lets the previous one be tried again
    // at once. Noted at 0 s, a packet at 9.9 s is ignored and one at 10 s is tried.
    return name == m_missingName && nowUS - m_missingSinceUS < kMissingRetryUS;
}

void MultiSyncRemote::noteMissing(const std::string& name, const char* what, int64_t nowUS) {
    // The warning is shown only when the missing name changes; a failed retry of the same file
    // just restarts its window.
    if (name != m_missingName) {
        std::string text = "Master plays " + std::string(what) + " \"" + name +
                           "\", which this player cannot open: copy it here";
        LogWarn(kivlog::Sync, "%s\n", text.c_str());
        m_actions.Warn(text, 60);
    }
    m_missingName = name;
    m_missingSinceUS = nowUS;
}

void MultiSyncRemote::sequencePacket(const Packet& p, const std::string& from, int64_t nowUS) {
    const std::string& name = p.name;
    switch (p.header.type) {
    case PacketType::SeqOpen:
        if (!m_actions.IsSequenceOpen(name) && !missing(name, nowUS)) {
            // "" asks whether any sequence runs, so whatever is playing stops before the new file
            // opens.
            if (m_actions.IsSequenceRunning("")) m_actions.StopSequence();
            if (!m_actions.OpenSequence(name)) noteMissing(name, "sequence", nowUS);
        }
        return;
    case PacketType::SeqStop:
        if (m_actions.IsSequenceOpen(name)) {
            m_actions.StopSequence();
        }
        // Clearing the missing name lets a later open of the same file be tried without waiting
        // out the window.
        if (name == m_missingName) m_missingName.clear();
        // The master stopped on purpose, so the watchdog must not report silence afterwards.
        m_following = false;
        return;
    default: break;
    }
    // Start or sync.
    if (missing(name, nowUS)) {
        return; // keep listening: the next sequence may be here
    }
    int frames = m_actions.IsSequenceOpen(name) ? m_actions.SequenceFrames() : 0;
    // A frame count of 0 means unknown, and then no bound is checked.
    if (frames > 0 && p.frame >= uint32_t(frames)) {
        LogDebug(kivlog::Sync, "Sync for frame %u of \"%s\" dropped: the file has %d frames\n", p.frame,
                 name.c_str(), frames);
        return;
    }
    if (p.flags & multisync::kSyncPaused) {
        // A held sync counts as a sync packet but leaves the offset, frame difference and drift
        // untouched.
        pausedSequence(p, nowUS);
        std::lock_guard<std::mutex> lk(m_statsLock);
        m_stats[from].syncPackets++;
        return;
    }
    // Unpauses only when the sequence running is the one named; a different sequence goes through
    // the start below.
    if (m_actions.IsSequencePaused() && m_actions.IsSequenceRunning(name)) {
        LogInfo(kivlog::Sync, "Master resumed \"%s\" at frame %u\n", name.c_str(), p.frame);
        m_actions.SetSequencePaused(false);
    }
    if (!m_actions.IsSequenceRunning(name)) {
        if (!m_actions.StartSequence(name, int(p.frame))) {
            noteMissing(name, "sequence", nowUS);
            return;
        }
        if (name == m_missingName) m_missingName.clear();
    }
    m_following = true;
    int64_t offset = m_actions.FollowMasterFrame(int(p.frame), nowUS);
    std::lock_guard<std::mutex> lk(m_statsLock);
    MasterStats& st = m_stats[from];
    st.syncPackets++;
    st.offsetUS = offset;
    // The master's frame period comes from its own time and frame; for example, frame 400 at 10000
    // ms gives 25000 µs, and an offset of 50000 µs then becomes a difference of 2 frames.
    double periodUS = p.frame > 0 ? p.ms * 1000.0 / p.frame : 0.0;
    st.lastFrameDiff = periodUS > 0 ? int(std::lround(double(offset) / periodUS)) : 0;
    // Clamping to ±INT32_MAX, never INT32_MIN, keeps a real offset distinct from kNoSyncOffset.
    // The lock taken above also covers this write.
    m_lastOffsetUS = int32_t(std::max<int64_t>(-INT32_MAX, std::min<int64_t>(INT32_MAX, offset)));
    // A sentUS of 0 means the sender gave no clock, and the transit figures are left as they are.
    if (p.sentUS) {
        int64_t transit = nowUS - int64_t(p.sentUS);
        // Against the quickest trip seen: what is left is the clocks' drift plus queueing.
        if (!st.haveTransit || transit < st.minTransitUS) {
            st.minTransitUS = transit;
            st.haveTransit = true;
        }
        // For example, a quickest trip of 1200 µs and a current trip of 1500 µs give a drift of
        // 300 µs.
        st.driftUS = transit - st.minTransitUS;
    }
}

void MultiSyncRemote::pausedSequence(const Packet& p, int64_t nowUS) {
    const std::string& name = p.name;
    // Set even while held, so a master that falls silent during a pause still triggers the
    // watchdog.
    m_following = true;
    if (m_actions.IsSequenceRunning(name)) {
        if (!m_actions.IsSequencePaused()) {
            LogInfo(kivlog::Sync, "Master paused \"%s\" at frame %u\n", name.c_str(), p.frame);
            m_actions.SetSequencePaused(true);
        }
        // Called on every held sync, so the picture moves at most one frame per packet towards the
        // master's frame.
        m_actions.StepHeldSequence(int(p.frame));
        return;
    }
    // Joined during a pause: have the file ready; the first sync after the pause starts it
    // at the master's frame.
    if (m_actions.IsSequenceOpen(name)) return;
    if (m_actions.IsSequenceRunning("")) m_actions.StopSequence();
    if (!m_actions.OpenSequence(name)) noteMissing(name, "sequence", nowUS);
}

void MultiSyncRemote::mediaPacket(const Packet& p) {
    std::string playing;
    int position = 0;
    bool plays = m_actions.MediaPosition(playing, position);
    switch (p.header.type) {
    case PacketType::MediaOpen:
        // Opening is skipped when this media already plays; a failed open marks the file missing.
        if (!(plays && playing == p.name) && !m_actions.OpenMedia(p.name)) {
            // m_lastMasterUS serves as the time because Handle set it to nowUS just before this
            // call.
            noteMissing(p.name, "media", m_lastMasterUS);
        }
        return;
    case PacketType::MediaStop:
        if (plays && playing == p.name) m_actions.StopMedia();
        m_following = false;
        return;
    default: break;
    }
    m_following = true;
    bool same = plays && playing == p.name;
    if (p.flags & multisync::kSyncPaused) {
        // Media the master holds is not started here: the first sync after the pause does.
        if (same && !m_actions.IsMediaPaused()) m_actions.SetMediaPaused(true);
        return;
    }
    if (same && m_actions.IsMediaPaused()) m_actions.SetMediaPaused(false);
    // Small drift is tolerated: local 10300 ms against master 10000 ms is kept, while 10600 ms is
    // restarted at 10000. When other media or none plays, same is false and the media starts.
    if (same && std::abs(position - int(p.ms)) <= kMediaResyncMS) {
        return;
    }
    LogDebug(kivlog::Sync, "Media \"%s\" at %d ms, master at %u ms: (re)starting there\n", p.name.c_str(),
             plays ? position : -1, p.ms);
    if (!m_actions.StartMedia(p.name, int(p.ms))) {
        noteMissing(p.name, "media", m_lastMasterUS);
    }
}

void MultiSyncRemote::stopAll(const char* why) {
    LogWarn(kivlog::Sync, "%s\n", why);
    m_actions.Warn(why, 30);
    m_actions.StopSequence();
    m_actions.StopMedia();
    m_following = false;
}

void MultiSyncRemote::Check(int64_t nowUS) {
    if (m_following && nowUS - m_lastMasterUS > kMasterSilenceUS) {
        // The text's "3 s" matches kMasterSilenceUS. stopAll clears m_following, so this fires
        // once per silence.
        stopAll("Master player silent for 3 s: playback stopped");
        std::lock_guard<std::mutex> lk(m_statsLock);
        // Reset under the lock because LastOffsetUS may read it from another thread.
        m_lastOffsetUS = multisync::kNoSyncOffset;
    }
}

Json::Value MultiSyncRemote::Stats(int64_t nowUS) {
    Json::Value result(Json::objectValue);
    result["systems"] = Json::Value(Json::arrayValue);
    std::lock_guard<std::mutex> lk(m_statsLock);
    for (const auto& [address, st] : m_stats) {
        Json::Value s(Json::objectValue);
        s["address"] = address;
        s["packets"] = Json::UInt64(st.packets);
        s["syncPackets"] = Json::UInt64(st.syncPackets);
        s["mediaPackets"] = Json::UInt64(st.mediaPackets);
        s["lastFrameDiff"] = st.lastFrameDiff;
        s["offsetMS"] = double(st.offsetUS) / 1000.0;
        s["driftMS"] = double(st.driftUS) / 1000.0;
        // The age is measured from the caller's nowUS, so it keeps growing for a master that went
        // silent.
        s["lastPacketAgeMS"] = Json::Int64((nowUS - st.lastPacketUS) / 1000);
        result["systems"].append(s);
    }
    return result;
}

void MultiSyncRemote::ResetStats() {
    std::lock_guard<std::mutex> lk(m_statsLock);
    // Only the per-master table is cleared; m_lastOffsetUS keeps its last value.
    m_stats.clear();
}

int32_t MultiSyncRemote::LastOffsetUS() const {
    std::lock_guard<std::mutex> lk(m_statsLock);
    return m_lastOffsetUS;
}
