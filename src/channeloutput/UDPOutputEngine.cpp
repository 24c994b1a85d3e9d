/*
 * Runs UDP output for every universe entry. Init reads the configuration and builds one sender per
 * entry. It also picks the interface, configures sync, subscribes to network events, pings
 * controllers and starts the ping thread. Each frame, PrepData clears the destination groups under
 * outputMutex and lets senders append datagrams. SendData then sends each group, either inline or
 * by handing unicast groups to worker threads, and sends broadcast and multicast from the frame
 * thread once the workers finish in time. A group's socket busy flag, jobsInFlight and the
 * frame-tagged doneCount let the frame thread work around workers that overrun. Network events
 * make the ping thread rebuild the sockets, and tearDownNetwork waits for workers before the
 * sockets close.
 */
#include "UDPOutputEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "ArtNetOutputData.h"
#include "ConfigKeys.h"
#include "DDPOutputData.h"
#include "E131OutputData.h"
#include "KiNetOutputData.h"
#include "NetworkMonitor.h"
#include "Ping.h"
#include "TwinklyOutputData.h"
#include "UDPOutputConfig.h"
#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// A send that takes longer than this counts as failed.
constexpr auto SLOW_SEND = std::chrono::milliseconds(100);
// Only calls that send less than a full batch count toward this limit.
constexpr int SEND_RETRIES = 9;
// Linux sends at most this many datagrams per sendmmsg call.
constexpr unsigned MAX_BATCH = 1024;

// Details of the first IPv4 address of one interface; found stays false when there is none.
struct InterfaceInfo {
    bool found = false;
    bool loopback = false;
    in_addr address{};
    in_addr broadcast{};
};

// The first IPv4 entry with that name wins. broadcast stays zero unless the interface has the
// broadcast flag and an address for it.
InterfaceInfo interfaceInfo(const std::string& name) {
    InterfaceInfo info;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return info;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || name != i->ifa_name) continue;
        info.found = true;
        info.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        info.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            info.broadcast = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
        break;
    }
    freeifaddrs(list);
    return info;
}

// The HostName setting comes first, then the system host name, then "KIV". The zeroed buffer and
// the size minus one keep the result terminated.
std::string hostName() {
    std::string name = getSetting("HostName", "");
    if (name.empty()) {
        char buf[256] = {};
        if (gethostname(buf, sizeof(buf) - 1) == 0) name = buf;
    }
    return name.empty() ? "KIV" : name;
}

// One log line and one user warning per configuration problem.
void configWarning(const std::string& text) {
    // Goes both to the log and to the user warnings.
    LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

// The sender of a universe entry, or null (with a warning) when its type is unknown. The
// sender reads a copy of the entry whose "type" is the resolved number.
UDPOutputData* createSender(const Json::Value& entry, const UDPOutputContext& context, const std::string& label) {
    // An unresolvable type skips the entry, so Init neither adds nor counts it.
    int type = -1;
    std::string error;
    if (!udpconfig::ResolveUniverseType(entry, type, error)) {
        configWarning(label + " disabled: " + error);
        return nullptr;
    }
    // Numbers 0 and 1 give E1.31, 2 and 3 Art-Net, 4 and 5 DDP, 8 Twinkly, and any other resolved
    // number KiNet.
    Json::Value resolved = entry;
    resolved["type"] = type;
    switch (type) {
    case 0:
    case 1: return new E131OutputData(resolved, context);
    case 2:
    case 3: return new ArtNetOutputData(resolved, context);
    case 4:
    case 5: return new DDPOutputData(resolved, context);
    case 8: return new TwinklyOutputData(resolved, context);
    default: return new KiNetOutputData(resolved, context);
    }
}

// One warning per key not in the known list.
void warnUnknownKeys(const Json::Value& object, const std::vector<std::string>& known, const std::string& label) {
    for (const UnknownKey& u : FindUnknownKeys(object, known))
        configWarning(label + ": " + DescribeUnknownKey(u, known));
}

// Only logs, with no user warning; the default stands in for a bad value.
int intKey(const Json::Value& config, const char* key, int defaultValue) {
    bool ok = true;
    const int v = configInt(config, key, defaultValue, ok);
    if (!ok) LogErr(kivlog::ChannelOut, "UDP output: \"%s\" is not an integer\n", key);
    return v;
}

// A destination key as the log and the statistics name it.
std::string keyText(uint32_t key) {
    if (key == udpproto::BROADCAST_KEY) return "broadcast";
    if (key == udpproto::MULTICAST_KEY) return "multicast";
    return IPv4Text(key);
}

} // namespace

