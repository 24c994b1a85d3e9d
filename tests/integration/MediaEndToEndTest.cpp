// The real kivd plays a sequence with its song ("both"), a song alone and a video on an
// overlay model ("media") under SDL's "dummy" audio driver: the E1.31 output to a receiver on
// loopback must stop when the song ends, the status must show the song and its tags, and the
// video's frames must reach the model's shared memory and the output on time. Media files are made by
// ffmpeg here. Every wait is bounded; the daemon is stopped with SIGTERM, killed if it lingers.

#include <gtest/gtest.h>

#include <json/json.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TAVOFile.h"
#include "channeloutput/LoopbackReceiver.h"
#include "integration/KivdFixture.h"
#include "integration/ShowFiles.h"
#include "media/MediaTestFiles.h"

namespace {

// 240 frames of 25 ms each make a 6 s sequence, longer than the 4.5 s song, so the tests can tell
// whether the song's end or the sequence's end stops the output.
constexpr int STEP_MS = 25;
constexpr int FRAMES = 240; // 6 s
constexpr int CHANNELS = 512;
// 5568 is the standard E1.31 port. Channel data starts at byte 126 of an E1.31 data packet, so
// p[E131_HEADER] holds channel 1.
constexpr uint16_t E131 = 5568;
constexpr size_t E131_HEADER = 126;

class MediaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // This is set before the daemon is started so that the child process inherits it. A test
        // can override it before calling start, and TearDown removes it so that later tests in
        // this process do not see it.
        setenv("SDL_AUDIODRIVER", "dummy", 1); // the daemon inherits it
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        dir.write("config/channeloutputs.json",
                  R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
                      {"type": 1, "address": "127.0.0.31", "startChannel": 1, "channelCount": 512,
                       "id": 1, "universeCount": 1}]}]})");
        std::filesystem::create_directories(dir.path + "/music");
        // Every channel of every frame is non-zero, so show data is told from blanking.
        // (Its playlist is replaced below by one with the song.)
        ASSERT_NO_FATAL_FAILURE(kivtest::writeShow(dir, CHANNELS, FRAMES, STEP_MS,
                                                   [](int i, int c) { return uint8_t(1 + (c + i) % 250); }));
        // The test expects this song to last 4.5 s and carry the three tags below. The title holds
        // non-ASCII UTF-8 bytes, which checks that text outside ASCII passes through the status
        // intact.
        auto args = SineArgs(440, 4.5);
        for (std::string tag : {"title=Overture \xC3\x9C", "artist=Loopback Band", "album=Tests"}) {
            args.push_back("-metadata");
            args.push_back(tag);
        }
        args.insert(args.end(), {"-c:a", "libmp3lame"});
        ASSERT_TRUE(MakeMedia(dir.path + "/music/song.mp3", args));
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }

    // The entry becomes the only item of the "show" playlist, which the tests start with "-p
    // show". Because repeat is 0, the playlist plays once and then the player goes idle.
    void writePlaylist(const std::string& entry) {
        dir.write("playlists/show.json",
                  R"({"name": "show", "repeat": 0, "leadIn": [], "mainPlaylist": [)" + entry +
                      R"(], "leadOut": []})");
    }

    // Curl and parse failures are not reported. The Value is then null, so later lookups give
    // empty strings or 0 and the test's expectation fails instead of throwing.
    static Json::Value getJson(const std::string& path) {
        std::string body = kivtest::capture("curl -s -m 2 http://127.0.0.1:32322" + path);
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string errs;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        r->parse(body.data(), body.data() + body.size(), &v, &errs);
        return v;
    }

    // Seconds from the first to the last datagram with show data (non-zero channels).
    struct Span {
        double seconds = -1;
        int datagrams = 0;
    };
    // The receiver is polled in 50 ms slices until maxMS has passed. Only datagrams whose channel
    // 1 is non-zero count as show data, because blanking sends zeros. The result is the time
    // between the first and the last of them. For example, show data from 0.3 s to 4.8 s gives
    // 4.5. If no show data arrives, seconds stays -1.
    Span showSpan(LoopbackReceiver& rx, int maxMS, const std::function<void()>& whilePlaying) {
        Span s;
        auto start = std::chrono::steady_clock::now(), first = start, last = start;
        auto end = start + std::chrono::milliseconds(maxMS);
        bool asked = false;
        while (std::chrono::steady_clock::now() < end) {
            auto got = rx.receive(1, 50);
            auto now = std::chrono::steady_clock::now();
            for (auto& p : got) {
                if (p.size() > E131_HEADER && p[E131_HEADER] != 0) {
                    if (!s.datagrams++) first = now;
                    last = now;
                }
            }
            // whilePlaying is called once, 2 s after show data begins, so that status queries land
            // in the middle of playback rather than before it or after it.
            if (s.datagrams && !asked && now - first > std::chrono::seconds(2)) {
                asked = true;
                whilePlaying();
            }
            // After 1.5 s without show data, playback is taken as ended. This keeps the wait well
            // below maxMS when the show stops early.
            if (s.datagrams && now - last > std::chrono::milliseconds(1500)) break;
        }
        if (s.datagrams) s.seconds = std::chrono::duration<double>(last - first).count();
        return s;
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

TEST_F(MediaEndToEnd, BothEntryEndsWithTheSongAndShowsItsTags) {
    writePlaylist(R"({"type": "both", "sequenceName": "show.tavo", "mediaName": "song.mp3"})");
    LoopbackReceiver rx("127.0.0.31", E131);
    if (!rx.ok()) GTEST_SKIP() << "another program holds 127.0.0.31:5568";
    kivd.start(dir.path, {"-f", "-p", "show"});
    Json::Value status, player;
    Span span = showSpan(rx, 12000, [&] {
        status = getJson("/kivd/status");
        player = getJson("/player");
    });
    // The daemon is stopped before any ASSERT so that it never outlives a test that fails.
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
    ASSERT_GT(span.datagrams, 0) << kivd.output();
    // The 6 s sequence ends with the 4.5 s song, within two frames.
    EXPECT_NEAR(span.seconds, 4.5, 2 * STEP_MS / 1000.0) << kivd.output();

    EXPECT_EQ(status["current_song"].asString(), "song.mp3") << status.toStyledString();
    EXPECT_EQ(status["current_sequence"].asString(), "show.tavo");
    const Json::Value& entry = player["playlist"]["currentEntry"];
    EXPECT_EQ(entry["type"].asString(), "both") << player.toStyledString();
    EXPECT_EQ(entry["title"].asString(), "Overture \xC3\x9C");
    EXPECT_EQ(entry["artist"].asString(), "Loopback Band");
    EXPECT_EQ(entry["album"].asString(), "Tests");
    EXPECT_EQ(entry["mediaFilename"].asString(), "song.mp3");
    EXPECT_EQ(entry["sequence"]["sequenceName"].asString(), "show.tavo");
    EXPECT_EQ(entry["media"]["mediaFilename"].asString(), "song.mp3");
    EXPECT_NEAR(entry["duration"].asDouble(), 4.5, 0.2);
}

TEST_F(MediaEndToEnd, BothEntryTakesTheSongTheSequenceNames) {
    // Rewrite the sequence with an "mf" header naming the song by a path of another machine.
    std::string mf = "C:\\Shows\\song.mp3";
    // The playlist entry below names no media. The daemon has to take the song from this header's
    // foreign Windows path, reduced to its file name "song.mp3" in the music folder.
    std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(dir.path + "/sequences/named.tavo", 2, TAVOFile::zstd));
    ASSERT_TRUE(f);
    f->channelCount = CHANNELS;
    f->numFrames = FRAMES;
    f->stepTime = STEP_MS;
    f->variableHeaders.push_back(TAVOFile::VariableHeader("mf", std::vector<uint8_t>(mf.begin(), mf.end() + 1)));
    ASSERT_TRUE(f->writeHeader());
    // Every channel is 9 in every frame, so each frame counts as show data.
    std::vector<uint8_t> data(CHANNELS, 9);
    for (int i = 0; i < FRAMES; i++) f->addFrame(uint32_t(i), data.data());
    ASSERT_TRUE(f->finalize());
    writePlaylist(R"({"type": "both", "sequenceName": "named.tavo"})");

    LoopbackReceiver rx("127.0.0.31", E131);
    if (!rx.ok()) GTEST_SKIP() << "another program holds 127.0.0.31:5568";
    kivd.start(dir.path, {"-f", "-p", "show"});
    Json::Value status;
    Span span = showSpan(rx, 12000, [&] { status = getJson("/kivd/status"); });
    EXPECT_TRUE(kivd.stop());
    EXPECT_EQ(status["current_song"].asString(), "song.mp3") << kivd.output();
    EXPECT_NEAR(span.seconds, 4.5, 2 * STEP_MS / 1000.0);
}

