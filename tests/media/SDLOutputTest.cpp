#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "channeloutput/ChannelOutputThread.h"
#include "channeloutput/TestMediaDir.h"
#include "commands/VolumeCommands.h"
#include "media/MediaTestFiles.h"
#include "mediaoutput/MediaOutput.h"
#include "mediaoutput/SDLOutput.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

constexpr int kRate = 44100;

// Polls cond every 5 ms until it holds or ms pass.
bool waitUntil(const std::function<bool()>& cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
constexpr int kFrameSamples = kRate / 40; // one 40 fps frame

// The audio of one play, as SDL's "disk" driver wrote it (16-bit stereo, left channel kept).
struct Pcm {
    std::vector<int16_t> left;

    size_t FirstLoud(size_t from = 0) const {
        for (size_t i = from; i < left.size(); i++) {
            if (std::abs(left[i]) > 300) return i;
        }
        return left.size();
    }
    size_t LastLoud() const {
        for (size_t i = left.size(); i > 0; i--) {
            if (std::abs(left[i - 1]) > 300) return i - 1;
        }
        return 0;
    }
    // Samples between the first and last loud sample, both included.
    size_t LoudSpan() const { return LastLoud() - FirstLoud() + 1; }
    int Peak() const {
        int p = 0;
        for (auto s : left) p = std::max(p, std::abs((int)s));
        return p;
    }
    // Frequency from the rising zero crossings over [from, to).
    double Frequency(size_t from, size_t to) const {
        int crossings = 0;
        size_t first = 0, last = 0;
        for (size_t i = from + 1; i < to; i++) {
            if (left[i - 1] < 0 && left[i] >= 0) {
                if (!crossings) first = i;
                last = i;
                crossings++;
            }
        }
        return crossings < 2 ? 0 : (crossings - 1) * (double)kRate / (double)(last - first);
    }
    // The longest run of silence between from and to, in samples.
    size_t LongestSilence(size_t from, size_t to) const {
        size_t best = 0, run = 0;
        for (size_t i = from; i < to; i++) {
            run = std::abs(left[i]) <= 300 ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }
};

// Media output through SDL's "disk" audio driver, which writes the device's PCM to a file
// at the pace of a real device.
class SDLOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(media.path + "/music");
        pcmPath = media.path + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", pcmPath.c_str(), 1);
        SetSetting("AudioFormat", "0");
        SetSetting("AudioLayout", "0");
        InitMediaOutput();
        VolumeStore::INSTANCE.Set(100);
    }
    void TearDown() override {
        CleanupMediaOutput();
        unsetenv("SDL_DISKAUDIOFILE");
        VolumeStore::INSTANCE.Set(70);
    }

    // Plays file from offsetMS to its end, calling between(output, status) on every pass.
    void Play(const std::string& file, int offsetMS,
              const std::function<void(SDLOutput&, mediaOutputStatus&)>& between = nullptr) {
        mediaOutputStatus status;
        SDLOutput out(file, &status, "");
        ASSERT_TRUE(out.IsValid());
        ASSERT_EQ(out.Start(offsetMS), 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (out.Process()) {
            if (between) between(out, status);
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The device's own buffer drains after its queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        out.Close();
    }

    // Closes the device (so the file is complete) and reads what it wrote.
    Pcm Written() {
        CleanupMediaOutput();
        Pcm p;
        std::ifstream in(pcmPath, std::ios::binary);
        int16_t frame[2];
        while (in.read((char*)frame, sizeof(frame))) p.left.push_back(frame[0]);
        InitMediaOutput();
        return p;
    }

    std::string Music(const std::string& name) { return media.path + "/music/" + name; }

    TestMediaDir media;
    std::string pcmPath;
};

TEST_F(SDLOutputTest, SinePlaysAtItsFrequencyAndLength) {
    for (std::string name : {"sine.wav", "sine.mp3", "sine.flac"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(MakeMedia(Music(name), SineArgs(440, 2)));
        Play(name, 0);
        Pcm p = Written();
        ASSERT_GT(p.left.size(), (size_t)kRate);
        EXPECT_NEAR((double)p.LoudSpan(), 2.0 * kRate, kFrameSamples);
        EXPECT_NEAR(p.Frequency(p.FirstLoud(), p.LastLoud()), 440.0, 2.0);
        std::filesystem::remove(pcmPath);
    }
}

TEST_F(SDLOutputTest, StartsAtAnOffset) {
    // 440 Hz for the first 1.5 s, 880 Hz after: starting at 1.5 s plays only the 880 Hz.
    ASSERT_TRUE(MakeMedia(Music("two.wav"),
                          {"-f", "lavfi", "-i",
                           "aevalsrc=0.25*sin(2*PI*if(lt(t\\,1.5)\\,440\\,880)*t):s=44100:d=3"}));
    float firstPosition = -1;
    Play("two.wav", 1500, [&](SDLOutput&, mediaOutputStatus& s) {
        if (firstPosition < 0) firstPosition = s.mediaSeconds;
    });
    EXPECT_GE(firstPosition, 1.45f);
    Pcm p = Written();
    EXPECT_NEAR((double)p.LoudSpan(), 1.5 * kRate, kFrameSamples);
    EXPECT_NEAR(p.Frequency(p.FirstLoud(), p.LastLoud()), 880.0, 4.0);
}

TEST_F(SDLOutputTest, PauseHoldsPositionAndResumeCarriesOn) {
    ASSERT_TRUE(MakeMedia(Music("sine.wav"), SineArgs(440, 2)));
    bool paused = false, resumed = false;
    float atPause = 0, afterWait = 0;
    auto started = std::chrono::steady_clock::now();
    Play("sine.wav", 0, [&](SDLOutput& out, mediaOutputStatus& s) {
        if (!paused && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(700)) {
            ASSERT_EQ(out.Pause(), 1);
            paused = true;
            atPause = s.mediaSeconds;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            out.Process();
            afterWait = s.mediaSeconds;
            ASSERT_EQ(out.Resume(), 1);
            resumed = true;
        }
    });
    ASSERT_TRUE(resumed);
    EXPECT_NEAR(afterWait, atPause, 0.05);
    Pcm p = Written();
    size_t first = p.FirstLoud(), last = p.LastLoud();
    size_t gap = p.LongestSilence(first, last);
    EXPECT_GE(gap, (size_t)(0.5 * kRate));
    // All of the tone is still heard, around the gap.
    EXPECT_NEAR((double)(last - first + 1 - gap), 2.0 * kRate, 2 * kFrameSamples);
}

TEST_F(SDLOutputTest, VolumeScalesTheSamples) {
    ASSERT_TRUE(MakeMedia(Music("sine.wav"), SineArgs(440, 1)));
    Play("sine.wav", 0);
    int full = Written().Peak();
    std::filesystem::remove(pcmPath);
    VolumeStore::INSTANCE.Set(25); // through the store, as the commands and the socket do
    Play("sine.wav", 0);
    int quarter = Written().Peak();
    ASSERT_GT(full, 1000);
    EXPECT_NEAR((double)quarter / full, 0.25, 0.01);
}

TEST_F(SDLOutputTest, StatusCountsDownAndNeverWraps) {
    ASSERT_TRUE(MakeMedia(Music("sine.wav"), SineArgs(440, 1.2)));
    int lastRemaining = 1000;
    float lastPosition = 0;
    bool sawSamples = false;
    Play("sine.wav", 0, [&](SDLOutput&, mediaOutputStatus& s) {
        EXPECT_EQ(s.status, 1);
        EXPECT_LE(s.secondsRemaining, lastRemaining);
        EXPECT_GE(s.secondsRemaining, 0);
        EXPECT_GE(s.mediaSeconds, lastPosition);
        lastRemaining = s.secondsRemaining;
        lastPosition = s.mediaSeconds;
        float samples[512];
        int rate = 0;
        if (SDLOutput::GetAudioSamples(samples, 512, rate) && s.mediaSeconds > 0.2f) {
            EXPECT_EQ(rate, kRate);
            float peak = 0;
            for (float f : samples) peak = std::max(peak, std::fabs(f));
            EXPECT_LE(peak, 1.0f);
            sawSamples = sawSamples || peak > 0.05f;
        }
    });
    EXPECT_TRUE(sawSamples);
    EXPECT_NEAR(lastPosition, 1.2, 0.1);
}

TEST_F(SDLOutputTest, MissingAndUnplayableFiles) {
    mediaOutputStatus status;
    SDLOutput missing("nothing.mp3", &status, "");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Start(0), 0);
    std::ofstream(Music("junk.mp3")) << "not a song at all";
    SDLOutput junk("junk.mp3", &status, "");
    EXPECT_FALSE(junk.IsValid());
    EXPECT_EQ(junk.Start(0), 0);
    mediaOutputStatus s2;
    EXPECT_EQ(CreateMediaOutput("show.txt", &s2), nullptr);
}

// Video onto a 32x16 overlay model, read back through the model's shared-memory block as any
// other program reads it. The output thread is held: the test calls ProcessVideoOverlay with
// the media position itself, as the thread does for the frame it prepares.
class SDLVideoTest : public SDLOutputTest {
protected:
    static constexpr int W = 32, H = 16;
    static constexpr double BLUE_FROM = 0.98; // the first blue frame is frame 25, at 1,000 ms
    static constexpr int BLUE_MS = 1000;

    void SetUp() override {
        SDLOutputTest::SetUp();
        std::filesystem::create_directories(media.path + "/videos");
        wasHeld = HoldChannelOutputThread(true);
        model = "vid" + std::to_string(getpid());
        std::string err;
        ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(VideoModelDefinition(model, W, H), false, err)) << err;
    }
    void TearDown() override {
        std::string err;
        PixelOverlayManager::INSTANCE.removeModel(model, false, err);
        HoldChannelOutputThread(wasHeld);
        SDLOutputTest::TearDown();
    }

    // The model's channels as another program sees them: row-major RGB for this model.
    std::vector<uint8_t> Shared() {
        std::vector<uint8_t> data(W * H * 3);
        std::ifstream in("/dev/shm/KIV-Model-Data-" + model, std::ios::binary);
        in.read((char*)data.data(), (std::streamsize)data.size());
        return in ? data : std::vector<uint8_t>();
    }
    PixelOverlayState State() { return PixelOverlayManager::INSTANCE.findModel(model)->getState(); }
    bool Dark() {
        auto d = Shared();
        return !d.empty() && std::all_of(d.begin(), d.end(), [](uint8_t v) { return v == 0; });
    }

    struct Seen {
        int plain = 0, blue = 0;
        int firstMS = -1;      // media time of the first frame drawn
        std::string wrong;     // the first frame that was not what its time shows
        bool enabled = false;  // the model was Enabled while playing
        double seconds = 0;    // wall time from start to end
    };
    // Plays file on the model from offsetMS to its end, drawing the frame due at each pass.
    Seen PlayOnModel(const std::string& file, int offsetMS, const std::string& videoOutput) {
        Seen seen;
        mediaOutputStatus status;
        SDLOutput out(file, &status, videoOutput);
        EXPECT_TRUE(out.IsValid());
        EXPECT_EQ(out.Start(offsetMS), 1);
        auto start = std::chrono::steady_clock::now();
        while (out.Process() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            int ms = (int)(status.mediaSeconds * 1000);
            if (SDLOutput::ProcessVideoOverlay((unsigned)ms)) {
                auto d = Shared();
                std::string why;
                if (seen.firstMS < 0) seen.firstMS = ms;
                if (ms < BLUE_MS && ShowsPattern(d.data(), W, H, false, &why)) {
                    seen.plain++;
                } else if (ms >= BLUE_MS && ShowsPattern(d.data(), W, H, true, &why)) {
                    seen.blue++;
                } else if (seen.wrong.empty()) {
                    seen.wrong = "at " + std::to_string(ms) + " ms: " + why;
                }
                seen.enabled = seen.enabled || State() == PixelOverlayState::Enabled;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seen.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(SDLOutput::IsOverlayingVideo() || videoOutput.empty() || seen.plain + seen.blue == 0);
        out.Close();
        EXPECT_FALSE(SDLOutput::IsOverlayingVideo());
        return seen;
    }

    std::string model;
    bool wasHeld = false;
};

// With sound the frames follow the song's position, without it the clock from the start.
TEST_F(SDLVideoTest, VideoShowsOnItsModelByItsClock) {
    for (bool withSound : {true, false}) {
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        ASSERT_TRUE(MakeMedia(media.path + "/videos/pattern.mp4", PatternArgs(2, BLUE_FROM, withSound)));
        Seen seen = PlayOnModel("pattern.mp4", 0, model);
        EXPECT_TRUE(seen.wrong.empty()) << seen.wrong;
        EXPECT_GT(seen.plain, 20);
        EXPECT_GT(seen.blue, 20);
        EXPECT_NEAR(seen.seconds, 2.0, 0.2);
        EXPECT_TRUE(seen.enabled) << "the model is enabled while the video plays";
        EXPECT_EQ(State(), PixelOverlayState::Disabled) << "and disabled after it";
        EXPECT_TRUE(Dark()) << "its last picture is cleared";
        Pcm p = Written();
        if (withSound) {
            EXPECT_NEAR((double)p.LoudSpan(), 2.0 * kRate, 2 * kFrameSamples);
            EXPECT_NEAR(p.Frequency(p.FirstLoud(), p.LastLoud()), 440.0, 2.0);
        } else {
            EXPECT_EQ(p.Peak(), 0);
        }
        std::filesystem::remove(pcmPath);
    }
}

TEST_F(SDLVideoTest, StartAtAnOffsetShowsTheFrameThereFirst) {
    ASSERT_TRUE(MakeMedia(media.path + "/videos/pattern.mp4", PatternArgs(2, BLUE_FROM, true)));
    Seen seen = PlayOnModel("pattern.mp4", 1200, model);
    EXPECT_TRUE(seen.wrong.empty()) << seen.wrong;
    EXPECT_EQ(seen.plain, 0);
    EXPECT_GT(seen.blue, 20);
    EXPECT_GE(seen.firstMS, 1150);
    EXPECT_LT(seen.firstMS, 1300);
}

TEST_F(SDLVideoTest, WithoutAModelTheSoundPlaysAlone) {
    ASSERT_TRUE(MakeMedia(media.path + "/videos/pattern.mp4", PatternArgs(1, BLUE_FROM, true)));
    for (std::string videoOutput : {"", "--Disabled--", "no-such-model"}) {
        SCOPED_TRACE(videoOutput);
        Seen seen = PlayOnModel("pattern.mp4", 0, videoOutput);
        EXPECT_EQ(seen.plain + seen.blue, 0) << "no frame drawn";
        EXPECT_EQ(State(), PixelOverlayState::Disabled) << "the model is not touched";
        Pcm p = Written();
        EXPECT_NEAR((double)p.LoudSpan(), 1.0 * kRate, 2 * kFrameSamples);
        std::filesystem::remove(pcmPath);
    }
}

TEST_F(SDLVideoTest, NoFrameReachesTheModelAfterClose) {
    // The output thread draws as fast as it can while outputs start, stop and go: once Close
    // returns, no frame may reach the model (nor may freed frames be read).
    ASSERT_TRUE(MakeMedia(media.path + "/videos/pattern.mp4", PatternArgs(2, BLUE_FROM, true)));
    std::atomic<bool> done{false};
    std::thread output([&] {
        while (!done) SDLOutput::ProcessVideoOverlay(500);
    });
    for (int i = 0; i < 5; i++) {
        mediaOutputStatus status;
        auto out = std::make_unique<SDLOutput>("pattern.mp4", &status, model);
        ASSERT_EQ(out->Start(0), 1);
        ASSERT_TRUE(waitUntil([&] { return !Dark(); }, 2000)) << "pass " << i;
        out->Close();
        out.reset();
        EXPECT_TRUE(Dark()) << "pass " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Dark()) << "pass " << i << ", a little later";
    }
    done = true;
    output.join();
}

TEST(SDLOutputShutdown, WithoutAnyPlaybackEndsAtOnce) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto start = std::chrono::steady_clock::now();
    InitMediaOutput();
    CleanupMediaOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

} // namespace
