#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channeloutput/PanelMatrix.h"

namespace {

constexpr unsigned char UNTOUCHED = 0x11;

// The panel's physical pixels as letters, one string per row: K black, W white, R G B,
// Y yellow, C cyan, M magenta, '.' never written, '?' anything else.
std::vector<std::string> picture(const LEDPanel& panel, const std::vector<unsigned char>& data) {
    std::vector<std::string> rows;
    for (int row = 0; row < panel.physicalHeight(); row++) {
        std::string line;
        for (int col = 0; col < panel.physicalWidth(); col++) {
            const int m = 3 * (row * panel.physicalWidth() + col);
            const unsigned char r = data[panel.pixelMap[m]];
            const unsigned char g = data[panel.pixelMap[m + 1]];
            const unsigned char b = data[panel.pixelMap[m + 2]];
            const int key = (r == 255) * 4 + (g == 255) * 2 + (b == 255);
            if (r == UNTOUCHED && g == UNTOUCHED && b == UNTOUCHED) {
                line += '.';
            } else if ((r != 0 && r != 255) || (g != 0 && g != 255) || (b != 0 && b != 255)) {
                line += '?';
            } else {
                line += "KBGCRMYW"[key];
            }
        }
        rows.push_back(line);
    }
    return rows;
}

struct PatternCase {
    const char* name;
    int panelWidth, panelHeight;
    char orientation;
    int cycle;
    std::vector<std::string> expected;
};

const std::vector<PatternCase> PATTERNS = {
    // Cycle 0: blue top and bottom, green left, red right; yellow and cyan arrow; white block.
    {"8x4", 8, 4, 'N', 0, {"YWWWWWBB", "GKWWWWKR", "GKWWWWKR", "CCWWWWBB"}},
    // Cycle 1 moves the border colours: green top and bottom, red left, blue right.
    {"8x4 cycle 1", 8, 4, 'N', 1, {"YYWWWWGG", "RKWWWWKB", "RKWWWWKB", "WCWWWWGG"}},
    // Tall and narrow: the diagonals leave the panel at row 2 and come back at row 10.
    {"4x12", 4, 12, 'N', 0,
     {"YWBB", "GKYY", "GKKR", "GKKR", "WWWW", "WWWW", "WWWW", "WWWW", "GKKR", "GKKR", "GKCW", "CCBB"}},
    // Two rows: the block would reach rows -1..2.
    {"6x2", 6, 2, 'N', 0, {"YWWWWB", "CWWWWB"}},
    // Three rows, cycle 2: red top and bottom, blue left, green right.
    {"9x3", 9, 3, 'N', 2, {"WYWWWWRRR", "BCWWWWKKG", "CRWWWWRRR"}},
    // A turned panel draws in its own (physical) coordinates.
    {"8x4 turned", 8, 4, 'R', 0, {"YWWWWWBB", "GKWWWWKR", "GKWWWWKR", "CCWWWWBB"}},
    // One row: nothing is drawn.
    {"4x1", 4, 1, 'N', 0, {"...."}},
};

TEST(LEDPanelTest, TestPatternStaysInsideThePanel) {
    for (const PatternCase& c : PATTERNS) {
        SCOPED_TRACE(c.name);
        // The panel under test with neighbours to its right and below, which must stay
        // untouched.
        PanelMatrix m(c.panelWidth, c.panelHeight);
        const bool turned = c.orientation == 'L' || c.orientation == 'R';
        const int w = turned ? c.panelHeight : c.panelWidth;
        const int h = turned ? c.panelWidth : c.panelHeight;
        ASSERT_TRUE(m.AddPanel(0, 0, c.orientation, 0, 0));
        ASSERT_TRUE(m.AddPanel(0, 1, 'N', w, 0));
        ASSERT_TRUE(m.AddPanel(1, 0, 'N', 0, h));
        std::vector<unsigned char> data(3 * m.width * m.height + 64, UNTOUCHED);

        m.panels[0].drawTestPattern(data.data(), c.cycle, 0);
        EXPECT_EQ(picture(m.panels[0], data), c.expected);
        for (int p = 1; p < 3; p++) {
            for (int ch : m.panels[p].pixelMap) {
                ASSERT_EQ(data[ch], UNTOUCHED) << "neighbour panel " << p << " channel " << ch;
            }
        }
        for (size_t i = 3 * m.width * m.height; i < data.size(); i++) {
            ASSERT_EQ(data[i], UNTOUCHED) << "past the matrix at " << i;
        }
    }
}

TEST(LEDPanelTest, NumbersAreClippedToThePanel) {
    struct Case {
        const char* name;
        int panelWidth, panelHeight;
        int number, x, y;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"25", 10, 7, 25, 1, 1,
         {"..........", ".###.###..", "...#.#....", ".###.###..", ".#.....#..", ".###.###..", ".........."}},
        {"17 cut at the right", 5, 6, 17, 1, 0, {".#.##", ".#...", ".#...", ".#...", ".#...", "....."}},
        // On a two-row panel only the top rows of the digits show.
        {"29 on two rows", 9, 2, 29, 1, 1, {".........", ".###.###."}},
        {"0 at the corner", 3, 5, 0, 0, 0, {"###", "#.#", "#.#", "#.#", "###"}},
        {"8 off the panel", 4, 4, 8, 4, 0, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelMatrix m(c.panelWidth, c.panelHeight);
        ASSERT_TRUE(m.AddPanel(0, 0, 'N', 0, 0));
        ASSERT_TRUE(m.AddPanel(0, 1, 'N', 0, c.panelHeight));
        std::vector<unsigned char> data(3 * m.width * m.height, UNTOUCHED);
        m.panels[0].drawNumber(c.number, c.x, c.y, data.data());
        std::vector<std::string> lit = picture(m.panels[0], data);
        for (std::string& row : lit) {
            for (char& ch : row) {
                ch = ch == 'W' ? '#' : ch;
            }
        }
        EXPECT_EQ(lit, c.expected);
        for (int ch : m.panels[1].pixelMap) {
            ASSERT_EQ(data[ch], UNTOUCHED);
        }
    }
}

// The labels the panel outputs draw (output number, panel number) on every panel size,
// in a 2x2 wall: nothing lands outside the panel drawn.
TEST(LEDPanelTest, LabelledTestPanelsStayInside) {
    const int sizes[][2] = {{32, 16}, {64, 32}, {16, 32}, {8, 8}, {16, 2}, {16, 3}, {4, 64}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        for (char orientation : {'N', 'U', 'L', 'R'}) {
            PanelMatrix m(size[0], size[1]);
            const int w = size[0];
            const int h = size[1];
            ASSERT_TRUE(m.AddPanel(0, 0, 'N', 0, 0));
            ASSERT_TRUE(m.AddPanel(0, 1, 'N', w, 0));
            ASSERT_TRUE(m.AddPanel(1, 0, 'N', 0, h));
            ASSERT_TRUE(m.AddPanel(1, 1, orientation, w, h));
            std::vector<unsigned char> data(3 * m.width * m.height, UNTOUCHED);
            m.panels[3].drawTestPanel(data.data(), 0, 0, 16, 29);
            for (int p = 0; p < 3; p++) {
                for (int ch : m.panels[p].pixelMap) {
                    ASSERT_EQ(data[ch], UNTOUCHED) << orientation << " panel " << p;
                }
            }
        }
    }
}

} // namespace
