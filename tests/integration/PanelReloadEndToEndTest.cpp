// The panel outputs in the real kivd: an "x11-matrix-output" window on an Xvfb server the
// test starts; after the layout in channeloutputs.json changes, POST
// "/kivd/moltan/hardware" re-creates the output and the window takes the new size. A file
// that cannot be read leaves the running output alone. Every wait is bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "channeloutput/XvfbServer.h"
#include "channeloutput/XwdImage.h"
#include "integration/KivdFixture.h"

namespace {

std::string x11Output(const std::string& title, int panels) {
    std::string list;
    for (int i = 0; i < panels; i++) {
        list += std::string(i ? "," : "") + R"({"outputNumber": 0, "panelNumber": )" + std::to_string(i) +
                R"(, "xOffset": )" + std::to_string(32 * i) + R"(, "yOffset": 0, "orientation": "N"})";
    }
    return R"({"channelOutputs": [{"type": "x11-matrix-output", "enabled": 1, "startChannel": 0,
               "channelCount": -1, "panelWidth": 32, "panelHeight": 16, "scale": 10, "title": ")" +
           title + R"(", "panels": [)" + list + "]}]}";
}

class PanelReloadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        title = "kiv-reload-" + std::to_string(getpid());
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
    }
    void TearDown() override {
        kivd.stop();
        unsetenv("DISPLAY");
    }

    // The window's size once it reaches `width` x `height` within 10 s, else the last seen.
    std::string windowSize(int width, int height) {
        std::string seen = "no window";
        kivtest::waitFor(
            [&] {
                kivtest::XwdImage shot;
                if (!shot.capture(xvfb.display(), title)) {
                    return false;
                }
                seen = std::to_string(shot.width) + "x" + std::to_string(shot.height);
                return shot.width == width && shot.height == height;
            },
            10000);
        return seen;
    }
    std::string reload() {
        return kivtest::capture("curl -s -m 20 -X POST -d '{}' " + kivtest::apiUrl(dir.path) + "/kivd/moltan/hardware");
    }

    kivtest::XvfbServer xvfb;
    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
    std::string title;
};

TEST_F(PanelReloadEndToEnd, ReloadResizesTheWindow) {
    dir.write("config/channeloutputs.json", x11Output(title, 2));
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    EXPECT_EQ(windowSize(640, 160), "640x160") << kivd.output();

    dir.write("config/channeloutputs.json", x11Output(title, 3));
    const std::string reply = reload();
    EXPECT_NE(reply.find(R"("Status":"OK")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("outputs":1)"), std::string::npos) << reply;
    EXPECT_EQ(windowSize(960, 160), "960x160") << kivd.output();

    // A broken file: an error reply, and the window of the running output stays.
    dir.write("config/channeloutputs.json", "{\"channelOutputs\": [");
    const std::string refused = reload();
    EXPECT_NE(refused.find(R"("Status":"ERROR")"), std::string::npos) << refused;
    EXPECT_NE(refused.find("not valid JSON"), std::string::npos) << refused;
    EXPECT_EQ(windowSize(960, 160), "960x160");

    // No panel output left: the window goes.
    dir.write("config/channeloutputs.json", R"({"channelOutputs": []})");
    EXPECT_NE(reload().find(R"("outputs":0)"), std::string::npos);
    kivtest::XwdImage shot;
    EXPECT_TRUE(kivtest::waitFor([&] { return !shot.capture(xvfb.display(), title); }, 5000));
    EXPECT_TRUE(kivd.running());
}

} // namespace