// The pinger gets two callbacks: one pings a batch of requests, the other probes controllers over
// HTTP. The curl multi handle is made once and reused by every probe.
UDPOutputEngine::UDPOutputEngine()
    : pinger([](const std::vector<PingRequest>& requests) { return pingMany(requests); },
             [this](const std::vector<std::string>& hosts) { return probeControllers(hosts); }) {
    curlMulti = curl_multi_init();
}

// Workers stop first because they use the groups and sockets. The ping thread stops next because
// it pings the senders. The network callback is removed before the senders and curl handle are
// freed.
UDPOutputEngine::~UDPOutputEngine() {
    {
        std::lock_guard<std::mutex> l(workMutex);
        // Set under workMutex, so a worker waiting on workSignal sees it when woken.
        runWorkThreads = false;
    }
    workSignal.notify_all();
    for (std::thread& t : workThreads)
        if (t.joinable()) t.join();
    stopPingThread();
    if (networkCallbackId >= 0) NetworkMonitor::INSTANCE.removeCallback(networkCallbackId);
    networkCallbackId = -1;
    for (UDPOutputData* o : outputs) delete o;
    outputs.clear();
    if (curlMulti) curl_multi_cleanup(static_cast<CURLM*>(curlMulti));
    curlMulti = nullptr;
}

// Binding the group now means the first PrepData needs no lookup. In Init this runs before the
// ping thread starts.
void UDPOutputEngine::addOutput(UDPOutputData* output) {
    outputs.push_back(output);
    std::lock_guard<std::mutex> l(outputMutex);
    output->group(messages);
}

