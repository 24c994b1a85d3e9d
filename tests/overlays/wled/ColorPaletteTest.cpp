// Colour arithmetic and conversions, gamma, CRC, and the numbered palettes.

#include <gtest/gtest.h>

#include <cstring>

#include "overlays/wled/WLEDColor.h"
#include "overlays/wled/WLEDPalettes.h"
#include "overlays/wled/WLEDTestCanvas.h"

TEST(WLEDColor, BlendAndAdd) {
    // With the flag false the amount runs from 0 to 255, and 128 takes just under half of each
    // colour: red 0x7E, blue 0x7F.
    EXPECT_EQ(color_blend(0xFF0000, 0x0000FF, 128, false), 0x7E007Fu);
    EXPECT_EQ(color_blend(0x123456, 0x654321, 0, false), 0x123456u);
    EXPECT_EQ(color_blend(0x123456, 0x654321, 255, false), 0x654321u);
    // With the flag true the amount is 16 bits wide, so 65535 gives the second colour unchanged.
    EXPECT_EQ(color_blend(0x123456, 0x654321, 65535, true), 0x654321u);
    EXPECT_EQ(color_add(0xC80000, 0x640000), 0xFF0000u);
    EXPECT_EQ(color_add(0x100000, 0x200000), 0x300000u);
    // Red 200 + 100 = 300 and green 100 + 50 = 150 are scaled down together, so red becomes 255
    // and green 150 * 255 / 300 = 127; clipping each channel on its own would have given 255, 150
    // instead.
    EXPECT_EQ(color_add(0xC86400, 0x643200), RGBW32(255, 127, 0, 0)); // hue kept when scaled
}

