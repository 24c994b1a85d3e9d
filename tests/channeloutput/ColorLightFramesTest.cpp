// The receiver cards' frames, byte for byte: the two control frames spelled out, row
// frames cut at 497 pixels, row numbers above 255 in the EtherType, and sizes the 16-bit
// wire fields cannot carry refused.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "channeloutput/ColorLightFrames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every expected frame starts with these 12 address bytes, so the EtherType sits at bytes 12 and
// 13 and a row frame's row number low byte at byte 14.
const Bytes MACS = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66,  // destination
                    0x22, 0x22, 0x33, 0x44, 0x55, 0x66}; // source

// Joins the parts in the order given, so each expected frame reads as its fields left to right.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Two rows of 96 pixels, but the first two frames are the fixed control frames whatever the rows
// hold.
TEST(ColorLightFrames, ControlFramesComeFirstAndMatchTheWireLayout) {
    std::vector<uint8_t> buffer(2 * 96 * 3);
    ColorLightFrames frames;
    std::string error;
    ASSERT_TRUE(frames.Build(buffer.data(), 2, 96 * 3, error)) << error;

    // 12 address bytes, the type 0x0101 and 98 zero bytes come to 112.
    const Bytes display = concat({MACS, {0x01, 0x01}, Bytes(98, 0)});
    EXPECT_EQ(frames.FrameBytes(0), display);
    ASSERT_EQ(display.size(), 112u);

    // 12 address bytes, 0x0AFF, three 0xFF bytes and 60 zero bytes come to 77.
    const Bytes brightness = concat({MACS, {0x0A, 0xFF}, {0xFF, 0xFF, 0xFF}, Bytes(60, 0)});
    EXPECT_EQ(frames.FrameBytes(1), brightness);
    ASSERT_EQ(brightness.size(), 77u);
}

struct RowCase {
    const char* what;
    size_t rows;
    size_t rowBytes;
    // Pixel offsets and counts, not bytes: a piece of 497 pixels carries 1491 bytes.
    std::vector<std::pair<int, int>> pieces; // (first pixel, pixel count) of each row piece
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

class ColorLightRowPieces : public ::testing::TestWithParam<RowCase> {};

TEST_P(ColorLightRowPieces, RowsAreCutAt1491BytesAndPointIntoTheFrameBuffer) {
    const RowCase& c = GetParam();
    std::vector<uint8_t> buffer(c.rows * c.rowBytes);
    // Each byte is its index plus one, wrapping at 256, so a piece that points at the wrong place
    // in the buffer shows in the comparison.
    std::iota(buffer.begin(), buffer.end(), uint8_t(1));
    ColorLightFrames frames;
    std::string error;
    ASSERT_TRUE(frames.Build(buffer.data(), c.rows, c.rowBytes, error)) << error;
    // One frame per piece of every row, plus the two control frames ahead of them.
    ASSERT_EQ(frames.size(), c.rows * c.pieces.size() + 2);
    EXPECT_EQ(frames.piecesPerRow(), c.pieces.size());

    // Row frames are numbered from 2, after the display and brightness frames.
    size_t n = 2;
    for (size_t row = 0; row < c.rows; row++) {
        for (auto [first, count] : c.pieces) {
            SCOPED_TRACE("row " + std::to_string(row) + " piece at " + std::to_string(first));
            // A piece's pixels start at its row's offset plus 3 bytes per pixel before it.
            const uint8_t* pixels = buffer.data() + row * c.rowBytes + size_t(first) * 3;
            // Header bytes: 12 and 13 the EtherType 0x55 with the row's high byte, 14 the row's
            // low byte, 15 and 16 the first pixel and 17 and 18 the count, both big-endian, then
            // 0x08 0x80 and the pixel bytes. For row 1's piece at 497 with 15 pixels: 0x55 0x00
            // 0x01 0x01 0xF1 0x00 0x0F.
            const Bytes expected = concat({MACS,
                                           {uint8_t(0x55), uint8_t(row >> 8)}, // EtherType 0x5500 + row high byte
                                           {uint8_t(row & 0xFF)},
                                           {uint8_t(first >> 8), uint8_t(first)},
                                           {uint8_t(count >> 8), uint8_t(count)},
                                           {0x08, 0x80},
                                           Bytes(pixels, pixels + count * 3)});
            EXPECT_EQ(frames.FrameBytes(n), expected);
            n++;
        }
    }
    // The frames read the buffer itself: a later change shows without a rebuild.
    buffer[0] = 0xEE;
    // COLORLIGHT_ROW_HEADER is where the pixel bytes of a row frame begin, so this is row 0's
    // first byte.
    EXPECT_EQ(frames.FrameBytes(2)[COLORLIGHT_ROW_HEADER], 0xEE);
}

// 1491 bytes is exactly one piece; 1494 bytes is 498 pixels, cut as 497 and 1; 1200 pixels are cut
// as 497, 497 and 206.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ColorLightRowPieces,
    ::testing::Values(RowCase{"TwoPanelsOf64", 3, 2 * 64 * 3, {{0, 128}}},
                      RowCase{"EightPanelsOf64", 2, 8 * 64 * 3, {{0, 497}, {497, 15}}},
                      RowCase{"Exactly1491Bytes", 2, 1491, {{0, 497}}},
                      RowCase{"OnePixelOver", 1, 1494, {{0, 497}, {497, 1}}},
                      RowCase{"TwoFullPieces", 1, 2982, {{0, 497}, {497, 497}}},
                      RowCase{"ThreePieces", 1, 1200 * 3, {{0, 497}, {497, 497}, {994, 206}}},
                      RowCase{"OnePixel", 1, 3, {{0, 1}}}),
    [](const auto& info) { return std::string(info.param.what); });

