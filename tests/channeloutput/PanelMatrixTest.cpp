#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WarningHolder.h"
#include "channeloutput/PanelMatrix.h"

namespace {

struct PanelSpec {
    int output, chain;
    char orientation;
    int x, y;
    KIVColorOrder order;
};

// One channel of the expected map: panel `panel`'s physical pixel (col, row), input k
// (0 R, 1 G, 2 B) is fed by matrix channel `channel`.
struct Probe {
    int panel, col, row, k, channel;
};

struct LayoutCase {
    const char* name;
    int panelWidth, panelHeight, inverted;
    std::vector<PanelSpec> panels;
    int width, height;
    std::vector<Probe> probes;
};

// 4x2 panels unless stated; a matrix pixel (x, y) starts at channel 3 * (x + width * y).
const std::vector<LayoutCase> LAYOUTS = {
    {"normal", 4, 2, 0, {{0, 0, 'N', 0, 0, kColorOrderRGB}}, 4, 2,
     {{0, 0, 0, 0, 0}, {0, 1, 1, 0, 15}, {0, 1, 1, 2, 17}, {0, 3, 1, 1, 22}}},
    // Upside down: the panel's first pixel is the matrix's last.
    {"upside down", 4, 2, 0, {{0, 0, 'U', 0, 0, kColorOrderRGB}}, 4, 2,
     {{0, 0, 0, 0, 21}, {0, 3, 1, 0, 0}, {0, 1, 0, 2, 20}}},
    // Turned 'L': 2 wide and 4 high in the matrix; its first pixel is the bottom left one.
    {"left", 4, 2, 0, {{0, 0, 'L', 0, 0, kColorOrderRGB}}, 2, 4,
     {{0, 0, 0, 0, 18}, {0, 3, 0, 0, 0}, {0, 0, 1, 0, 21}, {0, 3, 1, 0, 3}}},
    // Turned 'R': its first pixel is the top right one.
    {"right", 4, 2, 0, {{0, 0, 'R', 0, 0, kColorOrderRGB}}, 2, 4,
     {{0, 0, 0, 0, 3}, {0, 3, 0, 0, 21}, {0, 0, 1, 0, 0}, {0, 3, 1, 0, 18}}},
    {"GRB", 4, 2, 0, {{0, 0, 'N', 0, 0, kColorOrderGRB}}, 4, 2,
     {{0, 1, 0, 0, 4}, {0, 1, 0, 1, 3}, {0, 1, 0, 2, 5}}},
    {"BGR", 4, 2, 0, {{0, 0, 'N', 0, 0, kColorOrderBGR}}, 4, 2,
     {{0, 1, 0, 0, 5}, {0, 1, 0, 1, 4}, {0, 1, 0, 2, 3}}},
    {"BRG", 4, 2, 0, {{0, 0, 'N', 0, 0, kColorOrderBRG}}, 4, 2,
     {{0, 0, 0, 0, 1}, {0, 0, 0, 1, 2}, {0, 0, 0, 2, 0}}},
    // Rows counted from the bottom: the top panel's first row is the last matrix row.
    {"inverted", 4, 2, 1, {{0, 0, 'N', 0, 0, kColorOrderRGB}, {0, 1, 'N', 0, 2, kColorOrderRGB}}, 4, 4,
     {{0, 0, 0, 0, 36}, {0, 0, 1, 0, 24}, {1, 0, 0, 0, 12}, {1, 3, 1, 2, 11}}},
    // A panel added to the right widens the rows: the first panel's map follows.
    {"two outputs side by side", 4, 2, 0,
     {{0, 0, 'N', 0, 0, kColorOrderRGB}, {1, 0, 'N', 4, 0, kColorOrderRGB}}, 8, 2,
     {{0, 0, 1, 0, 24}, {1, 0, 0, 0, 12}, {1, 3, 1, 2, 47}}},
    {"mixed wall", 4, 2, 0,
     {{0, 0, 'N', 0, 0, kColorOrderRGB}, {0, 1, 'U', 4, 0, kColorOrderRGB}, {1, 0, 'L', 0, 2, kColorOrderGBR},
      {1, 1, 'R', 2, 2, kColorOrderRGB}, {1, 2, 'N', 4, 2, kColorOrderRGB}, {1, 3, 'N', 4, 4, kColorOrderRGB}},
     8, 6,
     // 'L' at (0,2), 2x4: its first pixel is matrix (0,5); GBR feeds R from the blue channel.
     {{2, 0, 0, 0, 3 * (0 + 8 * 5) + 2},
      {3, 0, 0, 0, 3 * (3 + 8 * 2)}, {1, 3, 1, 0, 3 * 4}}},
};

TEST(PanelMatrixTest, LayoutsMapToExpectedChannels) {
    for (const LayoutCase& c : LAYOUTS) {
        SCOPED_TRACE(c.name);
        PanelMatrix m(c.panelWidth, c.panelHeight, c.inverted);
        for (const PanelSpec& p : c.panels) {
            ASSERT_TRUE(m.AddPanel(p.output, p.chain, p.orientation, p.x, p.y, p.order));
        }
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.matrixPixelCount, c.width * c.height);
        for (const Probe& p : c.probes) {
            const LEDPanel& panel = m.panels[p.panel];
            const int index = 3 * (p.row * panel.physicalWidth() + p.col) + p.k;
            EXPECT_EQ(panel.pixelMap[index], p.channel)
                << "panel " << p.panel << " pixel " << p.col << "," << p.row << " input " << p.k;
        }
        // Panels that tile the matrix feed every channel exactly once.
        std::vector<int> all;
        for (const LEDPanel& panel : m.panels) {
            all.insert(all.end(), panel.pixelMap.begin(), panel.pixelMap.end());
        }
        std::sort(all.begin(), all.end());
        ASSERT_EQ((int)all.size(), 3 * c.width * c.height);
        for (int i = 0; i < (int)all.size(); i++) {
            ASSERT_EQ(all[i], i);
        }
    }
}