bool UDPOutputEngine::Init(const Json::Value& config) {
    if (!config.isObject()) {
        LogErr(kivlog::ChannelOut, "UDP output configuration is not an object\n");
        return false;
    }
    warnUnknownKeys(config, udpconfig::OUTPUT_KEYS, "UDP output");
    if (!config.isMember("enabled"))
        configWarning("UDP output has no \"enabled\" key and sends nothing; set \"enabled\": 1");
    // A missing "enabled" reads as 0, so output stays off, as the warning above says.
    enabled = intKey(config, "enabled", 0) != 0;
    useThreads = intKey(config, "threaded", 1) != 0;
    if (config.isMember("interface") && config["interface"].isString())
        interfaceName = config["interface"].asString();

    // Interface choice: the configured one, else the first whose name starts with 'e',
    // else the first other than loopback, else "eth0".
    std::set<uint32_t> localAddresses;
    // Every local IPv4 address is collected here for the check against sending to this machine.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        std::string fallback;
        const bool choose = interfaceName.empty();
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            localAddresses.insert(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            // Choose only when none is configured. The first name starting with 'e' ends the
            // search. For lo, wlan0, eth1 the fallback is wlan0 and eth1 is chosen.
            if (choose && interfaceName.empty()) {
                const std::string name = i->ifa_name;
                if (fallback.empty() && name != "lo") fallback = name;
                if (name[0] == 'e') interfaceName = name;
            }
        }
        freeifaddrs(list);
        if (interfaceName.empty()) interfaceName = fallback.empty() ? "eth0" : fallback;
    } else if (interfaceName.empty()) {
        interfaceName = "eth0";
    }

    UDPOutputContext context;
    context.sourceName = hostName();
    context.cid = E131OutputData::cidFromUUID(getSetting("SystemUUID", ""), context.sourceName);
    // Zero when the interface has no broadcast address.
    context.broadcastAddress = interfaceInfo(interfaceName).broadcast.s_addr;
    UDPOutputSync::Options syncOptions;
    syncOptions.syncUniverse = intKey(config, "syncUniverse", 0);
    syncOptions.artSync = intKey(config, "artSync", 0) != 0;
    // Example: 64000 is above the maximum, so it is warned about and replaced by 0.
    if (syncOptions.syncUniverse < 0 || syncOptions.syncUniverse > udpproto::E131_MAX_UNIVERSE) {
        configWarning("UDP output: \"syncUniverse\" " + std::to_string(syncOptions.syncUniverse) +
                      " is outside 1-63999 (0 = off); E1.31 is sent unsynchronised");
        syncOptions.syncUniverse = 0;
    }
    context.syncUniverse = syncOptions.syncUniverse;

    const Json::Value universes = config.get("universes", Json::Value());
    if (!universes.isNull() && !universes.isArray())
        configWarning("UDP output: \"universes\" is not a list; nothing is sent");
    if (universes.isArray()) {
        for (Json::ArrayIndex n = 0; n < universes.size(); n++) {
            // Labels count from 1 to match how a user numbers the list.
            const std::string label = "UDP output entry " + std::to_string(n + 1);
            warnUnknownKeys(universes[n], udpconfig::UNIVERSE_KEYS, label);
            UDPOutputData* o = createSender(universes[n], context, label);
            if (!o) continue;
            // A sender with a configuration error is still kept but made inactive. It is dumped
            // but never prepared, sent or given a channel range.
            if (!o->configError().empty()) {
                const std::string text = label + " (" + o->GetOutputTypeString() + " " + o->description +
                                         ") disabled: " + o->configError();
                LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
                WarningHolder::AddWarning(text);
                o->active = false;
            }
            addOutput(o);
        }
    }

    // Only pingable, active senders are checked, so broadcast-style outputs are left alone.
    if (getSettingInt("DisableFakeNetworkBridges", 0) == 0) {
        for (UDPOutputData* o : outputs) {
            // Compared by address, so a host name of this machine is caught too.
            if (o->IsPingable() && o->active && localAddresses.count(o->destinationKey())) {
                const std::string text = "UDP Output set to send data to myself.  Disabling " +
                                         o->ipAddress;
                LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
                WarningHolder::AddWarning(text);
                o->active = false;
            }
        }
    }

    // Sync is configured after all senders exist, since it is given the whole list.
    syncOptions.cid = context.cid;
    syncOptions.broadcastAddress = context.broadcastAddress;
    std::string syncError;
    if (!sync.Configure(syncOptions, outputs, syncError))
        configWarning("UDP output: " + syncError + "; sent unsynchronised");

    // The lambda captures this; Close and the destructor remove it before the engine goes away.
    networkCallbackId = NetworkMonitor::INSTANCE.registerCallback(
        [this](NetworkMonitor::NetEventType type, int state, const std::string& iface) {
            networkEvent(int(type), state, iface);
        });
    // Ready only once sockets exist, so a later "address up" event still sets them up.
    networkReady = InitNetwork();
    // Escalating time-outs: a dead controller is invalid before output starts.
    PingControllers(false);
    // The two later rounds ping only controllers that failed.
    PingControllers(true);
    PingControllers(true);

    // Set before the thread starts, so pingLoop's first test of it passes.
    runPingThread = true;
    pingThread = std::thread([this] { pingLoop(); });
    return true;
}

// Stops pings and network events only; workers, sockets and senders remain until destruction.
void UDPOutputEngine::Close() {
    stopPingThread();
    if (networkCallbackId >= 0) NetworkMonitor::INSTANCE.removeCallback(networkCallbackId);
    networkCallbackId = -1;
}

// The flag is written under pingMutex, so a wait_until in pingLoop cannot miss it.
void UDPOutputEngine::stopPingThread() {
    {
        std::lock_guard<std::mutex> l(pingMutex);
        runPingThread = false;
    }
    pingSignal.notify_all();
    if (pingThread.joinable()) pingThread.join();
}

