// The real kivd bridges E1.31 (unicast and multicast), Art-Net and DDP sent on this host to a "UDP" output: the
// values must arrive on the output's receiver, expire after the input timeout, show in
// the statistics of the HTTP API, and survive a table of hostile datagrams. The output
// speaks KiNet (port 6038) because the bridge holds the E1.31, Art-Net and DDP ports on
// every address. Every wait is bounded; the daemon is stopped with SIGTERM, then SIGKILL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "bridge/BridgePackets.h"
#include "integration/KivdFixture.h"
#include "channeloutput/LoopbackReceiver.h"
#include "channeloutput/TsharkDecode.h"
#include "channeloutput/UDPProtocols.h"

namespace {

using namespace udpproto;

constexpr int SLOTS = 512;
constexpr int CHANNELS = 3 * SLOTS; // E1.31 universe 1, Art-Net universe 2, DDP
constexpr int TIMEOUT_MS = 1000;    // the input universes' data expiry
constexpr uint32_t CHANNEL_SPACE = 8388608;


// The HTTP API of the daemon running on media directory `media`.
std::string http(const std::string& media, const std::string& path, const std::string& method = "GET") {
    return kivtest::capture("curl -s -m 3 -X " + method + " " + kivtest::apiUrl(media) + path);
}

// Sends datagrams to the daemon on 127.0.0.1.
class Sender {
public:
    Sender() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Sender() { close(m_fd); }
    // The bridge joins groups on every interface but loopback, so multicast goes out on
    // `address`'s interface with TTL 0: looped back to this host, never put on the wire.
    bool multicastVia(in_addr address) const {
        const uint8_t ttl = 0;
        return setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) == 0 &&
               setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0;
    }
    void send(const Bytes& p, uint16_t port, const char* address = "127.0.0.1") const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr(address);
        (void)sendto(m_fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

private:
    int m_fd;
};

Bytes pattern(uint8_t seed) {
    Bytes b(SLOTS);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(1 + (i * 3 + seed) % 250);
    return b;
}

class BridgeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("config/channeloutputs.json",
                  R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
                      {"type": 7, "address": "127.0.0.24", "startChannel": 1, "channelCount": 512,
                       "id": 1, "universeCount": 3}]}]})");
    }
    void writeInputUniverses() {
        dir.write("config/ci-universes.json",
                  R"({"channelInputs": [{"type": "universes", "enabled": 1, "timeout": )" +
                      std::to_string(TIMEOUT_MS) + R"(, "universes": [
                      {"active": 1, "type": 1, "id": 1, "startChannel": 1, "channelCount": 512},
                      {"active": 1, "type": 2, "id": 2, "startChannel": 513, "channelCount": 512}]}]})");
    }

    void start() { kivd.start(media, {"-f"}); }
    bool running() const { return kivd.running(); }
    bool stop() { return kivd.stop(); }
    std::string log() const { return kivd.output(); }

    // Reads the output until `done` holds for the channels it last carried, at most `ms`.
    bool outputUntil(const std::function<bool(const Bytes&)>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : receiver.receive(30, 100)) {
                if (p.size() != KINET_V2_HEADER_LENGTH + SLOTS || p[16] < 1 || p[16] > 3) continue;
                std::copy(p.begin() + long(KINET_V2_HEADER_LENGTH), p.end(), image.begin() + (p[16] - 1) * SLOTS);
            }
            if (done(image)) return true;
        }
        return done(image);
    }
    // The output runs only while bridged data is live, so nothing can be awaited here.
    void startAndWaitForOutput() {
        ASSERT_TRUE(receiver.ok()) << "another program holds 127.0.0.24:6038";
        start();
    }
    // One well-formed datagram per protocol, with channels from `seed`.
    void sendAll(uint8_t seed, int sequence) {
        sender.send(MakeE131Data(1, sequence, pattern(seed)), E131_PORT);
        sender.send(MakeArtDmx(2, sequence % 255 + 1, pattern(uint8_t(seed + 1))), ARTNET_PORT);
        sender.send(MakeDDP(2 * SLOTS, pattern(uint8_t(seed + 2)), 0x41, sequence % 15 + 1), DDP_PORT);
    }
    static bool holds(const Bytes& image, uint8_t seed) {
        for (int u = 0; u < 3; u++) {
            const Bytes want = pattern(uint8_t(seed + u));
            if (!std::equal(want.begin(), want.end(), image.begin() + u * SLOTS)) return false;
        }
        return true;
    }
    // Sends until the output carries `seed` (the daemon may still be starting), at most 10 s.
    bool bridges(uint8_t seed, int& sequence) {
        for (int i = 0; i < 100; i++) {
            sendAll(seed, sequence++);
            if (outputUntil([&](const Bytes& im) { return holds(im, seed); }, 100)) return true;
        }
        return false;
    }

    kivtest::MediaDir dir;
    const std::string media = dir.path;
    kivtest::KivdProcess kivd;
    LoopbackReceiver receiver{"127.0.0.24", KINET_PORT};
    Sender sender;
    Bytes image = Bytes(CHANNELS, 0);
};

