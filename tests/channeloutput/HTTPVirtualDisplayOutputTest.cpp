/*
 * Tests for HTTPVirtualDisplayOutput, which streams a preview of the channel data over chunked
 * HTTP, one event per changed frame. The fixture writes a pixel map, starts the output on a port
 * the system chooses, and runs output passes of PrepData then SendData every 25 ms. The clients
 * decode the events into a Picture, which is compared with the one rebuilt from the channels. The
 * tests cover the exact bytes on the wire, many and late clients, a client that never reads, a
 * closed client, and a map that cannot be used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "HTTPVirtualDisplayOutput.h"
#include "PreviewStream.h"
#include "TestMediaDir.h"

namespace {

using Clock = std::chrono::steady_clock;
// 48 × 32 pixels at three channels each use 4608 channels.
constexpr int W = 48, H = 32;
constexpr auto PERIOD = std::chrono::milliseconds(25);

// A W × H preview, one RGB pixel per three channels, row by row from channel 1.
class HTTPVirtualDisplayTest : public ::testing::Test {
protected:
    TestMediaDir media;
    std::unique_ptr<HTTPVirtualDisplayOutput> out;
    // Eight channels past the mapped range make the buffer larger than the map needs.
    std::vector<uint8_t> channels = std::vector<uint8_t>(W * H * 3 + 8, 0);
    int frame = 0;

    void SetUp() override {
        Json::Value map;
        map["width"] = W;
        map["height"] = H;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                Json::Value p;
                p["x"] = x;
                p["y"] = y;
                // Channel numbers start at 1, so pixel (1, 0) begins at channel 4, which is buffer
                // index 3.
                p["channel"] = (y * W + x) * 3 + 1;
                map["pixels"].append(p);
            }
        media.WriteJson("config/virtualdisplaymap.json", map);
    }
    void start(size_t maxBacklog = 0) {
        Json::Value cfg = OutputConfig("HTTPVirtualDisplay", 0, W * H * 3, "preview");
        // Port 0 lets the system pick a free port; BoundPort reports the one chosen.
        cfg["port"] = 0;
        // maxBacklog is only written when a value is given, so the other tests use the output's
        // default.
        if (maxBacklog) cfg["maxBacklog"] = Json::UInt(maxBacklog);
        out = std::make_unique<HTTPVirtualDisplayOutput>(0, W * H * 3);
        ASSERT_TRUE(out->Init(cfg));
    }
    // The picture of frame n: every pixel changes every frame, one in five is black.
    void fill(int n) {
        for (int i = 0; i < W * H; i++) {
            uint8_t* c = &channels[i * 3];
            // The black pixels shift by one each frame, so every pixel changes colour from one
            // frame to the next.
            if ((i + n) % 5 == 0) {
                c[0] = c[1] = c[2] = 0;
            } else {
                c[0] = uint8_t(i * 7 + n * 4);
                c[1] = uint8_t(i * 3 + n * 8);
                c[2] = uint8_t(255 - n * 4);
            }
        }
    }
    preview::Picture expected() const {
        preview::Picture pic;
        for (int i = 0; i < W * H; i++) {
            const uint8_t* c = &channels[i * 3];
            // Keeps the top six bits of each colour and packs them as r<<12 | g<<6 | b. For
            // example (255, 0, 4) gives 63<<12 | 1 = 258049. Black gives 0 and is left out of the
            // picture.
            uint32_t v = uint32_t((c[0] >> 2) << 12 | (c[1] >> 2) << 6 | (c[2] >> 2));
            if (v) pic[{i % W, i / W}] = v;
        }
        return pic;
    }
    static preview::Picture lit(preview::Picture pic) {
        // Drops zero entries, so a pixel that went black compares equal to one never set.
        for (auto it = pic.begin(); it != pic.end();) it = it->second ? std::next(it) : pic.erase(it);
        return pic;
    }
    // One output-thread pass; returns how long PrepData + SendData took.
    Clock::duration pass() {
        fill(frame++);
        // The timing covers PrepData and SendData only, not the fill.
        auto t0 = Clock::now();
        out->PrepData(channels.data());
        out->SendData(channels.data());
        return Clock::now() - t0;
    }
    template <typename Pred>
    bool waitFor(Pred p, int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        // Polls every 5 ms and gives up once the deadline has passed.
        while (!p()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    static preview::Picture decode(const preview::Client& c, bool* ok) {
        preview::Picture pic;
        *ok = true;
        for (const std::string& e : c.events) {
            std::string data = preview::eventData(e);
            // An event with no data, or data that applyData refuses, marks the whole decode as
            // failed.
            if (data.empty() || !preview::applyData(data, pic, false)) *ok = false;
        }
        return lit(pic);
    }
};

TEST_F(HTTPVirtualDisplayTest, CurlGetsTheExactHeadAndChunks) {
    start();
    char dir[] = "/tmp/kiv-preview-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/stream";
    // -N turns off buffering, --raw keeps the chunk framing, -i writes the response head to the
    // file, and --max-time ends the stream after 1.5 s.
    const std::string cmd = "curl -N --raw -s -i --max-time 1.5 -o " + file + " http://127.0.0.1:" +
                            std::to_string(out->BoundPort()) + "/";
    // (void)! discards system's return value.
    std::thread curl([&] { (void)!system(cmd.c_str()); });
    ASSERT_TRUE(waitFor([&] { return out->ClientCount() == 1; }, 3000));
    // A frame with no change sends no chunk but still takes an event id.
    int lastFrameChanged = -1;
    for (int i = 0; i < 20; i++) {
        // Stepping frame back makes pass draw frame 4's picture again, so frame 5 has no change.
        if (i == 5) frame--; // frame 5 repeats frame 4
        auto t0 = Clock::now();
        pass();
        if (i != 5) lastFrameChanged = i;
        // Sleeping until t0 plus the period keeps one pass every 25 ms, however long the pass
        // took.
        std::this_thread::sleep_until(t0 + PERIOD);
    }
    const preview::Picture want = expected();
    curl.join();
    std::stringstream ss;
    ss << std::ifstream(file).rdbuf();
    const std::string raw = ss.str();
    std::remove(file.c_str());
    rmdir(dir);

    const std::string head = HTTPVirtualDisplayOutput::ResponseHead();
    // The Date header differs between responses, so both heads replace it before being compared.
    const std::regex date("Date: [^\r]*\r\n");
    ASSERT_GT(raw.size(), head.size());
    // The head ends at the first blank line.
    const std::string gotHead = raw.substr(0, raw.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::regex_replace(gotHead, date, "Date: D\r\n"), std::regex_replace(head, date, "Date: D\r\n"));
    EXPECT_NE(gotHead.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);

    // Chunks: lower-case hexadecimal length, CRLF, the event, CRLF; nothing else.
    size_t pos = gotHead.size();
    preview::Picture pic;
    std::vector<int> ids;
    while (pos < raw.size()) {
        size_t eol = raw.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        const std::string len = raw.substr(pos, eol - pos);
        ASSERT_TRUE(std::regex_match(len, std::regex("[0-9a-f]+"))) << len;
        const size_t n = std::stoul(len, nullptr, 16);
        // A chunk must fit in what was received and end in CRLF, otherwise the framing is wrong.
        ASSERT_LE(eol + 2 + n + 2, raw.size());
        ASSERT_EQ(raw.substr(eol + 2 + n, 2), "\r\n");
        int id = -1;
        const std::string data = preview::eventData(raw.substr(eol + 2, n), &id);
        ASSERT_FALSE(data.empty());
        ASSERT_TRUE(preview::applyData(data, pic, false)) << data.substr(0, 80);
        ids.push_back(id);
        pos = eol + 2 + n + 2;
    }
    // 20 frames less the one without a change make 19 chunks.
    ASSERT_EQ(ids.size(), 19u);
    EXPECT_EQ(ids.front(), 0);
    // Ids follow frame numbers: 0 to 4, then 6, because frame 5 used id 5 without sending.
    EXPECT_EQ(ids[5], 6) << "the unchanged frame took id 5 and sent nothing";
    EXPECT_EQ(ids.back(), lastFrameChanged);
    EXPECT_EQ(lit(pic), want);
}

TEST_F(HTTPVirtualDisplayTest, TwentyBrowsersRebuildThePicture) {
    start();
    std::vector<std::unique_ptr<preview::Client>> clients;
    // Twenty clients connect before any frame is sent.
    for (int i = 0; i < 20; i++) clients.push_back(std::make_unique<preview::Client>(out->BoundPort()));
    ASSERT_TRUE(waitFor([&] { return out->ClientCount() == 20; }, 3000));
    for (int i = 0; i < 40; i++) {
        auto t0 = Clock::now();
        pass();
        for (auto& c : clients) c->pump(0);
        std::this_thread::sleep_until(t0 + PERIOD);
    }
    const preview::Picture want = expected();
    for (auto& c : clients) {
        c->drain();
        bool ok = false;
        EXPECT_EQ(decode(*c, &ok), want);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(c->badChunk);
    }

    // A browser that joins late gets every lit pixel with the next frame.
    preview::Client late(out->BoundPort());
    ASSERT_TRUE(waitFor([&] { return out->ClientCount() == 21; }, 3000));
    pass();
    late.drain();
    bool ok = false;
    EXPECT_EQ(decode(late, &ok), expected());
    // The late client gets the whole lit picture in a single event.
    EXPECT_EQ(late.events.size(), 1u);
}

TEST_F(HTTPVirtualDisplayTest, StalledBrowserIsDroppedWithoutDelayingFrames) {
    // Backlog limit 64 KiB. The stalled client never reads, so its backlog grows until the output
    // drops it.
    start(64 * 1024);
    preview::Client stalled(out->BoundPort(), 4096); // never reads
    preview::Client good(out->BoundPort());
    ASSERT_TRUE(waitFor([&] { return out->ClientCount() == 2; }, 3000));
    Clock::duration longestPass{}, longestInterval{};
    auto previous = Clock::now();
    int after = -1;
    // Runs until ten passes after the drop, or 400 passes at most.
    for (int i = 0; i < 400 && after != 0; i++) {
        auto t0 = Clock::now();
        if (i) longestInterval = std::max(longestInterval, t0 - previous);
        previous = t0;
        longestPass = std::max(longestPass, pass());
        good.pump(0);
        if (after > 0) after--;
        // Starts the ten-pass countdown when the first drop is seen.
        if (after < 0 && out->DroppedClients() == 1) after = 10;
        std::this_thread::sleep_until(t0 + PERIOD);
    }
    EXPECT_EQ(out->DroppedClients(), 1u);
    EXPECT_TRUE(waitFor([&] { return out->ClientCount() == 1; }, 1000));
    // A send that waited on the stalled browser would block until it was dropped; a busy
    // machine only delays a pass by a few periods.
    EXPECT_LT(longestInterval, 8 * PERIOD);
    EXPECT_LT(longestPass, 4 * PERIOD);
    good.drain();
    bool ok = false;
    EXPECT_EQ(decode(good, &ok), expected());
    EXPECT_TRUE(ok);
}

TEST_F(HTTPVirtualDisplayTest, ClosedBrowserIsForgotten) {
    start();
    {
        preview::Client c(out->BoundPort());
        ASSERT_TRUE(waitFor([&] { return out->ClientCount() == 1; }, 3000));
        pass();
    }
    // The output must notice the closed connection within 1.5 s.
    EXPECT_TRUE(waitFor([&] { return out->ClientCount() == 0; }, 1500));
    // With nobody watching a frame costs nothing and sends nothing.
    pass();
    EXPECT_EQ(out->DroppedClients(), 0u);
}

TEST_F(HTTPVirtualDisplayTest, UnusableMapDisablesTheOutput) {
    // The only pixel is at x = 5 on a map 2 wide, so Init must fail.
    media.Write("config/virtualdisplaymap.json", R"({"width": 2, "height": 2, "pixels": [{"x": 5, "y": 0}]})");
    Json::Value cfg = OutputConfig("HTTPVirtualDisplay", 0, 30, "preview");
    cfg["port"] = 0;
    HTTPVirtualDisplayOutput o(0, 30);
    EXPECT_FALSE(o.Init(cfg));
}

} // namespace
