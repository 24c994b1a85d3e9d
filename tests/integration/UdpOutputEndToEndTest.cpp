// The real kivd plays a generated sequence through the "UDP" output to receivers on
// loopback: every frame's channels must arrive exactly, with the right universes, ports,
// sequence numbers and data offsets, and tshark must decode E1.31 and Art-Net cleanly.
// Every wait is bounded; the daemon is stopped with SIGTERM and killed if it lingers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TAVOFile.h"
#include "integration/KivdFixture.h"
#include "channeloutput/LoopbackReceiver.h"
#include "channeloutput/PcapWriter.h"
#include "channeloutput/TsharkDecode.h"
#include "channeloutput/UDPProtocols.h"

namespace {

using namespace udpproto;
using Datagrams = std::vector<std::vector<uint8_t>>;


constexpr int FRAMES = 40;
constexpr int STEP_MS = 50;
constexpr int UNIVERSES = 3;
constexpr int SLOTS = 512;
constexpr int BLOCK = UNIVERSES * SLOTS; // channels per protocol
constexpr int DDP_BLOCK = 2000;          // two datagrams: 1,440 + 560
constexpr int E131_START = 1, ARTNET_START = E131_START + BLOCK, DDP_START = ARTNET_START + BLOCK,
              KINET_START = DDP_START + DDP_BLOCK, CHANNELS = KINET_START + BLOCK - 1;

// Never 0 (a blanked universe cannot pass for a frame) and different in every frame.
uint8_t channelValue(int frame, int channel) { return uint8_t(1 + (channel * 7 + frame * 31) % 251); }

std::vector<uint8_t> expectedFrame(int frame) {
    std::vector<uint8_t> data(CHANNELS);
    for (int c = 0; c < CHANNELS; c++) data[size_t(c)] = channelValue(frame, c);
    return data;
}


int get16(const std::vector<uint8_t>& p, size_t at) { return p[at] << 8 | p[at + 1]; }

// The frame whose channels [first, first + length) equal `data`, or -1.
int matchFrame(const std::vector<std::vector<uint8_t>>& frames, size_t first, const uint8_t* data, size_t length) {
    for (size_t f = 0; f < frames.size(); f++) {
        if (first + length <= frames[f].size() && std::equal(data, data + length, frames[f].begin() + long(first)))
            return int(f);
    }
    return -1;
}

// Joins E1.31 multicast groups on loopback for as long as it lives; sockets bound to a
// group's address then receive what is sent to it.
class MulticastMembership {
public:
    explicit MulticastMembership(const std::vector<std::string>& groups) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        for (auto& g : groups) {
            ip_mreq m{};
            m.imr_multiaddr.s_addr = inet_addr(g.c_str());
            m.imr_interface.s_addr = inet_addr("127.0.0.1");
            m_ok = setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) == 0 && m_ok;
        }
    }
    ~MulticastMembership() { close(m_fd); }
    bool ok() const { return m_fd >= 0 && m_ok; }

private:
    int m_fd;
    bool m_ok = true;
};

// One media directory and one kivd process per test.
class UdpOutputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (int f = 0; f < FRAMES; f++) frames.push_back(expectedFrame(f));
        // Keeps the input bridge off the protocols' ports, where the receivers listen.
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
    }

    void writeSequence(const std::string& name) {
        std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(media + "/sequences/" + name, 2, TAVOFile::zstd));
        ASSERT_TRUE(f);
        f->channelCount = CHANNELS;
        f->numFrames = FRAMES;
        f->stepTime = STEP_MS;
        ASSERT_TRUE(f->writeHeader());
        for (int i = 0; i < FRAMES; i++) f->addFrame(uint32_t(i), frames[size_t(i)].data());
        ASSERT_TRUE(f->finalize());
    }
    void writePlaylist(const std::string& name, const std::string& sequence) {
        dir.write("playlists/" + name + ".json",
                  R"({"name": ")" + name + R"(", "repeat": 0, "leadIn": [], "mainPlaylist": [
                     {"type": "sequence", "sequenceName": ")" + sequence + R"("}], "leadOut": []})");
    }

    void start(const std::vector<std::string>& args) { kivd.start(runDir, args); }
    bool stop() { return kivd.stop(); }
    std::string log() const { return kivd.output(); }

    // The daemon cannot start a playlist from "-p NAME": nothing can pass then.
    bool playlistNeverStarted() const { return log().find("Resuming playlist") == std::string::npos; }

    kivtest::MediaDir dir;
    const std::string media = dir.path;
    std::string runDir = media; // the media directory kivd runs on
    kivtest::KivdProcess kivd;
    std::vector<std::vector<uint8_t>> frames;
};

