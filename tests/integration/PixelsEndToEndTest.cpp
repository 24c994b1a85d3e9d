// Output processors, the channel tester, the control channel output and the model pixel
// strings output inside the real kivd. An E1.31 output to a receiver on loopback shows
// what reaches the wire (tshark decodes it); the model strings output is read back
// through its model's shared-memory block; control-channel presets show in the API.
// Every wait is bounded; each test starts and stops its own daemon.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channeloutput/LoopbackReceiver.h"
#include "channeloutput/PcapWriter.h"
#include "channeloutput/TsharkDecode.h"
#include "channeloutput/UDPProtocols.h"
#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"
#include "integration/ShowSequence.h"

namespace {

using namespace udpproto;

// One universe of data: a datagram counts only if it is exactly E131_HEADER_LENGTH + 512 bytes
// long.
constexpr int CHANNELS = 512;
constexpr int STEP_MS = 25;
// The loopback address that universe 1 is sent to and that each test's LoopbackReceiver listens
// on.
constexpr const char* E131_ADDRESS = "127.0.0.41";
const std::string API = "http://127.0.0.1:32322";
// The model the strings are drawn on: 2 rows of 4 pixels over channels 401-424.
constexpr int MODEL_START = 401;

// GET requests go out with no body, and every other method sends `body`. Both use a 10 s limit.
testhttp::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testhttp::request(method, API + path, method == "GET" ? nullptr : &body, 10);
}

Json::Value json(const std::string& text) {
    Json::Value v;
    LoadJsonFromString(text, v);
    return v;
}

// Channels first.. (1-based) of a datagram's DMX data.
std::vector<int> slots(const std::vector<uint8_t>& p, int first, int n) {
    // Channel `first` (1-based) sits at byte E131_HEADER_LENGTH + first - 1, so slots(p, 201, 6)
    // reads the six bytes from header + 200. There is no bounds check here: each caller checks the
    // datagram's length first.
    return std::vector<int>(p.begin() + long(E131_HEADER_LENGTH) + first - 1,
                            p.begin() + long(E131_HEADER_LENGTH) + first - 1 + n);
}

class PixelsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        // The pid in the name keeps the model's /dev/shm blocks apart between runs. TearDown
        // deletes every block whose name contains it.
        modelName = "e2ePixels" + std::to_string(getpid());
    }
    void TearDown() override {
        kivd.stop();
        std::system(("rm -f /dev/shm/KIV-Model-*" + modelName + "*").c_str());
    }

    // The E1.31 output over channels 1-512 and, with `strings`, the model strings output.
    void writeOutputs(bool strings) {
        // E1.31 universe 1 over the loopback interface, carrying channels 1-512 to E131_ADDRESS.
        std::string outputs = std::string(R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
            {"type": 1, "address": ")") + E131_ADDRESS + R"(", "startChannel": 1, "channelCount": 512, "id": 1,
             "universeCount": 1}]})";
        if (strings) {
            // Port 0 takes four pixels from model channel 0, filling row 1. Port 1 takes two BGR
            // pixels from channel 12, so only half of row 2 is filled.
            outputs += R"(, {"type": "ModelPixelStrings", "enabled": 1, "startChannel": 0, "channelCount": -1,
                "modelName": ")" + modelName + R"(", "outputs": [
                {"portNumber": 0, "virtualStrings": [{"startChannel": 0, "pixelCount": 4}]},
                {"portNumber": 1, "virtualStrings": [{"startChannel": 12, "pixelCount": 2, "colorOrder": "BGR"}]}]})";
            // 24 channels at 3 per node over 2 strings give the 2x4 pixel model that starts at
            // channel 401.
            dir.write("config/model-overlays.json", R"({"models": [{"Name": ")" + modelName + R"(", "Type": "Channel",
                "StartChannel": )" + std::to_string(MODEL_START) + R"(, "ChannelCount": 24, "ChannelCountPerNode": 3,
                "StringCount": 2, "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}]})");
        }
        dir.write("config/channeloutputs.json", R"({"channelOutputs": [)" + outputs + "]}");
    }
    // A playlist "show" of one sequence whose frame f holds value(f, channel) (0-based).
    void writeShow(int frames, const std::function<uint8_t(int, int)>& value) {
        ASSERT_TRUE(kivtest::writeShowSequence(dir.path + "/sequences/show.tavo", CHANNELS, frames, STEP_MS, value));
        // The playlist plays the sequence once (repeat 0). The 400 frames used by these tests last
        // 10 s at 25 ms.
        dir.write("playlists/show.json", R"({"name": "show", "repeat": 0, "leadIn": [], "mainPlaylist": [
                     {"type": "sequence", "sequenceName": "show.tavo"}], "leadOut": []})");
    }
    bool daemonUp() {
        // Polls /kivd/status until it answers 200, for up to 15 s.
        return kivtest::waitFor([&] { return call("GET", "/kivd/status").status == 200; }, 15000);
    }
    // The first E1.31 datagram of universe 1 for which `match` holds, within `ms`; empty if none.
    std::vector<uint8_t> datagramWhere(LoopbackReceiver& rx, const std::function<bool(const std::vector<uint8_t>&)>& match,
                                       int ms = 4000) {
        // Receives in small batches until the deadline and returns the first full-size datagram
        // that matches. Every datagram seen is kept in `last`, so a failure message can show what
        // arrived instead. Datagrams after the match in the same batch are dropped.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : rx.receive(50, 50)) {
                if (p.size() == E131_HEADER_LENGTH + CHANNELS && match(p)) {
                    last = p;
                    return p;
                }
                last = p;
            }
        }
        return {};
    }
    std::string lastSeen(int first, int n) {
        // Guards against no datagram at all, or one too short for the requested channels.
        if (last.size() < E131_HEADER_LENGTH + size_t(first - 1 + n)) return "(no datagram)";
        std::string s;
        for (int v : slots(last, first, n)) s += std::to_string(v) + " ";
        return s;
    }
    // The model's channel data block, as another program would map it.
    std::vector<int> modelData() {
        // Compared as a whole with an expected vector, so the block must be exactly the model's 24
        // channels long to match.
        std::string bytes = readFile("/dev/shm/KIV-Model-Data-" + modelName);
        return std::vector<int>(bytes.begin(), bytes.end());
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
    std::string modelName;
    // The datagram datagramWhere saw most recently, whether or not it matched. lastSeen reads it.
    std::vector<uint8_t> last;
};