TEST_F(BridgeEndToEnd, ProtocolsReachTheOutputAndExpire) {
    writeInputUniverses();
    startAndWaitForOutput();
    int sequence = 1;
    ASSERT_TRUE(bridges(10, sequence)) << "bridged values never reached the output\n" << log();
    // The daemon is up now, so from here on it receives every datagram sent.
    http(media, "/kivd/e131stats", "DELETE");
    const int before = sequence;
    ASSERT_TRUE(bridges(11, sequence)) << log();
    const int sent = sequence - before;

    // With no show playing, the output runs while bridged data lives: on for most of the
    // timeout after the last datagram, then silent once it has expired.
    const auto last = std::chrono::steady_clock::now();
    receiver.drain();
    std::this_thread::sleep_until(last + std::chrono::milliseconds(TIMEOUT_MS / 2));
    receiver.drain();
    EXPECT_FALSE(receiver.receive(1, TIMEOUT_MS / 4).empty()) << "the output stopped before the data expired";
    std::this_thread::sleep_until(last + std::chrono::milliseconds(TIMEOUT_MS + 1000));
    receiver.drain();
    EXPECT_TRUE(receiver.receive(1, 500).empty()) << "the output still runs after the data expired";

    // One statistics row per configured universe and one for DDP, counting every datagram
    // sent (loopback loses none).
    const std::string text = http(media, "/kivd/e131stats");
    Json::Value stats;
    std::istringstream in(text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &stats, nullptr)) << text;
    const Json::Value& rows = stats["universes"];
    ASSERT_TRUE(rows.isArray()) << text;
    const auto row = [&](const Json::Value& id) {
        for (const auto& r : rows)
            if (r["id"] == id) return r;
        return Json::Value();
    };
    const struct {
        Json::Value id, start;
    } expected[] = {{"DDP", "1025-1536"}, {1, 1}, {2, 513}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id.toStyledString());
        const Json::Value r = row(e.id);
        EXPECT_EQ(r["startChannel"], e.start) << text;
        EXPECT_EQ(r["packetsReceived"].asString(), std::to_string(sent)) << text;
        EXPECT_EQ(r["bytesReceived"].asString(), std::to_string(sent * SLOTS)) << text;
        EXPECT_EQ(r["errors"].asString(), "0") << text;
    }
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
}