TEST(WLEDColor, CTTableAndKelvin) {
    struct Case { uint16_t mired; uint8_t r, g, b; };
    // Fixed mired values and the exact RGB each must give.
    const Case cases[] = {{153, 237, 255, 239}, {500, 255, 199, 92}, {176, 247, 255, 215}, {300, 255, 243, 160}};
    for (const Case& k : cases) {
        uint8_t rgb[4] = {};
        colorCTtoRGB(k.mired, rgb);
        EXPECT_EQ(rgb[0], k.r) << k.mired;
        EXPECT_EQ(rgb[1], k.g) << k.mired;
        EXPECT_EQ(rgb[2], k.b) << k.mired;
    }
    uint8_t rgb[4] = {1, 1, 1, 1};
    // 6600 K is close to white: full red and green above 240.
    colorKtoRGB(6600, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_GT(rgb[1], 240);
    // 0 K would take ln(0): it gives the reddest colour instead.
    colorKtoRGB(0, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 0);
    colorKtoRGB(2000, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_LT(rgb[2], rgb[1]);
    // Both a neutral grey and black come out at 6550 K.
    EXPECT_EQ(approximateKelvinFromRGB(0x808080), 6550);
    EXPECT_EQ(approximateKelvinFromRGB(0), 6550);
    EXPECT_LT(approximateKelvinFromRGB(0xFF0000), 2000);
    EXPECT_LE(approximateKelvinFromRGB(0x0000FF), 10091);
}

TEST(WLEDColor, XYConversionsAvoidDivisionByZero) {
    uint8_t rgb[3] = {9, 9, 9};
    // y = 0 would divide by zero; the result is black instead.
    colorXYtoRGB(0.3f, 0.0f, rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    const uint8_t black[3] = {0, 0, 0};
    float xy[2] = {5, 5};
    // Black gives x and y of 0 instead of dividing by a zero sum.
    colorRGBtoXY(black, xy);
    EXPECT_EQ(xy[0], 0.0f);
    EXPECT_EQ(xy[1], 0.0f);
    const uint8_t red[3] = {255, 0, 0};
    colorRGBtoXY(red, xy);
    // Converting red to xy and back keeps it mostly red.
    colorXYtoRGB(xy[0], xy[1], rgb);
    EXPECT_GE(rgb[0], 250);
    EXPECT_LT(rgb[1], 40);
}

TEST(WLEDColor, HexAndDecimalStrings) {
    uint8_t rgb[4] = {1, 2, 3, 4};
    // Five or seven digits are refused, and the earlier rgb values are left as they were.
    EXPECT_FALSE(colorFromHexString(rgb, "12345"));
    EXPECT_FALSE(colorFromHexString(rgb, "1234567"));
    EXPECT_EQ(rgb[0], 1);
    EXPECT_EQ(rgb[3], 4);
    EXPECT_TRUE(colorFromHexString(rgb, "A0B0C0"));
    EXPECT_EQ(rgb[0], 0xA0);
    EXPECT_EQ(rgb[2], 0xC0);
    // Eight digits fill all four bytes, and 04 ends up in rgb[3].
    EXPECT_TRUE(colorFromHexString(rgb, "01020304"));
    EXPECT_EQ(rgb[3], 4);
    // The "#" form with eight digits puts the leading byte, FF, in rgb[3] and the next one, 10, in
    // rgb[0].
    EXPECT_TRUE(colorFromDecOrHexString(rgb, "#FF102030"));
    EXPECT_EQ(rgb[0], 0x10);
    EXPECT_EQ(rgb[3], 0xFF);
    // A decimal string is a packed colour: 65280 is 0x00FF00, pure green.
    EXPECT_TRUE(colorFromDecOrHexString(rgb, "65280"));
    EXPECT_EQ(rgb[1], 0xFF);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_FALSE(colorFromDecOrHexString(rgb, ""));
}

TEST(WLEDColor, HueSaturationSectors) {
    uint8_t rgb[3];
    // Hue 0 is red; 65535 / 3 is a third of the way round, which is green; saturation 0 gives
    // white whatever the hue.
    colorHStoRGB(0, 255, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    colorHStoRGB(65535 / 3, 255, rgb);
    EXPECT_EQ(rgb[1], 255);
    colorHStoRGB(12345, 0, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
}

TEST(WLEDColor, GammaTableAndCrc) {
    EXPECT_EQ(gamma8(0), 0);
    // With the default table, 27 is the last input that maps to 0, and gamma32 returns its
    // argument unchanged here.
    EXPECT_EQ(gamma8(27), 0);
    EXPECT_EQ(gamma8(28), 1);
    EXPECT_EQ(gamma8(255), 255);
    EXPECT_EQ(gamma32(0x12345678), 0x12345678u);
    // The gamma table is shared state: 1.0 makes it the identity, and 2.8 is set again afterwards
    // so later tests see the default curve.
    calcGammaTable(1.0f);
    EXPECT_EQ(gamma8(100), 100);
    calcGammaTable(2.8f);
    const char* check = "123456789";
    // "123456789" is the usual CRC check string, and 0x29B1 is its CRC-16/CCITT-FALSE value; an
    // empty input returns the starting value 0xFFFF.
    EXPECT_EQ(crc16((const unsigned char*)check, strlen(check)), 0x29B1);
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

// Palette names are looked up by number; 73 is the last one with a name, and 74 gives an empty
// string.
TEST(WLEDPalettes, NamesInOrder) {
    EXPECT_STREQ(paletteName(0), "Default");
    EXPECT_STREQ(paletteName(6), "Party");
    EXPECT_STREQ(paletteName(13), "Sunset Real");
    EXPECT_STREQ(paletteName(35), "Lava Flow"); // lava_gp, gradient entry 22
    EXPECT_STRNE(paletteName(73), "");
    EXPECT_STREQ(paletteName(74), "");
    // Each gradient key point takes four bytes (position, r, g, b); the loop checks that every
    // gradient has whole key points running from position 0 to position 255.
    EXPECT_EQ(gGradientPalettes[4].size, 8);  // retro2_16_gp: two key points
    EXPECT_EQ(gGradientPalettes[41].size, 72); // temperature_gp: 18
    for (int i = 0; i < kGradientCount; i++) {
        const GradientData& g = gGradientPalettes[i];
        ASSERT_EQ(g.size % 4, 0) << i;
        EXPECT_EQ(g.bytes[0], 0) << i;
        EXPECT_EQ(g.bytes[g.size - 4], 255) << i;
    }
}

// With segment colours red and blue, palette 3 gives entries 0-5 red and 10-15 blue, and palette 5
// with a zero third colour splits into two halves at entries 7 and 8.
TEST(WLEDPalettes, NumberedPalettesFromSegmentColours) {
    PaletteContext ctx;
    ctx.colors[0] = 0xFF0000;
    ctx.colors[1] = 0x0000FF;
    ctx.mode = 5;
    CRGBPalette16 p;
    loadPaletteNumber(p, 3, ctx);
    for (int i = 0; i <= 5; i++) EXPECT_EQ(p[i].toColor(), 0xFF0000u) << i;
    for (int i = 10; i <= 15; i++) EXPECT_EQ(p[i].toColor(), 0x0000FFu) << i;
    loadPaletteNumber(p, 5, ctx); // tertiary 0: two halves
    EXPECT_EQ(p[7].toColor(), 0xFF0000u);
    EXPECT_EQ(p[8].toColor(), 0x0000FFu);
    loadPaletteNumber(p, 2, ctx);
    EXPECT_EQ(p[15].toColor(), 0xFF0000u);
    CRGBPalette16 zero, other;
    loadPaletteNumber(zero, 0, ctx);
    EXPECT_TRUE(zero == PartyColors_p);
    // Numbers past the last palette (74, 245) fall back to the same result as 0, which for mode 5
    // is PartyColors_p.
    for (int n : {74, 245}) {
        loadPaletteNumber(other, (uint8_t)n, ctx);
        EXPECT_TRUE(other == zero) << n;
    }
    // For mode 66, palette 0 gives the same palette as number 35.
    ctx.mode = 66; // a mode with its own default
    loadPaletteNumber(zero, 0, ctx);
    loadPaletteNumber(other, 35, ctx);
    EXPECT_TRUE(zero == other);
}

TEST(WLEDPalettes, GradientDecodingHitsKeyPoints) {
    const uint8_t two[] = {0, 255, 0, 0, 255, 0, 0, 255};
    // Two key points give red at entry 0 and blue at entry 15; a middle point at position 128
    // lands on entry 128 / 16 = 8.
    CRGBPalette16 p = decodeGradient(two, sizeof(two));
    EXPECT_EQ(p[0].toColor(), 0xFF0000u);
    EXPECT_EQ(p[15].toColor(), 0x0000FFu);
    const uint8_t three[] = {0, 255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255};
    p = decodeGradient(three, sizeof(three));
    EXPECT_EQ(p[0].toColor(), 0xFF0000u);
    EXPECT_EQ(p[8].toColor(), 0x00FF00u);
    EXPECT_EQ(p[15].toColor(), 0x0000FFu);
    // Lookup blends between entries at the low four bits and hits entries exactly.
    EXPECT_EQ(ColorFromPalette(p, 0).toColor(), 0xFF0000u);
    // The high four bits of the index pick the entry and the low four blend toward the next one: 8
    // * 16 hits entry 8 exactly, and 9 * 16 + 8 lies halfway between entries 9 and 10, so it holds
    // more green than blue.
    EXPECT_EQ(ColorFromPalette(p, 8 * 16).toColor(), 0x00FF00u);
    CRGB mid = ColorFromPalette(p, 9 * 16 + 8);
    EXPECT_GT(mid.b, 0);
    EXPECT_GT(mid.g, mid.b);
    // NOBLEND ignores the low four bits, so 8 * 16 + 8 still gives entry 8.
    EXPECT_EQ(ColorFromPalette(p, 8 * 16 + 8, 255, NOBLEND).toColor(), 0x00FF00u);
}

TEST(WLEDPalettes, BlendTowardReachesTarget) {
    CRGBPalette16 a = LavaColors_p, b = OceanColors_p;
    // Each call moves the palette only part of the way, so it runs up to 2000 times until the two
    // palettes are equal.
    for (int i = 0; i < 2000 && !(a == b); i++) nblendPaletteTowardPalette(a, b, 48);
    EXPECT_TRUE(a == b);
}

TEST(WLEDPalettes, ColorFromPaletteOfSegment) {
    wledtest::Canvas c(10, 1, 0, 128, 5, 0, 0x804020);
    Segment& s = c.seg();
    // Palette 0 with a colour slot: the colour itself, scaled by brightness.
    EXPECT_EQ(s.color_from_palette(3, true, false, 0), 0x804020u);
    // Brightness 128 halves each channel and adds 1: 0x80 becomes 0x41, 0x40 becomes 0x21, 0x20
    // becomes 0x11.
    EXPECT_EQ(s.color_from_palette(3, true, false, 0, 128), RGBW32(0x40 + 1, 0x20 + 1, 0x10 + 1, 0));
    s.setPalette(11);
    // stopTransition drops the fade from the old palette, so index 0 gives exactly
    // RainbowColors_p[0].
    s.stopTransition();
    s.beginFrame();
    EXPECT_EQ(s.color_from_palette(0, true, false, 0), RainbowColors_p[0].toColor());
    EXPECT_NE(s.color_from_palette(9, true, false, 0), s.color_from_palette(0, true, false, 0));
}
