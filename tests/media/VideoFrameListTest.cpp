#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "mediaoutput/VideoFrameList.h"

namespace {

// Queues a frame whose bytes all hold `mark`.
bool pushMarked(VideoFrameList& l, uint8_t mark, int64_t ms, int64_t keepFrom = 0) {
    uint8_t* f = l.acquire();
    if (!f) return false;
    memset(f, mark, 6);
    l.push(f, ms, keepFrom);
    return true;
}

int shownAt(VideoFrameList& l, int64_t ms) {
    const uint8_t* f = l.due(ms);
    return f ? f[0] : -1;
}

TEST(VideoFrameList, ShowsTheNewestFrameDueAndHoldsItUntilTheNext) {
    VideoFrameList l;
    l.reset(4, 6);
    ASSERT_TRUE(pushMarked(l, 1, 0));
    ASSERT_TRUE(pushMarked(l, 2, 40));
    ASSERT_TRUE(pushMarked(l, 3, 80));
    struct { int64_t ms; int shown; } cases[] = {
        {-5, -1}, // before the first frame is due
        {0, 1}, {39, 1}, {40, 2},
        {200, 3}, // frames passed over are skipped, the newest due is shown
        {300, 3}, // nothing newer: the last stays
    };
    for (auto& c : cases) {
        EXPECT_EQ(shownAt(l, c.ms), c.shown) << "at " << c.ms;
    }
    EXPECT_EQ(l.queued(), 0);
}

TEST(VideoFrameList, PoolIsBoundedAndFramesComeBackWhenPassed) {
    VideoFrameList l;
    l.reset(3, 6);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(pushMarked(l, uint8_t(i + 1), i * 40));
    EXPECT_FALSE(pushMarked(l, 9, 200)) << "a full queue hands out no buffer";
    EXPECT_EQ(shownAt(l, 80), 3);
    // Two passed over and back in the pool; the shown one stays out of it.
    EXPECT_TRUE(pushMarked(l, 4, 120));
    EXPECT_TRUE(pushMarked(l, 5, 160));
    EXPECT_TRUE(pushMarked(l, 6, 200));
    EXPECT_FALSE(pushMarked(l, 7, 240));
    EXPECT_EQ(shownAt(l, 80), 3) << "the frame on show was not reused";
    l.clear();
    EXPECT_EQ(shownAt(l, 1000), -1);
    // After clear every buffer is free again, and a released one returns too.
    uint8_t* spare = l.acquire();
    ASSERT_NE(spare, nullptr);
    l.release(spare);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(pushMarked(l, 1, i));
}

TEST(VideoFrameList, AStartAtAnOffsetKeepsOnlyTheFrameShowingThere) {
    VideoFrameList l;
    l.reset(4, 6);
    // Frames queued before the offset was known collapse to the one at the offset...
    ASSERT_TRUE(pushMarked(l, 1, 0));
    ASSERT_TRUE(pushMarked(l, 2, 40));
    ASSERT_TRUE(pushMarked(l, 3, 80));
    l.collapseBefore(50);
    EXPECT_EQ(l.queued(), 2);
    // ...and frames decoded while skipping replace each other until the offset.
    ASSERT_TRUE(pushMarked(l, 4, 120, 130));
    ASSERT_TRUE(pushMarked(l, 5, 160, 130));
    EXPECT_EQ(l.queued(), 3);
    EXPECT_EQ(shownAt(l, 130), 4);
    EXPECT_EQ(shownAt(l, 160), 5);
}

TEST(VideoFrameList, DecodeAndOutputThreadsShareItWithoutLosingBuffers) {
    VideoFrameList l;
    l.reset(5, 6);
    std::atomic<bool> done{false};
    std::atomic<int64_t> now{0};
    std::thread output([&] {
        while (!done) {
            const uint8_t* f = l.due(now.load());
            if (f) {
                EXPECT_EQ(f[0], f[5]) << "a frame changed while on show";
            }
            now += 1;
        }
    });
    for (int pushed = 0; pushed < 20000;) {
        if (uint8_t* f = l.acquire()) {
            memset(f, uint8_t(pushed), 6);
            l.push(f, pushed);
            pushed++;
        }
    }
    done = true;
    output.join();
    l.clear();
    int free = 0;
    while (l.acquire()) free++;
    EXPECT_EQ(free, 6) << "every buffer (five to queue, one on show) is back in the pool";
}

} // namespace