// Does nothing once sockets exist. After a socket failure has cleared enabledBySockets it never
// retries.
bool UDPOutputEngine::InitNetwork() {
    std::lock_guard<std::mutex> l(outputMutex);
    if (messages.hasSockets()) return true;
    if (!enabledBySockets) return false;
    const InterfaceInfo info = interfaceInfo(interfaceName);
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    if (info.found) inet_ntop(AF_INET, &info.address, text, sizeof(text));
    LogDebug(kivlog::ChannelOut, "UDPLocalAddress = %s\n", text);
    // An interface without an address reads as 127.0.0.1: no network yet. A loopback
    // interface named on purpose is used as it is (shows and tests on one machine).
    if (!info.found || (!info.loopback && std::strncmp(text, "127", 3) == 0)) return false;
    // createSocket binds and selects the multicast interface from this address, so it must be set
    // first.
    localAddress = sockaddr_in{};
    localAddress.sin_family = AF_INET;
    localAddress.sin_port = 0;
    localAddress.sin_addr = info.address;
    // The broadcast socket uses an ephemeral port and is installed under the broadcast key.
    const int fd = createSocket(0, true);
    if (fd < 0) return false;
    messages.ForceSocket(udpproto::BROADCAST_KEY, fd);
    return true;
}

// Turns off all sending: PrepData and SendData both test enabledBySockets.
void UDPOutputEngine::disableForSocketFailure(const char* what, int error) {
    const std::string text = std::string("UDP output disabled: ") + what + ": " + strerror(error);
    LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
    enabledBySockets = false;
}

// Port 0 lets the system pick the local port. A failure to open the socket or set broadcast
// disables output, while the other failures are only logged.
int UDPOutputEngine::createSocket(int port, bool broadcast) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        disableForSocketFailure("Error opening datagram socket", e);
        return -1;
    }
    int off = 0;
    // Multicast loop is off so this machine does not receive its own multicast datagrams.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off)) < 0) {
        LogErr(kivlog::ChannelOut, "Error setting IP_MULTICAST_LOOP error\n");
        close(fd);
        return -1;
    }
    if (broadcast) {
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
            const int e = errno;
            close(fd);
            disableForSocketFailure("Error setting SO_BROADCAST", e);
            return -1;
        }
    } else if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &localAddress.sin_addr,
                          sizeof(localAddress.sin_addr)) < 0) {
        LogErr(kivlog::ChannelOut, "Error setting IP_MULTICAST_IF error\n");
    }
    sockaddr_in local = localAddress;
    local.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
        LogErr(kivlog::ChannelOut, "Error in bind:errno=%d, %s\n", errno, strerror(errno));
    // Connected to ourselves so nothing from elsewhere queues up on a send-only socket;
    // every datagram names its destination.
    if (connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
        LogErr(kivlog::ChannelOut, "Error connecting IP_MULTICAST_LOOP socket\n");
    // Returned even if bind or connect failed, since those are only logged.
    return fd;
}

// A group's sockets are made once, count of them. If one fails, those already made are closed and
// null is returned, and both send paths then give up for the frame.
SendSocketInfo* UDPOutputEngine::findOrCreateSocket(DestinationGroup& group, int count) {
    SendSocketInfo* info = &group.socket;
    if (info->sockets.empty()) {
        for (int n = 0; n < count; n++) {
            const int fd = createSocket(0, false);
            if (fd < 0) {
                info->closeAll();
                return nullptr;
            }
            info->sockets.push_back(fd);
        }
    }
    if (info->nextSocket < 0) info->nextSocket = 0;
    return info;
}