TEST_F(PixelsEndToEnd, OutputProcessorsShowInE131AndReload) {
    writeOutputs(false);
    // Hold Value's channel 31 drops to 0 every other frame; the rest are constant.
    const std::vector<std::pair<int, int>> fixed = {{1, 10},  {2, 20},  {3, 30},  {4, 40}, {5, 50}, {6, 60},
                                                    {11, 200}, {12, 100}, {41, 1}, {42, 2}, {43, 3}, {51, 30},
                                                    {52, 20},  {53, 50},  {54, 5}, {55, 5}, {56, 5}};
    writeShow(400, [&](int frame, int c) -> uint8_t {
        // Index 30 is channel 31: 90 on even frames, 0 on odd ones.
        if (c == 30) return frame % 2 ? 0 : 90;
        for (auto [ch, v] : fixed)
            if (ch - 1 == c) return uint8_t(v);
        return 0;
    });
    // The seventh entry, a Remap from source 0, is expected to be refused, while the other six
    // load.
    dir.write("config/outputprocessors.json", R"({"outputProcessors": [
        {"type": "Remap", "active": 1, "source": 1, "destination": 201, "count": 6, "loops": 1, "reverse": 2},
        {"type": "Brightness", "active": 1, "start": 11, "count": 2, "brightness": 50, "gamma": 1.0},
        {"type": "Set Value", "active": 1, "start": 21, "count": 2, "value": 77},
        {"type": "Hold Value", "active": 1, "start": 31, "count": 1},
        {"type": "Reorder Colors", "active": 1, "start": 41, "pixelCount": 1, "colorOrder": "GRB"},
        {"type": "Three to Four", "active": 1, "start": 51, "pixelCount": 2, "colorOrder": "RGBW", "algorithm": 2},
        {"type": "Remap", "active": 1, "source": 0, "destination": 9, "count": 1}]})");
    LoopbackReceiver rx(E131_ADDRESS, E131_PORT);
    if (!rx.ok()) GTEST_SKIP() << "another program holds " << E131_ADDRESS << ":5568";

    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    // Channels 1-6 hold 10..60. Remapped in reverse by 3-channel nodes, they show at 201-206 as
    // 40,50,60,10,20,30.
    auto processed = [](const std::vector<uint8_t>& p) { return slots(p, 201, 6) == std::vector<int>{40, 50, 60, 10, 20, 30}; };
    std::vector<uint8_t> p = datagramWhere(rx, processed);
    ASSERT_FALSE(p.empty()) << "remapped nodes never arrived; last 201-206: " << lastSeen(201, 6) << "\n"
                            << kivd.output();
    // Gamma 1.0 at 50% halves 200 and 100.
    EXPECT_EQ(slots(p, 11, 2), (std::vector<int>{100, 50})) << "Brightness 50%";
    EXPECT_EQ(slots(p, 21, 2), (std::vector<int>{77, 77})) << "Set Value";
    // The pixel 1,2,3 read in GRB order gives 2,1,3.
    EXPECT_EQ(slots(p, 41, 3), (std::vector<int>{2, 1, 3})) << "Reorder Colors GRB";
    // The pixel (30,20,50) has white = min = 20 and becomes 10,0,30,20. The pixel (5,5,5) becomes
    // 0,0,0,5. Together they fill 51-58.
    EXPECT_EQ(slots(p, 51, 8), (std::vector<int>{10, 0, 30, 20, 0, 0, 0, 5})) << "Three to Four";
    // Hold Value: never 0 again once the sequence gave 90.
    int zeros = 0, held = 0;
    // Every full-size datagram in this second counts as held when channel 31 is 90, and otherwise
    // as a zero whatever its value.
    for (auto& d : rx.receive(20, 1000)) {
        if (d.size() != E131_HEADER_LENGTH + CHANNELS) continue;
        (slots(d, 31, 1)[0] == 90 ? held : zeros)++;
    }
    EXPECT_GT(held, 5);
    EXPECT_EQ(zeros, 0) << "Hold Value let 0 through";

    // The refused entry is listed with its reason; the six others run.
    Json::Value listed = json(call("GET", "/kivd/outputs/remap").body);
    // All seven entries are listed: the first loaded, and the seventh not loaded, with a non-empty
    // error.
    ASSERT_EQ(listed["outputProcessors"].size(), 7u) << listed;
    EXPECT_TRUE(listed["outputProcessors"][0]["loaded"].asBool());
    EXPECT_FALSE(listed["outputProcessors"][6]["loaded"].asBool());
    EXPECT_NE(listed["outputProcessors"][6]["error"].asString(), "");

    // The tshark check runs only when tshark exists. The matched datagram is written into a pcap
    // with made-up source port 40000.
    if (tsharkAvailable()) {
        PcapWriter pcap(dir.path + "/processors.pcap");
        pcap.add(inet_addr("127.0.0.1"), inet_addr(E131_ADDRESS), 40000, E131_PORT, p.data(), p.size());
        pcap.close();
        auto decoded = tsharkFields(dir.path + "/processors.pcap",
                                    "-e acn.dmx.universe -e acn.dmx.count -e _ws.malformed -e acn.dmx.data");
        ASSERT_EQ(decoded.size(), 1u);
        // Universe 1, 513 properties (start code + 512), not malformed; tshark lists the levels
        // in hex rows of 20 channels, ".." for 0.
        EXPECT_EQ(decoded[0].substr(0, 8), "1,513,, ") << decoded[0];
        // The same levels in hex: 10..60 read A 14 1E 28 32 3C, 100 and 50 read 64 32, and 77
        // reads 4D.
        for (const char* row : {"001-020:  A 14 1E 28 32 3C .. .. .. .. | 64 32 ..", "020-040: 4D 4D ..",
                                "040-060:  2  1  3 .. .. .. .. .. .. .. |  A .. 1E 14 .. .. ..  5 ..",
                                "200-220: 28 32 3C  A 14 1E .."}) {
            EXPECT_NE(decoded[0].find(row), std::string::npos) << "tshark's row " << row << " in\n" << decoded[0];
        }
    }

    // Reload with one Set Value only: the remap is gone, the new value shows.
    dir.write("config/outputprocessors.json",
              R"({"outputProcessors": [{"type": "Set Value", "active": 1, "start": 21, "count": 2, "value": 99}]})");
    // The reload rereads outputprocessors.json while the show keeps playing.
    testhttp::Reply r = call("POST", "/kivd/outputs/remap", R"({"command": "reload"})");
    EXPECT_EQ(r.status, 200) << r.body;
    p = datagramWhere(rx, [](const std::vector<uint8_t>& d) { return slots(d, 21, 1)[0] == 99; });
    ASSERT_FALSE(p.empty()) << "reloaded Set Value never arrived";
    // The show leaves 201-206 at 0, so any nonzero value there means the old Remap survived the
    // reload.
    EXPECT_EQ(slots(p, 201, 6), (std::vector<int>(6, 0))) << "the remap still runs after the reload";
    EXPECT_TRUE(kivd.stop());
}

