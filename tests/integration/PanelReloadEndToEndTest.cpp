// The panel outputs in the real kivd: an "x11-matrix-output" window on an Xvfb server the
// test starts; after the layout in channeloutputs.json changes, POST
// "/kivd/moltan/hardware" re-creates the output and the window takes the new size. A file
// that cannot be read leaves the running output alone. A show played on a 2x2 wall with one
// panel upside down appears in the window block by block. Every wait is bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


#include "channeloutput/XvfbServer.h"
#include "channeloutput/XwdImage.h"
#include "integration/KivdFixture.h"
#include "integration/ShowFiles.h"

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

// Matrix pixel (x, y) of the played show, as 0xRRGGBB.
uint32_t showColour(int x, int y) {
    return (uint32_t)(16 * x + 8) << 16 | (uint32_t)(32 * y + 16) << 8 | (uint32_t)(9 * x + 20 * y + 3);
}

// The 2x2 wall of 8x4 panels the show plays on, the lower right one upside down; without
// `lowerRow` only its upper two panels, which read the first half of the show's channels.
std::string wallOutput(const std::string& title, int scale, bool lowerRow = true) {
    return R"({"channelOutputs": [{"type": "x11-matrix-output", "enabled": 1,
        "startChannel": 0, "channelCount": -1, "panelWidth": 8, "panelHeight": 4, "scale": )" +
           std::to_string(scale) + R"(, "gamma": "1.0", "title": ")" + title + R"(", "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
        {"outputNumber": 0, "panelNumber": 1, "xOffset": 8, "yOffset": 0})" +
           (lowerRow ? R"(,
        {"outputNumber": 1, "panelNumber": 0, "xOffset": 0, "yOffset": 4},
        {"outputNumber": 1, "panelNumber": 1, "xOffset": 8, "yOffset": 4, "orientation": "U"})"
                     : "") +
           "]}]}";
}

// Waits up to 10 s for the window to show the still show at `scale` (`rows` of blocks):
// "" then, else the first block that differs in the last screenshot.
std::string wallShows(const std::string& display, const std::string& title, int scale, int rows = 8) {
    std::string wrong = "no screenshot";
    kivtest::waitFor(
        [&] {
            kivtest::XwdImage shot;
            if (!shot.capture(display, title)) {
                return false;
            }
            if (shot.width != 16 * scale || shot.height != rows * scale) {
                wrong = "window " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
                return false;
            }
            wrong.clear();
            for (int y = 0; y < rows && wrong.empty(); y++) {
                for (int x = 0; x < 16 && wrong.empty(); x++) {
                    // The upside-down panel shows its part of the show turned round.
                    const uint32_t expected = (x >= 8 && y >= 4) ? showColour(23 - x, 11 - y) : showColour(x, y);
                    const uint32_t got = shot.at(scale * x + scale / 2, scale * y + scale / 2);
                    if (got != expected) {
                        wrong = "block " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) +
                                " instead of " + std::to_string(expected);
                    }
                }
            }
            return wrong.empty();
        },
        10000);
    return wrong;
}

// Seconds the playing sequence has run, from the status line; -1 when nothing plays.
int secondsPlayed(const std::string& mediaDir) {
    const std::string status = kivtest::kiv(mediaDir, "-s");
    if (status.rfind("2,1,", 0) != 0) {
        return -1;
    }
    size_t at = 0;
    for (int field = 0; field < 9 && at != std::string::npos; field++) {
        at = status.find(',', at) + 1;
    }
    return at == 0 ? -1 : atoi(status.c_str() + at);
}

// A show played in kivd reaches the window; a reload during the show grows the wall from
// its upper half to all of it (and changes the scale): the output thread runs again, and
// the same show, still playing on, appears on the lower panels too.
TEST_F(PanelReloadEndToEnd, PlayedShowAppearsOnTheWall) {
    constexpr int W = 16, H = 8, FRAMES = 1200; // 30 s at 25 ms: longer than the test
    dir.write("config/channeloutputs.json", wallOutput(title, 4, false));
    ASSERT_NO_FATAL_FAILURE(kivtest::writeShow(dir, W * H * 3, FRAMES, 25, [](int, int channel) {
        const int pixel = channel / 3;
        const uint32_t c = showColour(pixel % W, pixel / W);
        return uint8_t(c >> (16 - 8 * (channel % 3)));
    }));
    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    EXPECT_EQ(wallShows(xvfb.display(), title, 4, 4), "") << kivd.output();
    // Far enough in that a restart of the show would be seen.
    int before = -1;
    ASSERT_TRUE(kivtest::waitFor([&] { return (before = secondsPlayed(dir.path)) >= 2; }, 10000)) << kivd.output();

    dir.write("config/channeloutputs.json", wallOutput(title, 6));
    const std::string reply = reload();
    EXPECT_NE(reply.find(R"("outputs":1)"), std::string::npos) << reply;
    EXPECT_EQ(wallShows(xvfb.display(), title, 6), "") << kivd.output();
    EXPECT_GE(secondsPlayed(dir.path), before) << "the show plays on, not from the start";

    // The X server goes away mid-show: the window is given up with a warning, the daemon
    // (which writes to the dead connection) plays on.
    xvfb.stop();
    EXPECT_TRUE(kivtest::waitFor([&] {
        return kivtest::capture("curl -s -m 5 " + kivtest::apiUrl(dir.path) + "/kivd/warnings")
                   .find("connection to the X server was lost") != std::string::npos;
    }, 10000)) << kivd.output();
    EXPECT_EQ(kivtest::kiv(dir.path, "-s").rfind("2,1,", 0), 0u) << "the show still plays" << kivd.output();
}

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
