/*
 * Runs one player's side of network synchronisation. Init opens a UDP socket, learns the
 * interfaces and unicast peers, and picks a random per-process sender id; every outgoing packet
 * also carries a rising sequence number. On the main loop, PeriodicPing does housekeeping and
 * discovery, and ProcessControlPacket reads datagrams. Each datagram is decoded and passed through
 * the receive filter; a ping is recorded as a known system, and anything else goes to
 * MultiSyncRemote. On a master, the sequence engine, player and output thread call the Send*
 * methods, which encode through the multisync codec and send to the socket's destinations.
 */
#include "MultiSync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "MonotonicClock.h"
#include "Player.h"
#include "Sequence.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutputThread.h"
#include "common.h"
#include "kivversion.h"
#include "log.h"
#include "multisync/MultiSyncPlayerActions.h"
#include "settings.h"

using multisync::Header;
using multisync::Packet;
using multisync::PacketType;

MultiSync MultiSync::INSTANCE;

namespace {

// A remote is recognised by comparing the whole mode with this value, while kPlayerBit is tested
// as a single bit, so any mode with that bit set can be a master.
constexpr int kRemoteMode = 8;
constexpr int kPlayerBit = 2;

// Gives dotted IPv4 text, and stays empty if inet_ntop fails.
std::string addressText(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

// "10.0.0.2, 10.0.0.3": the addresses; each value that is not one is warned about once.
std::vector<in_addr> parseUnicast(const std::string& text) {
    std::vector<in_addr> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(", ;", at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (item.empty()) continue;
        in_addr a{};
        if (inet_pton(AF_INET, item.c_str(), &a) == 1) {
            out.push_back(a);
        } else {
            std::string w = "MultiSyncUnicast: \"" + item + "\" is not an IPv4 address; it gets no sync packets";
            LogWarn(kivlog::Sync, "%s\n", w.c_str());
            WarningHolder::AddWarning(w);
        }
    }
    return out;
}

} // namespace

// m_actions is declared before m_remote in the class, so it already exists when MultiSyncRemote is
// given a reference to it here.
MultiSync::MultiSync() : m_actions(new MultiSyncPlayerActions()), m_remote(new MultiSyncRemote(*m_actions)) {}

MultiSync::~MultiSync() = default;

bool MultiSync::Init() {
    // Two random draws are mixed with the process id, and the result is redrawn until it is
    // non-zero. The receive filter uses this id to drop this process's own packets when they come
    // back.
    std::random_device rd;
    do {
        m_sender = (uint32_t(rd()) << 16) ^ uint32_t(rd()) ^ uint32_t(getpid());
    } while (m_sender == 0);
    m_filter.SetOwnSender(m_sender);

    int mode = (int)getKIVmode();
    m_isRemote = mode == kRemoteMode;
    // A master needs both the player bit in the mode and MultiSyncEnabled set to exactly 1.
    m_master = (mode & kPlayerBit) && getSettingInt("MultiSyncEnabled", 0) == 1;
    char host[256] = "";
    // The last byte is kept as a terminator, since gethostname need not terminate a truncated
    // name. The HostName setting overrides this name, and an empty setting falls back to it.
    gethostname(host, sizeof(host) - 1);
    m_hostname = getSetting("HostName", host);
    if (m_hostname.empty()) m_hostname = host;
    // The name is cut to multisync::kMaxHostnameLength before it goes into pings and local
    // entries.
    if (m_hostname.size() > multisync::kMaxHostnameLength) m_hostname.resize(multisync::kMaxHostnameLength);
    m_unicast = parseUnicast(getSetting("MultiSyncUnicast", ""));

    int port = getSettingInt("MultiSyncPort", multisync::kDefaultPort);
    // Out-of-range ports fall back to the default, e.g. 0 or 70000 gives multisync::kDefaultPort.
    if (port <= 0 || port > 65535) port = multisync::kDefaultPort;
    std::string error;
    // A socket that fails to open is only warned about: Init still returns true, and the log line
    // names the port that was tried.
    if (!m_socket.Open(uint16_t(port), error)) {
        std::string w = "Player synchronisation unavailable: cannot open UDP " + error;
        LogErr(kivlog::Sync, "%s\n", w.c_str());
        WarningHolder::AddWarning(w);
    }
    refreshInterfaces();
    m_initialised = true;
    LogInfo(kivlog::Sync, "Player synchronisation: %s on UDP port %d\n",
            m_master ? "master" : (m_isRemote ? "remote" : "player"), port);
    return true;
}

void MultiSync::ShutdownSync() {
    // Only a master with an open socket tells remotes to stop, and only when the loaded sequence
    // has a name. Media stops and the socket closes in every case.
    if (m_master && m_socket.fd() >= 0) {
        // Remotes stop now rather than after the silence timeout.
        std::string name = sequence ? sequence->GetSequenceName() : "";
        if (!name.empty()) SendSeqSyncStopPacket(name);
    }
    m_actions->StopMedia();
    m_socket.Close();
}

void MultiSync::SetCommandRunner(CommandRunner runner) {
    m_actions->runner = std::move(runner);
}

void MultiSync::refreshInterfaces() {
    std::vector<MultiSyncInterface> now = ListMultiSyncInterfaces();
    // The list counts as changed when its size differs or when any position differs in address or
    // name, so a reordered list counts too.
    bool changed = now.size() != m_interfaces.size();
    for (size_t i = 0; !changed && i < now.size(); i++) {
        changed = now[i].address.s_addr != m_interfaces[i].address.s_addr || now[i].name != m_interfaces[i].name;
    }
    // An unchanged list returns early, except when it is empty: then the destinations and local
    // entries are rebuilt on every call.
    if (!changed && !m_interfaces.empty()) return;
    m_interfaces = now;
    // The destinations are the interfaces plus the unicast addresses parsed once in Init.
    m_socket.SetDestinations(m_interfaces, m_unicast);
    std::vector<MultiSyncSystem> local;
    // One local entry is made per interface, each carrying this player's host name, version, UUID,
    // mode and master role. Together they replace the earlier local entries.
    for (const auto& i : m_interfaces) {
        MultiSyncSystem s;
        s.address = addressText(i.address);
        s.hostname = m_hostname;
        s.interface = i.name;
        s.version = getKIVVersion();
        s.uuid = getSetting("SystemUUID");
        s.mode = (int)getKIVmode();
        s.sendsSync = m_master;
        s.local = true;
        local.push_back(s);
    }
    m_systems.SetLocal(local);
}

std::vector<std::string> MultiSync::identities() const {
    // These are the names a command's host list may use for this player: its host name and each
    // interface address as text.
    std::vector<std::string> ids = {m_hostname};
    for (const auto& i : m_interfaces) ids.push_back(addressText(i.address));
    return ids;
}

Header MultiSync::nextHeader(uint8_t type) {
    Header h;
    h.type = PacketType(type);
    h.sender = m_sender;
    // Pre-incrementing the atomic gives each packet a distinct, rising number even when several
    // threads send. The receive filter checks this number together with the sender id.
    h.sequence = ++m_sequence;
    return h;
}

Json::Value MultiSync::GetSystems(bool localOnly, bool timestamps) {
    if (!m_initialised) {
        // Before Init (tools, tests): this player's addresses still make the list.
        refreshInterfaces();
    }
    return m_systems.ToJson(localOnly, timestamps);
}

Json::Value MultiSync::GetSyncStats() {
    // Per-master figures come from the follower. The remote list is built from the systems heard,
    // keeping only those whose mode is exactly the remote mode.
    Json::Value result = m_remote->Stats(GetMonotonicTimeUS());
    result["remotes"] = Json::Value(Json::arrayValue);
    for (const auto& s : m_systems.Remotes()) {
        if (s.mode != kRemoteMode) continue;
        Json::Value r(Json::objectValue);
        r["address"] = s.address;
        r["hostname"] = s.hostname;
        // The offset is left out until the remote has reported one; otherwise microseconds become
        // milliseconds, e.g. 1500 gives 1.5. lastSeen is whole seconds.
        if (s.syncOffsetUS != multisync::kNoSyncOffset) r["syncOffsetMS"] = s.syncOffsetUS / 1000.0;
        r["lastSeen"] = Json::Int64(s.lastSeenMS / 1000);
        result["remotes"].append(r);
    }
    result["packetsSent"] = Json::UInt64(m_socket.PacketsSent());
    return result;
}

void MultiSync::ResetSyncStats() {
    m_remote->ResetStats();
}

void MultiSync::sendPing(bool discovery, const sockaddr_in* to) {
    uint8_t buf[multisync::kMaxPacketSize];
    // The status byte is 1 while the player, or the current sequence, is running.
    bool playing = Player::INSTANCE.IsPlaying() || (sequence && sequence->IsSequenceRunning());
    // A discovery ping asks for a reply, and a master also flags that it sends sync.
    uint8_t flags = (discovery ? multisync::kPingReplyWanted : 0) | (m_master ? multisync::kPingSendsSync : 0);
    size_t n = multisync::EncodePing(buf, sizeof(buf), nextHeader(uint8_t(PacketType::Ping)), flags,
                                     uint8_t(getKIVmode()), playing ? 1 : 0, m_remote->LastOffsetUS(), m_hostname,
                                     getKIVVersion());
    // With an address, the ping goes to that one peer; otherwise it goes to the discovery
    // destinations.
    if (to) {
        m_socket.SendTo(*to, buf, n);
    } else {
        m_socket.SendDiscovery(buf, n);
    }
}

void MultiSync::Discover() {
    // Only masters (and players given unicast addresses) announce themselves: the others
    // answer when asked, so a lone player stays quiet on the network.
    if (m_socket.fd() < 0 || (!m_master && m_unicast.empty())) return;
    // The stamp is kept so that PeriodicPing waits a full interval before announcing again.
    m_lastDiscoveryUS = GetMonotonicTimeUS();
    sendPing(true, nullptr);
}

void MultiSync::PeriodicPing() {
    int64_t now = GetMonotonicTimeUS();
    if (now - m_lastPeriodicUS < 900000) return; // housekeeping may come faster
    m_lastPeriodicUS = now;
    // The follower's check and the systems' expiry run here, so they happen at most about once a
    // second.
    m_remote->Check(now);
    m_systems.Expire(GetTimeMS());
    // Interfaces are re-read only on the discovery schedule. The stamp is also set here because
    // Discover returns early when there is no socket or nothing to announce.
    if (now - m_lastDiscoveryUS >= kDiscoveryIntervalUS) {
        refreshInterfaces();
        Discover();
        m_lastDiscoveryUS = now;
    }
    // A remote reports to its master with a direct ping every kRemoteReportIntervalUS. It does so
    // only once it has heard a master and holds an offset to report.
    if (m_isRemote && m_haveMasterAddr && now - m_lastReportUS >= kRemoteReportIntervalUS &&
        m_remote->LastOffsetUS() != multisync::kNoSyncOffset) {
        m_lastReportUS = now;
        sendPing(false, &m_masterAddr);
    }
}

void MultiSync::ProcessControlPacket(bool pingOnly) {
    uint8_t buf[multisync::kMaxPacketSize + 1];
    // At most kMaxPacketsPerPass datagrams are read per call, and a negative Receive result ends
    // the pass early.
    for (int i = 0; i < kMaxPacketsPerPass; i++) {
        sockaddr_in from{};
        ssize_t n = m_socket.Receive(buf, sizeof(buf), from);
        if (n < 0) return;
        // Each datagram is stamped with its own receive time, not the time the pass started.
        int64_t now = GetMonotonicTimeUS();
        if (size_t(n) > sizeof(buf)) {
            LogDebug(kivlog::Sync, "Sync packet from %s dropped: %zd bytes, longer than any packet\n",
                     addressText(from.sin_addr).c_str(), n);
            continue;
        }
        handle(buf, size_t(n), from, now, pingOnly);
    }
}

void MultiSync::handle(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t nowUS, bool pingOnly) {
    std::string address = addressText(from.sin_addr);
    Packet p;
    // A packet that cannot be decoded is dropped, with a debug line naming the reason.
    multisync::DecodeError e = multisync::Decode(data, length, p);
    if (e != multisync::DecodeError::None) {
        LogDebug(kivlog::Sync, "Sync packet from %s dropped: %s\n", address.c_str(), multisync::DecodeErrorText(e));
        return;
    }
    // The filter rejects this process's own packets, and repeated or older sequence numbers from
    // the same sender.
    MultiSyncReceiveFilter::Verdict v = m_filter.Check(p.header.sender, p.header.sequence);
    if (v != MultiSyncReceiveFilter::ACCEPT) {
        LogExcess(kivlog::Sync, "Sync packet from %s dropped: %s\n", address.c_str(),
                  v == MultiSyncReceiveFilter::OWN ? "our own" : "a copy or stale");
        return;
    }
    if (p.header.type == PacketType::Ping) {
        // Every accepted ping updates the known-systems list, even in a pingOnly pass.
        MultiSyncSystem s;
        s.address = address;
        s.hostname = p.hostname;
        s.version = p.version;
        s.mode = p.mode;
        s.sendsSync = p.flags & multisync::kPingSendsSync;
        s.status = p.status;
        s.syncOffsetUS = p.syncOffsetUS;
        m_systems.Seen(s, GetTimeMS());
        if (p.flags & multisync::kPingReplyWanted) {
            // The reply goes to the sender's address at this player's configured port, not to the
            // datagram's source port.
            sockaddr_in to = from;
            to.sin_port = htons(m_socket.port());
            sendPing(false, &to);
        }
        return;
    }
    // In a pingOnly pass, every other accepted packet is consumed without acting.
    if (pingOnly) return;
    // A remote takes the source of any non-command packet as its master's address, using the
    // configured port; PeriodicPing sends its reports there.
    bool following = m_isRemote && p.header.type != PacketType::Command;
    if (following) {
        m_masterAddr = from;
        m_masterAddr.sin_port = htons(m_socket.port());
        m_haveMasterAddr = true;
    }
    // Only a command's host list is matched against this player's names and addresses.
    const bool command = p.header.type == PacketType::Command;
    m_remote->Handle(p, address, nowUS, m_isRemote, command ? identities() : std::vector<std::string>());
}

void MultiSync::ProcessMedia() {
    m_actions->ProcessMedia();
}

bool MultiSync::GetRemoteMedia(std::string& name, int& elapsedMS, int& durationMS) {
    return m_actions->MediaStatus(name, elapsedMS, durationMS);
}

bool MultiSync::IsRemoteHeld() {
    // The player counts as held when either the followed sequence or the followed media is paused.
    return m_actions->IsSequencePaused() || m_actions->IsMediaPaused();
}

// ---- Master sending ----

void MultiSync::sendName(uint8_t type, const std::string& name) {
    uint8_t buf[multisync::kMaxPacketSize];
    size_t n = multisync::EncodeName(buf, sizeof(buf), nextHeader(type), name);
    // A zero length means the codec refused the name, so nothing is sent.
    if (!n) {
        LogDebug(kivlog::Sync, "\"%s\" is not sent to remotes: not a plain file name\n", name.c_str());
        return;
    }
    m_socket.SendControl(buf, n);
}

void MultiSync::SendSeqOpenPacket(const std::string& filename) {
    sendName(uint8_t(PacketType::SeqOpen), filename);
}

void MultiSync::SendSeqSyncStartPacket(const std::string& filename) {
    uint8_t buf[multisync::kMaxPacketSize];
    // The start packet carries frame 0, 0 ms and the monotonic send time.
    size_t n = multisync::EncodeSeqSync(buf, sizeof(buf), nextHeader(uint8_t(PacketType::SeqStart)), 0, 0,
                                        uint64_t(GetMonotonicTimeUS()), filename);
    m_socket.SendControl(buf, n);
}

void MultiSync::SendSeqSyncStopPacket(const std::string& filename) {
    // An empty name sends nothing, so a stop without a sequence stays silent.
    if (!filename.empty()) sendName(uint8_t(PacketType::SeqStop), filename);
}

bool MultiSync::SeqSyncDue(int frames, bool paused) {
    // Negative frame numbers never send.
    if (frames < 0) return false;
    int64_t now = GetMonotonicTimeUS();
    // While paused, a sync is due on the first paused call, when the held frame changes, or after
    // each kPausedSyncIntervalUS. m_lastSyncFrame follows every call, sent or not.
    if (paused) {
        // The same frame pass after pass is no jump; a single step is.
        bool due = !m_lastSyncPaused || frames != m_lastSyncSentFrame || now - m_lastSyncUS >= kPausedSyncIntervalUS;
        m_lastSyncFrame = frames;
        if (!due) return false;
        m_lastSyncUS = now;
        m_lastSyncSentFrame = frames;
        m_lastSyncPaused = true;
        return true;
    }
    if (m_lastSyncPaused) {
        // Resumed: at once, and the timeline starts again here.
        m_lastSyncPaused = false;
        // Resetting the sent frame and time makes the drift check below measure from this resumed
        // point.
        m_lastSyncFrame = frames;
        m_lastSyncUS = now;
        m_lastSyncSentFrame = frames;
        return true;
    }
    // Off the timeline of the last sync by more than the remotes' dead band: this player
    // stalled (a slow pass moves its frames later), so they hear of it at once.
    float rate = GetChannelOutputRefreshRate();
    // Drift is the time since the last sync minus the time its frames should take. E.g. at 40 Hz,
    // two frames after frame 100 should take 50000 us; if 53000 us have passed, drift is 3000,
    // above kStallUS, so the sync is due. With no sync sent yet, or no known rate, drift is 0.
    int64_t drift = m_lastSyncSentFrame >= 0 && rate > 0
                        ? (now - m_lastSyncUS) - int64_t((frames - m_lastSyncSentFrame) * 1e6 / rate)
                        : 0;
    // A sync is also due for frames 0 to 7, for any frame that is not the previous call's frame
    // plus one, and once kSyncIntervalUS has passed.
    bool due = frames < kEveryFrameAtStart || frames != m_lastSyncFrame + 1 || now - m_lastSyncUS >= kSyncIntervalUS ||
               std::llabs(drift) > kStallUS;
    m_lastSyncFrame = frames;
    if (!due) return false;
    m_lastSyncUS = now;
    m_lastSyncSentFrame = frames;
    return true;
}

void MultiSync::SendDueSeqSyncPacket(const std::string& filename, int frames, float seconds) {
    // Meant to follow a true SeqSyncDue: the timestamp sent is the m_lastSyncUS it set, and the
    // paused flag is its state. The fixed m_syncBuf serves the output thread. Seconds become
    // rounded milliseconds, e.g. 2.5 gives 2500.
    size_t n = multisync::EncodeSeqSync(m_syncBuf, sizeof(m_syncBuf), nextHeader(uint8_t(PacketType::SeqSync)),
                                        uint32_t(frames), uint32_t(seconds * 1000.0f + 0.5f), uint64_t(m_lastSyncUS),
                                        filename, m_lastSyncPaused ? multisync::kSyncPaused : 0);
    m_socket.SendControl(m_syncBuf, n);
}

void MultiSync::SendSeqSyncPacket(const std::string& filename, int frames, float seconds, bool paused) {
    // Checks whether a sync is due and sends it in one call, for callers that already hold the
    // sequence name.
    if (SeqSyncDue(frames, paused)) SendDueSeqSyncPacket(filename, frames, seconds);
}

void MultiSync::SendBlankingDataPacket() {
    // The blank packet is a header only, so a header-sized buffer holds it.
    uint8_t buf[multisync::kHeaderSize];
    m_socket.SendControl(buf, multisync::EncodeBlank(buf, sizeof(buf), nextHeader(uint8_t(PacketType::Blank))));
}

void MultiSync::SendMediaOpenPacket(const std::string& filename) {
    sendName(uint8_t(PacketType::MediaOpen), filename);
}

void MultiSync::SendMediaSyncStartPacket(const std::string& filename) {
    uint8_t buf[multisync::kMaxPacketSize];
    // Starting media restarts the media timeline, so the next media sync waits a full interval
    // unless it reports a pause.
    m_lastMediaSyncUS = GetMonotonicTimeUS();
    m_lastMediaPaused = false;
    size_t n = multisync::EncodeMediaSync(buf, sizeof(buf), nextHeader(uint8_t(PacketType::MediaStart)), 0,
                                          uint64_t(m_lastMediaSyncUS), filename);
    m_socket.SendControl(buf, n);
}

void MultiSync::SendMediaSyncStopPacket(const std::string& filename) {
    sendName(uint8_t(PacketType::MediaStop), filename);
}

void MultiSync::SendMediaSyncPacket(const std::string& filename, float seconds, bool paused) {
    int64_t now = GetMonotonicTimeUS();
    // The sync is skipped while the paused state is unchanged and less than kMediaSyncIntervalUS
    // has passed, or when the position is negative. A change of paused state sends at once.
    if ((paused == m_lastMediaPaused && now - m_lastMediaSyncUS < kMediaSyncIntervalUS) || seconds < 0) return;
    m_lastMediaSyncUS = now;
    m_lastMediaPaused = paused;
    uint8_t buf[multisync::kMaxPacketSize];
    size_t n = multisync::EncodeMediaSync(buf, sizeof(buf), nextHeader(uint8_t(PacketType::MediaSync)),
                                          uint32_t(seconds * 1000.0f + 0.5f), uint64_t(now), filename,
                                          paused ? multisync::kSyncPaused : 0);
    m_socket.SendControl(buf, n);
}

bool MultiSync::SendKIVCommandPacket(const std::string& hosts, const std::string& name,
                                     const std::vector<std::string>& args) {
    // Without an open socket, the command is refused and false is returned.
    if (m_socket.fd() < 0) return false;
    uint8_t buf[multisync::kMaxPacketSize];
    size_t n = multisync::EncodeCommand(buf, sizeof(buf), nextHeader(uint8_t(PacketType::Command)), hosts, name, args);
    // A zero length means the host list or arguments did not fit in one packet.
    if (!n) {
        LogWarn(kivlog::Sync, "Command \"%s\" not sent: its host list or arguments are too long\n", name.c_str());
        return false;
    }
    // The group reaches the local networks; hosts named by address may sit beyond a router.
    m_socket.SendDiscovery(buf, n);
    // Each comma-separated entry is trimmed of spaces and tabs, and any entry that parses as IPv4
    // also gets a direct copy at this player's port. Names, and an empty list, rely on the group
    // send alone.
    size_t at = 0;
    while (at < hosts.size()) {
        size_t end = hosts.find(',', at);
        std::string h = hosts.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? hosts.size() : end + 1;
        h.erase(0, h.find_first_not_of(" \t"));
        h.erase(h.find_last_not_of(" \t") + 1);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_socket.port());
        if (inet_pton(AF_INET, h.c_str(), &to.sin_addr) == 1) {
            m_socket.SendTo(to, buf, n);
        }
    }
    LogDebug(kivlog::Sync, "Command \"%s\" sent to \"%s\"\n", name.c_str(), hosts.c_str());
    return true;
}