// Sends start on the next socket in round-robin order: with 3 sockets and nextSocket 2, socket 2
// is used and nextSocket wraps to 0.
int UDPOutputEngine::SendMessages(uint32_t key, SendSocketInfo* info, std::vector<mmsghdr>& msgs, int& error,
                                  bool& refused) {
    error = 0;
    refused = false;
    const size_t total = msgs.size();
    if (total == 0 || info->sockets.empty()) return 0;
    if (info->nextSocket < 0 || size_t(info->nextSocket) >= info->sockets.size())
        info->nextSocket = 0;
    int fd = info->sockets[size_t(info->nextSocket)];
    info->nextSocket = (info->nextSocket + 1) % int(info->sockets.size());

    size_t sent = 0;
    int attempts = 0;
    while (sent < total) {
        // Large groups go in slices, so 2500 datagrams go as 1024, 1024 and 452.
        const unsigned batch = unsigned(std::min<size_t>(total - sent, MAX_BATCH));
        const int r = sendFunction(fd, msgs.data() + sent, batch, MSG_DONTWAIT);
        const int e = errno;
        if (r > 0) sent += size_t(r);
        if (sent >= total) break;
        // A full batch is not a retry, so long groups are never cut short by the limit.
        if (r == int(batch)) continue; // a full batch: the rest goes in the next call
        // The tenth short or failed call ends the loop and leaves the rest unsent.
        if (attempts++ >= SEND_RETRIES) break;
        // A short count carries no error of its own: the next call sends on or says why.
        if (r >= 0) continue;
        if (e == ECONNREFUSED) {
            // An earlier datagram's "port unreachable", reported on this call instead of
            // sending: normal where nothing listens (a demo, a controller switched off).
            // Counted, and said once per change of state by sendGroup.
            refused = true;
            info->refusals++;
            continue;
        }
        error = e;
        LogErr(kivlog::ChannelOut,
               "sendmmsg() failed for UDP output (key: %X   Socket: %d   output count: %d/%d) with error: %d   %s\n",
               key, fd, int(sent), int(total), e, strerror(e));
        // When the socket would block, a unicast group moves to its next socket; the broadcast
        // group stops.
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (key == udpproto::BROADCAST_KEY) break;
            fd = info->sockets[size_t(info->nextSocket)];
            info->nextSocket = (info->nextSocket + 1) % int(info->sockets.size());
        }
    }
    // The datagram count actually sent, which can be less than the total.
    return int(sent);
}

// Returns true only when every datagram went out within SLOW_SEND. It also tells each set which of
// its datagrams were sent and updates the refusal state.
bool UDPOutputEngine::sendGroup(uint32_t key, SendSocketInfo* info, DestinationGroup& group) {
    std::vector<mmsghdr>& msgs = group.msgs;
    const std::vector<DatagramOrigin>& origins = group.origins;
    const auto start = Clock::now();
    int error = 0;
    bool refused = false;
    const int sent = SendMessages(key, info, msgs, error, refused);
    const auto end = Clock::now();
    const auto took = end - start;
    // sendmmsg sends in order, so the first `sent` datagrams are the ones that went out.
    for (size_t i = 0; i < size_t(sent) && i < origins.size(); i++) origins[i].set->sent(origins[i].index);
    info->datagramsSent += uint64_t(sent);

    // The warning is logged only when refusing changes from false to true.
    if (refused) {
        info->lastRefusal = end;
        if (!info->refusing.exchange(true))
            LogWarn(kivlog::ChannelOut,
                    "UDP output: %s refuses datagrams (nothing listens on its port); further refusals are "
                    "counted in the output statistics\n",
                    keyText(key).c_str());
    } else if (info->refusing && end - info->lastRefusal >= acceptingAgainAfter) {
        info->refusing = false;
        LogInfo(kivlog::ChannelOut, "UDP output: %s accepts datagrams again (%llu refused in all)\n",
                keyText(key).c_str(), (unsigned long long)info->refusals.load());
    }

    // Success resets errCount; each failure adds one, which SendData uses to wake the ping thread.
    if (size_t(sent) == msgs.size() && took <= SLOW_SEND) {
        info->errCount = 0;
        return true;
    }
    info->errCount++;
    info->failedSends++;
    const unsigned ms = unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    if (error != 0) {
        LogErr(kivlog::ChannelOut,
               "sendmmsg() failed for UDP output (key: %X   output count: %d/%d   time: %u ms    errCount: %d) with "
               "error: %d   %s\n",
               key, sent, int(msgs.size()), ms, info->errCount, error, strerror(error));
    } else {
        LogErr(kivlog::ChannelOut,
               "sendmmsg() for UDP output (key: %X) sent %d of %d datagrams in %u ms (errCount: %d)\n", key, sent,
               int(msgs.size()), ms, info->errCount);
    }
    return false;
}

