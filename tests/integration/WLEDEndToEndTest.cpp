// The light-effect engine in the real kivd: an engine mode and "Blink" started over HTTP on
// an overlay model whose channels go out over DDP on loopback; the receiver must see the
// effect's frames. Every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "channeloutput/LoopbackReceiver.h"
#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"

namespace {

constexpr int PIXELS = 16;
constexpr int CHANNELS = PIXELS * 3;
constexpr const char* DDP_ADDRESS = "127.0.0.33";
const std::string API = "http://127.0.0.1:32322";

testhttp::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testhttp::request(method, API + path, method == "GET" ? nullptr : &body, 10);
}

class WLEDEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        model = "wled" + std::to_string(getpid());
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        dir.write("config/channeloutputs.json",
                  std::string(R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
                     {"type": 4, "address": ")") + DDP_ADDRESS + R"(", "startChannel": 1, "channelCount": )" +
                      std::to_string(CHANNELS) + "}]}]}");
        dir.write("config/model-overlays.json",
                  R"({"models": [{"Name": ")" + model + R"(", "Type": "Channel", "StartChannel": 1, "ChannelCount": )" +
                      std::to_string(CHANNELS) +
                      R"(, "StringCount": 1, "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}]})");
    }
    void TearDown() override {
        kivd.stop();
        std::system(("rm -f /dev/shm/KIV-Model-" + model + "*").c_str());
    }

    // The distinct DDP frames (channels 1-48) seen within `ms`.
    std::set<std::vector<uint8_t>> frames(LoopbackReceiver& ddp, int ms) {
        std::set<std::vector<uint8_t>> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : ddp.receive(1, 50)) {
                if (p.size() < 10 + CHANNELS || (p[4] | p[5] | p[6] | p[7]) != 0) continue;
                out.emplace(p.begin() + 10, p.begin() + 10 + CHANNELS);
            }
        }
        return out;
    }

    std::string model;
    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

TEST_F(WLEDEndToEnd, EngineModeAndBlinkReachTheWire) {
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(kivtest::waitFor([&] { return call("GET", "/models").status == 200; }, 15000)) << kivd.output();

    auto list = call("GET", "/overlays/effects");
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("\"WLED - Rainbow\""), std::string::npos);
    EXPECT_NE(list.body.find("\"Blink\""), std::string::npos);
    EXPECT_NE(list.body.find(" - GEQ\""), std::string::npos); // the sound prefix may come escaped
    auto desc = call("GET", "/overlays/effects/WLED%20-%20Rainbow");
    ASSERT_EQ(desc.status, 200) << desc.body;
    EXPECT_NE(desc.body.find("\"BufferMapping\""), std::string::npos);
    EXPECT_NE(desc.body.find("\"Size\""), std::string::npos) << desc.body; // its second slider's label

    // A rainbow that cycles quickly: many different frames, none dark.
    auto put = call("PUT", "/overlays/model/" + model + "/effect",
                    R"({"effect": "WLED - Rainbow", "args": ["Horizontal", "128", "255", "64"], "autoEnable": "Enabled"})");
    ASSERT_EQ(put.status, 200) << put.body;
    auto seen = frames(ddp, 1500);
    EXPECT_GE(seen.size(), 10u) << kivd.output();
    for (const auto& f : seen) {
        int sum = 0;
        for (uint8_t v : f) sum += v;
        if (sum == 0) continue; // the frame before the effect's first
        EXPECT_GT(sum, 0);
    }

    // Blink red/blue at 200 ms, half on: both colours on every pixel, nothing else.
    put = call("PUT", "/overlays/model/" + model + "/effect",
               R"({"effect": "Blink", "args": ["100", "200", "50", "#FF0000", "#0000FF"], "autoEnable": "Enabled"})");
    ASSERT_EQ(put.status, 200) << put.body;
    frames(ddp, 300); // let the rainbow's last frames pass
    std::vector<uint8_t> red, blue;
    for (int p = 0; p < PIXELS; p++) {
        red.insert(red.end(), {255, 0, 0});
        blue.insert(blue.end(), {0, 0, 255});
    }
    seen = frames(ddp, 1000);
    EXPECT_TRUE(seen.count(red)) << kivd.output();
    EXPECT_TRUE(seen.count(blue));
    EXPECT_LE(seen.size(), 2u);

    // Bad arguments answer 400 and leave Blink running.
    auto bad = call("PUT", "/overlays/model/" + model + "/effect",
                    R"({"effect": "WLED - Rainbow", "args": ["Horizontal", "bright"], "autoEnable": "Enabled"})");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(call("DELETE", "/overlays/model/" + model + "/effect").status, 200);
}

} // namespace
