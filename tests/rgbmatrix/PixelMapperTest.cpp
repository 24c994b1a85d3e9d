// Pixel mappers and panel multiplexers as a matrix's options select them: the sizes they make,
// hand-worked pixel positions, that every visible pixel lands on a pixel of its own inside the
// driver's matrix, and the messages for configurations that cannot work.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MatrixMappers.h"
#include "Multiplexers.h"
#include "PixelMapperChain.h"

using rgb_matrix::PixelMapperChain;
using rgb_matrix::RGBMatrixOptions;

namespace {

// Sets only panel geometry, multiplexing and the mapper string; every other option keeps its
// default.
RGBMatrixOptions Panels(int rows, int cols, int chain, int parallel, int multiplexing, const char* mappers) {
    RGBMatrixOptions o;
    o.rows = rows;
    o.cols = cols;
    o.chain_length = chain;
    o.parallel = parallel;
    o.multiplexing = multiplexing;
    o.pixel_mapper_config = mappers;
    return o;
}

// A visible pixel and the driver-matrix pixel it must map to.
struct Spot {
    int x, y;    // visible
    int mx, my;  // driver's matrix
};

// The sizes show the mapping at work: Rotate:90 on one 16-wide, 8-high panel gives a visible 8x16,
// and visible (7,0) lands on matrix (0,0). Fold on a chain of two 16x8 panels (32x8) shows 16x16,
// with visible (0,8) on matrix (31,7).
struct MappingCase {
    const char* name;
    RGBMatrixOptions options;
    int matrix_width, matrix_height;    // as the driver scans
    int visible_width, visible_height;  // as drawn
    std::vector<Spot> spots;            // worked by hand from the documented transforms
};

// Panels of 16x16 (visible) on 1/4 scan: two visible rows per address and half, so the
// driver scans 32x8 with four addresses per half (QuarterBlocks: 64x4, two addresses).
const MappingCase kCases[] = {
    {"Mirror default is left-right", Panels(8, 16, 1, 1, 0, "Mirror"), 16, 8, 16, 8, {{0, 0, 15, 0}, {3, 5, 12, 5}}},
    {"Mirror:V", Panels(8, 16, 1, 1, 0, "Mirror:V"), 16, 8, 16, 8, {{0, 0, 0, 7}, {3, 5, 3, 2}}},
    {"Rotate:90 turns clockwise", Panels(8, 16, 1, 1, 0, "Rotate:90"), 16, 8, 8, 16,
     {{0, 0, 0, 7}, {7, 0, 0, 0}, {0, 15, 15, 7}}},
    {"Rotate:180", Panels(8, 16, 1, 1, 0, "Rotate:180"), 16, 8, 16, 8, {{0, 0, 15, 7}, {15, 7, 0, 0}}},
    {"Rotate:270", Panels(8, 16, 1, 1, 0, "Rotate:270"), 16, 8, 8, 16, {{0, 0, 15, 0}, {7, 15, 0, 7}}},
    {"Fold turns the second half upside down below the first", Panels(8, 16, 2, 1, 0, "Fold"), 32, 8, 16, 16,
     {{0, 0, 0, 0}, {15, 7, 15, 7}, {0, 8, 31, 7}, {15, 15, 16, 0}}},
    {"mappers apply in the order written", Panels(8, 16, 1, 1, 0, " Rotate:90 ; Mirror:H ;"), 16, 8, 8, 16,
     {{0, 0, 0, 0}, {7, 0, 0, 7}}},
    {"RowPairs", Panels(16, 16, 1, 1, 1, ""), 32, 8, 16, 16, {{3, 1, 11, 0}, {9, 2, 17, 1}, {0, 9, 8, 4}}},
    {"Checkerboard", Panels(16, 16, 1, 1, 2, ""), 32, 8, 16, 16, {{5, 4, 9, 0}, {5, 0, 13, 0}, {1, 4, 5, 0}}},
    {"SnakeRows", Panels(16, 16, 1, 1, 3, ""), 32, 8, 16, 16, {{2, 5, 13, 1}, {10, 13, 29, 5}, {0, 0, 0, 0}}},
    {"QuarterBlocks", Panels(16, 16, 1, 1, 4, ""), 64, 4, 16, 16, {{5, 7, 29, 1}, {0, 8, 0, 2}}},
    {"SplitHalves", Panels(16, 16, 1, 1, 5, ""), 32, 8, 16, 16, {{9, 4, 25, 0}, {3, 0, 3, 0}}},
    {"RowPairs on every panel of two chains of two", Panels(16, 16, 2, 2, 1, ""), 64, 16, 32, 32,
     {{3, 1, 11, 0}, {19, 17, 43, 8}}},
    {"the multiplexer applies before the mappers", Panels(16, 16, 1, 1, 1, "Rotate:180"), 32, 8, 16, 16,
     {{0, 0, 31, 7}}},
};

// In every case the visible area equals the matrix area (for example 16x16 and 32x8 are both 256).
// Mapping every visible pixel in bounds and with no repeat therefore proves each matrix pixel is
// used exactly once.
TEST(PixelMapperChain, MapsEveryVisiblePixelOntoAPixelOfItsOwn) {
    for (const MappingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PixelMapperChain chain;
        std::string err;
        ASSERT_TRUE(chain.Init(c.options, &err)) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(chain.matrix_width(), c.matrix_width);
        EXPECT_EQ(chain.matrix_height(), c.matrix_height);
        EXPECT_EQ(chain.width(), c.visible_width);
        EXPECT_EQ(chain.height(), c.visible_height);
        for (const Spot& s : c.spots) {
            // Starting at -1 makes an unwritten output show up as (-1,-1) rather than as stale
            // values.
            int mx = -1, my = -1;
            chain.MapVisibleToMatrix(s.x, s.y, &mx, &my);
            EXPECT_EQ(std::make_pair(mx, my), std::make_pair(s.mx, s.my)) << "visible " << s.x << "," << s.y;
        }
        std::set<std::pair<int, int>> seen;
        for (int y = 0; y < chain.height(); ++y) {
            for (int x = 0; x < chain.width(); ++x) {
                int mx, my;
                chain.MapVisibleToMatrix(x, y, &mx, &my);
                // ASSERT ends the case at the first bad pixel, rather than repeating the same
                // report for every remaining pixel.
                ASSERT_TRUE(mx >= 0 && my >= 0 && mx < c.matrix_width && my < c.matrix_height) << x << "," << y;
                ASSERT_TRUE(seen.insert({mx, my}).second) << "two pixels on " << mx << "," << my;
            }
        }
    }
}

// Size-preserving layouts use the whole scan: nothing of the driver's matrix stays dark.
TEST(PixelMapperChain, MultiplexersCoverTheWholeScan) {
    // Multiplexers are numbered from 1, with 0 meaning none, while RegisteredMultiplexers is
    // indexed from 0, hence n - 1. 32x32 panels meet the row and column rules in the refusal
    // messages below.
    for (int n = 1; n <= rgb_matrix::MultiplexerCount(); ++n) {
        SCOPED_TRACE(rgb_matrix::RegisteredMultiplexers()[n - 1]);
        PixelMapperChain chain;
        std::string err;
        ASSERT_TRUE(chain.Init(Panels(32, 32, 1, 1, n, ""), &err)) << err;
        EXPECT_EQ(chain.width() * chain.height(), chain.matrix_width() * chain.matrix_height());
        EXPECT_EQ(chain.width(), 32);
        EXPECT_EQ(chain.height(), 32);
    }
}

// With no mapper and no multiplexer the chain stays empty: the visible width is cols x chain = 32
// x 3 = 96 and the height is rows x parallel = 16 x 2 = 32.
TEST(PixelMapperChain, WithoutMappersTheDriverScansThePanelsAsTheyAre) {
    PixelMapperChain chain;
    std::string err;
    ASSERT_TRUE(chain.Init(Panels(16, 32, 3, 2, 0, ""), &err));
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(chain.driver_rows(), 16);
    EXPECT_EQ(chain.driver_cols(), 32);
    EXPECT_EQ(chain.width(), 96);
    EXPECT_EQ(chain.height(), 32);
}

// Each problem gives one newline-ended line. With several entries, only the bad ones are reported,
// in the order written; "Mirror" in the middle adds nothing.
TEST(PixelMapperChain, RefusesWhatCannotWorkWithOneLinePerProblem) {
    const struct {
        const char* name;
        RGBMatrixOptions options;
        const char* message;
    } cases[] = {
        {"unknown name", Panels(16, 32, 1, 1, 0, "Spin"),
         "There is no pixel mapper named 'Spin'. Available: Mirror, Rotate, Fold.\n"},
        {"odd angle", Panels(16, 32, 1, 1, 0, "Rotate:45"),
         "Pixel mapper Rotate turns by 90, 180 or 270 degrees, not '45'.\n"},
        {"angle missing", Panels(16, 32, 1, 1, 0, "Rotate"),
         "Pixel mapper Rotate needs an angle: Rotate:90, Rotate:180 or Rotate:270.\n"},
        {"mirror axis", Panels(16, 32, 1, 1, 0, "Mirror:X"),
         "Pixel mapper Mirror takes H (left-right) or V (top-bottom), not 'X'.\n"},
        {"fold parameter", Panels(16, 32, 1, 1, 0, "Fold:2"), "Pixel mapper Fold takes no parameter, but was given '2'.\n"},
        {"fold of an odd width", Panels(16, 17, 1, 1, 0, "Fold"),
         "Pixel mapper Fold needs an even matrix width (an even chain of panels), but it is 17.\n"},
        {"every bad entry is named", Panels(16, 32, 1, 1, 0, "Spin;Mirror;Rotate:45"),
         "There is no pixel mapper named 'Spin'. Available: Mirror, Rotate, Fold.\n"
         "Pixel mapper Rotate turns by 90, 180 or 270 degrees, not '45'.\n"},
        {"too few rows for four per address", Panels(8, 32, 1, 1, 4, ""),
         "Multiplexer QuarterBlocks needs panels whose rows (--led-rows) are a multiple of 8 and at least 16, "
         "but they are 8.\n"},
        {"rows not in address pairs", Panels(18, 32, 1, 1, 1, ""),
         "Multiplexer RowPairs needs panels whose rows (--led-rows) are a multiple of 4 and at least 8, "
         "but they are 18.\n"},
        {"columns off the stripes", Panels(16, 20, 1, 1, 3, ""),
         "Multiplexer SnakeRows needs panels whose columns (--led-cols) are a multiple of 8, but they are 20.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelMapperChain chain;
        std::string err;
        // err starts empty, so the comparison covers everything Init wrote. A refused
        // configuration must also leave the chain empty.
        EXPECT_FALSE(chain.Init(c.options, &err));
        EXPECT_EQ(err, c.message);
        EXPECT_TRUE(chain.empty());
    }
}

}  // namespace
