// FrameBuffer over regular files standing in for the device: the mode file, the ring of
// pages, and the refusals of a device that cannot give what is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FrameBuffer.h"
#include "settings.h"
#include "non-gpl/DPIPixels/DPITestSupport.h"

namespace {

// Builds the JSON that FBInit reads. Every accepting case passes a Width and Height of 0, while
// the OtherSize refusal shows that a nonzero size unlike the device's is refused.
Json::Value fbConfig(const std::string& device, int pages = 3, int bpp = 24, int width = 0, int height = 0) {
    Json::Value c;
    c["Device"] = device;
    c["BitsPerPixel"] = bpp;
    c["Pages"] = pages;
    c["Width"] = width;
    c["Height"] = height;
    return c;
}

TEST(FrameBufferTest, FileWithModeGivesARingOfPages) {
    // The checks below show what the arguments become: 362x162 pixels, three pages, and a row
    // padding of 6, so each line is 362 * 3 bytes of 24-bit pixels plus 6 = 1092.
    dpitest::FileFrameBuffer file(362, 162, 3, 6);
    FrameBuffer fb;
    ASSERT_TRUE(fb.FBInit(fbConfig(file.path)));
    EXPECT_EQ(fb.Width(), 362);
    EXPECT_EQ(fb.Height(), 162);
    EXPECT_EQ(fb.BitsPerPixel(), 24);
    EXPECT_EQ(fb.LineLength(), 362 * 3 + 6);
    EXPECT_EQ(fb.RowPadding(), 6);
    EXPECT_EQ(fb.PageSize(), file.pageSize);
    EXPECT_EQ(fb.Pages(), 3);
    EXPECT_EQ(fb.PageStart(2), fb.Buffer() + 2 * file.pageSize);

    // The display shows page 0 first; drawing starts on the next page and never on the one shown.
    std::vector<std::pair<int, int>> seen;
    // Each pass marks the first byte of the draw page with 10 + i. The expected pairs show the
    // display moving to the page just drawn, so pages 1, 2, 0, 1 get 10, 11, 12, 13: page 0 keeps
    // 12 and page 1 ends at 13.
    for (int i = 0; i < 4; i++) {
        const int draw = fb.DrawPage();
        fb.PageStart(draw)[0] = (uint8_t)(10 + i);
        fb.SyncDisplay(true);
        fb.NextPage(false);
        seen.emplace_back(draw, fb.DisplayPage());
        EXPECT_NE(fb.DrawPage(), fb.DisplayPage());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {0, 0}, {1, 1}}));
    // Drawn bytes reach the file (shared mapping).
    EXPECT_EQ(file.page(0)[0], 12);
    EXPECT_EQ(file.page(1)[0], 13);
    fb.ClearAllPages();
    EXPECT_EQ(file.page(1)[0], 0);
}

TEST(FrameBufferTest, NamesAreLookedUpInTheFramebufferFolder) {
    dpitest::FileFrameBuffer file(362, 162);
    // A bare name is looked up in this folder; the setting is put back to /dev afterwards so later
    // tests in the process see it unchanged.
    SetSetting("framebufferControlSocketPath", file.dir);
    FrameBuffer fb;
    EXPECT_TRUE(fb.FBInit(fbConfig("fb")));
    SetSetting("framebufferControlSocketPath", "/dev");
}

TEST(FrameBufferTest, FewerPagesWhenTheMemoryHoldsFewer) {
    dpitest::FileFrameBuffer file(1084, 324, 2);
    FrameBuffer fb;
    // Three pages are asked for, but the file holds only two of 1084x324, and FBInit still
    // succeeds with two.
    ASSERT_TRUE(fb.FBInit(fbConfig(file.path, 3)));
    EXPECT_EQ(fb.Pages(), 2);
}

struct Refusal {
    const char* name;
    std::function<std::string(dpitest::FileFrameBuffer&)> device; // prepares the file, gives "Device"
    int bpp, width, height;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FrameBufferRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(FrameBufferRefusalTest, Refused) {
    dpitest::FileFrameBuffer file(362, 162, 3);
    const Refusal& r = GetParam();
    FrameBuffer fb;
    // Apart from what a case prepares, the file is a good 362x162, 24-bit, three-page device, so
    // only the case's own change, path, depth or size causes the refusal.
    EXPECT_FALSE(fb.FBInit(fbConfig(r.device(file), 3, r.bpp, r.width, r.height)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBufferRefusalTest,
    ::testing::Values(
        Refusal{"NoSuchDevice", [](auto& f) { return f.dir + "/fb9"; }, 24, 0, 0},
        Refusal{"NotAPlainName", [](auto&) { return std::string("../fb0"); }, 24, 0, 0},
        Refusal{"NoModeFile", [](auto& f) { std::filesystem::remove(f.path + ".mode"); return f.path; }, 24, 0, 0},
        Refusal{"ModeNotJson", [](auto& f) { std::ofstream(f.path + ".mode") << "362x162"; return f.path; }, 24, 0, 0},
        Refusal{"LineShorterThanPixels",
                [](auto& f) {
                    // 362 pixels of 3 bytes need 1086 bytes, more than the 1000 the mode claims
                    // per line.
                    std::ofstream(f.path + ".mode")
                        << R"({"width": 362, "height": 162, "bitsPerPixel": 24, "lineLength": 1000})";
                    return f.path;
                },
                24, 0, 0},
        Refusal{"SmallerThanAPage", [](auto& f) { std::filesystem::resize_file(f.path, 1000); return f.path; }, 24, 0, 0},
        Refusal{"OtherDepth", [](auto& f) { return f.path; }, 32, 0, 0},
        Refusal{"OtherSize", [](auto& f) { return f.path; }, 24, 1084, 324}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
