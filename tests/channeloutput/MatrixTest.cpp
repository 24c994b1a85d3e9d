#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/Matrix.h"

namespace {

// A 4x3 matrix at channel 300; the source pictures live at channel 0 and hold pixel
// numbers (1, 2, ...) in all three channels, so the matrix can be read back as a picture.
constexpr int MATRIX_START = 300;

std::vector<std::string> matrixPicture(const std::vector<unsigned char>& data) {
    std::vector<std::string> rows;
    for (int y = 0; y < 3; y++) {
        std::string row;
        for (int x = 0; x < 4; x++) {
            const unsigned char* p = &data[MATRIX_START + 3 * (x + 4 * y)];
            row += (p[0] == p[1] && p[1] == p[2]) ? (char)(p[0] == 0 ? '.' : 'a' + p[0] - 1) : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(MatrixTest, SubMatricesCopyTheirRectangle) {
    struct Case {
        const char* name;
        bool enabled;
        int start, width, height, x, y;
        bool accepted;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"inside", true, 0, 2, 2, 1, 1, true, {"....", ".ab.", ".cd."}},
        {"cut at the right", true, 0, 3, 2, 3, 0, true, {"...a", "...d", "...."}},
        {"cut at the bottom", true, 0, 2, 3, 0, 2, true, {"....", "....", "ab.."}},
        {"negative offset", true, 0, 3, 3, -1, -2, true, {"hi..", "....", "...."}},
        {"larger than the matrix", true, 0, 6, 4, -1, 0, true, {"bcde", "hijk", "nopq"}},
        {"disabled", false, 0, 2, 2, 0, 0, true, {"....", "....", "...."}},
        {"outside", true, 0, 2, 2, 4, 0, false, {"....", "....", "...."}},
        {"no width", true, 0, 0, 2, 0, 0, false, {"....", "....", "...."}},
        {"source past the buffer", true, (int)KIV_MAX_CHANNELS - 6, 2, 2, 0, 0, false, {"....", "....", "...."}},
        {"negative source", true, -3, 2, 2, 0, 0, false, {"....", "....", "...."}},
        // 3 x width x height overflows 64 bits: must not pass the bounds check.
        {"sizes whose product overflows", true, 0, 2000000000, 2000000000, 0, 0, false, {"....", "....", "...."}},
    };
    std::vector<unsigned char> data(KIV_CHANNEL_BUFFER_SIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(data.begin(), data.end(), 0);
        for (int i = 0; i < 100; i++) {
            data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = (unsigned char)(i + 1);
        }
        Matrix m(MATRIX_START, 4, 3);
        EXPECT_EQ(m.AddSubMatrix(c.enabled, c.start, c.width, c.height, c.x, c.y), c.accepted);
        m.OverlaySubMatrices(data.data());
        EXPECT_EQ(matrixPicture(data), c.expected);
        for (size_t i = MATRIX_START + 36; i < data.size(); i++) {
            ASSERT_EQ(data[i], 0) << "written past the matrix at " << i;
        }
    }
}

TEST(MatrixTest, SeveralSubMatricesInOrder) {
    std::vector<unsigned char> data(KIV_CHANNEL_BUFFER_SIZE);
    for (int i = 0; i < 100; i++) {
        data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = (unsigned char)(i + 1);
    }
    Matrix m(MATRIX_START, 4, 3);
    ASSERT_TRUE(m.AddSubMatrix(true, 0, 4, 3, 0, 0));
    // The second one, from pixel 20 on, covers part of the first.
    ASSERT_TRUE(m.AddSubMatrix(true, 3 * 20, 1, 1, 2, 1));
    EXPECT_EQ(m.subMatrixCount(), 2);
    m.OverlaySubMatrices(data.data());
    EXPECT_EQ(matrixPicture(data), (std::vector<std::string>{"abcd", "efuh", "ijkl"}));
    std::vector<std::pair<int, int>> ranges;
    m.GetSourceRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 35}, {60, 62}}));
}

// A source inside the matrix itself, one row further down: every row gets the row above
// as it was before the copy, not a row the copy already overwrote.
TEST(MatrixTest, SourceOverlappingTheMatrixBelow) {
    std::vector<unsigned char> data(KIV_CHANNEL_BUFFER_SIZE);
    for (int i = 0; i < 12; i++) {
        data[MATRIX_START + 3 * i] = data[MATRIX_START + 3 * i + 1] = data[MATRIX_START + 3 * i + 2] =
            (unsigned char)(i + 1);
    }
    Matrix m(MATRIX_START, 4, 3);
    ASSERT_TRUE(m.AddSubMatrix(true, MATRIX_START, 4, 2, 0, 1));
    m.OverlaySubMatrices(data.data());
    EXPECT_EQ(matrixPicture(data), (std::vector<std::string>{"abcd", "abcd", "efgh"}));
}

TEST(MatrixTest, MatrixPastTheBufferTakesNothing) {
    Matrix m((int)KIV_MAX_CHANNELS - 30, 4, 3);
    EXPECT_FALSE(m.AddSubMatrix(true, 0, 2, 2, 0, 0));
}

} // namespace
