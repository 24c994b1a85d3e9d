// The "Spixels" output in the real kivd on a machine that is no Raspberry Pi: the output is
// refused with a warning that says why, and the show plays on to a DDP receiver on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "SequenceTestFiles.h"
#include "channeloutput/LoopbackReceiver.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"

namespace {

constexpr int CHANNELS = 48;
constexpr int FRAMES = 400; // 10 s at 25 ms, longer than the test watches
constexpr const char* DDP_ADDRESS = "127.0.0.36";

TEST(SpixelsEndToEnd, OffAPiTheOutputIsRefusedAndTheShowGoesOn) {
    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
    dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
    dir.write("config/channeloutputs.json", R"({"channelOutputs": [
        {"type": "Spixels", "enabled": 1, "startChannel": 0, "channelCount": -1, "outputs": [
           {"portNumber": 0, "protocol": "apa102", "virtualStrings": [{"startChannel": 0, "pixelCount": 8}]},
           {"portNumber": 1, "protocol": "ws2801", "virtualStrings": [{"startChannel": 24, "pixelCount": 8}]}]},
        {"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
           {"type": 4, "address": ")" + std::string(DDP_ADDRESS) + R"(", "startChannel": 1, "channelCount": 48}]}]})");
    // Channel 1 changes with every frame.
    ASSERT_TRUE(WriteTestSequence(dir.path + "/sequences/show.tavo", CHANNELS, FRAMES, 25));
    dir.write("playlists/show.json", R"({"name": "show", "repeat": 0, "leadIn": [], "mainPlaylist": [
                 {"type": "sequence", "sequenceName": "show.tavo"}], "leadOut": []})");

    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f", "-p", "show"});

    const std::string warning = "Spixels output disabled: the GPIO pins cannot be driven (bcm2835_init: not a Pi";
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find(warning) != std::string::npos; },
                                 15000))
        << dir.read("tmp/warnings.json") << "\n" << kivd.output();

    // The other output keeps sending the playing show: several different frames arrive.
    std::set<int> firstBytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (firstBytes.size() < 5 && std::chrono::steady_clock::now() < end) {
        for (auto& p : ddp.receive(10, 100))
            if (p.size() >= 10 + CHANNELS) firstBytes.insert(p[10]);
    }
    EXPECT_GE(firstBytes.size(), 5u) << kivd.output();
    EXPECT_TRUE(kivd.running());
    EXPECT_EQ(testhttp::request("GET", "http://127.0.0.1:32322/kivd/status", nullptr, 10).status, 200);
    EXPECT_TRUE(kivd.stop());
}

} // namespace
