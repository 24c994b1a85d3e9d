/*
 * Receives lighting data as E1.31, Art-Net and DDP over UDP and writes it into a BridgeDataSink by
 * channel offset, each write with an expiry time. Initialize opens the sockets the configured
 * universes and options call for, and GetBridgeFDs gives the main loop one handler per socket.
 * Each handler drains batches through DrainSocket and parses each datagram; E1.31 and ArtDmx data
 * for configured universes goes through Merge, which consults that universe's UniverseSources
 * before writing. SetInputUniverses must run before packets are handled: it fills m_universes, a
 * universe-number lookup table and the parallel source state. Without a loaded configuration,
 * E1.31 and DDP only raise warnings naming the senders.
 */
#include "E131Bridge.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "MonotonicClock.h"
#include "WarningHolder.h"
#include "log.h"

namespace {
// Start value for m_ddpMinChannel; StoreDDPData lowers it with the first channel of each DDP
// packet that carries data.
constexpr uint64_t DDP_MIN_CHANNEL_START = 0x0FFFFFFF;
// Linux allows 20 group memberships per socket unless raised.
constexpr int DEFAULT_IGMP_MEMBERSHIPS = 20;
// Broadcast replies serve every poller at once: more than one per interval only amplifies a flood.
constexpr uint64_t POLL_REPLY_INTERVAL_MS = 100;
// Ending a stream expires its range; the bytes handed over with it are never shown.
const uint8_t ZEROS[UDPReceiveBatch::BUFFER_SIZE] = {};

// Resets fd to -1, so closing the same member again is a no-op; Initialize and Shutdown rely on
// this.
void CloseSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}
} // namespace

E131Bridge::E131Bridge(BridgeDataSink* sink, BridgeOptions options)
    : m_sink(sink), m_universeCache(65536, NOT_CONFIGURED) {
    m_ddpMinChannel.Set(DDP_MIN_CHANNEL_START);
    SetOptions(std::move(options));
}

void E131Bridge::SetOptions(BridgeOptions options) {
    m_options = std::move(options);
    // Port 0 means no reply address was given; replies then go to the limited broadcast address on
    // the Art-Net port.
    if (m_options.artPollReplyTo.sin_port == 0) {
        m_options.artPollReplyTo.sin_family = AF_INET;
        m_options.artPollReplyTo.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        m_options.artPollReplyTo.sin_port = htons(ARTNET_PORT);
    }
}

E131Bridge::~E131Bridge() { Shutdown(); }

uint64_t E131Bridge::Now() const {
    return m_options.clockMs ? m_options.clockMs() : (uint64_t)GetMonotonicTimeMS();
}

bool E131Bridge::LoadInputUniversesFromFile(const std::string& path) {
    SetInputUniverses(LoadInputUniverses(path));
    return m_loaded;
}

void E131Bridge::SetInputUniverses(const InputUniverseConfig& config) {
    // Kept apart from the universe list: a loaded file whose entries are all invalid still counts
    // as loaded.
    m_loaded = config.loaded;
    m_universes.clear();
    for (const auto& u : config.universes) {
        if (IsValidUniverseEntry(u)) {
            m_universes.push_back(u);
        } else {
            LogWarn(kivlog::E131Bridge, "Input universe %d (channels %d+%d) is not valid, skipped\n", u.universe,
                    u.startAddress, u.size);
        }
    }
    // A negative timeout keeps the current expiry offset.
    if (config.timeoutMs >= 0) {
        m_expireOffset = config.timeoutMs;
    }
    // Filled up front (first entry of a number wins, whatever its type), so unknown
    // universes cost a table read, not a scan.
    std::fill(m_universeCache.begin(), m_universeCache.end(), NOT_CONFIGURED);
    // Replaces all per-source state; m_sources[i] belongs to m_universes[i], which Merge relies
    // on.
    m_sources.reset(new UniverseSources[m_universes.size()]);
    for (size_t i = 0; i < m_universes.size(); i++) {
        // Example: entries 0 (Art-Net, universe 1) and 2 (E1.31, universe 1) leave slot 1 at 0, so
        // entry 2 is never found.
        int& slot = m_universeCache[m_universes[i].universe];
        if (slot == NOT_CONFIGURED) {
            slot = (int)i;
        }
    }
}