// Row 300 is 0x012C: 0x01 goes into the EtherType's low byte and 0x2C into byte 14; rows 255 and
// 256 check the carry.
TEST(ColorLightFrames, RowNumbersAbove255UseTheEtherTypesLowByte) {
    std::vector<uint8_t> buffer(301 * 3);
    ColorLightFrames frames;
    std::string error;
    ASSERT_TRUE(frames.Build(buffer.data(), 301, 3, error)) << error;
    const Bytes row300 = frames.FrameBytes(2 + 300);
    EXPECT_EQ(row300[12], 0x55);
    EXPECT_EQ(row300[13], 0x01);
    EXPECT_EQ(row300[14], 0x2C);
    EXPECT_EQ(frames.FrameBytes(2 + 255)[13], 0x00);
    EXPECT_EQ(frames.FrameBytes(2 + 256)[13], 0x01);
}

// Zero rows with a null buffer are accepted and give only the two control frames.
TEST(ColorLightFrames, AWallWithoutRowsSendsOnlyTheControlFrames) {
    ColorLightFrames frames;
    std::string error;
    ASSERT_TRUE(frames.Build(nullptr, 0, 0, error)) << error;
    EXPECT_EQ(frames.size(), 2u);
}

// Each case must fail with an error text and no frames: 4 bytes is not a whole number of pixels,
// 65536 pixels do not fit a 16-bit field, and 65537 rows do not fit the row number.
TEST(ColorLightFrames, SizesTheWireCannotCarryAreRefused) {
    struct Bad {
        size_t rows, rowBytes;
    };
    std::vector<uint8_t> one(3);
    for (Bad b : {Bad{1, 4}, Bad{1, 65536 * 3}, Bad{65537, 3}}) {
        SCOPED_TRACE(std::to_string(b.rows) + " rows of " + std::to_string(b.rowBytes) + " bytes");
        ColorLightFrames frames;
        std::string error;
        EXPECT_FALSE(frames.Build(one.data(), b.rows, b.rowBytes, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(frames.size(), 0u);
    }
    // The largest sizes still fit.
    ColorLightFrames frames;
    std::string error;
    // 65535 pixels in one row: 131 pieces of 497 end at pixel 65107, and the last piece of 428
    // pixels brings first plus count to 65535.
    std::vector<uint8_t> row(65535 * 3);
    EXPECT_TRUE(frames.Build(row.data(), 1, row.size(), error)) << error;
    const Bytes last = frames.FrameBytes(frames.size() - 1);
    EXPECT_EQ((last[15] << 8 | last[16]) + (last[17] << 8 | last[18]), 65535);
}

} // namespace
