// Strip and segment geometry, the bus mapping and brightness, the frame loop, transitions
// and mode metadata.

#include <gtest/gtest.h>

#include <thread>

#include "overlays/wled/WLEDTestCanvas.h"

using wledtest::Canvas;

// Checks the strip and segment layer through a Canvas over a plain image. It covers how width,
// height, virtual length and options map a segment pixel to an image index, how output brightness
// and opacity scale colours, and how fading, blurring and drawing helpers stay inside the image.
// Later tests drive the frame loop with serviceAt: the minimum gap between mode calls, the
// accepted frame rates, mode and palette transitions, oversized canvases, metadata defaults and
// the scratch-memory budget. The last of these build strips under the engine mutex, including
// strips serviced on separate threads.
TEST(WLEDStrip, OneRowModelIsOneDimensional) {
    Canvas c(100, 1);
    EXPECT_FALSE(c.strip->isMatrix());
    EXPECT_EQ(Segment::maxHeight, 1);
    EXPECT_EQ(c.seg().virtualLength(), 100);
    // On a one-row model neither XY setter draws, even at row 0; only the 1-D setPixelColor
    // reaches the image.
    c.seg().setPixelColorXY(3, 0, 0xFFFFFF);
    c.strip->setPixelColorXY(3, 0, 0xFFFFFF);
    EXPECT_FALSE(c.anyLit());
    c.seg().setPixelColor(99, 0x102030);
    EXPECT_EQ(c.pixel(99, 0), 0x102030u);
    c.seg().setPixelColor(100, 0xFFFFFF); // past the end: ignored
    // Only index 99 is lit, so the write at 100 reached no pixel.
    EXPECT_EQ(c.lit(), std::vector<int>{99});
}

TEST(WLEDStrip, BusMappingsPlaceStripPixels) {
    // Strip pixel (x, y) on a 20 × 10 model under each mapping: where it lands on the model.
    struct Case { int mapping; int segW, segH; int x, y; int mx, my; };
    // Mappings 1 and 3 swap the segment's width and height. For example, mapping 3 puts strip (3,
    // 2) at model x = 20 − 1 − 2 = 17, y = 3, which is index 3 × 20 + 17 = 77.
    const Case cases[] = {
        {0, 20, 10, 3, 2, 3, 2},
        {1, 10, 20, 3, 2, 2, 3},          // vertical: transposed
        {2, 20, 10, 3, 2, 3, 10 - 1 - 2}, // horizontal flipped
        {3, 10, 20, 3, 2, 20 - 1 - 2, 3}, // vertical flipped
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mapping);
        Canvas c(20, 10, k.mapping);
        EXPECT_EQ(c.seg().width(), k.segW);
        EXPECT_EQ(c.seg().height(), k.segH);
        c.seg().setPixelColorXY(k.x, k.y, 0x00FF00);
        // The expected index is the model position, my × 20 + mx, since the model is always 20
        // wide.
        EXPECT_EQ(c.lit(), std::vector<int>{k.my * 20 + k.mx});
    }
}

TEST(WLEDStrip, OutputBrightnessScalesChannels) {
    struct Case { int brightness; uint32_t in, out; };
    // Brightness 128 passes the colour unchanged. 255 gives 0x804020 → 0xFF7F3F, just under double
    // per channel, and 64 halves each channel to 0x402010.
    const Case cases[] = {{128, 0x804020, 0x804020}, {255, 0x804020, 0xFF7F3F}, {64, 0x804020, 0x402010}};
    for (const Case& k : cases) {
        Canvas c(4, 1, 0, k.brightness);
        c.seg().setPixelColor(0, k.in);
        EXPECT_EQ(c.pixel(0, 0), k.out) << k.brightness;
    }
}