void E131Bridge::InputUniversesPrint() const {
    LogInfo(kivlog::E131Bridge, "Universe Count = %d\n", (int)m_universes.size());
    for (const auto& u : m_universes) {
        if (u.type == UNIVERSE_TYPE_E131_MULTICAST || u.type == UNIVERSE_TYPE_E131_UNICAST) {
            LogDebug(kivlog::E131Bridge, "E1.31 Universe: %d:%d:%d:%d:%d  %s\n", u.active, u.universe,
                     u.startAddress, u.size, u.type, u.unicastAddress.c_str());
        } else {
            LogDebug(kivlog::E131Bridge, "ArtNet Universe: %d:%d:%d:%d:%d  %s\n", u.active, u.universe,
                     u.startAddress, u.size, u.type, u.unicastAddress.c_str());
        }
    }
}

bool E131Bridge::Initialize() {
    // A second call starts over instead of leaking the first call's sockets.
    CloseSocket(m_e131Sock);
    CloseSocket(m_ddpSock);
    InputUniversesPrint();
    bool needArtNet = false;
    // With fake bridges disabled and nothing loaded, no E1.31 or DDP socket is opened.
    if (!m_options.disableFakeBridges || m_loaded) {
        // DDP opens first; its failure aborts Initialize before any other socket is tried.
        m_ddpSock = OpenBridgeSocket("bridge DDP", m_options.bindAddress, m_options.ddpPort, false);
        if (m_ddpSock < 0) {
            return false;
        }
        bool hasE131 = false;
        int multicast = 0;
        for (const auto& u : m_universes) {
            needArtNet |= u.type == UNIVERSE_TYPE_ARTNET || u.type == UNIVERSE_TYPE_ARTNET_UNICAST;
            hasE131 |= u.type == UNIVERSE_TYPE_E131_MULTICAST || u.type == UNIVERSE_TYPE_E131_UNICAST;
            multicast += u.type == UNIVERSE_TYPE_E131_MULTICAST;
        }
        // Art-Net universes matter only with a loaded configuration.
        needArtNet &= m_loaded;
        // E1.31 is skipped only when a loaded configuration, disabled fake bridges and no E1.31
        // universe coincide; otherwise it opens, if only to warn.
        if (!(m_loaded && m_options.disableFakeBridges && !hasE131)) {
            // Example: 25 multicast universes exceed the 20 memberships, so the sysctl is tried;
            // failure only logs and the joins still go ahead.
            if (m_options.raiseMulticastLimit && multicast > DEFAULT_IGMP_MEMBERSHIPS) {
                // -n: never wait for a password on the main loop.
                if (system("sudo -n sysctl net/ipv4/igmp_max_memberships=512 > /dev/null 2>&1") != 0) {
                    LogWarn(kivlog::E131Bridge, "Could not raise igmp_max_memberships for %d groups\n", multicast);
                }
            }
            m_e131Sock = OpenBridgeSocket("bridge", m_options.bindAddress, m_options.e131Port, false);
            if (m_e131Sock < 0) {
                return false;
            }
            std::vector<NetInterface> interfaces;
            if (multicast) {
                interfaces = MulticastInterfaces(m_options.listInterfaces());
            }
            for (const auto& u : m_universes) {
                if (u.type == UNIVERSE_TYPE_E131_MULTICAST) {
                    JoinE131Multicast(m_e131Sock, u.universe, interfaces);
                }
            }
        }
    }
    // Time-code sync needs the Art-Net socket even without Art-Net universes.
    if (needArtNet || m_options.artNetTimeCodeSync) {
        if (CreateArtNetSocket() < 0) {
            return false;
        }
    }
    return true;
}

int E131Bridge::CreateArtNetSocket() {
    // Initialize does not close this socket, so repeated calls keep using the one already open.
    if (m_artnetSock < 0) {
        m_artnetSock = OpenBridgeSocket("ArtNet", m_options.bindAddress, m_options.artNetPort, true);
    }
    return m_artnetSock;
}

void E131Bridge::Shutdown() {
    CloseSocket(m_e131Sock);
    CloseSocket(m_ddpSock);
    CloseSocket(m_artnetSock);
    // The handlers are cleared with the socket; GetBridgeFDs installs them again.
    m_artnetHandlers.Clear();
}

