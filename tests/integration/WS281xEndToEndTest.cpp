// The WS281x output inside the real kivd. Off a Pi its PWM strings cannot be driven: the
// output is disabled with a warning that says why and the show plays on. Its SPI strings
// work on any board: kivd runs under the spidev shim (tests/channeloutput/SPIShim.cpp,
// never a real device) in both tests, and the frames it sends are decoded back from their pixel timing.
// Every wait is bounded; each test starts and stops its own daemon.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "channeloutput/SPIShimLog.h"
#include "channeloutput/WS281xDecode.h"
#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"
#include "integration/ShowFiles.h"

namespace {

constexpr int CHANNELS = 4300;
constexpr int STEP_MS = 25;
// String 1: 1400 pixels from channel 1 (12690 SPI bytes a frame, four transfers); string 2:
// 10 pixels from channel 4201.
constexpr int LONG_BYTES = 4200;
constexpr int SHORT_START = 4200, SHORT_BYTES = 30;

uint8_t value(int frame, int c) { return (uint8_t)((c * 7 + frame) & 0xff); }

Json::Value json(const std::string& text) {
    Json::Value v;
    LoadJsonFromString(text, v);
    return v;
}

class WS281xEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kivtest::bridgePortsFree()) GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
        api = kivtest::apiUrl(dir.path);
        shimLog = dir.file("spi-shim.log");
        // No automatic overlay models: their shared-memory blocks would outlive the test.
        dir.write("settings", "autoCreateOverlayModels = \"0\"\n");
        writeShow(400);
    }
    void TearDown() override {
        kivd.stop();
    }
    void writeShow(int frames) {
        ASSERT_NO_FATAL_FAILURE(kivtest::writeShow(dir, CHANNELS, frames, STEP_MS, value, 1));
    }
    void writeOutput(const std::string& subType) {
        dir.write("config/channeloutputs.json", R"({"channelOutputs": [{"type": "RPIWS281x", "enabled": 1,
            "startChannel": 1, "channelCount": -1, "subType": ")" + subType + R"(", "outputs": [
            {"portNumber": 0, "virtualStrings": [{"startChannel": 0, "pixelCount": 1400}]},
            {"portNumber": 1, "virtualStrings": [{"startChannel": 4200, "pixelCount": 10}]}]}]})");
    }
    Json::Value status() {
        return json(testhttp::request("GET", api + "/kivd/status", nullptr, 5).body);
    }
    bool playing() {
        return kivtest::waitFor([&] { return status()["status_name"].asString() == "playing"; }, 15000);
    }
    // kivd with the show playing, always under the spidev shim: even the pin table's probe
    // for an SPI expander must not reach a real device.
    void startKivd() {
        setenv("LD_PRELOAD", KIV_SPI_SHIM_PATH, 1);
        setenv("KIV_SPI_SHIM_LOG", shimLog.c_str(), 1);
        kivd.start(dir.path, {"-f", "-p", "show"});
        unsetenv("LD_PRELOAD");
        unsetenv("KIV_SPI_SHIM_LOG");
    }
    std::string warnings() { return status()["warnings"].toStyledString(); }
    bool warned(const std::string& part) { return warnings().find(part) != std::string::npos; }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
    std::string api, shimLog;
};

TEST_F(WS281xEndToEnd, OffAPiThePwmStringsAreRefusedAndTheShowGoesOn) {
    // The shipped two-port hat: both strings on PWM pins this board does not have.
    writeOutput("PiHat");
    startKivd();
    ASSERT_TRUE(playing()) << kivd.output();
    ASSERT_TRUE(kivtest::waitFor([&] { return warned("Could not start the RPIWS281x channel output"); }, 5000))
        << warnings();
    EXPECT_TRUE(warned("RPIWS281x: string 1 (P1-12): no such pin on this board")) << warnings();
    EXPECT_TRUE(warned("RPIWS281x: no string can be driven; output disabled")) << warnings();
    // Still playing a second later, and still serving.
    usleep(1000 * 1000);
    EXPECT_EQ(status()["status_name"].asString(), "playing");
    EXPECT_TRUE(kivd.running());
}

TEST_F(WS281xEndToEnd, SpiStringsCarryThePlayingFrames) {
    std::filesystem::create_directories(dir.file("tmp/strings"));
    dir.write("tmp/strings/SpiPair.json", R"({"outputs": [{"pin": "spidev0.0"}, {"pin": "spidev0.1"}]})");
    writeOutput("SpiPair");
    startKivd();
    ASSERT_TRUE(playing()) << kivd.output();

    // Frames of each port, its transfers joined until a frame's worth arrived.
    const size_t longFrame = (size_t)LONG_BYTES * 3 + 90, shortFrame = (size_t)SHORT_BYTES * 3 + 90;
    std::vector<std::vector<uint8_t>> longFrames, shortFrames;
    std::vector<int> longFrameNumbers;
    size_t biggest = 0;
    kivtest::waitFor(
        [&] {
            const SPIShimLog l = readSPIShimLog(shimLog);
            longFrames.clear();
            shortFrames.clear();
            std::vector<uint8_t> a, b;
            for (const auto& t : l.transfers) {
                if (t.speed != 2400000) continue; // the pin table probing for an expander
                biggest = std::max(biggest, t.bytes.size());
                auto& acc = t.device == "/dev/spidev0.0" ? a : b;
                acc.insert(acc.end(), t.bytes.begin(), t.bytes.end());
                if (a.size() == longFrame) longFrames.push_back(std::move(a)), a.clear();
                if (b.size() == shortFrame) shortFrames.push_back(std::move(b)), b.clear();
            }
            return longFrames.size() >= 20;
        },
        10000);
    kivd.stop();
    ASSERT_GE(longFrames.size(), 20u);
    EXPECT_LE(biggest, 4096u) << "a transfer longer than spidev's buffer";

    // Every frame decodes to a blank one or to one sequence frame, on both ports, and the frames move on.
    std::vector<int> seen;
    for (size_t i = 0; i < longFrames.size(); i++) {
        const WS281xDecoded d = decodeWS281xSPI(longFrames[i]);
        ASSERT_EQ(d.error, "") << "frame " << i;
        ASSERT_EQ(d.bytes.size(), (size_t)LONG_BYTES);
        if (std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t b) { return b == 0; })) {
            continue; // blanked before or between the runs of the show
        }
        const int f = d.bytes[0];
        for (int c = 0; c < LONG_BYTES; c++) {
            ASSERT_EQ(d.bytes[(size_t)c], value(f, c)) << "frame " << i << " channel " << c;
        }
        if (seen.empty() || seen.back() != f) seen.push_back(f);
    }
    EXPECT_GE(seen.size(), 10u);
    ASSERT_FALSE(shortFrames.empty());
    const WS281xDecoded s = decodeWS281xSPI(shortFrames.back());
    ASSERT_EQ(s.error, "");
    const int f = (s.bytes[0] - SHORT_START * 7) & 0xff;
    for (int c = 0; c < SHORT_BYTES; c++) {
        EXPECT_EQ(s.bytes[(size_t)c], value(f, SHORT_START + c)) << c;
    }
}

} // namespace
