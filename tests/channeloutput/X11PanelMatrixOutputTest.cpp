#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "channeloutput/X11PanelMatrixOutput.h"
#include "channeloutput/XvfbServer.h"
#include "channeloutput/XwdImage.h"

namespace {

using pixeltest::parse;

constexpr unsigned START = 30;

// Every matrix pixel (x, y) gets its own colour, so a screenshot shows where it went.
uint32_t colourAt(int x, int y) {
    return (uint32_t)(16 * x + 8) << 16 | (uint32_t)(16 * y + 16) << 8 | (uint32_t)(7 * x + 11 * y + 5);
}

class X11PanelMatrixOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.running()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        title = "kiv-x11-test-" + std::to_string(getpid());
        data.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    Json::Value config(const std::string& panels, int panelWidth, int panelHeight, int scale) {
        return parse(R"({"type": "x11-matrix-output", "panelWidth": )" + std::to_string(panelWidth) +
                     R"(, "panelHeight": )" + std::to_string(panelHeight) + R"(, "scale": )" +
                     std::to_string(scale) + R"(, "gamma": "1.0", "title": ")" + title + R"(", "panels": [)" +
                     panels + "]}");
    }
    void fillMatrix(int width, int height) {
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                const uint32_t c = colourAt(x, y);
                unsigned char* p = &data[START + 3 * (x + width * y)];
                p[0] = (unsigned char)(c >> 16), p[1] = (unsigned char)(c >> 8), p[2] = (unsigned char)c;
            }
        }
    }
    // Sends the frame until a screenshot shows what `expected` says for every matrix pixel
    // (the centre of its block), or 5 s have passed; the mismatches of the last screenshot.
    std::vector<std::string> showsPicture(X11PanelMatrixOutput& out, int width, int height, int scale,
                                          const std::function<uint32_t(int, int)>& expected) {
        std::vector<std::string> wrong = {"no screenshot"};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            out.SendData(data.data());
            kivtest::XwdImage shot;
            if (shot.capture(xvfb.display(), title)) {
                wrong.clear();
                for (int y = 0; y < height; y++) {
                    for (int x = 0; x < width; x++) {
                        const uint32_t got = shot.at(scale * x + scale / 2, scale * y + scale / 2);
                        if (got != expected(x, y)) {
                            char text[96];
                            snprintf(text, sizeof(text), "(%d,%d): %06x, expected %06x", x, y, got, expected(x, y));
                            wrong.push_back(text);
                        }
                    }
                }
                if (wrong.empty()) {
                    return wrong;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return wrong;
    }

    kivtest::XvfbServer xvfb;
    std::string title;
    std::vector<unsigned char> data;
};

TEST_F(X11PanelMatrixOutputTest, WindowSizeIsTheScaledMatrix) {
    X11PanelMatrixOutput out(START, 0);
    ASSERT_TRUE(out.Init(config(R"({"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                                   {"outputNumber": 0, "panelNumber": 1, "xOffset": 32, "yOffset": 0})",
                                32, 16, 10)));
    EXPECT_EQ(out.GetChannelCount(), 64u * 16u * 3u);
    EXPECT_EQ(out.scaledWidth(), 640);
    EXPECT_EQ(out.scaledHeight(), 160);
    kivtest::XwdImage shot;
    bool captured = false;
    for (int i = 0; i < 100 && !captured; i++) {
        captured = shot.capture(xvfb.display(), title);
        if (!captured) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(captured);
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 160);
    out.Close();
}