// One universe's (port's, DDP datagram's) arrivals in order: the show frame each one
// carried exactly (-1: none, e.g. blanking) and its sequence number.
struct UniverseTrack {
    std::vector<int> framesSeen;
    std::vector<int> sequences;
};

// "" when every number follows its predecessor on a counter running low..high and round
// again, else where the count jumps, with the numbers around it.
std::string countJump(const std::vector<int>& got, int low, int high) {
    for (size_t i = 1; i < got.size(); i++) {
        if (got[i] != (got[i - 1] == high ? low : got[i - 1] + 1)) {
            std::string around = "jump at datagram " + std::to_string(i) + " of " + std::to_string(got.size()) + ":";
            for (size_t j = i < 3 ? 0 : i - 3; j < std::min(got.size(), i + 3); j++) around += " " + std::to_string(got[j]);
            return around;
        }
    }
    return "";
}

// "" when a counter starts at `low` and every number follows its predecessor, running
// low..high and round again, over the whole run: the blanking frames around the show
// included (one number per datagram sent, no repeat at start-up, no gap after idling).
std::string sequenceFault(const std::vector<int>& got, int low, int high) {
    if (got.empty()) return "no datagrams";
    if (got[0] != low) return "first number " + std::to_string(got[0]);
    return countJump(got, low, high);
}

// Every frame arrived, in order, none missing (a frame may repeat while the show holds it).
void expectEveryFrameInOrder(const std::vector<UniverseTrack>& tracks, const char* what) {
    for (size_t u = 0; u < tracks.size(); u++) {
        SCOPED_TRACE(std::string(what) + " universe/port index " + std::to_string(u));
        std::vector<int> distinct;
        for (int f : tracks[u].framesSeen)
            if (f >= 0 && (distinct.empty() || distinct.back() != f)) distinct.push_back(f);
        std::vector<int> all(FRAMES);
        for (int f = 0; f < FRAMES; f++) all[size_t(f)] = f;
        EXPECT_EQ(distinct, all) << "frames received in this order";
    }
}