TEST_F(BridgeEndToEnd, HostileDatagramsLeaveTheDaemonRunningAndLoseNoLaterData) {
    writeInputUniverses();
    startAndWaitForOutput();
    int sequence = 1;
    ASSERT_TRUE(bridges(20, sequence)) << log();

    struct Hostile {
        const char* what;
        Bytes datagram;
        uint16_t port;
    };
    std::vector<Hostile> table;
    const Bytes e131 = MakeE131Data(1, 1, pattern(99));
    for (size_t cut : {0, 4, 16, 22, 38, 44, 108, 112, 115, 118, 123, 125, 126, 300})
        table.push_back({"E1.31 truncated", Bytes(e131.begin(), e131.begin() + long(cut)), E131_PORT});
    Bytes badId = e131;
    badId[4] = 'X';
    table.push_back({"E1.31 wrong identifier", badId, E131_PORT});
    table.push_back({"E1.31 universe 0", MakeE131Data(0, 1, pattern(99)), E131_PORT});
    table.push_back({"E1.31 universe 65535", MakeE131Data(65535, 1, pattern(99)), E131_PORT});
    Bytes overlong = MakeE131Data(1, 1, Bytes(10, 99));
    overlong[123] = 0x02; // claims 512 slots, holds 10
    overlong[124] = 0x01;
    table.push_back({"E1.31 count past the datagram", overlong, E131_PORT});
    const Bytes dmx = MakeArtDmx(2, 1, pattern(99));
    for (size_t cut : {0, 7, 8, 10, 12, 14, 16, 17, 18, 100})
        table.push_back({"ArtDmx truncated", Bytes(dmx.begin(), dmx.begin() + long(cut)), ARTNET_PORT});
    Bytes dmxLong = MakeArtDmx(2, 1, Bytes(10, 99));
    dmxLong[16] = 0x02; // length 512, holds 10
    dmxLong[17] = 0x00;
    table.push_back({"ArtDmx length past the datagram", dmxLong, ARTNET_PORT});
    Bytes notArtNet = dmx;
    notArtNet[0] = 'B';
    table.push_back({"Art-Net wrong identifier", notArtNet, ARTNET_PORT});
    const Bytes ddp = MakeDDP(2 * SLOTS, pattern(99));
    for (size_t cut : {0, 1, 4, 8, 9, 10, 13})
        table.push_back({"DDP truncated", Bytes(ddp.begin(), ddp.begin() + long(cut)), DDP_PORT});
    Bytes ddpLong = MakeDDP(2 * SLOTS, Bytes(10, 99));
    ddpLong[8] = 0x05; // length 1,400, holds 10
    ddpLong[9] = 0x78;
    table.push_back({"DDP length past the datagram", ddpLong, DDP_PORT});
    table.push_back({"DDP offset at the end", MakeDDP(CHANNEL_SPACE, pattern(99)), DDP_PORT});
    table.push_back({"DDP offset straddling the end", MakeDDP(CHANNEL_SPACE - 10, pattern(99)), DDP_PORT});
    table.push_back({"DDP offset past the end", MakeDDP(0xFFFFFF00u, pattern(99)), DDP_PORT});
    const Bytes timecode = MakeDDP(0, {1, 2}, 0x51);
    table.push_back({"DDP timecode truncated", Bytes(timecode.begin(), timecode.begin() + 12), DDP_PORT});

    for (auto& h : table) {
        sender.send(h.datagram, h.port);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(running()) << "kivd ended after: " << h.what << "\n" << log();
    }
    // None of them changed a channel the output carries: well within the input timeout,
    // frames sent after the table still hold the last well-formed data.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    receiver.drain();
    std::fill(image.begin(), image.end(), 0);
    EXPECT_TRUE(outputUntil([&](const Bytes& im) { return holds(im, 20); }, 300))
        << "a hostile datagram changed the bridged channels";
    // A burst of 100,000 datagrams for an unconfigured universe.
    const Bytes stray = MakeE131Data(999, 1, pattern(5));
    for (int i = 0; i < 100000; i++) sender.send(stray, E131_PORT);
    ASSERT_TRUE(running()) << "kivd ended after the burst\n" << log();

    // Well-formed data sent after all that arrives exactly.
    EXPECT_TRUE(bridges(40, sequence)) << "well-formed data lost after the hostile datagrams\n" << log();
    EXPECT_TRUE(running());
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
}