// A 2x2 wall of 8x4 panels, the lower right one turned 'U': it shows its part of the
// picture upside down, the others show theirs as it is.
TEST_F(X11PanelMatrixOutputTest, WallWithAnUpsideDownPanel) {
    X11PanelMatrixOutput out(START, 0);
    ASSERT_TRUE(out.Init(config(R"({"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                                   {"outputNumber": 0, "panelNumber": 1, "xOffset": 8, "yOffset": 0},
                                   {"outputNumber": 1, "panelNumber": 0, "xOffset": 0, "yOffset": 4},
                                   {"outputNumber": 1, "panelNumber": 1, "xOffset": 8, "yOffset": 4, "orientation": "U"})",
                                8, 4, 4)));
    fillMatrix(16, 8);
    const auto wrong = showsPicture(out, 16, 8, 4, [](int x, int y) {
        return (x >= 8 && y >= 4) ? colourAt(23 - x, 11 - y) : colourAt(x, y);
    });
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " blocks wrong, first " << wrong[0];
    out.Close();
}

// Turned panels at the right and bottom edges draw inside their own slots: 'R' shows its
// part as it is, 'L' upside down. Slots no panel covers stay black.
TEST_F(X11PanelMatrixOutputTest, TurnedPanelsAtTheEdges) {
    X11PanelMatrixOutput out(START, 0);
    ASSERT_TRUE(out.Init(config(R"({"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                                   {"outputNumber": 0, "panelNumber": 1, "xOffset": 8, "yOffset": 0, "orientation": "R"},
                                   {"outputNumber": 1, "panelNumber": 0, "xOffset": 0, "yOffset": 4, "orientation": "L"})",
                                8, 4, 3)));
    fillMatrix(12, 12);
    const auto wrong = showsPicture(out, 12, 12, 3, [](int x, int y) -> uint32_t {
        if (y < 4 && x < 8) {
            return colourAt(x, y);
        }
        if (x >= 8 && y < 8) {
            return colourAt(x, y);
        }
        if (x < 4 && y >= 4) {
            return colourAt(3 - x, 15 - y);
        }
        return 0;
    });
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " blocks wrong, first " << wrong[0];
    out.Close();
}

// Close while frames keep arriving: the output thread is stopped before the image goes.
TEST_F(X11PanelMatrixOutputTest, CloseWhileSending) {
    for (int round = 0; round < 5; round++) {
        X11PanelMatrixOutput out(START, 0);
        ASSERT_TRUE(out.Init(config(R"({"outputNumber": 0})", 64, 32, 4)));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            while (!stop) {
                out.SendData(data.data());
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(out.Close());
        stop = true;
        sender.join();
    }
}

// The X server goes away while frames are drawn: Xlib would end the program; the output
// warns, stops drawing and still closes.
TEST_F(X11PanelMatrixOutputTest, ServerLost) {
    // Writing to the gone server raises SIGPIPE, which the daemon turns into a write error.
    signal(SIGPIPE, SIG_IGN);
    WarningHolder::ClearWarnings();
    X11PanelMatrixOutput out(START, 0);
    ASSERT_TRUE(out.Init(config(R"({"outputNumber": 0})", 32, 16, 4)));
    out.SendData(data.data());
    xvfb.stop();
    bool warned = false;
    for (int i = 0; i < 200 && !warned; i++) {
        out.SendData(data.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const std::string& w : WarningHolder::GetWarnings()) {
            warned = warned || w.find("connection to the X server was lost") != std::string::npos;
        }
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(out.Close());
    WarningHolder::ClearWarnings();
}

TEST_F(X11PanelMatrixOutputTest, RefusesWhatCannotBeShown) {
    X11PanelMatrixOutput tooLarge(START, 0);
    EXPECT_FALSE(tooLarge.Init(config(R"({"outputNumber": 0})", 32, 16, 2000)));
    X11PanelMatrixOutput noScale(START, 0);
    EXPECT_FALSE(noScale.Init(config(R"({"outputNumber": 0})", 32, 16, -1)));
    // A display nobody serves.
    int n = 200;
    while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) {
        n++;
    }
    setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
    X11PanelMatrixOutput noServer(START, 0);
    EXPECT_FALSE(noServer.Init(config(R"({"outputNumber": 0})", 32, 16, 1)));
}

} // namespace