TEST(WLEDSegment, OneDimensionalPlacement) {
    // Segment options on a 9-pixel strip: virtual length and what virtual pixel v lights.
    struct Case { const char* what; bool mirror, reverse; uint8_t grouping, spacing; uint16_t offset; int vlen; int v;
                  std::vector<int> lit; };
    // With grouping 2 and spacing 1, each virtual pixel takes 3 physical pixels (2 lit, 1 gap), so
    // 9 / 3 = 3 and v 1 lights 3 and 4. Mirror gives ceil(9 / 2) = 5 with v 0 lit at both ends.
    // Offset 3 moves v 7 to (7 + 3) mod 9 = 1.
    const Case cases[] = {
        {"plain", false, false, 1, 0, 0, 9, 2, {2}},
        {"mirror", true, false, 1, 0, 0, 5, 0, {0, 8}},
        {"reverse", false, true, 1, 0, 0, 9, 0, {8}},
        {"grouping 2 spacing 1", false, false, 2, 1, 0, 3, 1, {3, 4}},
        {"grouping 3", false, false, 3, 0, 0, 3, 2, {6, 7, 8}},
        {"offset wraps", false, false, 1, 0, 3, 9, 7, {1}},
        {"reverse grouping 2", false, true, 2, 0, 0, 5, 0, {7, 8}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(9, 1);
        Segment& s = c.seg();
        s.setOption(SEG_OPTION_MIRROR, k.mirror);
        s.setOption(SEG_OPTION_REVERSED, k.reverse);
        s.grouping = k.grouping;
        s.spacing = k.spacing;
        s.offset = k.offset;
        // The sizes are read only after beginFrame, once every option for the case is set.
        s.beginFrame();
        EXPECT_EQ(s.virtualLength(), k.vlen);
        s.setPixelColor(k.v, 0xFFFFFF);
        EXPECT_EQ(c.lit(), k.lit);
        // Reading back through the same options returns the written colour, so placement agrees in
        // both directions.
        EXPECT_EQ(s.getPixelColor(k.v), 0xFFFFFFu);
    }
}

// On the 6 × 4 model, transpose swaps the virtual size to 4 × 6, and virtual (3, 1) lands at model
// (1, 3), index 1 + 6 × 3 = 19. Grouping 2 halves both sizes to 3 × 2, and (1, 1) covers x 2–3 and
// y 2–3, which are indices 14, 15, 20 and 21.
TEST(WLEDSegment, TwoDimensionalPlacement) {
    struct Case { const char* what; bool mirror, mirrorY, reverse, reverseY, transpose; uint8_t grouping;
                  int vw, vh; int x, y; std::vector<int> lit; };
    // 6 × 4 model; lit indices are x + 6 y.
    const Case cases[] = {
        {"plain", false, false, false, false, false, 1, 6, 4, 1, 2, {13}},
        {"mirror x", true, false, false, false, false, 1, 3, 4, 0, 0, {0, 5}},
        {"mirror y", false, true, false, false, false, 1, 6, 2, 1, 0, {1, 19}},
        {"mirror both", true, true, false, false, false, 1, 3, 2, 0, 0, {0, 5, 18, 23}},
        {"reverse x", false, false, true, false, false, 1, 6, 4, 0, 0, {5}},
        {"reverse y", false, false, false, true, false, 1, 6, 4, 0, 0, {18}},
        {"transpose", false, false, false, false, true, 1, 4, 6, 3, 1, {19}},
        {"grouping 2", false, false, false, false, false, 2, 3, 2, 1, 1, {14, 15, 20, 21}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(6, 4);
        Segment& s = c.seg();
        s.setOption(SEG_OPTION_MIRROR, k.mirror);
        s.setOption(SEG_OPTION_MIRROR_Y, k.mirrorY);
        s.setOption(SEG_OPTION_REVERSED, k.reverse);
        s.setOption(SEG_OPTION_REVERSED_Y, k.reverseY);
        s.setOption(SEG_OPTION_TRANSPOSED, k.transpose);
        s.grouping = k.grouping;
        s.beginFrame();
        EXPECT_EQ(s.virtualWidth(), k.vw);
        EXPECT_EQ(s.virtualHeight(), k.vh);
        s.setPixelColorXY(k.x, k.y, 0xFFFFFF);
        EXPECT_EQ(c.lit(), k.lit);
        EXPECT_EQ(s.getPixelColorXY(k.x, k.y), 0xFFFFFFu);
        // x = vw is one past the last virtual column, so the lit set must not change.
        s.setPixelColorXY(k.vw, 0, 0x123456); // outside the virtual size
        EXPECT_EQ(c.lit(), k.lit);
    }
}

// M12_pBar's length is the model height, 3, and index 0 fills the bottom row 8–11. M12_pCorner's
// length is the larger side, 4; index 1 lights row 1 at x 0–1 (4, 5) and column 1 above it (1).
TEST(WLEDSegment, OneDimensionalIndexOnMatrixFollowsMap) {
    struct Case { uint8_t map; int vlen; int i; std::vector<int> lit; };
    // 4 × 3 model, indices x + 4 y.
    const Case cases[] = {
        {M12_Pixels, 12, 5, {5}},
        {M12_pBar, 3, 0, {8, 9, 10, 11}},   // whole bottom row
        {M12_pCorner, 4, 1, {1, 4, 5}},     // row 1 from x 0 to 1, column 1 above
    };
    for (const Case& k : cases) {
        SCOPED_TRACE((int)k.map);
        Canvas c(4, 3);
        c.seg().setMap1D2D(k.map);
        c.seg().beginFrame();
        EXPECT_EQ(c.seg().virtualLength(), k.vlen);
        c.seg().setPixelColor(k.i, 0xFFFFFF);
        EXPECT_EQ(c.lit(), k.lit);
    }
}

TEST(WLEDSegment, OpacityScalesAndZeroDrawsNothing) {
    Canvas c(4, 1);
    c.seg().opacity = 128;
    c.seg().beginFrame();
    c.seg().setPixelColor(0, 0xFF0000);
    // 255 × 128 / 256 = 127.5, rounded down to 0x7F.
    EXPECT_EQ(c.pixel(0, 0), 0x7F0000u);
    c.seg().opacity = 0;
    c.seg().beginFrame();
    c.seg().setPixelColor(1, 0xFF0000);
    EXPECT_EQ(c.pixel(1, 0), 0u);
}

TEST(WLEDSegment, FadingAndBlurring) {
    Canvas c(5, 1);
    Segment& s = c.seg();
    // The background colour is set to black; fade_out below moves toward it.
    s.colors[1] = 0;
    s.setPixelColor(2, 0xC86400);
    s.fadeToBlackBy(128);
    // fadeToBlackBy(128) keeps 127/256 of each channel: 200 → 99 and 100 → 49.
    EXPECT_EQ(c.pixel(2, 0), RGBW32(200 * 127 / 256, 100 * 127 / 256, 0, 0));
    c.clear();
    s.setPixelColor(2, 0xFF0000);
    s.blur(128);
    EXPECT_GT(R(c.pixel(1, 0)), 0);
    EXPECT_GT(R(c.pixel(3, 0)), 0);
    // A blurred single pixel spreads equally to both neighbours and loses some of its own value.
    EXPECT_EQ(R(c.pixel(1, 0)), R(c.pixel(3, 0)));
    EXPECT_LT(R(c.pixel(2, 0)), 255);
    c.clear();
    s.setPixelColor(0, 0xFF0000);
    for (int i = 0; i < 300; i++) s.fade_out(200); // reaches colour 2 (black) and stays
    EXPECT_EQ(c.pixel(0, 0), 0u);
}

TEST(WLEDSegment, DrawingHelpersStayInside) {
    Canvas c(8, 8);
    Segment& s = c.seg();
    s.drawLine(0, 0, 7, 7, 0xFFFFFF);
    // The diagonal of an 8 × 8 matrix has 8 pixels.
    EXPECT_EQ(c.lit().size(), 8u);
    c.clear();
    s.drawLine(0, 0, 8, 8, 0xFFFFFF); // an end outside: nothing
    EXPECT_TRUE(c.lit().empty());
    // Radius 10 around (4, 4) covers the whole 8 × 8 area, so all 64 pixels light and the guard
    // bytes show nothing was written past it.
    s.fill_circle(4, 4, 10, 0x0000FF);
    EXPECT_EQ(c.lit().size(), 64u);
    EXPECT_TRUE(c.guardsIntact());
    c.clear();
    s.draw_circle(4, 4, 2, 0xFF0000);
    // With radius 2, (4, 2) lies on the outline and the centre stays dark.
    EXPECT_EQ(c.pixel(4, 2), 0xFF0000u);
    EXPECT_EQ(c.pixel(4, 4), 0u);
    c.clear();
    s.drawCharacter('A', 0, 0, 5, 8, 0xFFFFFF);
    EXPECT_FALSE(c.lit().empty());
    c.clear();
    s.drawCharacter('A', 0, 0, 9, 9, 0xFFFFFF); // no such font
    EXPECT_TRUE(c.lit().empty());
    s.setPixelColorXY(1, 0, 0xFF0000);
    s.moveX(1); // pixel 1 moves to 0
    EXPECT_EQ(c.pixel(0, 0), 0xFF0000u);
}

TEST(WLEDStrip, ServiceRunsOncePerFrameGap) {
    Canvas c(10, 1, 0, 128, 2 /* breathe */);
    c.strip->serviceAt(100000);
    EXPECT_EQ(c.seg().callCount, 1u);
    c.strip->serviceAt(100005); // 5 ms later: too soon
    EXPECT_EQ(c.seg().callCount, 1u);
    // Thirty ms after the first call is past the frame gap, so the mode runs a second time.
    c.strip->serviceAt(100030);
    EXPECT_EQ(c.seg().callCount, 2u);
}

TEST(WLEDStrip, TargetFpsAcceptsOneTo120) {
    Canvas c(4, 1);
    // Both 0 and 121 fall outside 1–120 and give a frame time of 1000 / 42 = 23 ms.
    c.strip->setTargetFps(0);
    EXPECT_EQ(c.strip->getFrameTime(), 1000 / 42);
    c.strip->setTargetFps(121);
    EXPECT_EQ(c.strip->getFrameTime(), 1000 / 42);
    c.strip->setTargetFps(100);
    // At 100 fps the frame time is 10 ms.
    EXPECT_EQ(c.strip->getFrameTime(), 10);
}

TEST(WLEDStrip, ModeChangeTransitionsAndColourChangeDoesNot) {
    Canvas c(10, 1, 0, 128, 2);
    c.strip->serviceAt(1000);
    c.seg().setColor(0, 0x00FF00);
    // A colour change alone starts no transition.
    EXPECT_EQ(c.seg().transition, nullptr);
    c.strip->setMode(0, 3);
    ASSERT_NE(c.seg().transition, nullptr);
    EXPECT_EQ(c.seg().currentMode(3), 2); // old mode at the start
    // The reported mode flips from old to new between 374 and 376 ms. By 760 ms the service call
    // has ended the transition.
    c.strip->now = 1000 + 374;
    EXPECT_EQ(c.seg().currentMode(3), 2);
    c.strip->now = 1000 + 376;
    EXPECT_EQ(c.seg().currentMode(3), 3);
    c.strip->serviceAt(1000 + 760);
    EXPECT_EQ(c.seg().transition, nullptr);
}

TEST(WLEDStrip, OversizedCanvasesAreClampedNotWrapped) {
    {
        Canvas c(10, 300); // 300 rows would wrap an 8-bit row to 44
        // Rows are clamped to 255, and sizeNote reports the clamp.
        EXPECT_EQ(c.seg().stopRow, 255);
        EXPECT_FALSE(c.strip->sizeNote().empty());
        // Row 254 is the last row drawn and must still reach the image.
        c.seg().setPixelColorXY(0, 254, 0xFFFFFF);
        EXPECT_EQ(c.pixel(0, 254), 0xFFFFFFu);
        EXPECT_TRUE(c.guardsIntact());
    }
    {
        Canvas c(300, 10); // wider than a 2-D panel can be: drawn in its first 255 columns
        EXPECT_EQ(c.seg().stop, 255);
        c.seg().setPixelColorXY(254, 9, 0xFFFFFF);
        EXPECT_EQ(c.pixel(254, 9), 0xFFFFFFu);
    }
    {
        Canvas c(70000, 1);
        // A 1-D strip is clamped at 65535 pixels, and the note names the requested 70000.
        EXPECT_EQ(c.seg().stop, 65535);
        c.seg().setPixelColor(65534, 0xFFFFFF);
        EXPECT_EQ(c.pixel(65534, 0), 0xFFFFFFu);
        EXPECT_TRUE(c.strip->sizeNote().find("70000") != std::string::npos);
    }
}

TEST(WLEDModeMetadata, ExtractModeDefaults) {
    struct Case { uint8_t mode; const char* key; int16_t expected; };
    const Case cases[] = {
        {23, "sx", 60}, {23, "ix", 160}, {23, "c1", -1}, {0, "sx", -1}, {250, "sx", -1}, {3, "x", -1},
    };
    for (const Case& k : cases) EXPECT_EQ(extractModeDefaults(k.mode, k.key), k.expected) << (int)k.mode << k.key;
}

TEST(WLEDModeMetadata, SetModeLoadsSliderDefaults) {
    Canvas c(10, 1);
    c.seg().setMode(23, true);
    EXPECT_EQ(c.seg().speed, 60);
    EXPECT_EQ(c.seg().intensity, 160);
    // Mode 23 has no c1 default (-1 above), so custom1 falls back to 128.
    EXPECT_EQ(c.seg().custom1, 128);
    EXPECT_EQ(c.seg().custom3, 16);
    uint8_t before = c.seg().mode;
    c.seg().setMode(200); // past the table: ignored
    EXPECT_EQ(c.seg().mode, before);
}

TEST(WLEDSegment, ScratchMemoryHasOneBudget) {
    Canvas c(10, 1);
    EXPECT_TRUE(c.seg().allocateData(1000));
    // A request for the whole kMaxSegmentData budget is refused.
    EXPECT_FALSE(c.seg().allocateData(Segment::kMaxSegmentData));
    EXPECT_EQ(c.seg().data, nullptr); // the old block was freed first
    // After the refusal a small block still fits, so the failed request left the budget usable.
    EXPECT_TRUE(c.seg().allocateData(100));
    c.seg().deallocateData();
}

TEST(WLEDStrip, StripsOnTwoThreadsTakeTurns) {
    // Each thread builds and services its own strip of a different size; the engine mutex
    // keeps the shared geometry of one from leaking into the other's drawing.
    auto run = [](int w, int h) {
        for (int n = 0; n < 20; n++) {
            // Three spare bytes of 0x5A follow the image. If img.back() stays 0x5A, drawing stayed
            // within this strip's own w × h even while the other thread's strip has another size.
            std::vector<uint8_t> img((size_t)w * h * 3 + 3, 0x5A);
            WS2812FXExt s(img.data(), w, h, 0, 128, 9, 128, 128, 0, 0xFF0000, 0, 0);
            {
                // Push, service and pop all happen inside the lock, so the other thread cannot
                // change the current strip in between.
                EngineLock lock(engineMutex());
                WS2812FXExt::pushCurrent(&s);
                s.serviceAt(1000u + n * 30);
                WS2812FXExt::popCurrent();
            }
            EXPECT_EQ(img.back(), 0x5A);
        }
    };
    std::thread a(run, 40, 1), b(run, 7, 5);
    a.join();
    b.join();
}

TEST(WLEDStrip, EachStripDrawsWithItsOwnSize) {
    // The engine's size is shared by all strips: a matrix serviced after a strip of another
    // shape was built must still draw as a matrix.
    EngineLock lock(engineMutex());
    std::vector<uint8_t> matrixImg(8 * 8 * 3), stripImg(60 * 3);
    WS2812FXExt matrix(matrixImg.data(), 8, 8, 0, 128, 116 /* Rainbow 2D */, 128, 128, 0, 0xFF0000, 0, 0);
    WS2812FXExt line(stripImg.data(), 60, 1, 0, 128, 0, 128, 128, 0, 0x00FF00, 0, 0);
    WS2812FXExt::pushCurrent(&matrix);
    matrix.serviceAt(1000);
    WS2812FXExt::popCurrent();
    WS2812FXExt::pushCurrent(&line);
    line.serviceAt(1000);
    WS2812FXExt::popCurrent();
    int litMatrix = 0;
    // A pixel counts as lit if any channel is nonzero; all 64 lit means the matrix drew over its
    // full 8 × 8 area.
    for (size_t i = 0; i < matrixImg.size(); i += 3) litMatrix += (matrixImg[i] | matrixImg[i + 1] | matrixImg[i + 2]) != 0;
    EXPECT_EQ(litMatrix, 64);
    // The green channel of the strip's last pixel shows the 60-pixel strip drew its whole length
    // in 0x00FF00.
    EXPECT_EQ(stripImg[59 * 3 + 1], 0xFF);
}

TEST(WLEDSegment, PaletteChangeBlendsOverTheTransition) {
    Canvas c(10, 1);
    Segment& s = c.seg();
    s.setPalette(6);
    // The first palette change is settled at once, so the next change starts from palette 6.
    s.stopTransition();
    c.strip->now = 5000;
    s.setPalette(9);
    ASSERT_NE(s.transition, nullptr);
    CRGBPalette16 p;
    s.currentPalette(p, 9);
    // At the start of the transition the blend still equals the old palette 6, Party.
    EXPECT_TRUE(p == PartyColors_p); // nothing blended yet
    // Halfway through the 750 ms, the palette is neither the old one nor the new one.
    c.strip->now = 5000 + 375;
    s.currentPalette(p, 9);
    EXPECT_FALSE(p == PartyColors_p);
    EXPECT_FALSE(p == OceanColors_p);
    c.strip->now = 5000 + 750;
    // handleTransition ends the transition once 750 ms have passed, leaving palette 9, Ocean.
    s.handleTransition();
    EXPECT_EQ(s.transition, nullptr);
    s.currentPalette(p, 9);
    EXPECT_TRUE(p == OceanColors_p);
    s.setPalette(200); // no such palette: the mode's default
    EXPECT_EQ(s.palette, 0);
}