std::vector<std::pair<int, E131Bridge::FDHandler>> E131Bridge::GetBridgeFDs() {
    std::vector<std::pair<int, FDHandler>> fds;
    // Without a configuration the E1.31 and DDP sockets get warning handlers, or none when fake
    // bridges are disabled.
    bool warn = !m_options.disableFakeBridges;
    if (m_e131Sock >= 0) {
        if (m_loaded) {
            fds.emplace_back(m_e131Sock, [this](int fd) { return ReceiveE131Data(fd); });
        } else if (warn) {
            fds.emplace_back(m_e131Sock, [this](int fd) { return AddWarningForProtocol(fd, "E1.31"); });
        }
    }
    if (m_ddpSock >= 0) {
        if (m_loaded) {
            fds.emplace_back(m_ddpSock, [this](int fd) { return ReceiveDDPData(fd); });
        } else if (warn) {
            fds.emplace_back(m_ddpSock, [this](int fd) { return AddWarningForProtocol(fd, "DDP"); });
        }
    }
    if (m_artnetSock >= 0 && m_loaded) {
        // Installed on every GetBridgeFDs call that returns the Art-Net socket.
        InstallArtNetHandlers();
        fds.emplace_back(m_artnetSock, [this](int fd) { return ReceiveArtNetData(fd); });
    }
    return fds;
}

void E131Bridge::InstallArtNetHandlers() {
    // m_artnetFrom is set by HandleArtNetDatagram just before dispatch, so this handler sees the
    // current datagram's sender.
    AddArtNetOpcodeHandler(ARTNET_OP_DMX, [this](const uint8_t* p, size_t n, long long t) {
        return StoreArtNetData(p, n, (uint64_t)t, m_artnetFrom);
    });
    AddArtNetOpcodeHandler(ARTNET_OP_SYNC, [this](const uint8_t* p, size_t n, long long t) {
        return HandleArtNetSync(p, n, (uint64_t)t);
    });
    AddArtNetOpcodeHandler(ARTNET_OP_POLL, [this](const uint8_t* p, size_t n, long long t) {
        return HandleArtNetPoll(p, n, (uint64_t)t);
    });
}

void E131Bridge::AddArtNetOpcodeHandler(int opcode, ArtNetOpcodeTable::Handler handler) {
    m_artnetHandlers.Add(opcode, std::move(handler));
}

void E131Bridge::RemoveArtNetOpcodeHandler(int opcode) { m_artnetHandlers.Remove(opcode); }

template <typename F>
bool E131Bridge::DrainSocket(int fd, F&& perDatagram) {
    // ORs the per-datagram results over at most MAX_BATCHES_PER_CALL batches, stopping early at an
    // empty batch.
    bool result = false;
    for (int batch = 0; batch < MAX_BATCHES_PER_CALL; batch++) {
        int n = m_batch.Receive(fd);
        if (n == 0) {
            break;
        }
        // One timestamp per batch: every datagram in it shares the same receive time.
        uint64_t timeMs = Now();
        for (int i = 0; i < n; i++) {
            result |= perDatagram(i, timeMs);
        }
    }
    return result;
}

bool E131Bridge::ReceiveE131Data(int fd) {
    return DrainSocket(fd, [this](int i, uint64_t t) {
        return StoreE131Data(m_batch.Data(i), m_batch.Length(i), t, m_batch.Source(i).sin_addr.s_addr);
    });
}

bool E131Bridge::ReceiveDDPData(int fd) {
    return DrainSocket(fd, [this](int i, uint64_t t) { return StoreDDPData(m_batch.Data(i), m_batch.Length(i), t); });
}

bool E131Bridge::ReceiveArtNetData(int fd) {
    return DrainSocket(fd, [this](int i, uint64_t t) {
        return HandleArtNetDatagram(m_batch.Data(i), m_batch.Length(i), t, m_batch.Source(i).sin_addr.s_addr);
    });
}

bool E131Bridge::AddWarningForProtocol(int fd, const char* protocol) {
    bool ddp = strcmp(protocol, "DDP") == 0;
    std::set<uint32_t> seen;
    DrainSocket(fd, [&](int i, uint64_t) {
        // DDP warns only for packets addressed to the display ID; short packets and other IDs are
        // passed over.
        if (ddp && (m_batch.Length(i) <= DDP_ID_OFFSET || m_batch.Data(i)[DDP_ID_OFFSET] != DDP_ID_DISPLAY)) {
            return false;
        }
        in_addr from = m_batch.Source(i).sin_addr;
        // One warning per sender per call; the set is local, so a later call warns again, each
        // warning lasting 30 s.
        if (seen.insert(from.s_addr).second) {
            char address[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &from, address, sizeof(address));
            std::string text = std::string("Received ") + protocol + " data from " + address;
            LogDebug(kivlog::E131Bridge, "%s\n", text.c_str());
            WarningHolder::AddWarningTimeout(text, 30);
        }
        return false;
    });
    return false;
}

