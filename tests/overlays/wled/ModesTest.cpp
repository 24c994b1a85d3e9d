// Every mode, on a strip and on a matrix: stays inside the image, asks for a sane delay,
// draws something, and repeats exactly from the same random seed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WLEDTestCanvas.h"

namespace {

// Runs every defined mode for 200 frames on a 32 × 16 matrix, and also on a 60 × 1 strip when the
// mode is not 2-D. runMode seeds the shared random generator and forces the mode on with its
// transition stopped. It then services the strip every 25 ms from t = 500000, collecting each
// frame's image, whether anything lit, and the range of delays the mode asked for. Each case runs
// twice with seed 4242 and the byte streams must match. The second test counts classic, matrix and
// sound modes and needs the names before '@' to be distinct.
struct ModeRun {
    std::vector<uint8_t> frames; // every frame's image, one after the other
    bool guardsIntact = true;
    bool drew = false;
    uint32_t minDelay = UINT32_MAX, maxDelay = 0;
};

ModeRun runMode(uint8_t mode, int w, int h, int frames, uint16_t seed) {
    wled::random16_set_seed(seed);
    wledtest::Canvas c(w, h, 0, 128, 0, 0, 0xFF0000, 0x000000, 0x00FF00);
    c.seg().setMode(mode, true);
    c.seg().stopTransition();
    c.seg().colors[1] = 0; // a dark background shows whether the mode drew
    ModeRun r;
    uint32_t t = 500000;
    for (int f = 0; f < frames; f++, t += 25) {
        c.strip->serviceAt(t);
        // The gap between the mode's next requested run and this frame is the delay it asked for.
        uint32_t delay = c.seg().nextTime - t;
        // Delays only count once the mode has been called, so frames before its first call do not
        // set the minimum.
        if (c.seg().callCount) {
            r.minDelay = std::min(r.minDelay, delay);
            r.maxDelay = std::max(r.maxDelay, delay);
        }
        r.drew = r.drew || c.anyLit();
        r.frames.insert(r.frames.end(), c.image(), c.image() + (size_t)w * h * 3);
    }
    r.guardsIntact = c.guardsIntact();
    return r;
}

} // namespace

TEST(WLEDModes, EveryModeBehavesOnStripAndMatrix) {
    struct Shape { int w, h; };
    for (uint8_t m : definedModes()) {
        const char* data = modeTable().data[m];
        SCOPED_TRACE(std::to_string(m) + " " + data);
        std::vector<Shape> shapes = {{32, 16}};
        if (!modeIs2D(m)) shapes.push_back({60, 1});
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
            ModeRun a = runMode(m, s.w, s.h, 200, 4242);
            EXPECT_TRUE(a.guardsIntact);
            EXPECT_TRUE(a.drew);
            EXPECT_GE(a.minDelay, 1u);
            EXPECT_LE(a.maxDelay, 10000u);
            ModeRun b = runMode(m, s.w, s.h, 200, 4242);
            EXPECT_TRUE(a.frames == b.frames) << "same seed, different frames";
        }
    }
}

TEST(WLEDModes, TableHoldsEnoughDistinctModes) {
    int classic = 0, matrix = 0, sound = 0;
    std::vector<std::string> names;
    for (uint8_t m : definedModes()) {
        std::string d = modeTable().data[m];
        // The display name is the text before '@'; with no '@' find gives npos and substr keeps
        // the whole string.
        names.push_back(d.substr(0, d.find('@')));
        if (m >= FIRST_SOUND_MODE) sound++;
        else if (modeIs2D(m)) matrix++;
        else classic++;
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two modes share a name";
    EXPECT_GE(classic + matrix, 100);
    EXPECT_GE(matrix, 20);
    EXPECT_GE(sound, 15);
}