// Several senders on one universe, as on a show network with a console and a backup:
// the higher priority alone reaches the output, the lower takes over at once when the
// higher ends its stream and 2.5 s after it falls silent; equal priorities merge highest
// value wins; a late packet is dropped.
TEST_F(BridgeEndToEnd, SendersOfOneUniverseMergeByPriority) {
    writeInputUniverses();
    startAndWaitForOutput();
    struct Source {
        uint8_t cid;
        int priority;
        int sequence = 0;
    };
    Source low{0x11, 100}, high{0x22, 150}, peer{0x33, 100};
    const Bytes lowValues = pattern(60), highValues = pattern(70);
    Bytes peerValues(SLOTS), merged(SLOTS);
    for (int i = 0; i < SLOTS; i++) {
        peerValues[size_t(i)] = uint8_t(i % 2 ? 255 - i % 200 : 3);
        merged[size_t(i)] = std::max(lowValues[size_t(i)], peerValues[size_t(i)]);
    }
    const auto send = [&](Source& s, const Bytes& values, uint8_t options = 0) {
        sender.send(MakeE131From(s.cid, s.priority, 1, s.sequence++ & 0xFF, values, options), E131_PORT);
    };
    // Every 20 ms `each` sends; universe 1 of every output frame goes to `seen` until it
    // returns true (the result) or `ms` pass (false).
    const auto pump = [&](int ms, const std::function<void()>& each, const std::function<bool(const Bytes&)>& seen) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            each();
            for (auto& p : receiver.receive(50, 20)) {
                if (p.size() != KINET_V2_HEADER_LENGTH + SLOTS || p[16] != 1) continue;
                if (seen(Bytes(p.begin() + long(KINET_V2_HEADER_LENGTH), p.end()))) return true;
            }
        }
        return false;
    };
    const auto is = [](const Bytes& want) { return [want](const Bytes& got) { return got == want; }; };
    const auto both = [&] {
        send(low, lowValues);
        send(high, highValues);
    };

    ASSERT_TRUE(pump(10000, both, is(highValues))) << "the 150 source never reached the output\n" << log();
    int other = 0;
    pump(500, both, [&](const Bytes& got) { return other += got != highValues, false; });
    EXPECT_EQ(other, 0) << "frames of other values while the 150 source sends";

    // Stream terminated: three packets with the option bit, then only the 100 source.
    for (int i = 0; i < 3; i++) send(high, highValues, 0x40); // stream terminated
    auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump(2000, [&] { send(low, lowValues); }, is(lowValues)));
    // Well before the 2.5 s a silent source is kept, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1200))
        << "the 100 source took over late after the stream ended";

    // Silence: the 150 source comes back, then stops without a word.
    ASSERT_TRUE(pump(2000, both, is(highValues)));
    stopped = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration tookOver{};
    EXPECT_TRUE(pump(5000, [&] { send(low, lowValues); }, [&](const Bytes& got) {
        tookOver = std::chrono::steady_clock::now() - stopped;
        return got == lowValues;
    }));
    EXPECT_GE(tookOver, std::chrono::milliseconds(2300)) << "the silent source was dropped early";
    EXPECT_LE(tookOver, std::chrono::milliseconds(3800)) << "the silent source was dropped late";

    // Equal priorities: highest value wins slot by slot.
    EXPECT_TRUE(pump(2000, [&] {
        send(low, lowValues);
        send(peer, peerValues);
    }, is(merged))) << "equal priorities did not merge";

    // A late packet (five behind) carries other values: they never show.
    peer.sequence -= 6;
    send(peer, Bytes(SLOTS, 255));
    peer.sequence += 5;
    int late = 0;
    pump(300, [&] {
        send(low, lowValues);
        send(peer, peerValues);
    }, [&](const Bytes& got) { return late += got != merged, false; });
    EXPECT_EQ(late, 0) << "a late packet reached the output";

    const std::string text = http(media, "/kivd/e131stats");
    EXPECT_NE(text.find("\"sources\""), std::string::npos) << text;
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
}

// A multicast universe is joined on loopback; its group's data reaches the output.
TEST_F(BridgeEndToEnd, MulticastE131ReachesTheOutput) {
    dir.write("config/ci-universes.json",
              R"({"channelInputs": [{"type": "universes", "enabled": 1, "universes": [
                  {"active": 1, "type": 0, "id": 3, "startChannel": 1, "channelCount": 512}]}]})");
    in_addr local{};
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) == 0) {
        for (ifaddrs* i = all; i && local.s_addr == 0; i = i->ifa_next) {
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_MULTICAST) &&
                !(i->ifa_flags & IFF_LOOPBACK))
                local = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        }
        freeifaddrs(all);
    }
    if (local.s_addr == 0) {
        GTEST_SKIP() << "no multicast interface besides loopback, where the bridge joins no group";
    }
    ASSERT_TRUE(sender.multicastVia(local));
    startAndWaitForOutput();
    const Bytes want = pattern(50);
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; i++) {
        sender.send(MakeE131Data(3, i, want), E131_PORT, "239.255.0.3");
        arrived = outputUntil([&](const Bytes& im) { return std::equal(want.begin(), want.end(), im.begin()); }, 100);
    }
    EXPECT_TRUE(arrived) << "E1.31 sent to 239.255.0.3 never reached the output\n" << log();
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
}

