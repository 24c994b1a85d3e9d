// The current-based pixel count against a simulated string: the test plays a port whose
// sensor reads a dark baseline plus a fixed current per lit pixel that exists. As on a
// board with a threaded pixel output, the tester steps on one thread (the output thread)
// while another (the output's sender thread) draws the frames, so a build with
// KIV_SANITIZE=thread also checks the hand-over between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/CurrentBasedPixelCountTester.h"
#include "channeloutput/OutputMonitor.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTestSupport.h"

namespace {

// Dark current of the port and the draw of one lit pixel (mA): a block of 10 and a single
// pixel both clear the tester's thresholds.
constexpr int DARK_MA = 40;
constexpr int PIXEL_MA = 20;

class CurrentBasedPixelCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-pixcount-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sensor = open((dir + "/adc").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(sensor, 0);
        setCurrent(DARK_MA);
        Json::Value p(Json::objectValue);
        p["currentSensor"]["path"] = dir + "/adc";
        p["currentSensor"]["scale"] = 1.0;
        OutputMonitor::INSTANCE.AddPortConfiguration("Port #1", p, true);
        buffer.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
    }
    void TearDown() override {
        OutputMonitor::INSTANCE.Cleanup();
        close(sensor);
        std::filesystem::remove_all(dir);
    }
    // Fixed width: a reading never sees a longer old value's tail.
    void setCurrent(int mA) {
        char text[16];
        snprintf(text, sizeof(text), "%08d", mA);
        ASSERT_EQ(pwrite(sensor, text, 8, 0), 8);
    }

    std::string dir;
    int sensor = -1;
    std::vector<unsigned char> buffer;
};

TEST_F(CurrentBasedPixelCountTest, CountsTheStringWhileAnotherThreadDraws) {
    // The configured port is longer than the string really is.
    const int realPixels = 37;
    PixelString ps(false);
    ASSERT_TRUE(ps.Init(pixeltest::port(R"({"startChannel": 0, "pixelCount": 100})", 0)));
    CurrentBasedPixelCountPixelStringTester& tester = CurrentBasedPixelCountPixelStringTester::INSTANCE;

    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread sender([&] {
        while (!stop.load()) {
            unsigned length = 0;
            const uint8_t* out = tester.createTestData(&ps, 0, 0.0f, buffer.data(), length);
            if (length != CurrentBasedPixelCountPixelStringTester::TEST_LENGTH) {
                ADD_FAILURE() << "length " << length;
                return;
            }
            // Only the string's own pixels draw current.
            int mA = DARK_MA;
            for (int p = 0; p < realPixels; p++) {
                mA += out[3 * p] == 255 ? PIXEL_MA : 0;
            }
            setCurrent(mA);
            drawn++;
            std::this_thread::yield();
        }
    });

    // Not the first cycle, then the first: a fresh run, whatever ran before.
    tester.prepareTestData(1, 0.0f);
    tester.prepareTestData(0, 0.0f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tester.state() != 999 && std::chrono::steady_clock::now() < deadline) {
        // Each step waits for a frame drawn from the one before, as the sender would send it.
        const int seen = drawn.load();
        while (drawn.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        tester.prepareTestData(0, 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    sender.join();

    ASSERT_EQ(tester.state(), 999);
    EXPECT_EQ(OutputMonitor::INSTANCE.GetPixelCount(0), realPixels);
    // The finished test keeps the last pixel lit.
    unsigned length = 0;
    const uint8_t* out = tester.createTestData(&ps, 0, 0.0f, buffer.data(), length);
    for (int i = 0; i < 3 * 40; i++) {
        ASSERT_EQ(out[i], i / 3 == realPixels - 1 ? 255 : 0) << "byte " << i;
    }
}

} // namespace