// Runs under outputMutex, so it never overlaps SendData or tearDownNetwork.
void UDPOutputEngine::PrepData(unsigned char* channelData) {
    if (!enabled || !enabledBySockets) return;
    std::lock_guard<std::mutex> l(outputMutex);
    // A group whose worker overran an earlier frame still sends from its vector and its
    // senders' buffers: leave both alone this frame.
    const bool anyBusy = jobsInFlight.load() > 0;
    for (auto& [key, g] : messages.groups) {
        // A group is skipped only when some job is in flight and this group's socket is still
        // busy.
        g.socket.skipFrame = anyBusy && g.socket.busy.load();
        if (!g.socket.skipFrame) g.clear();
    }
    for (UDPOutputData* o : outputs) {
        if (!o->valid || !o->active) continue;
        // Senders of a skipped group do not prepare, so the buffers the late worker sends from
        // stay untouched.
        if (anyBusy && o->group(messages).socket.skipFrame) continue;
        o->PrepareData(channelData, messages);
    }
    // PostPrepareData runs only after every sender has prepared.
    for (UDPOutputData* o : outputs)
        if (o->valid && o->active) o->PostPrepareData(channelData, messages);
    // Sync datagrams are appended last, after all data datagrams of the frame.
    if (sync.Enabled()) sync.Append(messages);
}

int UDPOutputEngine::SendData(unsigned char* channelData) {
    if (!enabled || !enabledBySockets) return 0;
    std::lock_guard<std::mutex> l(outputMutex);
    if (!messages.hasSockets()) return 0;

    // More than two consecutive failures wake the ping thread and reset the count, so it fires
    // again only after three more.
    auto wakePingIfFailing = [this](SendSocketInfo* info) {
        if (info->errCount > 2) {
            {
                std::lock_guard<std::mutex> pl(pingMutex);
                pingWake = true;
            }
            pingSignal.notify_all();
            info->errCount = 0;
        }
    };

    // Sends every non-empty group in turn on this thread, including broadcast and multicast.
    if (!useThreads) {
        for (auto& [key, g] : messages.groups) {
            if (g.msgs.empty()) continue;
            SendSocketInfo* info = findOrCreateSocket(g, SOCKETS_PER_DESTINATION);
            if (!info) return 0;
            if (!sendGroup(key, info, g)) wakePingIfFailing(info);
        }
        return 1;
    }

    // doneCount holds the frame in its high 32 bits and finished jobs in its low 32 bits. Frame 5
    // starts at 5<<32, and each worker that finishes in time adds 1.
    const uint32_t frame = ++frameNumber;
    doneCount = uint64_t(frame) << 32;
    const auto start = Clock::now();
    uint32_t jobs = 0;
    for (auto& [key, g] : messages.groups) {
        // Only unicast groups go to workers; broadcast and multicast are sent below on this
        // thread.
        if (g.msgs.empty() || key == udpproto::BROADCAST_KEY || key == udpproto::MULTICAST_KEY)
            continue;
        // A late worker still owns the set; touch nothing of it until it is done.
        if (g.socket.skipFrame || g.socket.busy) continue;
        SendSocketInfo* info = findOrCreateSocket(g, SOCKETS_PER_DESTINATION);
        if (!info) return 0;
        info->busy = true;
        jobsInFlight++;
        {
            std::lock_guard<std::mutex> wl(workMutex);
            workQueue.push_back(SendJob{key, info, &g, frame});
        }
        workSignal.notify_one();
        jobs++;
    }
    {
        std::lock_guard<std::mutex> wl(workMutex);
        // Threads are added until there is one per queued job. They stay for later frames, so a
        // steady load stops creating them.
        while (size_t(numWorkThreads.load()) < workQueue.size() - workHead) {
            numWorkThreads++;
            workThreads.emplace_back([this] { workerLoop(); });
        }
        if (workHead < workQueue.size()) workSignal.notify_all();
    }
    {
        std::unique_lock<std::mutex> dl(doneMutex);
        // Waits until every job of this frame is done or WORKER_WAIT_MS has passed since the frame
        // started.
        doneSignal.wait_until(dl, start + std::chrono::milliseconds(WORKER_WAIT_MS),
                              [&] { return uint32_t(doneCount.load()) >= jobs; });
    }
    // On a late frame, broadcast and multicast, sync included, are left unsent.
    if (uint32_t(doneCount.load()) < jobs) return 1; // reserved groups wait for a frame whose workers finish

    for (auto& [key, g] : messages.groups) {
        if (g.msgs.empty()) continue;
        if (key == udpproto::BROADCAST_KEY || key == udpproto::MULTICAST_KEY) {
            SendSocketInfo* info = findOrCreateSocket(g, SOCKETS_PER_DESTINATION);
            if (!info) return 0;
            sendGroup(key, info, g);
            wakePingIfFailing(info);
        } else if (!g.socket.busy) {
            wakePingIfFailing(&g.socket);
        }
    }
    return 1;
}