// Data arriving while no input universe is configured raises a warning naming the sender.
TEST_F(BridgeEndToEnd, UnconfiguredInputRaisesAWarning) {
    startAndWaitForOutput();
    std::string status;
    for (int i = 0; i < 50; i++) {
        sender.send(MakeE131Data(1, i, pattern(1)), E131_PORT);
        status = http(media, "/kivd/status");
        if (status.find("Received E1.31 data from 127.0.0.1") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.find("Received E1.31 data from 127.0.0.1"), std::string::npos) << status << "\n" << log();
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
}

// An ArtPoll is answered with one ArtPollReply per interface, broadcast, each carrying that
// interface's address. The daemon runs in a network namespace of the test's own with two
// interfaces; the test's side captures what arrives with tshark and decodes it.
TEST_F(BridgeEndToEnd, ArtPollIsAnsweredOncePerInterfaceInWellFormedReplies) {
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh installs it)";
    kivtest::NamespacePair net(2);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    dir.write("settings", "HostName = \"kiv-poll-test\"\n");
    dir.write("config/ci-universes.json", R"({"channelInputs": [{"type": "universes", "enabled": 1, "universes": [
                  {"active": 1, "type": 2, "id": 1, "startChannel": 1, "channelCount": 512}]}]})");
    kivd.start(media, {"-f"}, net.player);
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();

    // Capture on the peer's end of the default route, poll twice, stop the capture.
    const std::string pcap = media + "/artpoll.pcap", tsharkLog = media + "/tshark.txt";
    const pid_t tshark = fork();
    ASSERT_GE(tshark, 0);
    if (tshark == 0) {
        const int out = open(tsharkLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (!kivtest::NamespacePair::enter(net.peer)) _exit(126);
        const std::string link = kivtest::NamespacePair::peerLink(0);
        execlp("tshark", "tshark", "-i", link.c_str(), "-f", "udp port 6454", "-a", "duration:30", "-w",
               pcap.c_str(), nullptr);
        _exit(127);
    }
    const bool capturing =
        kivtest::waitFor([&] { return readFile(tsharkLog).find("Capture started") != std::string::npos; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 2 && capturing; i++) {
        const Bytes poll = MakeArtNetHeader(0x2000, 14);
        EXPECT_TRUE(kivtest::NamespacePair::runIn(net.peer, [&] {
            Sender s;
            s.send(poll, ARTNET_PORT, kivtest::NamespacePair::playerAddress(0).c_str());
            return true;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    kill(tshark, SIGINT);
    int status = 0;
    if (!kivtest::waitFor([&] { return waitpid(tshark, &status, WNOHANG) == tshark; }, 10000)) {
        kill(tshark, SIGKILL);
        waitpid(tshark, &status, 0);
    }
    // Capturing inside a namespace can be refused where namespaces themselves are allowed.
    if (!capturing) GTEST_SKIP() << "tshark cannot capture here: " << readFile(tsharkLog);
    EXPECT_TRUE(kivd.running()) << kivd.output();

    const size_t polls = tsharkFields(pcap, "-Y artnet.poll -e frame.number").size();
    EXPECT_EQ(polls, 2u) << readFile(tsharkLog);
    std::vector<std::string> replies = tsharkFields(
        pcap, "-Y artnet.poll_reply -e ip.dst -e udp.length -e artnet.poll_reply.ip_address -e artnet.poll_reply.port_nr "
              "-e artnet.poll_reply.short_name -e artnet.poll_reply.long_name -e artnet.poll_reply.num_ports "
              "-e artnet.poll_reply.port_types_1 -e artnet.poll_reply.port_types_4 -e _ws.malformed "
              "-e _ws.expert.severity");
    EXPECT_EQ(replies.size(), 2 * polls) << "one reply per interface and poll";
    std::sort(replies.begin(), replies.end());
    replies.erase(std::unique(replies.begin(), replies.end()), replies.end());
    // 240 bytes of reply in each 248-byte UDP datagram; no malformed mark, no expert warning.
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "255.255.255.255,248,10.77.0.1,6454,kiv-poll-test,kiv-poll-test,4,0xc0,0xc0,,",
                           "255.255.255.255,248,10.77.1.1,6454,kiv-poll-test,kiv-poll-test,4,0xc0,0xc0,,"}))
        << readFile(tsharkLog);
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

} // namespace