TEST(PanelMatrixTest, OutputListsKeepTheOrderAdded) {
    PanelMatrix m(32, 16);
    ASSERT_TRUE(m.AddPanel(2, 1, 'N', 0, 0));
    ASSERT_TRUE(m.AddPanel(0, 0, 'N', 32, 0));
    ASSERT_TRUE(m.AddPanel(2, 0, 'N', 64, 0));
    EXPECT_EQ(m.panelCount, 3);
    EXPECT_EQ(m.maxOutput, 2);
    EXPECT_EQ(m.outputPanels[2], (std::vector<int>{0, 2}));
    EXPECT_EQ(m.outputPanels[0], (std::vector<int>{1}));
    // Two 32x16 side by side would be 64x16 (3072 channels); three make 96x16.
    EXPECT_EQ(m.width, 96);
    EXPECT_EQ(m.height, 16);
}

TEST(PanelMatrixTest, TurnedPanelsSwapTheirExtent) {
    PanelMatrix m(32, 16);
    ASSERT_TRUE(m.AddPanel(0, 0, 'L', 0, 0));
    ASSERT_TRUE(m.AddPanel(0, 1, 'R', 16, 0));
    EXPECT_EQ(m.panels[0].width, 16);
    EXPECT_EQ(m.panels[0].height, 32);
    EXPECT_EQ(m.panels[0].physicalWidth(), 32);
    EXPECT_EQ(m.width, 32);
    EXPECT_EQ(m.height, 32);
}

TEST(PanelMatrixTest, RefusedPanelsLeaveTheMatrixAlone) {
    struct Bad {
        const char* why;
        int output, chain;
        char orientation;
        int x, y;
        bool warns;
    };
    const Bad bad[] = {
        {"output above 15", 16, 0, 'N', 0, 0, true},
        {"negative output", -1, 0, 'N', 0, 0, true},
        {"chain beyond 24 panels", 0, 24, 'N', 0, 0, true},
        {"negative chain", 0, -1, 'N', 0, 0, true},
        {"negative x", 0, 0, 'N', -4, 0, true},
        {"negative y", 0, 0, 'N', 0, -1, true},
        {"matrix past the buffer", 0, 0, 'N', 100000, 100000, true},
        {"offset overflowing int", 0, 0, 'N', 2147483640, 0, true},
        {"unknown orientation", 0, 0, 'X', 0, 0, false},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        WarningHolder::ClearWarnings();
        PanelMatrix m(4, 2);
        ASSERT_TRUE(m.AddPanel(0, 0, 'N', 0, 0));
        EXPECT_FALSE(m.AddPanel(b.output, b.chain, b.orientation, b.x, b.y));
        EXPECT_EQ(m.width, 4);
        EXPECT_EQ(m.height, 2);
        EXPECT_EQ(m.panelCount, 1);
        EXPECT_EQ(m.maxOutput, 0);
        EXPECT_EQ(WarningHolder::GetWarnings().size(), b.warns ? 1u : 0u);
    }
    WarningHolder::ClearWarnings();
}

TEST(PanelMatrixTest, PanelLimits) {
    PanelMatrix m(1, 1);
    for (int o = 0; o < PanelMatrix::MAX_OUTPUTS; o++) {
        for (int c = 0; c < PanelMatrix::MAX_PANELS_PER_OUTPUT; c++) {
            ASSERT_TRUE(m.AddPanel(o, c, 'N', c, o));
        }
        // A 25th panel on the output, even at a used chain position, is refused.
        EXPECT_FALSE(m.AddPanel(o, 0, 'N', 30, 30));
    }
    EXPECT_EQ(m.panelCount, 384);
    EXPECT_FALSE(m.AddPanel(0, 0, 'N', 30, 30));
    EXPECT_EQ(m.width, 24);
    EXPECT_EQ(m.height, 16);
    EXPECT_EQ(m.panelCount, 384);
    WarningHolder::ClearWarnings();
}

TEST(PanelMatrixTest, StringConfigurations) {
    struct Case {
        const char* config;
        bool ok;
        int panels, width, height;
        char firstOrientation;
    };
    const Case cases[] = {
        {"0:0:N:0:0", true, 1, 4, 2, 'N'},
        {"0:0::0:0", true, 1, 4, 2, 'N'},
        {"0:1:U:4:0|1:0:L:0:2", true, 2, 8, 6, 'U'},
        {"", true, 0, 0, 0, 0},
        {"0:0:N:0", false, 0, 0, 0, 0},
        {"0:0:N:0:0:0", false, 0, 0, 0, 0},
        {"a:0:N:0:0", false, 0, 0, 0, 0},
        {"0:0:N: 1:0", false, 0, 0, 0, 0},
        {"0:0:X:0:0", false, 0, 0, 0, 0},
        // The good panel stays; the result still reports the bad one.
        {"0:0:N:0:0|0:1:N:4", false, 1, 4, 2, 'N'},
        {"0:0:N:0:0|", false, 1, 4, 2, 'N'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        PanelMatrix m(4, 2);
        EXPECT_EQ(m.ConfigurePanels(c.config), c.ok);
        EXPECT_EQ(m.panelCount, c.panels);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        if (c.panels > 0) {
            EXPECT_EQ(m.panels[0].orientation, c.firstOrientation);
        }
    }
    WarningHolder::ClearWarnings();
}

} // namespace