void UDPOutputEngine::workerLoop() {
    for (;;) {
        SendJob job;
        {
            std::unique_lock<std::mutex> l(workMutex);
            // Wakes for shutdown or for a queued job; shutdown wins even if jobs remain.
            workSignal.wait(l, [this] { return !runWorkThreads || workHead < workQueue.size(); });
            if (!runWorkThreads) break;
            job = workQueue[workHead++];
            // The queue is emptied once drained, so it does not grow over frames.
            if (workHead == workQueue.size()) {
                workQueue.clear();
                workHead = 0;
            }
        }
        sendGroup(job.key, job.info, *job.group);
        // Hand the group back first: once the frame sees its jobs done, the next PrepData
        // must find every on-time group free. Nothing of the group is touched after this.
        job.info->busy = false;
        jobsInFlight--;
        // Counted only while its frame still waits; a late finish is not the next frame's.
        uint64_t current = doneCount.load();
        // The count grows only while the high half still names this job's frame. Frame 5 with 2
        // done moves from 5<<32|2 to 5<<32|3, while a job from frame 4 leaves it alone.
        while (uint32_t(current >> 32) == job.frame &&
               !doneCount.compare_exchange_weak(current, current + 1)) {
        }
        {
            // Taking doneMutex orders this with the frame thread's predicate check before it
            // waits.
            std::lock_guard<std::mutex> dl(doneMutex); // no lost wake-up of the frame thread
        }
        doneSignal.notify_one();
    }
    numWorkThreads--;
}

// Nothing is reported while output is disabled; inactive entries add no range.
void UDPOutputEngine::GetRequiredChannelRanges(const std::function<void(int, int)>& addRange) {
    if (!enabled) return;
    for (UDPOutputData* o : outputs) {
        if (!o->active) continue;
        int first = 0, last = 0;
        o->GetRequiredChannelRange(first, last);
        addRange(first, last);
    }
}

void UDPOutputEngine::StartingOutput() {
    for (UDPOutputData* o : outputs)
        if (o->valid && o->active) o->StartingOutput();
}

void UDPOutputEngine::StoppingOutput() {
    for (UDPOutputData* o : outputs)
        if (o->valid && o->active) o->StoppingOutput();
}

void UDPOutputEngine::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "    Interface %s, %s, %d entries\n", interfaceName.c_str(),
             useThreads ? "threaded" : "unthreaded", int(outputs.size()));
    for (UDPOutputData* o : outputs) o->DumpConfig();
}

// The counters are copied under outputMutex, and the JSON is built after the lock is released.
void UDPOutputEngine::GetStatistics(Json::Value& result) {
    struct Row {
        uint32_t key;
        uint64_t sent, refused, failed;
        bool refusing;
    };
    std::vector<Row> rows;
    rows.reserve(64);
    {
        std::lock_guard<std::mutex> l(outputMutex);
        for (const auto& [key, g] : messages.groups) {
            const SendSocketInfo& info = g.socket;
            // Only destinations that have been sent to (or are the broadcast socket).
            if (info.sockets.empty() && info.datagramsSent == 0 && info.failedSends == 0 && info.refusals == 0)
                continue;
            rows.push_back(Row{key, info.datagramsSent.load(), info.refusals.load(), info.failedSends.load(),
                               info.refusing.load()});
        }
    }
    Json::Value destinations(Json::arrayValue);
    for (const Row& r : rows) {
        Json::Value d;
        d["address"] = keyText(r.key);
        d["datagramsSent"] = Json::UInt64(r.sent);
        d["refused"] = Json::UInt64(r.refused);
        d["failedSends"] = Json::UInt64(r.failed);
        d["refusing"] = r.refusing;
        destinations.append(d);
    }
    result["destinations"] = destinations;
}

bool UDPOutputEngine::PingControllers(bool failedOnly) {
    return pinger.PingControllers(outputs, failedOnly);
}

