/*
 * Drives a whole UDPOutputEngine: Init from a JSON config, PrepData then SendData for each frame,
 * and Close at the end, with LoopbackReceiver sockets catching what each protocol sends. Most
 * tests run both with and without "threaded". Some tests replace the engine's sendmmsg call
 * through SetSendFunction to delay, shorten or fail sends. When tshark is installed, it decodes a
 * pcap of the received payloads as an independent check. The global WarningHolder list and the
 * DisableFakeNetworkBridges setting are shared state, reset around every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>

#include "LoopbackReceiver.h"
#include "PcapWriter.h"
#include "TsharkDecode.h"
#include "NetworkMonitor.h"
#include "UDPOutputEngine.h"
#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "settings.h"

// The UDP output engine on the loopback interface, sending to receivers on 127.0.0.2-5 (the
// protocols' fixed ports, so these tests run serially).
namespace {

using namespace std::chrono_literals;

// Splices the universes array in as raw JSON text under an enabled output bound to lo. threaded
// defaults to 1, and tests that want the other path pass 0.
Json::Value config(const std::string& universes, int threaded = 1) {
    Json::Value c = LoadJsonFromString(R"({"type":"UDP","enabled":1,"interface":"lo","universes":)" +
                                       universes + "}");
    c["threaded"] = threaded;
    return c;
}

// One entry per receiver. E1.31 universes 7-8 of 16 channels at priority 120 cover indexes 0-31.
// Art-Net universe 300 takes 9 channels (32-40). DDP takes 1500 channels from index 49, split into
// datagrams of 1440 and 60. KiNet v2 port 2 takes 30 channels from index 1999.
const char* ALL_PROTOCOLS = R"([
  {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":16,"id":7,"universeCount":2,"priority":120},
  {"type":3,"address":"127.0.0.3","startChannel":33,"channelCount":9,"id":300},
  {"type":5,"address":"127.0.0.4","startChannel":50,"channelCount":1500},
  {"type":7,"address":"127.0.0.5","startChannel":2000,"channelCount":30,"id":2}
])";

// Log lines go to a file of the test's own while it runs.
class CapturedLog {
public:
    // mkstemp creates the file and fills in the X's. Only the name is needed, so the descriptor is
    // closed before the log is pointed at the path.
    CapturedLog() {
        char tmpl[] = "/tmp/udpoutput-log-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
        SetLogFile(path.c_str(), false);
    }
    // Points the log away from the file before deleting it.
    ~CapturedLog() {
        SetLogFile("", true);
        unlink(path.c_str());
    }
    std::string text() const { return GetFileContents(path); }
    size_t count(const std::string& part) const {
        const std::string t = text();
        size_t n = 0;
        // Each search resumes one character past the last match, so overlapping occurrences are
        // counted too.
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) n++;
        return n;
    }

private:
    std::string path;
};

// Looks up a destination by its address text in the engine's statistics. A null Value comes back
// when none matches, so fields read from it come out 0 or false.
Json::Value destination(UDPOutputEngine& out, const std::string& address) {
    Json::Value stats;
    out.GetStatistics(stats);
    for (const auto& d : stats["destinations"])
        if (d["address"] == address) return d;
    return Json::Value();
}

// Copies n bytes starting at from; the caller keeps from + n within v.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(from + n));
}

class UDPOutputEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        WarningHolder::ClearWarnings();
        // Stops early if any receiver failed to bind its address and port, since every test reads
        // from them.
        for (auto* r : {&e131, &artnet, &ddp, &kinet}) ASSERT_TRUE(r->ok()) << "receiver bind";
        // Fills channels with i*13+1, so neighbouring channels always differ and a slice taken
        // from the wrong offset cannot match.
        for (size_t i = 0; i < channels.size(); i++) channels[i] = uint8_t(i * 13 + 1);
    }
    void TearDown() override {
        // Undoes the setting SelfSendGuard turns on and drops warnings, so the next test starts
        // clean.
        SetSetting("DisableFakeNetworkBridges", 0);
        WarningHolder::ClearWarnings();
    }
    void frame(UDPOutputEngine& out) {
        out.PrepData(channels.data());
        // SendData returns 1 when the frame went out and 0 when the output sent nothing.
        EXPECT_EQ(out.SendData(channels.data()), 1);
    }
    bool hasWarning(const std::string& part) {
        for (const auto& w : WarningHolder::GetWarnings())
            if (w.find(part) != std::string::npos) return true;
        return false;
    }

    // Holds 8388608 channels plus 8, so every range the entries name lies inside the buffer.
    std::vector<uint8_t> channels = std::vector<uint8_t>(8388608 + 8, 0);
    // Each protocol's standard port: 5568 for E1.31, 6454 for Art-Net, 4048 for DDP and 6038 for
    // KiNet.
    LoopbackReceiver e131{"127.0.0.2", 5568};
    LoopbackReceiver artnet{"127.0.0.3", 6454};
    LoopbackReceiver ddp{"127.0.0.4", 4048};
    LoopbackReceiver kinet{"127.0.0.5", 6038};
};

TEST_F(UDPOutputEngineTest, EveryProtocolArrivesExactly) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        UDPOutputEngine out;
        ASSERT_TRUE(out.Init(config(ALL_PROTOCOLS, threaded)));
        for (int f = 0; f < 3; f++) {
            channels[0] = uint8_t(f);
            frame(out);
            auto e = e131.receive(2, 2000);
            ASSERT_EQ(e.size(), 2u);
            for (size_t u = 0; u < 2; u++) {
                // 126 bytes of E1.31 header, then the universe's 16 channels.
                ASSERT_EQ(e[u].size(), 126u + 16);
                EXPECT_EQ(e[u][108], 120) << "priority";
                // E1.31 sequence numbers start at 0 per universe, so frame f carries f.
                EXPECT_EQ(e[u][111], f) << "sequence per universe";
                EXPECT_EQ(e[u][113] << 8 | e[u][114], 7 + int(u)) << "universe";
                EXPECT_EQ(slice(e[u], 126, 16), slice(channels, u * 16, 16));
            }
            auto a = artnet.receive(1, 2000);
            ASSERT_EQ(a.size(), 1u);
            // Art-Net's sequence starts at 1, so frame f carries f + 1.
            EXPECT_EQ(a[0][12], f + 1) << "Art-Net sequence";
            // The universe is little-endian in bytes 14-15, and the length big-endian in bytes
            // 16-17. 9 channels are sent with a length of 10.
            EXPECT_EQ(a[0][14] | a[0][15] << 8, 300);
            EXPECT_EQ(a[0][16] << 8 | a[0][17], 10) << "even length";
            EXPECT_EQ(slice(a[0], 18, 9), slice(channels, 32, 9));
            auto d = ddp.receive(2, 2000);
            ASSERT_EQ(d.size(), 2u);
            EXPECT_EQ(d[0][0], 0x40);
            EXPECT_EQ(d[1][0], 0x41) << "push on the last datagram";
            // The offset sits big-endian in bytes 4-7; only its low byte is checked here.
            EXPECT_EQ(d[1][7], 1440 & 0xFF) << "second datagram's offset";
            // DDP data starts at byte 10.
            EXPECT_EQ(slice(d[0], 10, 1440), slice(channels, 49, 1440));
            EXPECT_EQ(slice(d[1], 10, 60), slice(channels, 49 + 1440, 60));
            auto k = kinet.receive(1, 2000);
            ASSERT_EQ(k.size(), 1u);
            // KiNet's data starts at byte 24.
            EXPECT_EQ(k[0][16], 2) << "KiNet port";
            EXPECT_EQ(slice(k[0], 24, 30), slice(channels, 1999, 30));
        }
        std::vector<std::pair<int, int>> ranges;
        out.GetRequiredChannelRanges([&](int a, int b) { ranges.push_back({a, b}); });
        // One zero-based inclusive range per entry; the E1.31 one covers both of its universes.
        EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 31}, {32, 40}, {49, 1548}, {1999, 2028}}));
        out.Close();
    }
}

// What really left the output, handed to an independent decoder.
TEST_F(UDPOutputEngineTest, SentPacketsDecodeCleanly) {
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark missing";
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(config(ALL_PROTOCOLS)));
    char dir[] = "/tmp/udpoutput-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/sent.pcap";
    {
        PcapWriter w(pcap);
        for (int f = 0; f < 2; f++) {
            frame(out);
            for (const auto& d : e131.receive(2, 2000))
                w.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.2"), 40000, 5568, d.data(), d.size());
            for (const auto& d : artnet.receive(1, 2000))
                w.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.3"), 40000, 6454, d.data(), d.size());
        }
    }
    // Each row lists the fields comma-separated, blank where a packet lacks them. _ws.malformed
    // stays empty unless tshark finds the packet malformed.
    const auto rows = tsharkFields(pcap, "-e acn.dmx.universe -e acn.dmx.seq_number "
                                         "-e artnet.output.universe -e artnet.output.sequence "
                                         "-e _ws.malformed");
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    // Per frame: universes 7 and 8 with sequence f, then Art-Net universe 300 with sequence f + 1.
    const std::vector<std::string> expected = {"7,0,,,", "8,0,,,", ",,300,1,",
                                               "7,1,,,", "8,1,,,", ",,300,2,"};
    EXPECT_EQ(rows, expected);
    out.Close();
}

// Synchronised output: each destination's sync packet arrives after its data, in every
// frame that sent data there, with a sequence of its own.
TEST_F(UDPOutputEngineTest, SyncPacketsFollowTheDataOfEachFrame) {
    const char* universes = R"([
      {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":16,"id":7,"universeCount":2,"deDuplicate":1},
      {"type":3,"address":"127.0.0.3","startChannel":33,"channelCount":8,"id":300,"deDuplicate":1}
    ])";
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        Json::Value c = config(universes, threaded);
        // syncUniverse turns on E1.31 synchronisation to universe 4000, and artSync adds an
        // ArtSync after the ArtDmx.
        c["syncUniverse"] = 4000;
        c["artSync"] = 1;
        UDPOutputEngine out;
        ASSERT_TRUE(out.Init(c));
        // Both sync keys must pass the unknown-key check.
        EXPECT_FALSE(hasWarning("unknown key"));
        for (int f = 0; f < 3; f++) {
            channels[0] = uint8_t(f + 100); // universe 7 changes, universe 8 and Art-Net do not
            frame(out);
            const size_t data = f == 0 ? 2 : 1; // de-duplicated after the first frame
            // Asks for one more packet than expected, so a stray extra packet would fail the size
            // check.
            auto e = e131.receive(data + 2, 300);
            ASSERT_EQ(e.size(), data + 1);
            for (size_t i = 0; i < data; i++) {
                ASSERT_EQ(e[i].size(), 126u + 16);
                // Bytes 109-110 hold the sync address.
                EXPECT_EQ(e[i][109] << 8 | e[i][110], 4000) << "data carries the sync address";
            }
            const std::vector<uint8_t>& sync = e[data];
            ASSERT_EQ(sync.size(), 49u) << "the sync packet comes last";
            EXPECT_EQ(sync[21], 0x08) << "extended root vector";
            EXPECT_EQ(sync[43], 0x01) << "synchronisation";
            EXPECT_EQ(sync[44], f) << "its own sequence";
            EXPECT_EQ(sync[45] << 8 | sync[46], 4000);
            // After the first frame only a short wait is spent, since nothing should arrive.
            auto a = artnet.receive(2, f == 0 ? 2000 : 200);
            if (f == 0) {
                ASSERT_EQ(a.size(), 2u);
                // The Art-Net opcode is little-endian in bytes 8-9.
                EXPECT_EQ(a[0][9] << 8 | a[0][8], 0x5000);
                ASSERT_EQ(a[1].size(), 14u);
                EXPECT_EQ(a[1][9] << 8 | a[1][8], 0x5200) << "ArtSync after the ArtDmx";
            } else {
                EXPECT_TRUE(a.empty()) << "no data to that node, nothing to latch";
            }
        }
        out.Close();
    }
}

// What a synchronised output really sent, decoded by tshark: data packets with the sync
// address ("acn.dmx.reserved" to tshark 4.0, which does not decode the sync packet itself:
// its framing layer is read from the payload), ArtDmx then ArtSync.
TEST_F(UDPOutputEngineTest, SentSyncPacketsDecode) {
    if (!tsharkAvailable()) GTEST_SKIP() << "tshark missing";
    Json::Value c = config(R"([
      {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":16,"id":7,"universeCount":2},
      {"type":3,"address":"127.0.0.3","startChannel":33,"channelCount":8,"id":300}
    ])");
    c["syncUniverse"] = 4000;
    c["artSync"] = 1;
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(c));
    char dir[] = "/tmp/udpoutput-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/sync.pcap";
    {
        PcapWriter w(pcap);
        for (int f = 0; f < 2; f++) {
            frame(out);
            for (const auto& d : e131.receive(3, 2000))
                w.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.2"), 40000, 5568, d.data(), d.size());
            for (const auto& d : artnet.receive(2, 2000))
                w.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.3"), 40000, 6454, d.data(), d.size());
        }
    }
    const auto rows = tsharkFields(pcap, "-e acn.dmx.universe -e acn.dmx.reserved -e acn.dmx.seq_number "
                                         "-e artnet.header.opcode -e _ws.malformed");
    std::vector<std::string> framing;
    // Only the 49-byte sync packets have UDP length 57 (8 header bytes + 49). Their framing layer
    // starts at byte 40, which is character 80 of the hex text.
    for (const std::string& payload : tsharkFields(pcap, "-Y udp.length==57 -e data.data"))
        framing.push_back(payload.substr(2 * 40, 2 * 9)); // vector 1, sequence, sync address, reserved
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    // Per frame: two data packets carrying sync address 4000 and sequence f, then the sync packet
    // with every field blank, then ArtDmx, then ArtSync.
    const std::vector<std::string> expected = {"7,4000,0,,", "8,4000,0,,", ",,,,", ",,,0x5000,", ",,,0x5200,",
                                               "7,4000,1,,", "8,4000,1,,", ",,,,", ",,,0x5000,", ",,,0x5200,"};
    EXPECT_EQ(rows, expected);
    // Hex of vector 1, sequence 0 or 1, sync address 0x0fa0 (4000) and two zero bytes.
    EXPECT_EQ(framing, (std::vector<std::string>{"00000001000fa00000", "00000001010fa00000"}));
    out.Close();
}

TEST_F(UDPOutputEngineTest, SyncUniverseOutOfRangeSendsUnsynchronised) {
    Json::Value c = config(R"([{"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":16,"id":7}])");
    // 64000 lies outside the universe range, so Init still succeeds. Synchronisation is dropped
    // with a warning: data carries sync address 0 and no sync packet follows.
    c["syncUniverse"] = 64000;
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(c));
    EXPECT_TRUE(hasWarning("\"syncUniverse\" 64000 is outside 1-63999"));
    frame(out);
    auto e = e131.receive(2, 300);
    ASSERT_EQ(e.size(), 1u) << "data, no sync packet";
    EXPECT_EQ(e[0][109] << 8 | e[0][110], 0);
    out.Close();
}

TEST_F(UDPOutputEngineTest, MalformedEntriesAreDisabledOthersSend) {
    UDPOutputEngine out;
    // Entries are numbered from 1 in warnings, followed by protocol and description. Entry 3 is
    // Art-Net with 600 channels and entry 4 is DDP with an unresolvable host.
    ASSERT_TRUE(out.Init(config(R"([
      {"type":1,"startChannel":1,"channelCount":16,"id":1,"description":"porch"},
      {"type":9,"address":"127.0.0.2","startChannel":1,"channelCount":16},
      {"type":3,"address":"127.0.0.3","startChannel":1,"channelCount":600},
      {"type":4,"address":"no-such-host.invalid","startChannel":1,"channelCount":10},
      {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":16,"id":1}
    ])")));
    EXPECT_TRUE(hasWarning("UDP output entry 1 (E1.31 porch) disabled: \"address\" is missing"));
    EXPECT_TRUE(hasWarning("UDP output entry 3 (ArtNet ) disabled"));
    EXPECT_TRUE(hasWarning("UDP output entry 4 (DDP ) disabled: cannot resolve"));
    frame(out);
    // Asking for two while expecting one shows that only the fifth entry sends; the first, lacking
    // an address, sends nothing.
    EXPECT_EQ(e131.receive(2, 300).size(), 1u) << "only the good entry";
    EXPECT_TRUE(artnet.receive(1, 100).empty());
    out.Close();
}

TEST_F(UDPOutputEngineTest, SelfSendGuard) {
    const char* toMyself = R"([{"type":1,"address":"127.0.0.1","startChannel":1,"channelCount":8,"id":1}])";
    {
        UDPOutputEngine out;
        ASSERT_TRUE(out.Init(config(toMyself)));
        EXPECT_TRUE(hasWarning("UDP Output set to send data to myself.  Disabling 127.0.0.1"));
        int ranges = 0;
        out.GetRequiredChannelRanges([&](int, int) { ranges++; });
        EXPECT_EQ(ranges, 0);
        out.Close();
    }
    WarningHolder::ClearWarnings();
    // With DisableFakeNetworkBridges set, the same entry draws no such warning.
    SetSetting("DisableFakeNetworkBridges", 1);
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(config(toMyself)));
    EXPECT_FALSE(hasWarning("send data to myself"));
    out.Close();
}

TEST_F(UDPOutputEngineTest, DisabledOutputSendsNothing) {
    Json::Value c = config(ALL_PROTOCOLS);
    // Without "enabled" the output counts as off: SendData returns 0, no ranges are claimed and
    // nothing arrives.
    c.removeMember("enabled");
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(c));
    out.PrepData(channels.data());
    EXPECT_EQ(out.SendData(channels.data()), 0);
    int ranges = 0;
    out.GetRequiredChannelRanges([&](int, int) { ranges++; });
    EXPECT_EQ(ranges, 0);
    EXPECT_TRUE(e131.receive(1, 100).empty());
    out.Close();
}

// Descriptors run out mid-show: the output stops with a warning, the process goes on.
TEST_F(UDPOutputEngineTest, SocketFailureDisablesTheOutput) {
    UDPOutputEngine out;
    // Unthreaded, so the send below opens its sockets on this thread while the tightened limit
    // holds.
    ASSERT_TRUE(out.Init(config(ALL_PROTOCOLS, 0)));
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor. A soft limit equal to it leaves no usable
    // descriptor, so the engine's next socket open fails.
    const int probe = dup(0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(probe); // no descriptor above the ones in use
    close(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    out.PrepData(channels.data());
    const int result = out.SendData(channels.data());
    // The limit is restored before any check can return early, so later tests get their
    // descriptors back.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(hasWarning("UDP output disabled: Error opening datagram socket"));
    out.PrepData(channels.data());
    EXPECT_EQ(out.SendData(channels.data()), 0) << "stays off";
    out.Close();
}

// Senders keep their destination's record across the network going down and up: the
// frame after recovery goes out on the new sockets, and the counts run on.
TEST_F(UDPOutputEngineTest, NetworkDownAndBackUp) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        UDPOutputEngine out;
        ASSERT_TRUE(out.Init(config(ALL_PROTOCOLS, threaded)));
        frame(out);
        ASSERT_EQ(e131.receive(2, 2000).size(), 2u);
        // Losing lo's address takes the sockets down, so a frame sent now goes nowhere.
        out.networkEvent(int(NetworkMonitor::NetEventType::DEL_ADDR), 0, "lo");
        out.PrepData(channels.data());
        EXPECT_EQ(out.SendData(channels.data()), 0) << "no sockets while down";
        out.networkEvent(int(NetworkMonitor::NetEventType::DEL_ADDR), 0, "eth9");
        // lo keeps its address, so the ping thread sets the sockets up again.
        int result = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls every 20 ms for up to 5 s until a frame goes out again.
        while (result == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            out.PrepData(channels.data());
            result = out.SendData(channels.data());
        }
        EXPECT_EQ(result, 1);
        // Drains the recovery frame's datagrams, so the next receive sees only the 0x5A frame.
        e131.receive(2, 500);
        channels[0] = 0x5A;
        frame(out);
        const auto e = e131.receive(2, 2000);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0][126], 0x5A);
        // 6 is 2 datagrams from each of the three frames that went out: the first, the recovery
        // frame and the 0x5A frame. The count ran on across the rebuilt sockets.
        EXPECT_EQ(destination(out, "127.0.0.2")["datagramsSent"].asUInt64(), 6u);
        out.Close();
        // Empties the other receivers, so the next round starts with nothing queued.
        for (auto* r : {&artnet, &ddp, &kinet}) r->receive(100, 100);
    }
}

// A worker that overruns its 50 ms keeps its datagrams: the next frame neither refills
// them nor counts the late finish as one of its own jobs.
TEST_F(UDPOutputEngineTest, LateWorkerKeepsItsFrame) {
    UDPOutputEngine out;
    // E1.31 unicast, Art-Net unicast, and an address-less E1.31 entry whose datagrams go to a
    // 239.x group.
    ASSERT_TRUE(out.Init(config(R"([
      {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":8,"id":1},
      {"type":3,"address":"127.0.0.3","startChannel":1,"channelCount":8,"id":1},
      {"type":0,"startChannel":1,"channelCount":8,"id":1}
    ])")));
    std::mutex m;
    std::condition_variable cv;
    bool releaseE131 = false;
    std::vector<uint8_t> e131Sent;
    std::atomic<int> multicastBatches{0};
    out.SetSendFunction([&](int fd, mmsghdr* msgs, unsigned n, int flags) -> int {
        const auto* to = static_cast<const sockaddr_in*>(msgs[0].msg_hdr.msg_name);
        if (to->sin_addr.s_addr == inet_addr("127.0.0.2")) {
            std::unique_lock<std::mutex> l(m);
            cv.wait_for(l, 2s, [&] { return releaseE131; });
            const auto* p = static_cast<const uint8_t*>(msgs[0].msg_hdr.msg_iov[0].iov_base);
            e131Sent.assign(p + 126, p + 134);
            return int(n);
        }
        if ((ntohl(to->sin_addr.s_addr) >> 24) == 239) multicastBatches++;
        if (to->sin_addr.s_addr == inet_addr("127.0.0.3")) std::this_thread::sleep_for(30ms);
        return int(n);
    });
    channels[0] = 0x11;
    const auto t0 = std::chrono::steady_clock::now();
    frame(out);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
    EXPECT_EQ(multicastBatches, 0) << "reserved groups wait while workers overrun";

    channels[0] = 0x22;
    // Channels now read 0x22, but the E1.31 datagrams still held by the blocked worker must not be
    // rewritten.
    out.PrepData(channels.data()); // the E1.31 group is still in flight
    {
        std::lock_guard<std::mutex> l(m);
        releaseE131 = true;
    }
    cv.notify_all();
    // Times only the SendData call, which starts after the E1.31 worker was released.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(out.SendData(channels.data()), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, 25ms)
        << "the late E1.31 finish must not stand in for the Art-Net job";
    // The multicast group held back in the first frame goes out now, exactly once.
    EXPECT_EQ(multicastBatches, 1);
    // Taken because the worker thread writes e131Sent under the same mutex.
    std::unique_lock<std::mutex> l(m);
    ASSERT_EQ(e131Sent.size(), 8u);
    EXPECT_EQ(e131Sent[0], 0x11) << "the late worker sent its own frame, not a refilled one";
    l.unlock();

    // Once it is done the destination is prepared and sent again.
    channels[0] = 0x33;
    frame(out);
    l.lock();
    EXPECT_EQ(e131Sent[0], 0x33);
    l.unlock();
    out.Close();
}

// One sequence number per datagram that went out, per universe: the frame sent twice at
// start-up (blanking, then the output thread's first pass) takes two numbers, and a frame
// prepared as output idles and prepared again when it resumes takes one.
TEST_F(UDPOutputEngineTest, SequenceNumbersFollowTheDatagramsSent) {
    for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        UDPOutputEngine out;
        ASSERT_TRUE(out.Init(config(R"([
          {"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":8,"id":1},
          {"type":3,"address":"127.0.0.3","startChannel":1,"channelCount":8,"id":1}
        ])", threaded)));
        std::vector<int> e131Seq, artnetSeq;
        auto send = [&] {
            EXPECT_EQ(out.SendData(channels.data()), 1);
            for (const auto& d : e131.receive(1, 2000)) e131Seq.push_back(d[111]);
            for (const auto& d : artnet.receive(1, 2000)) artnetSeq.push_back(d[12]);
        };
        // Each send that transmits takes a number, even without a new prepare, so prep-send-send
        // uses 0 and 1. Preparing twice before one send uses only 2, and the last prep-send uses
        // 3. Art-Net runs the same count from 1.
        out.PrepData(channels.data());
        send();
        send();
        out.PrepData(channels.data());
        out.PrepData(channels.data());
        send();
        out.PrepData(channels.data());
        send();
        EXPECT_EQ(e131Seq, (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(artnetSeq, (std::vector<int>{1, 2, 3, 4}));
        out.Close();
    }
}

// Sending where nothing listens is normal (a demo on one machine, a controller switched
// off): the "port unreachable" that the next send reports is said once per change of state
// and otherwise counted in the statistics. No send is logged as failed for it.
TEST_F(UDPOutputEngineTest, RefusingDestinationIsSaidOncePerChangeAndCounted) {
    CapturedLog log;
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(config(R"([{"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":8,"id":1,
                                     "universeCount":2}])", 0)));
    // A destination must stay quiet for 50 ms of sends before it counts as accepting again.
    out.SetAcceptingAgainAfter(50ms);
    std::atomic<bool> refusing{true};
    bool reported = false; // a refusal is reported once, on the call after a datagram went out
    // Fails the first call after each successful one with ECONNREFUSED. The retry then goes
    // through the real sendmmsg, so every datagram still arrives.
    out.SetSendFunction([&](int fd, mmsghdr* msgs, unsigned n, int flags) -> int {
        if (refusing && !reported) {
            reported = true;
            errno = ECONNREFUSED;
            return -1;
        }
        reported = false;
        return ::sendmmsg(fd, msgs, n, flags);
    });
    for (int f = 0; f < 100; f++) frame(out);
    EXPECT_EQ(e131.receive(200, 2000).size(), 200u) << "every datagram still goes out";
    Json::Value d = destination(out, "127.0.0.2");
    // One refusal per frame: 100 refusals over 200 datagrams sent, and none of them counted as a
    // failed send.
    EXPECT_EQ(d["refused"].asUInt64(), 100u);
    EXPECT_EQ(d["datagramsSent"].asUInt64(), 200u);
    EXPECT_EQ(d["failedSends"].asUInt64(), 0u);
    EXPECT_TRUE(d["refusing"].asBool());

    refusing = false;
    frame(out);
    EXPECT_TRUE(destination(out, "127.0.0.2")["refusing"].asBool()) << "not yet quiet long enough";
    // Sleeps past the 50 ms window, so the following frames bring the destination back to
    // accepting.
    std::this_thread::sleep_for(60ms);
    frame(out);
    frame(out);
    EXPECT_FALSE(destination(out, "127.0.0.2")["refusing"].asBool());
    refusing = true;
    frame(out);
    EXPECT_TRUE(destination(out, "127.0.0.2")["refusing"].asBool());
    e131.receive(8, 500);

    // (The second "refuses" comes within a second of the first: the log's flood guard
    // holds it as a repeat.)
    EXPECT_EQ(log.count("UDP output: 127.0.0.2 refuses datagrams"), 1u) << log.text();
    EXPECT_EQ(log.count("UDP output: 127.0.0.2 accepts datagrams again (100 refused in all)"), 1u) << log.text();
    // No refusal is ever logged as a sendmmsg failure.
    EXPECT_EQ(log.count("sendmmsg()"), 0u) << log.text();
    out.Close();
}

// A short count from sendmmsg is no error: the rest goes in the next call, and only a real
// error is named. A send that never completes says how many datagrams went.
TEST_F(UDPOutputEngineTest, PartialSendsNameOnlyRealErrors) {
    CapturedLog log;
    UDPOutputEngine out;
    ASSERT_TRUE(out.Init(config(R"([{"type":1,"address":"127.0.0.2","startChannel":1,"channelCount":8,"id":1,
                                     "universeCount":3}])", 0)));
    int mode = 0;  // 0: one datagram a call; 1: one datagram, then a real error
    int calls = 0; // in mode 1
    out.SetSendFunction([&](int fd, mmsghdr* msgs, unsigned n, int flags) -> int {
        // In mode 1 only the first call sends, one datagram, and every later call fails with
        // EPERM. So 1 of 3 goes out.
        if (mode == 1 && calls++ > 0) {
            errno = EPERM;
            return -1;
        }
        // errno is zeroed, so a log line that printed strerror for a short count would read
        // "Success"; the check below rules that out.
        errno = 0;
        // Sends only the first datagram of each call, giving the engine a short count to continue
        // from.
        return ::sendmmsg(fd, msgs, 1, flags);
    });
    frame(out);
    EXPECT_EQ(e131.receive(3, 2000).size(), 3u);
    EXPECT_EQ(log.text(), "") << "all went out, one call at a time";
    EXPECT_EQ(destination(out, "127.0.0.2")["datagramsSent"].asUInt64(), 3u);

    mode = 1;
    out.PrepData(channels.data());
    out.SendData(channels.data());
    e131.receive(3, 500);
    const std::string text = log.text();
    EXPECT_EQ(text.find("Success"), std::string::npos) << text;
    EXPECT_NE(text.find("output count: 1/3   time: "), std::string::npos) << text;
    // The real error is logged by name, and the destination counts exactly one failed send.
    EXPECT_NE(text.find("with error: 1   Operation not permitted"), std::string::npos) << text;
    EXPECT_EQ(destination(out, "127.0.0.2")["failedSends"].asUInt64(), 1u);
    out.Close();
}

} // namespace