TEST_F(MediaEndToEnd, WithoutAnAudioDeviceTheSequencePlaysAloneWithAWarning) {
    // This replaces the dummy driver set in SetUp, before the daemon starts. With no audio device,
    // the whole 6 s sequence is expected to play and a warning to appear in the status.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    writePlaylist(R"({"type": "both", "sequenceName": "show.tavo", "mediaName": "song.mp3"})");
    LoopbackReceiver rx("127.0.0.31", E131);
    if (!rx.ok()) GTEST_SKIP() << "another program holds 127.0.0.31:5568";
    kivd.start(dir.path, {"-f", "-p", "show"});
    Json::Value warnings;
    Span span = showSpan(rx, 12000, [&] { warnings = getJson("/kivd/status")["warnings"]; });
    EXPECT_TRUE(kivd.stop());
    EXPECT_NEAR(span.seconds, 6.0, 0.1) << kivd.output();
    EXPECT_NE(warnings.toStyledString().find("No audio output"), std::string::npos) << warnings.toStyledString();
}

TEST_F(MediaEndToEnd, MediaEntryAlonePlaysAndEnds) {
    writePlaylist(R"({"type": "media", "mediaName": "song.mp3"})");
    // No E1.31 receiver is used here. The playing time is measured from when the status first
    // shows the song until the status turns 0. The bounds of 3 s and 6 s frame the 4.5 s song.
    kivd.start(dir.path, {"-f", "-p", "show"});
    Json::Value playing;
    ASSERT_TRUE(kivtest::waitFor([&] {
        playing = getJson("/kivd/status");
        return playing["current_song"].asString() == "song.mp3";
    }, 5000)) << kivd.output();
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(kivtest::waitFor([&] { return getJson("/kivd/status")["status"].asInt() == 0; }, 10000));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(kivd.stop());
    EXPECT_GT(took, 3.0) << kivd.output();
    EXPECT_LT(took, 6.0);
}