std::vector<bool> UDPOutputEngine::probeControllers(const std::vector<std::string>& hosts) {
    std::vector<bool> answered(hosts.size(), false);
    CURLM* multi = static_cast<CURLM*>(curlMulti);
    if (!multi) return answered;
    std::vector<CURL*> handles(hosts.size(), nullptr);
    for (size_t i = 0; i < hosts.size(); i++) {
        CURL* c = curl_easy_init();
        if (!c) continue;
        const std::string url = "http://" + hosts[i] + "/";
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // The host's index rides in the handle, so each result maps back to its slot.
        curl_easy_setopt(c, CURLOPT_PRIVATE, reinterpret_cast<void*>(i));
        if (curl_multi_add_handle(multi, c) != CURLM_OK) {
            curl_easy_cleanup(c);
            continue;
        }
        handles[i] = c;
    }
    int running = 0;
    // Runs until every transfer ends, polling at most 100 ms between steps; a multi error ends the
    // loop early.
    do {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        void* p = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
        const size_t i = reinterpret_cast<size_t>(p);
        if (i < answered.size()) answered[i] = m->data.result == CURLE_OK;
    }
    // Handles are removed before cleanup, so the shared multi handle is empty for the next probe.
    for (CURL* c : handles) {
        if (!c) continue;
        curl_multi_remove_handle(multi, c);
        curl_easy_cleanup(c);
    }
    return answered;
}

// The first round comes 10 s after start and later rounds every 15 s, or sooner when woken.
// pingMutex is released while pinging, so networkEvent and SendData can set flags meanwhile.
void UDPOutputEngine::pingLoop() {
    auto next = Clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> l(pingMutex);
    while (runPingThread) {
        pingSignal.wait_until(l, next, [this] { return !runPingThread || pingWake; });
        if (!runPingThread) break;
        pingWake = false;
        // The flag is read and cleared under the lock, so an event that arrives during the work
        // starts another round.
        const bool networkUp = networkUpPending;
        networkUpPending = false;
        l.unlock();
        if (networkUp) {
            PingControllers(false);
            // The short pause before socket set-up follows the ping after a network-up event.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            networkReady = InitNetwork();
            if (networkReady)
                LogInfo(kivlog::ChannelOut, "UDP Interface %s now up\n", interfaceName.c_str());
        } else {
            PingControllers(false);
        }
        l.lock();
        next = Clock::now() + std::chrono::seconds(15);
    }
}

// Events for other interfaces are ignored.
void UDPOutputEngine::networkEvent(int type, int state, const std::string& iface) {
    if (iface != interfaceName) return;
    using T = NetworkMonitor::NetEventType;
    if (type == int(T::NEW_ADDR) && state != 0) {
        // The main loop must not block: pinging and socket set-up run on the ping thread.
        {
            std::lock_guard<std::mutex> l(pingMutex);
            // A pending set-up is requested only while the network is down; otherwise the wake
            // just starts a ping round.
            if (!networkReady) networkUpPending = true;
            pingWake = true;
        }
        pingSignal.notify_all();
    } else if (type == int(T::DEL_ADDR)) {
        LogInfo(kivlog::ChannelOut, "UDP Interface %s now down\n", interfaceName.c_str());
        // Cleared before teardown, so a following address event asks for set-up again.
        networkReady = false;
        tearDownNetwork();
        // Another address may remain on the interface; the ping thread sets up again if so,
        // so losing a secondary address does not silence the show.
        {
            std::lock_guard<std::mutex> l(pingMutex);
            networkUpPending = true;
            pingWake = true;
        }
        pingSignal.notify_all();
    }
}

// Holding outputMutex keeps PrepData and SendData out, and the loop then waits until every worker
// has finished. Workers take no outputMutex, so they can finish while it is held.
void UDPOutputEngine::tearDownNetwork() {
    std::lock_guard<std::mutex> l(outputMutex);
    // Workers send without blocking; wait for the ones still running before their
    // socket sets go away.
    const auto start = Clock::now();
    while (jobsInFlight.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(250));
    if (Clock::now() - start > std::chrono::milliseconds(100))
        LogWarn(kivlog::ChannelOut, "UDP send workers took %d ms to finish before teardown\n",
                int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    messages.clearSockets();
}
