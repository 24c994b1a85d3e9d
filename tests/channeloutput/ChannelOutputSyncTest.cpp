#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "channeloutput/ChannelOutputThread.h"

namespace {

// 40 frames per second: nominal period 25,000 us, 1% = 250 us per frame of difference.
TEST(ChannelOutputSyncTest, FollowsTheMasterByTheFrameDifference) {
    struct Case {
        const char* what;
        OutputSyncInput in;
        int lightDelay;
        bool setsSkip;
        int frameSkip;
    };
    const Case cases[] = {
        {"in step", {100, 100, 40, 24000, 25000, false}, 25000, false, 0},
        {"3 behind", {97, 100, 40, 25000, 25000, false}, 24250, false, 0},
        {"10 behind skips 4, catches up 6", {90, 100, 40, 25000, 25000, false}, 23500, true, 4},
        {"20 behind jumps past the master", {80, 100, 40, 23000, 25000, false}, 25000, true, 20},
        {"3 ahead repeats one, slows by 2", {103, 100, 40, 25000, 25000, false}, 25500, true, -1},
        {"behind with a period pointing the wrong way", {97, 100, 40, 26000, 25000, false}, 25000, false, 0},
        {"ahead with a period pointing the wrong way", {102, 100, 40, 24000, 25000, false}, 25000, false, 0},
        {"1 behind keeps a shorter period", {99, 100, 40, 24500, 25000, false}, 24500, false, 0},
        {"1 behind drops a longer period", {99, 100, 40, 25500, 25000, false}, 25000, false, 0},
        {"1 ahead keeps a longer period", {101, 100, 40, 25500, 25000, false}, 25500, false, 0},
        {"1 ahead drops a shorter period", {101, 100, 40, 24500, 25000, false}, 25000, false, 0},
        {"floor: nominal minus 15 ms", {96, 100, 20, 35200, 50000, false}, 35000, false, 0},
        {"floor: half the nominal period at 25 ms", {96, 100, 40, 12600, 25000, false}, 12500, false, 0},
        {"floor: half the nominal period at 10 ms", {96, 100, 100, 5100, 10000, false}, 5000, false, 0},
        {"a master never skips", {90, 100, 40, 25000, 25000, true}, 22500, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutputSyncResult r = ComputeOutputSync(c.in);
        EXPECT_EQ(r.lightDelay, c.lightDelay);
        EXPECT_EQ(r.setFrameSkip, c.setsSkip);
        if (c.setsSkip) {
            EXPECT_EQ(r.frameSkip, c.frameSkip);
        }
        EXPECT_GT(r.lightDelay, 0);
    }
}

TEST(ChannelOutputSyncTest, MediaClockGivesTheExpectedFrame) {
    EXPECT_EQ(MediaExpectedFrame(2.0f, 0.1f, 20.0f), 38); // "mediaOffset" 100 ms
    EXPECT_EQ(MediaExpectedFrame(2.0f, 0.0f, 40.0f), 80);
    EXPECT_EQ(MediaExpectedFrame(0.02f, 0.0f, 40.0f), 0);
}

// The output thread against a fake song clock at 40 fps.
struct FollowRun {
    double worst = 0, mean = 0;
    int counted = 0;
};
// The song is songAheadUS ahead of the sequence's start. Drift of the frames sent while the
// song is between fromS and toS. With alignAtStart the first report sets the frame outright,
// as it does when the media player has just started the song.
FollowRun followSong(int64_t songAheadUS, bool alignAtStart, double fromS, double toS) {
    const int base = 25000;
    int lightDelay = base, buffer = 0, sent = -1, skip = 0;
    int64_t due = 0, tick = 0, sentAt = 0, now = 0;
    double nextCheck = 0.5, sum = 0;
    bool align = alignAtStart;
    FollowRun run;
    while (now < (int64_t)(toS * 1e6) - songAheadUS + 100000) {
        if (due <= tick) { // the output thread's pass: send, then read ahead
            now = due;
            sent = buffer;
            sentAt = now;
            double song = (double)(now + songAheadUS) / 1e6;
            if (song > fromS && song < toS) {
                double drift = std::fabs(sent * 25.0 - song * 1000.0);
                sum += drift;
                run.worst = std::max(run.worst, drift);
                run.counted++;
            }
            buffer = skip != 0 ? buffer + 1 + skip : buffer + 1;
            skip = 0;
            due += lightDelay;
            continue;
        }
        now = tick; // the main loop's media report
        tick += 10000;
        double song = (double)(now + songAheadUS) / 1e6;
        if (song <= 0 || (!align && song < nextCheck)) {
            continue;
        }
        nextCheck = song + 0.5;
        int expected = MediaFrameAtSend((float)song, now - sentAt, 0.0f, 40.0f);
        OutputSyncResult r = align ? MediaStartAlign(sent, expected, base)
                                   : MediaSync({sent, expected, 40.0f, lightDelay, base, false},
                                               song - (double)(now - sentAt) / 1e6);
        align = false;
        if (r.setFrameSkip) {
            skip = r.frameSkip;
        }
        lightDelay = r.lightDelay;
    }
    run.mean = run.counted ? sum / run.counted : 0;
    return run;
}

const int64_t kSongStartOffsetsUS[] = {-400000, -60000, -41000, -20000, -5000, 0, 5000, 20000, 41000, 60000, 190000};

// The output thread's passes and the media player's reports on a simulated clock: frames go
// out on their deadlines, the main loop reports the song's position every 10 ms and the sync
// check runs every 20 frames as the media player drives it. The song starts before or after
// the sequence; once settled every frame must go out within a frame period of the song, and
// within a few ms on average.
TEST(ChannelOutputSyncTest, MediaFollowFindsTheSongsFrame) {
    for (int64_t songAheadUS : kSongStartOffsetsUS) {
        SCOPED_TRACE(songAheadUS);
        FollowRun run = followSong(songAheadUS, false, 10.0, 60.0);
        ASSERT_GT(run.counted, 0);
        EXPECT_LE(run.worst, 25.0);
        EXPECT_LT(run.mean, 5.0);
    }
}

// Aligned at the song's first report, the show is within a frame of it from a tenth of a
// second after both started, not only after the first check half a second in (and its slow
// catch-up).
TEST(ChannelOutputSyncTest, MediaStartSetsTheFrameFromTheFirstReport) {
    for (int64_t songAheadUS : kSongStartOffsetsUS) {
        SCOPED_TRACE(songAheadUS);
        double bothStarted = std::max(0.0, (double)songAheadUS / 1e6);
        FollowRun run = followSong(songAheadUS, true, bothStarted + 0.1, 10.0);
        ASSERT_GT(run.counted, 0);
        EXPECT_LE(run.worst, 25.0);
        EXPECT_LT(run.mean, 8.0);
    }
}

TEST(ChannelOutputSyncTest, MediaPhaseSpreadsTheErrorOverTheCheckInterval) {
    struct Case {
        const char* what;
        int64_t errorUS;
        int lightDelay;
    };
    const Case cases[] = {
        {"inside the dead band", 900, 25000},
        {"ahead slows down", 10000, 25500},
        {"behind speeds up", -10000, 24500},
        {"never more than a tenth", -200000, 22500},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MediaPhaseDelay(c.errorUS, 25000), c.lightDelay);
    }
    EXPECT_EQ(MediaFrameAtSend(1.0f, 20000, 0.0f, 40.0f), 39); // sent 20 ms ago, at 0.98 s
    EXPECT_EQ(MediaFrameAtSend(1.0f, 0, 0.1f, 20.0f), 18);
}

} // namespace

// A remote following its master's syncs (every 100 ms): the error goes by the next sync,
// at most half a period per frame, shortened no further than the whole-frame rule's 15 ms.
TEST(ChannelOutputSyncTest, MasterPhaseMendsAStallWithinAFewFrames) {
    struct Case {
        const char* what;
        int64_t errorUS;
        int base;
        int lightDelay;
    };
    const Case cases[] = {
        {"inside the dead band", 900, 25000, 25000},
        {"ahead by 10 ms over four frames", 10000, 25000, 27500},
        {"behind by 10 ms", -10000, 25000, 22500},
        {"master stalled 60 ms: half a period longer", 60000, 25000, 37500},
        {"far behind: half a period shorter", -200000, 25000, 12500},
        {"20 fps: two frames to the next sync", 20000, 50000, 60000},
        {"20 fps, far behind: 15 ms shorter at most", -200000, 50000, 35000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MasterPhaseDelay(c.errorUS, c.base), c.lightDelay);
    }
}
