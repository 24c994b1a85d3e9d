// The browser preview in the real kivd: an "HTTPVirtualDisplay" output with a pixel map,
// a sequence playing. A reader of the stream rebuilds the picture from the events and must
// see the sequence's frames, in order; headless Chromium opens the preview page from the
// API port and its screenshot shows each pixel's colour at its place. Every wait is bounded.
#include <gtest/gtest.h>

#include <Magick++.h>
#include <json/json.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TAVOFile.h"
#include "channeloutput/PreviewStream.h"
#include "integration/KivdFixture.h"

namespace {

constexpr int W = 8, H = 4, PIXELS = W * H, CHANNELS = PIXELS * 3;
constexpr int FRAMES = 1200; // 30 s at 25 ms: longer than a test plays it
constexpr int PREVIEW_PORT = 32328;
constexpr int SCALE = 10; // page pixels per preview pixel (?scale=)

// Frame n of the moving show: every pixel changes every frame; one in four is black.
void movingFrame(int n, uint8_t* c) {
    for (int i = 0; i < PIXELS; i++) {
        const bool off = (i + n) % 4 == 0;
        c[i * 3] = off ? 0 : uint8_t(i * 8 + n * 4);
        c[i * 3 + 1] = off ? 0 : uint8_t(255 - n * 4);
        c[i * 3 + 2] = off ? 0 : uint8_t(i * 4);
    }
}

// The still show: pixel i in one of a few plain colours.
const uint8_t STILL[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
void stillFrame(int, uint8_t* c) {
    for (int i = 0; i < PIXELS; i++)
        for (int k = 0; k < 3; k++) c[i * 3 + k] = (i % 5 == 4) ? 0 : STILL[i % 5 % 4][k];
}

// The map lays channel 3i+1.. out at (i % W, i / W), counting rows from the top.
preview::Picture pictureOf(const uint8_t* c) {
    preview::Picture pic;
    for (int i = 0; i < PIXELS; i++) {
        const uint32_t v = uint32_t((c[i * 3] >> 2) << 12 | (c[i * 3 + 1] >> 2) << 6 | (c[i * 3 + 2] >> 2));
        if (v) pic[{i % W, i / W}] = v;
    }
    return pic;
}

class PreviewEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        dir.write("config/channeloutputs.json",
                  R"({"channelOutputs": [{"type": "HTTPVirtualDisplay", "enabled": 1, "startChannel": 0,
                     "channelCount": )" + std::to_string(CHANNELS) + "}]}");
        Json::Value map;
        map["width"] = W;
        map["height"] = H;
        for (int i = 0; i < PIXELS; i++) {
            Json::Value p;
            p["x"] = i % W;
            p["y"] = i / W;
            p["channel"] = i * 3 + 1;
            map["pixels"].append(p);
        }
        dir.write("config/virtualdisplaymap.json", Json::FastWriter().write(map));
    }
    void TearDown() override { kivd.stop(); }

    void writeShow(const std::string& name, void (*paint)(int, uint8_t*)) {
        std::unique_ptr<TAVOFile> f(
            TAVOFile::createTAVOFile(dir.path + "/sequences/" + name + ".tavo", 2, TAVOFile::zstd));
        ASSERT_TRUE(f);
        f->channelCount = CHANNELS;
        f->numFrames = FRAMES;
        f->stepTime = 25;
        ASSERT_TRUE(f->writeHeader());
        std::vector<uint8_t> frame(CHANNELS);
        for (int i = 0; i < FRAMES; i++) {
            paint(i, frame.data());
            f->addFrame(uint32_t(i), frame.data());
        }
        ASSERT_TRUE(f->finalize());
        dir.write("playlists/" + name + ".json", R"({"name": ")" + name +
                                                      R"(", "repeat": 0, "leadIn": [], "mainPlaylist": [
                     {"type": "sequence", "sequenceName": ")" + name + R"(.tavo"}], "leadOut": []})");
    }
    void play(const std::string& name) {
        kivd.start(dir.path, {"-f", "-p", name});
        ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
        ASSERT_TRUE(kivtest::waitFor([&] { return kivtest::kiv(dir.path, "-s").rfind("2,1,", 0) == 0; }, 10000))
            << kivd.output();
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

TEST_F(PreviewEndToEnd, StreamRebuildsTheFramesOfThePlayingSequence) {
    if (!kivtest::bridgePortsFree()) GTEST_SKIP() << "another player holds the bridge ports";
    writeShow("moving", movingFrame);
    play("moving");
    // Each frame's picture, to find which frame a decoded picture shows.
    std::map<preview::Picture, int> frameOf;
    std::vector<uint8_t> c(CHANNELS);
    for (int n = 0; n < FRAMES; n++) {
        movingFrame(n, c.data());
        frameOf.emplace(pictureOf(c.data()), n);
    }
    preview::Client browser(PREVIEW_PORT);
    ASSERT_TRUE(browser.connected);
    browser.pump(1500);
    ASSERT_FALSE(browser.head.empty()) << kivd.output();
    EXPECT_EQ(browser.head.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\n", 0), 0u);
    ASSERT_GE(browser.events.size(), 30u) << "40 frames a second";
    preview::Picture pic;
    int previous = -1;
    for (const std::string& e : browser.events) {
        ASSERT_TRUE(preview::applyData(preview::eventData(e), pic, false)) << e.substr(0, 100);
        preview::Picture lit;
        for (auto& [xy, v] : pic)
            if (v) lit[xy] = v;
        auto found = frameOf.find(lit);
        ASSERT_NE(found, frameOf.end()) << "a picture no frame shows, after event " << e.substr(0, 12);
        EXPECT_GT(found->second, previous) << "frames arrive in order";
        previous = found->second;
    }
    EXPECT_FALSE(browser.badChunk);
}

TEST_F(PreviewEndToEnd, PreviewPageInChromiumShowsThePixels) {
    if (!kivtest::bridgePortsFree()) GTEST_SKIP() << "another player holds the bridge ports";
    if (kivtest::capture("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    writeShow("still", stillFrame);
    play("still");
    const std::string shot = dir.file("tmp/preview.png");
    const std::string profile = dir.file("tmp/chromium");
    // Chromium's scratch files go below the media directory, which the test removes.
    const std::string cmd = "TMPDIR='" + dir.file("tmp") + "' timeout 60 chromium --headless --no-sandbox " +
                            "--disable-gpu --disable-dev-shm-usage --no-first-run --hide-scrollbars " +
                            "--user-data-dir='" + profile + "' --window-size=400,300 --timeout=4000 " +
                            "--screenshot='" + shot + "' 'http://127.0.0.1:32322/preview.html?scale=" +
                            std::to_string(SCALE) + "' > '" + dir.file("tmp/chromium.txt") + "' 2>&1";
    // Headless Chromium takes its picture soon after the page loads; on a loaded machine the
    // stream's first event may not be drawn yet, so look again a few times before failing.
    Magick::InitializeMagick(nullptr);
    Magick::Image image;
    std::string mismatches;
    for (int attempt = 0; attempt < 5; attempt++) {
        std::filesystem::remove(shot);
        std::system(cmd.c_str());
        ASSERT_TRUE(std::filesystem::exists(shot)) << readFile(dir.file("tmp/chromium.txt"));
        image.read(shot);
        mismatches.clear();
        for (int i = 0; i < PIXELS; i++) {
            const int x = (i % W) * SCALE + SCALE / 2, y = (i / W) * SCALE + SCALE / 2;
            Magick::ColorRGB got = image.pixelColor(x, y);
            const uint8_t* want = (i % 5 == 4) ? (const uint8_t*)"\0\0\0" : STILL[i % 5 % 4];
            const int g[3] = {int(got.red() * 255 + 0.5), int(got.green() * 255 + 0.5), int(got.blue() * 255 + 0.5)};
            for (int k = 0; k < 3; k++)
                if (std::abs(g[k] - want[k]) > 8)
                    mismatches += "pixel " + std::to_string(i) + " at " + std::to_string(x) + "," +
                                  std::to_string(y) + ": " + std::to_string(g[0]) + "," + std::to_string(g[1]) +
                                  "," + std::to_string(g[2]) + "\n";
        }
        if (mismatches.empty()) break;
    }
    EXPECT_TRUE(mismatches.empty()) << mismatches;
    // Between the dots the page is black.
    Magick::ColorRGB gap = image.pixelColor(SCALE * W + 20, 5);
    EXPECT_LT(gap.red() + gap.green() + gap.blue(), 0.05);
}

} // namespace