UniverseEntry* E131Bridge::FindUniverse(int universe) {
    // Negative numbers or numbers past the table give nullptr instead of an out-of-range read.
    if (universe < 0 || universe >= (int)m_universeCache.size()) {
        return nullptr;
    }
    int index = m_universeCache[universe];
    return index == NOT_CONFIGURED ? nullptr : &m_universes[index];
}

bool E131Bridge::Merge(UniverseEntry& e, const UniverseSources::Packet& packet) {
    // Pointer difference gives e's index in m_universes, which also indexes m_sources; e must be
    // an element of m_universes.
    size_t index = (size_t)(&e - m_universes.data());
    UniverseSources::Result r = m_sources[index].Accept(packet, e.size);
    // A late packet is counted as an error only, not as received.
    if (r.late) {
        // Excess level: a reordering network can produce these by the thousand.
        e.errorPackets.Add(1);
        LogExcess(kivlog::E131Bridge, "Dropped late e1.31 packet %d for universe %d\n", packet.sequence, e.universe);
        return false;
    }
    if (r.tableFull) {
        e.errorPackets.Add(1);
        // Warns only when the table becomes full; the flag clears once a source joins or is lost.
        if (!e.sourceTableFull) {
            LogWarn(kivlog::E131Bridge, "Universe %d has %d sources already; data from another one is ignored\n",
                    e.universe, UniverseSources::MAX_SOURCES);
        }
        e.sourceTableFull = true;
    } else if (r.joined || r.lost) {
        e.sourceTableFull = false;
    }
    if (r.sequenceGap) {
        e.errorPackets.Add(1);
    }
    if (!r.tableFull) {
        e.packetsReceived.Add(1);
    }
    // startAddress is 1-based: 513 writes from offset 512, expiring m_expireOffset ms after
    // receipt.
    if (r.data != nullptr && r.length > 0) {
        m_lastPacketTime.store(packet.timeMs, std::memory_order_relaxed);
        m_bridgeDataReceived.store(true, std::memory_order_relaxed);
        if (m_sink) {
            m_sink->SetBridgeData(r.data, e.startAddress - 1, r.length, packet.timeMs + m_expireOffset);
        }
    }
    if (r.endLength > 0 && m_sink) {
        // Channels no source sends any more end now instead of at the timeout; the bytes
        // handed over with an expiry in the past are never shown.
        m_sink->SetBridgeData(ZEROS, e.startAddress - 1 + r.endFrom, r.endLength, 0);
    }
    if (!packet.terminated && !r.tableFull) {
        // Clamped to 0..size: 512 slots into a 170-channel universe count 170 bytes; termination
        // packets count none.
        e.bytesReceived.Add(std::max(0, std::min(packet.slotCount, e.size)));
    }
    return r.lost;
}