TEST_F(PixelsEndToEnd, ChannelTestsReachTheOutputsWithNothingPlaying) {
    writeOutputs(true);
    LoopbackReceiver rx(E131_ADDRESS, E131_PORT);
    if (!rx.ok()) GTEST_SKIP() << "another program holds " << E131_ADDRESS << ":5568";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();

    // `first` is the 1-based channel where `expected` must appear in a datagram.
    struct Mode {
        const char* name;
        std::vector<std::string> args; // "Test Start" arguments; a long cycle holds the first step
        int first;
        std::vector<int> expected;
    };
    const std::vector<int> G = {0, 255, 0}, R = {255, 0, 0}, W = {255, 255, 255}, Z = {0, 0, 0};
    auto cat = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // Fill 1-300 with 33 is checked at 299-301 as 33,33,0. RGB Chase over 1-9 gives R,G,B and
    // leaves 10 at 0. RGB Cycle over 1-6 turns both pixels red. The model's last two pixels, which
    // no port covers, stay 0.
    const std::vector<Mode> modes = {
        {"Fill", {"60000", "Fill", "1-300", "33"}, 299, {33, 33, 0}},
        {"RGB Chase", {"60000", "RGB Chase", "1-9"}, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0}},
        {"RGB Cycle", {"60000", "RGB Cycle", "1-6"}, 1, {255, 0, 0, 255, 0, 0, 0}},
        // Pixel tests draw on the model: row 1 is port 1 (4 pixels), row 2 port 2 (2 pixels).
        {"Port Number", {"60000", "Port Number"}, MODEL_START, cat({W, G, G, G, W, W, Z, Z})},
        {"Pixel Count", {"60000", "Pixel Count"}, MODEL_START, cat({G, G, G, G, G, G, Z, Z})},
        {"String Colors", {"60000", "String Colors"}, MODEL_START, cat({R, R, R, R, G, G, Z, Z})},
    };
    // Each Test Start replaces the previous test, so each mode is checked in turn. The 60000 cycle
    // keeps the first step showing while the datagram is awaited.
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Json::Value command;
        command["command"] = "Test Start";
        for (auto& a : m.args) command["args"].append(a);
        testhttp::Reply r = call("POST", "/command", SaveJsonToString(command));
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<uint8_t> p = datagramWhere(
            rx, [&](const std::vector<uint8_t>& d) { return slots(d, m.first, int(m.expected.size())) == m.expected; });
        EXPECT_FALSE(p.empty()) << "pattern never arrived; last: " << lastSeen(m.first, int(m.expected.size()));
    }
    // String Colors was started last, and /kivd/testing names it without the space.
    Json::Value running = json(call("GET", "/kivd/testing").body);
    EXPECT_EQ(running["mode"].asString(), "StringColors") << running;
    EXPECT_EQ(json(call("GET", "/kivd/status").body)["status_name"].asString(), "testing");

    // The resource starts one too.
    testhttp::Reply r = call("POST", "/kivd/testing", R"({"enabled": 1, "mode": "Fill", "value": 44, "channelSet": "1-10"})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(datagramWhere(rx, [](const std::vector<uint8_t>& d) { return slots(d, 10, 1)[0] == 44; }).empty());
    r = call("POST", "/kivd/testing", R"({"enabled": 1, "mode": "Sparkle"})");
    EXPECT_EQ(r.status, 400) << r.body;

    // Test Stop turns the test off, and the status leaves "testing".
    r = call("POST", "/command", R"({"command": "Test Stop"})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json(call("GET", "/kivd/testing").body)["enabled"].asInt(), 0);
    EXPECT_NE(json(call("GET", "/kivd/status").body)["status_name"].asString(), "testing");
    EXPECT_TRUE(kivd.stop());
}

TEST_F(PixelsEndToEnd, ControlChannelFiresPresetsOnChanges) {
    // Channel 500 goes 0 -> 5 -> 5 -> 0 -> 5; presets for 5 add 3 to the volume, for 0 take 1.
    writeShow(400, [](int frame, int c) -> uint8_t {
        // Index 499 is channel 500, the ControlChannel's startChannel 499. It reads 0 until frame
        // 10 (250 ms), 5 until frame 30, 0 until frame 40, and then 5.
        if (c != 499) return 0;
        return (frame < 10 || (frame >= 30 && frame < 40)) ? 0 : 5;
    });
    // Value 7 has an empty preset. Channel 500 never takes that value here.
    dir.write("config/channeloutputs.json", R"({"channelOutputs": [{"type": "ControlChannel", "enabled": 1,
        "startChannel": 499, "channelCount": 1, "values": [
          {"value": 5, "preset": "UP"}, {"value": 0, "preset": "DOWN"}, {"value": 7, "preset": ""}]}]})");
    dir.write("config/commandPresets.json", R"({"commands": [
        {"name": "UP", "command": "Volume Adjust", "args": ["3"]},
        {"name": "DOWN", "command": "Volume Adjust", "args": ["-1"]}]})");
    // The volume starts at 40. UP takes it to 43, DOWN to 42, and UP again to 45.
    kivd.start(dir.path, {"-f", "-v", "40", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    auto volume = [&] { return json(call("GET", "/kivd/volume").body)["volume"].asInt(); };
    // +3, -1, +3: the first 0 (the start value) and the repeated 5s trigger nothing.
    EXPECT_TRUE(kivtest::waitFor([&] { return volume() == 45; }, 6000)) << "volume " << volume() << "\n" << kivd.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // channel 500 still holds 5
    EXPECT_EQ(volume(), 45);
    EXPECT_TRUE(kivd.stop());
}

TEST_F(PixelsEndToEnd, ModelStringsFillTheModelInSharedMemory) {
    writeOutputs(true);
    // Channels 1-18 get 10..27, and everything else 0.
    writeShow(400, [](int, int c) -> uint8_t { return c < 18 ? uint8_t(10 + c) : 0; });
    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    // Row 1: channels 1-12 as they are; row 2: two BGR pixels from 13-18; the rest of row 2 stays 0.
    const std::vector<int> expected = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       24, 23, 22, 27, 26, 25, 0,  0,  0,  0,  0,  0};
    // Row 2's BGR pixels come from 22,23,24 and 25,26,27, so each reads reversed.
    EXPECT_TRUE(kivtest::waitFor([&] { return modelData() == expected; }, 5000))
        << "model data never matched\n" << kivd.output();
    EXPECT_TRUE(kivd.stop());
}

} // namespace
