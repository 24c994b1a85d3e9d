// Overlay effects in the real kivd over a DDP output on loopback: bars and a colour fade on
// a strip, scrolling text on a 32 x 8 matrix, started over HTTP, through a command preset
// fired on the control socket and by "e"; stopped over HTTP and the control socket;
// hostile arguments answered with a clear error while the daemon draws on. The receiver
// decodes every frame itself. Every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "channeloutput/LoopbackReceiver.h"
#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"
#include "overlays/OverlayTestSupport.h"

namespace {

constexpr int STRIP = 10;                 // pixels of the strip, channels 1-30
constexpr int MW = 32, MH = 8;            // the matrix, channels 31-798
constexpr int CHANNELS = STRIP * 3 + MW * MH * 3;
constexpr const char* DDP_ADDRESS = "127.0.0.32";

std::string modelName(const std::string& what) { return "fx" + std::to_string(getpid()) + what; }

using Frame = std::vector<uint8_t>; // channels 1..CHANNELS

class OverlayEffectsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        dir.write("config/channeloutputs.json", kivtest::ddpOutputConfig(DDP_ADDRESS, CHANNELS));
        Json::Value models;
        models["models"].append(overlaytest::channelModel(strip, 1, STRIP * 3, 1, 1, "horizontal", "TL"));
        models["models"].append(overlaytest::channelModel(matrix, STRIP * 3 + 1, MW * MH * 3, MH, 1, "horizontal", "TL"));
        dir.write("config/model-overlays.json", SaveJsonToString(models, "  "));
        Json::Value presets;
        Json::Value fade;
        fade["name"] = "FADE";
        fade["command"] = "Overlay Model Effect";
        for (const char* a : {"Enabled", "Color Fade", "#00FF00", "0", "1500"}) fade["args"].append(a);
        fade["args"].insert(0, strip);
        presets["commands"].append(fade);
        dir.write("config/commandPresets.json", SaveJsonToString(presets, "  "));
    }
    void TearDown() override {
        kivd.stop();
        std::system(("rm -f /dev/shm/KIV-Model-*" + modelName("") + "*").c_str());
    }

    testhttp::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
        return testhttp::request(method, kivtest::apiUrl(dir.path) + path, method == "GET" ? nullptr : &body, 10);
    }
    Json::Value describe(const std::string& model) {
        Json::Value v;
        LoadJsonFromString(call("GET", "/overlays/model/" + model).body, v);
        return v;
    }
    long startEffect(const std::string& model, const std::string& effect, const std::vector<std::string>& args,
                     const std::string& autoEnable = "Enabled") {
        Json::Value body;
        body["effect"] = effect;
        body["args"] = Json::Value(Json::arrayValue);
        for (auto& a : args) body["args"].append(a);
        body["autoEnable"] = autoEnable;
        lastReply = call("PUT", "/overlays/model/" + model + "/effect", SaveJsonToString(body));
        return lastReply.status;
    }

    // Waits for a frame for which `match` holds; false after `ms`.
    bool frameWhere(LoopbackReceiver& ddp, const std::function<bool(const Frame&)>& match, int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : ddp.receive(1, 50)) {
                if (p.size() < size_t(10 + CHANNELS) || (p[4] | p[5] | p[6] | p[7]) != 0) continue;
                last.assign(p.begin() + 10, p.begin() + 10 + CHANNELS);
                if (match(last)) return true;
            }
        }
        return false;
    }
    static std::vector<int> stripPixel(const Frame& f, int x) {
        return {f[size_t(x * 3)], f[size_t(x * 3 + 1)], f[size_t(x * 3 + 2)]};
    }
    // Leftmost lit column of the matrix, INT_MAX when dark.
    static int leftmostLit(const Frame& f) {
        int left = INT_MAX;
        for (int y = 0; y < MH; y++) {
            for (int x = 0; x < MW; x++) {
                size_t c = size_t(STRIP * 3 + (y * MW + x) * 3);
                if (f[c] || f[c + 1] || f[c + 2]) left = std::min(left, x);
            }
        }
        return left;
    }
    bool daemonUp() {
        return kivtest::waitFor([&] { return call("GET", "/overlays/effects").status == 200; }, 15000);
    }

    const std::string strip = modelName("Strip");
    const std::string matrix = modelName("Matrix");
    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
    testhttp::Reply lastReply;
    Frame last;
};