bool E131Bridge::StoreE131Data(const uint8_t* data, size_t length, uint64_t timeMs, uint32_t from) {
    E131Packet p = ParseE131Packet(data, length);
    switch (p.kind) {
    case E131PacketKind::Malformed:
        m_e131Errors.Add(1);
        LogDebug(kivlog::E131Bridge, "Dropped e1.31 packet of %d bytes: %s\n", (int)length, p.error);
        return false;
    case E131PacketKind::Unknown:
        m_e131Errors.Add(1);
        LogDebug(kivlog::E131Bridge, "Unknown e1.31 packet type %d, start code %d\n", p.rootVector, p.startCode);
        return false;
    case E131PacketKind::UnknownExtended:
        m_e131Errors.Add(1);
        LogDebug(kivlog::E131Bridge, "Unknown e1.31 extended packet type %d\n", p.extendedVector);
        return false;
    case E131PacketKind::Sync:
        m_e131SyncPackets.Add(1);
        // Sync is the only parse result that returns true; other results return false, or Merge's
        // lost flag.
        return true;
    case E131PacketKind::Data:
        break;
    }
    UniverseEntry* e = FindUniverse(p.universe);
    if (e == nullptr) {
        m_unknownUniverse.packetsReceived.Add(1);
        // Unknown universes are counted by the root layer length.
        m_unknownUniverse.bytesReceived.Add(p.rootLength);
        LogDebug(kivlog::E131Bridge, "Received e1.31 data packet for unconfigured universe %d\n", p.universe);
        return false;
    }
    if (p.preview) {
        // Preview data is meant for visualisers, not for live outputs.
        LogExcess(kivlog::E131Bridge, "Ignored e1.31 preview data for universe %d\n", p.universe);
        return false;
    }
    // Priority above MAX_PRIORITY counts as an error for that universe.
    if (p.priority > UniverseSources::MAX_PRIORITY) {
        e->errorPackets.Add(1);
        LogExcess(kivlog::E131Bridge, "Ignored e1.31 data for universe %d with priority %d above 200\n", p.universe,
                  p.priority);
        return false;
    }
    // A termination packet still goes to Merge, which can end that source's channels at once.
    if (p.terminated) {
        LogDebug(kivlog::E131Bridge, "e1.31 stream for universe %d terminated\n", p.universe);
    }
    UniverseSources::Packet packet;
    packet.protocol = UniverseSources::Protocol::E131;
    packet.cid = p.cid;
    packet.name = p.sourceName;
    packet.address = from;
    packet.priority = p.priority;
    packet.sequence = p.sequence;
    packet.terminated = p.terminated;
    packet.slots = p.slots;
    packet.slotCount = p.slotCount;
    packet.timeMs = timeMs;
    return Merge(*e, packet);
}

bool E131Bridge::HandleArtNetDatagram(const uint8_t* data, size_t length, uint64_t timeMs, uint32_t from) {
    // A negative opcode means the datagram is not Art-Net 4.
    if (ArtNetOpcode(data, length) < 0) {
        m_artnetErrors.Add(1);
        LogDebug(kivlog::E131Bridge, "Dropped a datagram of %d bytes that is not Art-Net 4\n", (int)length);
        return false;
    }
    bool handled = false;
    // Must be set before Dispatch, since the DMX handler reads it.
    m_artnetFrom = from;
    return m_artnetHandlers.Dispatch(data, length, (long long)timeMs, handled);
}

bool E131Bridge::StoreArtNetData(const uint8_t* data, size_t length, uint64_t timeMs, uint32_t from) {
    ArtDmxPacket p = ParseArtDmx(data, length);
    if (!p.valid) {
        m_artnetErrors.Add(1);
        LogDebug(kivlog::E131Bridge, "Dropped ArtDmx packet of %d bytes: %s\n", (int)length, p.error);
        return false;
    }
    UniverseEntry* e = FindUniverse(p.portAddress);
    if (e == nullptr) {
        m_unknownUniverse.packetsReceived.Add(1);
        // Only the low 12 bits of the claimed length are counted.
        m_unknownUniverse.bytesReceived.Add(p.claimedLength & 0x0FFF);
        LogDebug(kivlog::E131Bridge, "Received ArtNet data packet for unconfigured universe %d\n", p.portAddress);
        return false;
    }
    UniverseSources::Packet packet;
    packet.protocol = UniverseSources::Protocol::ArtNet;
    packet.address = from;
    packet.sequence = p.sequence == 0 ? -1 : p.sequence; // 0: the sender does not count
    packet.slots = p.data;
    packet.slotCount = p.claimedLength;
    packet.timeMs = timeMs;
    Merge(*e, packet);
    // ArtDmx always returns false, whatever Merge reports.
    return false;
}

bool E131Bridge::HandleArtNetSync(const uint8_t*, size_t, uint64_t) { return true; }

bool E131Bridge::HandleArtNetPoll(const uint8_t*, size_t, uint64_t timeMs) {
    // At most one reply per 100 ms: with the last at 1000, a poll at 1050 is skipped and one at
    // 1100 is answered. A clock that went back also gets a reply.
    if (m_lastPollReply != 0 && timeMs >= m_lastPollReply && timeMs - m_lastPollReply < POLL_REPLY_INTERVAL_MS) {
        LogExcess(kivlog::E131Bridge, "ArtPoll answered less than %d ms ago, not again\n", (int)POLL_REPLY_INTERVAL_MS);
        return false;
    }
    // 0 means never replied, so a reply at time 0 is stored as 1.
    m_lastPollReply = timeMs ? timeMs : 1;
    SendArtPollReplies();
    return false;
}