TEST_F(MediaEndToEnd, VideoShowsOnItsModelAndTheOutput) {
    // A 32x16 model over channels 1-1536 (three universes), the video of a "media" entry on it.
    const std::string model = "e2evid" + std::to_string(getpid());
    // 32 × 16 × 3 = 1536 channels, which is exactly three universes of 512 channels.
    constexpr int W = 32, H = 16, CH = W * H * 3;
    RemoveModelBlocks removeBlocks{model};
    dir.write("config/channeloutputs.json",
              R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
                  {"type": 1, "address": "127.0.0.31", "startChannel": 1, "channelCount": 512,
                   "id": 1, "universeCount": 3}]}]})");
    dir.write("config/model-overlays.json",
              R"({"models": [{"Name": ")" + model + R"(", "Type": "Channel", "StartChannel": 1,
                  "ChannelCount": 1536, "StringCount": 16, "StrandsPerString": 1,
                  "Orientation": "horizontal", "StartCorner": "TL"}]})");
    std::filesystem::create_directories(dir.path + "/videos");
    // The test expects this video to change its picture to the blue variant 1.5 s in.
    ASSERT_TRUE(MakeMedia(dir.path + "/videos/pattern.mp4", PatternArgs(3, 1.5, true)));
    writePlaylist(R"({"type": "media", "mediaName": "pattern.mp4", "videoOutput": ")" + model + R"("})");
    LoopbackReceiver rx("127.0.0.31", E131);
    if (!rx.ok()) GTEST_SKIP() << "another program holds 127.0.0.31:5568";
    kivd.start(dir.path, {"-f", "-p", "show"});

    // The wire: universes 1-3 (E1.31 universe number at 113) assembled into the model's image.
    std::vector<uint8_t> wire(CH);
    // The lambda reads the model's image from its shared memory. It returns an empty vector if the
    // file is missing or shorter than CH bytes.
    auto shared = [&] {
        std::vector<uint8_t> d(CH);
        std::ifstream in("/dev/shm/KIV-Model-Data-" + model, std::ios::binary);
        in.read((char*)d.data(), CH);
        return in ? d : std::vector<uint8_t>();
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point plainAt{}, blueAt{};
    bool sharedPlain = false, sharedBlue = false;
    const auto end = Clock::now() + std::chrono::seconds(12);
    // The loop ends once the blue picture is seen on the wire, or after 12 s.
    while (Clock::now() < end && blueAt == Clock::time_point{}) {
        for (auto& p : rx.receive(16, 50)) {
            // The universe number is read big-endian from bytes 113 and 114. Its 512 channels are
            // copied into the image at (universe - 1) * 512, so universe 2 fills bytes 512 to
            // 1023.
            if (p.size() < E131_HEADER + 512) continue;
            int universe = p[113] << 8 | p[114];
            if (universe < 1 || universe > 3) continue;
            std::copy(p.begin() + E131_HEADER, p.begin() + E131_HEADER + 512, wire.begin() + (universe - 1) * 512);
            // The image is checked only after universe 3 arrives, so that its last third has been
            // filled in from the current packets.
            if (universe != 3) continue;
            // Blue is looked for only after the plain picture has been seen. This way blueAt -
            // plainAt measures the switch within the video, not the daemon's start-up time.
            if (plainAt == Clock::time_point{} && ShowsPattern(wire.data(), W, H, false)) plainAt = Clock::now();
            if (plainAt != Clock::time_point{} && ShowsPattern(wire.data(), W, H, true)) blueAt = Clock::now();
        }
        auto d = shared();
        // The shared memory is sampled once per loop, so each picture only has to appear there at
        // least once.
        sharedPlain = sharedPlain || (!d.empty() && ShowsPattern(d.data(), W, H, false));
        sharedBlue = sharedBlue || (!d.empty() && ShowsPattern(d.data(), W, H, true));
    }
    ASSERT_NE(plainAt, Clock::time_point{}) << "the first half of the video never reached the output\n" << kivd.output();
    ASSERT_NE(blueAt, Clock::time_point{}) << "the second half never did";
    // The picture changes 1.5 s into the video, on its clock.
    EXPECT_NEAR(std::chrono::duration<double>(blueAt - plainAt).count(), 1.5, 0.2);
    EXPECT_TRUE(sharedPlain && sharedBlue) << "the model's shared memory shows the frames too";

    // At the end the model is disabled and cleared, and the player is idle.
    EXPECT_TRUE(kivtest::waitFor([&] { return getJson("/kivd/status")["status"].asInt() == 0; }, 5000));
    // After the video ends, every byte of the model's shared memory must return to zero within 3
    // s.
    EXPECT_TRUE(kivtest::waitFor([&] {
        auto d = shared();
        return !d.empty() && std::all_of(d.begin(), d.end(), [](uint8_t v) { return v == 0; });
    }, 3000));
    EXPECT_TRUE(kivd.stop());
}

} // namespace
