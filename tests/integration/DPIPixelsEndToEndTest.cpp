// The DPI output inside the real kivd. Off a Pi there is no display device: the output
// stands down with its warning while the show plays on. Pointed at a file framebuffer, the
// show's frames reach the file, decoded line by line as the strings would receive them.
// Every wait is bounded; each test starts and stops its own daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"
#include "integration/ShowFiles.h"
#include "non-gpl/DPIPixels/DPITestSupport.h"

namespace {

constexpr int CHANNELS = 512;
constexpr int STEP_MS = 25;
const std::string API = "http://127.0.0.1:32322";

Json::Value status() {
    Json::Value v;
    LoadJsonFromString(testhttp::request("GET", API + "/kivd/status", nullptr, 10).body, v);
    return v;
}

class DPIPixelsEndToEnd : public ::testing::Test {
protected:
    void TearDown() override { kivd.stop(); }

    // Two strings: 10 pixels from channel 1 and 4 from channel 101; `device` as given.
    void writeOutputs(const std::string& device) {
        std::string deviceKey = device.empty() ? "" : R"("device": ")" + device + R"(", )";
        dir.write("config/channeloutputs.json", R"({"channelOutputs": [{"type": "DPIPixels", "enabled": 1,
            "startChannel": 0, "channelCount": -1, )" + deviceKey + R"("subType": "DPIPixels", "outputs": [
            {"portNumber": 0, "virtualStrings": [{"startChannel": 0, "pixelCount": 10}]},
            {"portNumber": 1, "virtualStrings": [{"startChannel": 100, "pixelCount": 4}]}]}]})");
    }
    bool daemonUp() {
        return kivtest::waitFor([&] { return testhttp::request("GET", API + "/kivd/status", nullptr, 10).status == 200; },
                                15000);
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

uint8_t showValue(int c) { return uint8_t(c * 37 + 11); }

TEST_F(DPIPixelsEndToEnd, WithoutADisplayDeviceTheOutputStandsDownAndTheShowPlays) {
    if (FileExists("/dev/fb1")) {
        GTEST_SKIP() << "this machine has /dev/fb1; the test never opens a real display";
    }
    writeOutputs("");
    ASSERT_NO_FATAL_FAILURE(kivtest::writeShow(dir, CHANNELS, 400, STEP_MS, [](int, int c) { return showValue(c); }));
    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    const std::string warning = "DPIPixels: Could not open FrameBuffer device for fb1";
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find(warning) != std::string::npos; }, 5000))
        << dir.read("tmp/warnings.json");
    // One line says why, not one per frame.
    EXPECT_EQ(kivtest::countOf(kivd.log(), "Error: cannot open FrameBuffer device for fb1."), 1u) << kivd.log();
    // The show plays on: the sequence runs and its time moves.
    EXPECT_TRUE(kivtest::waitFor([] { return status()["current_sequence"].asString() == "show.tavo"; }, 5000))
        << status();
    const std::string before = status()["seconds_played"].asString();
    EXPECT_TRUE(kivtest::waitFor([&] { return status()["seconds_played"].asString() != before; }, 3000)) << status();
    EXPECT_TRUE(kivd.stop());
}

TEST_F(DPIPixelsEndToEnd, FramesOfTheShowReachAFileFramebuffer) {
    dpitest::FileFrameBuffer fb(362, 162);
    writeOutputs(fb.path);
    ASSERT_NO_FATAL_FAILURE(kivtest::writeShow(dir, CHANNELS, 400, STEP_MS, [](int, int c) { return showValue(c); }));
    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();

    // Line 0 carries 30 bytes from channel 1, line 1 12 bytes from channel 101; both are
    // sent for the longest string's 30 positions.
    std::vector<int> line0, line1;
    for (int i = 0; i < 30; i++) line0.push_back(showValue(i));
    for (int i = 0; i < 30; i++) line1.push_back(i < 12 ? showValue(100 + i) : 0);
    std::vector<int> seen0;
    auto shown = [&] {
        for (int p = 0; p < 3; p++) {
            const std::vector<uint8_t> page = fb.page(p);
            seen0 = dpitest::decodeWS281x(dpitest::pulses(page, 362, 162, fb.lineLength, 0), 3).bytes;
            if (seen0 == line0 &&
                dpitest::decodeWS281x(dpitest::pulses(page, 362, 162, fb.lineLength, 1), 3).bytes == line1) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(kivtest::waitFor(shown, 5000)) << "line 0 last decoded " << ::testing::PrintToString(seen0) << "\n"
                                               << kivd.output();
    EXPECT_EQ(dir.read("tmp/warnings.json").find("DPIPixels"), std::string::npos) << dir.read("tmp/warnings.json");
    EXPECT_TRUE(kivd.stop());
}

} // namespace