TEST_F(OverlayEffectsEndToEnd, EffectsStartedOverHttpAndFromAPresetReachTheWire) {
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();

    // Bars: three bands of 4, 3 and 3 pixels; a minute per pass, so they barely move.
    ASSERT_EQ(startEffect(strip, "Bars", {"Left", "60000", "1", "1", "3", "red", "lime", "blue"}), 200)
        << lastReply.body;
    EXPECT_TRUE(frameWhere(ddp, [](const Frame& f) {
        return stripPixel(f, 1) == std::vector<int>{255, 0, 0} && stripPixel(f, 5) == std::vector<int>{0, 255, 0} &&
               stripPixel(f, 9) == std::vector<int>{0, 0, 255};
    })) << "bars on the wire";
    Json::Value d = describe(strip);
    EXPECT_TRUE(d["effectRunning"].asBool());
    EXPECT_EQ(d["effectName"].asString(), "Bars");

    // Stopped over HTTP: black, then the model is disabled (nothing drawn under it).
    ASSERT_EQ(call("DELETE", "/overlays/model/" + strip + "/effect").status, 200);
    EXPECT_TRUE(frameWhere(ddp, [](const Frame& f) { return stripPixel(f, 1) == std::vector<int>{0, 0, 0}; }));
    EXPECT_TRUE(kivtest::waitFor([&] { return describe(strip)["state"].asString() == "Disabled"; }, 2000));
    EXPECT_FALSE(describe(strip)["effectRunning"].asBool());

    // A preset fired on the control socket fades green out over 1.5 s: full first, then less.
    EXPECT_NE(kivtest::kiv(dir.path, "-t FADE").find("Command Preset Triggered"), std::string::npos);
    EXPECT_TRUE(frameWhere(ddp, [](const Frame& f) { return f[1] >= 230 && f[0] == 0; })) << "full green";
    EXPECT_TRUE(frameWhere(ddp, [](const Frame& f) { return f[1] > 20 && f[1] < 200 && f[0] == 0; }))
        << "fading";
    EXPECT_TRUE(kivtest::waitFor([&] { return describe(strip)["state"].asString() == "Disabled"; }, 4000))
        << "auto-disabled after the fade";

    // Text scrolls right to left across the matrix: white glyph pixels appear, move left a
    // pixel a step, and leave; then the model switches itself off.
    ASSERT_EQ(startEffect(matrix, "Text", {"white", "DejaVu-Sans", "8", "false", "Right to Left", "40", "0", "HI"}),
              200)
        << lastReply.body;
    int firstLeft = INT_MAX;
    ASSERT_TRUE(frameWhere(ddp, [&](const Frame& f) {
        firstLeft = leftmostLit(f);
        return firstLeft < MW - 4;
    })) << "glyphs appear at the right";
    EXPECT_TRUE(frameWhere(ddp, [&](const Frame& f) {
        int left = leftmostLit(f);
        return left != INT_MAX && left < firstLeft - 3;
    })) << "and move left";
    EXPECT_TRUE(kivtest::waitFor([&] { return describe(matrix)["state"].asString() == "Disabled"; }, 5000))
        << "gone and disabled";

    // "e" on the control socket: an overlay effect on the model over channel 31.
    EXPECT_NE(kivtest::kiv(dir.path, "-e Bars,31,0,Up,60000").find("Starting Effect"), std::string::npos);
    EXPECT_TRUE(kivtest::waitFor([&] { return describe(matrix)["effectName"].asString() == "Bars"; }, 2000));
    EXPECT_NE(kivtest::kiv(dir.path, "-E " + matrix).find("Stopping Effect"), std::string::npos);
    EXPECT_TRUE(kivtest::waitFor([&] { return !describe(matrix)["effectRunning"].asBool(); }, 2000));
    EXPECT_TRUE(kivd.stop());
}

TEST_F(OverlayEffectsEndToEnd, HostileArgumentsGetAClearErrorAndTheDaemonDrawsOn) {
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    ASSERT_EQ(startEffect(strip, "Color Fade", {"#0000FF", "0", "10000"}), 200);

    struct Case {
        std::string model, effect;
        std::vector<std::string> args;
        long status;
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {strip, "Sparkle", {}, 404, "No overlay effect named"},
        {"nomodel", "Bars", {"Up"}, 404, "No model named 'nomodel'"},
        {strip, "Bars", {"Up", "fast"}, 400, "time must be a whole number"},
        {strip, "Color Fade", {"#00FF00", "1", "2.5"}, 400, "fadeOut"},
        {matrix, "Text", {"red", "DejaVu-Sans", "10", "false", "Center", "1", "0", std::string(100000, 'W')}, 400,
         "100000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect + " on " + c.model);
        EXPECT_EQ(startEffect(c.model, c.effect, c.args), c.status);
        EXPECT_NE(lastReply.body.find(c.mentions), std::string::npos) << lastReply.body.substr(0, 300);
    }
    // The command route answers as any failing command does.
    auto r = call("POST", "/command/Overlay%20Model%20Effect", R"([")" + strip + R"(", "Enabled", "Bars", "Up", "x"])");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("time must be a whole number"), std::string::npos) << r.body;

    // Out-of-range numbers are clamped with a log line, and the effect runs.
    EXPECT_EQ(startEffect(matrix, "Bars", {"Up", "999999", "0", "9", "9"}), 200) << lastReply.body;
    EXPECT_TRUE(kivtest::waitFor([&] { return kivd.log().find("time 999999 is outside 1 to 60000") != std::string::npos; },
                                 2000))
        << kivd.log().substr(0, 2000);
    EXPECT_EQ(describe(strip)["effectName"].asString(), "Color Fade") << "refused requests left it alone";
    EXPECT_TRUE(frameWhere(ddp, [](const Frame& f) { return f[2] > 100 && f[0] == 0; })) << "still drawing";
    EXPECT_TRUE(kivd.running());
    EXPECT_TRUE(kivd.stop());
}

} // namespace