void E131Bridge::SendArtPollReplies() {
    if (m_artnetSock < 0) {
        return;
    }
    // Start at 0; ParseVersionNumbers writes into them from the version string.
    int major = 0, minor = 0;
    ParseVersionNumbers(m_options.version.c_str(), major, minor);
    std::string name = m_options.hostName.empty() ? "KIV" : m_options.hostName;
    uint8_t reply[ARTPOLLREPLY_SIZE];
    // One reply per interface, each carrying that interface's address, all sent to the same
    // target.
    for (const auto& i : ArtPollInterfaces(m_options.listInterfaces())) {
        BuildArtPollReply(reply, i.address.s_addr, major, minor, name);
        // Non-blocking: a send that fails is logged and not retried.
        if (sendto(m_artnetSock, reply, sizeof(reply), MSG_DONTWAIT, (const sockaddr*)&m_options.artPollReplyTo,
                   sizeof(m_options.artPollReplyTo)) < 0) {
            LogDebug(kivlog::E131Bridge, "ArtPollReply for %s not sent: %s\n", i.name.c_str(), strerror(errno));
        }
    }
}

bool E131Bridge::StoreDDPData(const uint8_t* data, size_t length, uint64_t timeMs) {
    DDPPacket p = ParseDDPPacket(data, length);
    switch (p.kind) {
    case DDPPacketKind::Malformed:
        m_ddpErrors.Add(1);
        LogDebug(kivlog::E131Bridge, "Dropped DDP packet of %d bytes: %s\n", (int)length, p.error);
        return false;
    case DDPPacketKind::Query:
        if (p.id == DDP_ID_CONFIG) {
            LogDebug(kivlog::E131Bridge, "Query config packet: %d \n", p.id);
        } else if (p.id == DDP_ID_STATUS) {
            LogDebug(kivlog::E131Bridge, "Query status packet: %d \n", p.id);
        } else {
            LogDebug(kivlog::E131Bridge, "Unknown packet: %d \n", p.id);
        }
        return false;
    case DDPPacketKind::OtherId:
        LogDebug(kivlog::E131Bridge, "Unknown packet: %d \n", p.id);
        return false;
    case DDPPacketKind::Data:
        break;
    }
    m_ddpPacketsReceived.Add(1);
    if (p.sequence != 0) {
        // 0 means the sender does not number packets. Otherwise the next number is last+1,
        // wrapping 15 to 1: last 15 then 1 is fine, last 7 then 9 is an error.
        if (m_ddpLastSequence != 0 && (p.sequence == 1 ? m_ddpLastSequence != 15 : p.sequence != m_ddpLastSequence + 1)) {
            m_ddpErrors.Add(1);
        }
        m_ddpLastSequence = p.sequence;
    }
    // Only channels inside the buffer; a range reaching past its end counts as an error.
    uint64_t offset = p.offset;
    // Example: an offset 10 below BRIDGE_CHANNEL_SPACE with 30 bytes writes 10 and drops 20; an
    // offset at or past the end writes none.
    uint64_t inside = offset < (uint64_t)BRIDGE_CHANNEL_SPACE ? BRIDGE_CHANNEL_SPACE - offset : 0;
    uint64_t count = std::min<uint64_t>(p.length, inside);
    if (count < p.length) {
        m_ddpErrors.Add(1);
        LogDebug(kivlog::E131Bridge, "DDP data for channels %llu-%llu reaches past the last channel, %llu bytes dropped\n",
                 (unsigned long long)offset + 1, (unsigned long long)offset + p.length,
                 (unsigned long long)(p.length - count));
    }
    // Receipt time and the received flag update even when no byte is inside the buffer.
    m_lastPacketTime.store(timeMs, std::memory_order_relaxed);
    m_bridgeDataReceived.store(true, std::memory_order_relaxed);
    if (count > 0) {
        // Tracked as 1-based channels: offset 0 with 100 bytes covers channels 1 to 100.
        m_ddpMinChannel.Set(std::min<uint64_t>(m_ddpMinChannel.Get(), offset + 1));
        m_ddpMaxChannel.Set(std::max<uint64_t>(m_ddpMaxChannel.Get(), offset + count));
        if (m_sink) {
            m_sink->SetBridgeData(p.data, (int)offset, (int)count, timeMs + m_expireOffset);
        }
        m_ddpBytesReceived.Add(count);
    }
    // The push flag reaches DrainSocket's OR as this handler's result.
    return p.push;
}