TEST_F(UdpOutputEndToEnd, EveryProtocolReceivesEveryFrameExactly) {
    writeSequence("e2e.tavo");
    writePlaylist("e2e", "e2e.tavo");
    const std::string entries =
        R"([{"type": 1, "address": "127.0.0.21", "startChannel": )" + std::to_string(E131_START) +
        R"(, "channelCount": 512, "id": 7, "universeCount": 3, "priority": 150},
            {"type": 0, "startChannel": )" + std::to_string(E131_START) +
        R"(, "channelCount": 512, "id": 266, "universeCount": 2},
            {"type": 3, "address": "127.0.0.22", "startChannel": )" + std::to_string(ARTNET_START) +
        R"(, "channelCount": 512, "id": 273, "universeCount": 3},
            {"type": 4, "address": "127.0.0.23", "startChannel": )" + std::to_string(DDP_START) +
        R"(, "channelCount": )" + std::to_string(DDP_BLOCK) + R"(},
            {"type": 7, "address": "127.0.0.24", "startChannel": )" + std::to_string(KINET_START) +
        R"(, "channelCount": 512, "id": 2, "universeCount": 3}])";
    dir.write("config/channeloutputs.json",
              R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": )" + entries +
                  "}]}");

    LoopbackReceiver e131("127.0.0.21", E131_PORT), artnet("127.0.0.22", ARTNET_PORT),
        ddp("127.0.0.23", DDP_PORT), kinet("127.0.0.24", KINET_PORT);
    // Universes 266 and 267 go to 239.255.1.10 and 239.255.1.11.
    MulticastMembership groups({"239.255.1.10", "239.255.1.11"});
    LoopbackReceiver multicast0("239.255.1.10", E131_PORT), multicast1("239.255.1.11", E131_PORT);
    ASSERT_TRUE(groups.ok()) << "cannot join multicast groups on loopback";
    if (!(e131.ok() && artnet.ok() && ddp.ok() && kinet.ok() && multicast0.ok() && multicast1.ok())) {
        GTEST_SKIP() << "another program holds a receiver port (5568, 6454, 4048 or 6038)";
    }

    start({"-f", "-p", "e2e"});
    // The sequence lasts two seconds; the socket buffers hold everything meanwhile.
    Datagrams e = e131.receive(100000, FRAMES * STEP_MS + 4000);
    Datagrams a = artnet.receive(100000, 500), d = ddp.receive(100000, 500), k = kinet.receive(100000, 500);
    const Datagrams m[2] = {multicast0.receive(100000, 500), multicast1.receive(100000, 500)};
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
    ASSERT_FALSE(playlistNeverStarted()) << "kivd -p did not start the playlist\n" << log();
    PcapWriter pcap(media + "/received.pcap");
    std::vector<std::string> decodeExpected;
    {   // E1.31: universes 7-9, priority 150, sequence per universe
        std::vector<UniverseTrack> tracks(UNIVERSES);
        for (auto& p : e) {
            ASSERT_EQ(p.size(), E131_HEADER_LENGTH + SLOTS);
            const int u = get16(p, 113) - 7;
            ASSERT_TRUE(u >= 0 && u < UNIVERSES) << "universe " << get16(p, 113);
            EXPECT_EQ(p[108], 150) << "priority";
            EXPECT_EQ(get16(p, 123), SLOTS + 1) << "property value count";
            tracks[size_t(u)].sequences.push_back(p[111]);
            tracks[size_t(u)].framesSeen.push_back(
                matchFrame(frames, size_t(E131_START - 1 + u * SLOTS), &p[E131_HEADER_LENGTH], SLOTS));
            pcap.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.21"), 40000, E131_PORT, p.data(), p.size());
            decodeExpected.push_back(std::to_string(u + 7) + ",,,");
        }
        expectEveryFrameInOrder(tracks, "E1.31");
        for (auto& t : tracks) {
            EXPECT_EQ(sequenceFault(t.sequences, 0, 255), "") << "E1.31 sequence";
        }
    }
    {   // E1.31 multicast, type 0: universes 266-267, each to its own group
        std::vector<UniverseTrack> tracks(2);
        for (size_t g = 0; g < 2; g++) {
            for (auto& p : m[g]) {
                ASSERT_EQ(p.size(), E131_HEADER_LENGTH + SLOTS);
                EXPECT_EQ(get16(p, 113), 266 + int(g)) << "universe of group " << g;
                EXPECT_EQ(p[108], E131_DEFAULT_PRIORITY) << "priority";
                tracks[g].sequences.push_back(p[111]);
                tracks[g].framesSeen.push_back(
                    matchFrame(frames, size_t(E131_START - 1 + int(g) * SLOTS), &p[E131_HEADER_LENGTH], SLOTS));
            }
        }
        expectEveryFrameInOrder(tracks, "E1.31 multicast");
        for (auto& t : tracks) {
            EXPECT_EQ(sequenceFault(t.sequences, 0, 255), "") << "E1.31 multicast sequence";
        }
    }
    {   // Art-Net: port-addresses 273-275 (net 1, sub-net 1, universe 1-3), sequence 1-255
        std::vector<UniverseTrack> tracks(UNIVERSES);
        for (auto& p : a) {
            ASSERT_EQ(p.size(), ARTNET_HEADER_LENGTH + SLOTS);
            const int address = p[15] << 8 | p[14];
            const int u = address - 273;
            ASSERT_TRUE(u >= 0 && u < UNIVERSES) << "port-address " << address;
            EXPECT_EQ(get16(p, 16), SLOTS) << "length";
            tracks[size_t(u)].sequences.push_back(p[12]);
            tracks[size_t(u)].framesSeen.push_back(
                matchFrame(frames, size_t(ARTNET_START - 1 + u * SLOTS), &p[ARTNET_HEADER_LENGTH], SLOTS));
            pcap.add(inet_addr("127.0.0.1"), inet_addr("127.0.0.22"), 40001, ARTNET_PORT, p.data(), p.size());
            decodeExpected.push_back("," + std::to_string(address) + ",,");
        }
        expectEveryFrameInOrder(tracks, "Art-Net");
        for (auto& t : tracks) {
            EXPECT_EQ(sequenceFault(t.sequences, 1, 255), "") << "Art-Net sequence";
        }
    }
    {   // DDP type 4: offsets are the show's channel numbers; 1,440 then 560 bytes, push on the last
        std::vector<UniverseTrack> tracks(2);
        std::vector<int> sequences, datagramFrames;
        for (auto& p : d) {
            ASSERT_GE(p.size(), DDP_HEADER_LENGTH);
            const uint32_t offset = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
            const size_t length = size_t(get16(p, 8));
            ASSERT_EQ(p.size(), DDP_HEADER_LENGTH + length);
            const bool first = offset == uint32_t(DDP_START - 1);
            ASSERT_TRUE(first || offset == uint32_t(DDP_START - 1 + DDP_MAX_DATA)) << "offset " << offset;
            EXPECT_EQ(length, first ? size_t(DDP_MAX_DATA) : size_t(DDP_BLOCK - DDP_MAX_DATA));
            EXPECT_EQ(p[0], first ? 0x40 : 0x41) << "version 1, push only on the last datagram";
            sequences.push_back(p[1] & 0x0F);
            datagramFrames.push_back(matchFrame(frames, offset, &p[DDP_HEADER_LENGTH], length));
            tracks[first ? 0 : 1].framesSeen.push_back(datagramFrames.back());
        }
        expectEveryFrameInOrder(tracks, "DDP");
        EXPECT_EQ(sequenceFault(sequences, 1, 15), "") << "DDP sequence, one per datagram";
    }
    {   // KiNet v2 PORTOUT: ports 2-4 of one power supply
        std::vector<UniverseTrack> tracks(UNIVERSES);
        for (auto& p : k) {
            ASSERT_EQ(p.size(), KINET_V2_HEADER_LENGTH + SLOTS);
            EXPECT_TRUE(p[0] == 0x04 && p[1] == 0x01 && p[2] == 0xDC && p[3] == 0x4A) << "magic";
            EXPECT_TRUE(p[6] == 0x08 && p[7] == 0x01) << "PORTOUT";
            const int u = p[16] - 2;
            ASSERT_TRUE(u >= 0 && u < UNIVERSES) << "port " << int(p[16]);
            EXPECT_EQ(get16(p, 20), SLOTS) << "slot count";
            tracks[size_t(u)].framesSeen.push_back(
                matchFrame(frames, size_t(KINET_START - 1 + u * SLOTS), &p[KINET_V2_HEADER_LENGTH], SLOTS));
        }
        expectEveryFrameInOrder(tracks, "KiNet");
    }

    if (!tsharkAvailable()) {
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh installs it)";
    }
    // Universe (E1.31) or port-address (Art-Net), then no malformed mark and no expert warning.
    pcap.close();
    EXPECT_EQ(tsharkFields(media + "/received.pcap",
                           "-e acn.dmx.universe -e artnet.output.universe -e _ws.malformed -e _ws.expert.severity"),
              decodeExpected);
}

// The demo show, generated by kivdemo, plays E1.31 universes 1-3 to 127.0.0.1:5568.
TEST_F(UdpOutputEndToEnd, DemoShowPlaysToLoopback) {
    kivtest::MediaDir demo;
    ASSERT_TRUE(demo.generateDemo()) << demo.read("kivdemo.txt");
    LoopbackReceiver receiver("127.0.0.1", E131_PORT);
    if (!receiver.ok()) {
        GTEST_SKIP() << "another program holds 127.0.0.1:5568";
    }

    runDir = demo.path;
    start({"-f", "-p", "Demo"});
    std::vector<bool> seen(UNIVERSES + 1, false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!(seen[1] && seen[2] && seen[3]) && std::chrono::steady_clock::now() < end) {
        for (auto& p : receiver.receive(30, 500)) {
            if (p.size() == E131_HEADER_LENGTH + 510 && get16(p, 113) >= 1 && get16(p, 113) <= UNIVERSES &&
                std::any_of(p.begin() + long(E131_HEADER_LENGTH), p.end(), [](uint8_t v) { return v != 0; }))
                seen[size_t(get16(p, 113))] = true;
        }
    }
    EXPECT_TRUE(stop()) << "kivd did not stop on SIGTERM within 5 s";
    const std::string output = log();
    // The demo's all-day schedule or "-p Demo" starts it, whichever comes first.
    EXPECT_TRUE(seen[1] && seen[2] && seen[3]) << "E1.31 universes 1-3 with the show's colours\n" << output;
}

} // namespace
