// The matrix object: creation and its refusals, the refresh thread over a recording backend,
// double buffering through SwapOnVSync, and what a board without GPIO gets.
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Framebuffer.h"
#include "PanelRecorder.h"
#include "RGBMatrix.h"
#include "bcm2835/bcm2835.h"

using rgb_matrix::FrameCanvas;
using rgb_matrix::RGBMatrix;
using rgb_matrix::RuntimeOptions;
using rgb_matrix::internal::Framebuffer;

namespace {

RGBMatrix::Options SmallWall() {
    RGBMatrix::Options o;
    o.rows = 16;
    o.cols = 16;
    o.chain_length = 2;
    o.parallel = 1;
    o.pwm_bits = 2;
    o.pwm_lsb_nanoseconds = 50;
    return o;
}

RuntimeOptions Runtime(int slowdown = 0) {
    RuntimeOptions r;
    r.gpio_slowdown = slowdown;
    return r;
}

bool WaitForScans(RGBMatrix* m, uint64_t at_least) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m->scan_count() < at_least) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// After the matrix stopped: the colour the panels showed in the last complete scan, as
// (pin levels of chain 0's upper half) of every pulse of that scan.
std::vector<kivtest::LitRow> LastScan(const kivtest::RecordingRegisters& regs, int double_rows, int planes) {
    const auto& h = *Framebuffer::hardware_mapping();
    kivtest::PanelModel panel(h, 0, double_rows);
    std::vector<kivtest::LitRow> lit = panel.Replay(regs.log, 0);
    const size_t per_scan = (size_t)double_rows * planes;
    if (lit.size() < per_scan) return {};
    const size_t complete = lit.size() / per_scan * per_scan;
    return std::vector<kivtest::LitRow>(lit.begin() + (complete - per_scan), lit.begin() + complete);
}

TEST(RGBMatrixTest, RefreshThreadShowsTheSwappedCanvasAndStopsOnDelete) {
    kivtest::RecordingRegisters regs;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width(), 32);
    EXPECT_EQ(m->height(), 16);
    ASSERT_TRUE(WaitForScans(m, 2));

    FrameCanvas* back = m->CreateFrameCanvas();
    EXPECT_EQ(back->width(), 32);
    EXPECT_EQ(back->pwmbits(), 2);
    back->Fill(255, 0, 0);
    FrameCanvas* shown_before = m->SwapOnVSync(back, 1);
    ASSERT_NE(shown_before, nullptr);
    EXPECT_NE(shown_before, back);
    // The canvas handed back is the one drawn next; the swap after it returns `back`.
    shown_before->Fill(0, 0, 255);
    EXPECT_EQ(m->SwapOnVSync(shown_before, 1), back);
    EXPECT_EQ(m->SwapOnVSync(nullptr, 1), nullptr);
    const uint64_t scans = m->scan_count();
    ASSERT_TRUE(WaitForScans(m, scans + 2));
    delete m;

    const auto& h = *Framebuffer::hardware_mapping();
    const auto last = LastScan(regs, 8, 2);
    ASSERT_EQ(last.size(), 16u);
    for (const auto& row : last) {
        ASSERT_EQ(row.columns.size(), 32u);
        for (rgb_matrix::gpio_bits_t w : row.columns) ASSERT_EQ(w & (h.p[0].r1 | h.p[0].g1 | h.p[0].b1), h.p[0].b1);
    }
    // Stopped dark: output-enable high is the last write.
    ASSERT_FALSE(regs.log.empty());
    EXPECT_TRUE(regs.log.back().set);
    EXPECT_EQ(regs.log.back().bits, h.output_enable);

    // The pins are free again for the next matrix (a reload).
    kivtest::RecordingRegisters regs2;
    RGBMatrix* again = RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs2);
    ASSERT_NE(again, nullptr);
    delete again;
}

// The output thread's swap: never the canvas being scanned back, a frame replaced before a
// scan took it is dropped, few canvases, and the panels end on the last frame handed over.
TEST(RGBMatrixTest, SwapWithoutWaitingHandsBackAFreeCanvas) {
    kivtest::RecordingRegisters regs;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs);
    ASSERT_NE(m, nullptr);
    FrameCanvas* draw = m->CreateFrameCanvas();
    std::set<FrameCanvas*> seen{draw};
    for (int i = 0; i < 200; ++i) {
        draw->Fill(i % 2 ? 255 : 0, 0, i % 2 ? 0 : 255);
        FrameCanvas* next = m->SwapOnVSyncNoWait(draw);
        ASSERT_NE(next, nullptr);
        ASSERT_NE(next, draw);
        seen.insert(next);
        draw = next;
    }
    EXPECT_LE(seen.size(), 3u);
    EXPECT_EQ(m->SwapOnVSyncNoWait(nullptr), nullptr);
    delete m;

    // The last frame (red) was scanned before the panels went dark.
    const auto& h = *Framebuffer::hardware_mapping();
    const auto last = LastScan(regs, 8, 2);
    ASSERT_EQ(last.size(), 16u);
    for (const auto& row : last) {
        for (rgb_matrix::gpio_bits_t w : row.columns) ASSERT_EQ(w & (h.p[0].r1 | h.p[0].g1 | h.p[0].b1), h.p[0].r1);
    }
}

TEST(RGBMatrixTest, FramerateFractionWaitsForThatManyScans) {
    kivtest::RecordingRegisters regs;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs);
    ASSERT_NE(m, nullptr);
    FrameCanvas* a = m->CreateFrameCanvas();
    FrameCanvas* b = m->SwapOnVSync(a, 1);
    // Each canvas stays at least three scans; the first swap below may come at the next scan
    // end, as its predecessor may have been shown for long already.
    const uint64_t before = m->scan_count();
    for (int i = 0; i < 4; ++i) b = m->SwapOnVSync(b, 3);
    EXPECT_GE(m->scan_count(), before + 1 + 3 * 3);
    delete m;
}

// A refresh-rate cap spaces the scans: ten scans at 500 Hz take at least nine periods.
TEST(RGBMatrixTest, RefreshRateLimitSpacesTheScans) {
    kivtest::RecordingRegisters regs;
    RGBMatrix::Options o = SmallWall();
    o.limit_refresh_rate_hz = 500;
    const auto start = std::chrono::steady_clock::now();
    RGBMatrix* m = RGBMatrix::CreateFromOptions(o, Runtime(), &regs);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(WaitForScans(m, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(18));
    delete m;
}

TEST(RGBMatrixTest, CreationIsRefusedWithAReason) {
    struct {
        const char* name;
        std::function<void(RGBMatrix::Options&)> change;
        const char* message;
    } cases[] = {
        {"invalid options", [](RGBMatrix::Options& o) { o.rows = 4; }, "Invalid number or rows per panel"},
        {"unknown wiring", [](RGBMatrix::Options& o) { o.hardware_mapping = "pi5"; },
         "There is no hardware mapping named 'pi5'."},
        {"chains beyond the wiring", [](RGBMatrix::Options& o) { o.hardware_mapping = "adafruit-hat"; o.parallel = 2; },
         "The adafruit-hat GPIO mapping only supports 1 parallel chain, but 2 was requested.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RGBMatrix::Options o = SmallWall();
        c.change(o);
        kivtest::RecordingRegisters regs;
        testing::internal::CaptureStderr();
        EXPECT_EQ(RGBMatrix::CreateFromOptions(o, Runtime(), &regs), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        EXPECT_NE(RGBMatrix::CreationProblem(), "");
        EXPECT_TRUE(regs.log.empty());
    }

    kivtest::RecordingRegisters regs;
    RGBMatrix* first = RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs);
    ASSERT_NE(first, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RGBMatrix::CreateFromOptions(SmallWall(), Runtime(), &regs), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Only one LED panel matrix can run at a time.\n");
    delete first;
}

// A bad mapper configuration: the matrix is refused, the problem printed once and kept for
// the caller's log, and no pin touched.
TEST(RGBMatrixTest, BadPixelMapperIsRefusedOnce) {
    RGBMatrix::Options o = SmallWall();
    o.pixel_mapper_config = "Rotate:45;Mirror:H";
    kivtest::RecordingRegisters regs;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RGBMatrix::CreateFromOptions(o, Runtime(), &regs), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pixel mapper Rotate turns by 90, 180 or 270 degrees, not '45'.\n");
    EXPECT_EQ(RGBMatrix::CreationProblem(),
              "invalid panel mapping: Pixel mapper Rotate turns by 90, 180 or 270 degrees, not '45'.");
    EXPECT_TRUE(regs.log.empty());
}

// A 16x16 panel on 1/4 scan (RowPairs), turned upside down: the driver scans it as 32x8,
// the canvas is 16x16, and one pixel drawn at visible (9, 2) is clocked out where the
// layout puts it. Mirror:V sends it to (9, 13) of the panel: bottom half, row 5 of that half,
// so address 2 (driver row 4 + 2), second row of the pair, stripe 1: column 16 + 8 + 1.
TEST(RGBMatrixTest, MultiplexedPixelIsClockedOutAtItsScanPosition) {
    RGBMatrix::Options o = SmallWall();
    o.chain_length = 1;
    o.multiplexing = 1;
    o.pixel_mapper_config = "Mirror:V";
    kivtest::RecordingRegisters regs;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(o, Runtime(), &regs);
    ASSERT_NE(m, nullptr) << RGBMatrix::CreationProblem();
    EXPECT_EQ(m->width(), 16);
    EXPECT_EQ(m->height(), 16);
    FrameCanvas* canvas = m->CreateFrameCanvas();
    EXPECT_EQ(canvas->width(), 16);
    EXPECT_EQ(canvas->height(), 16);
    canvas->SetPixel(9, 2, 255, 0, 0);
    canvas->SetPixel(16, 0, 255, 255, 255);  // outside the visible canvas: ignored
    m->SwapOnVSync(canvas, 1);
    ASSERT_TRUE(WaitForScans(m, m->scan_count() + 2));
    delete m;

    const auto& h = *Framebuffer::hardware_mapping();
    const auto last = LastScan(regs, 4, 2);
    ASSERT_EQ(last.size(), 8u);
    const std::vector<int> got = kivtest::DecodeLevels(last, h, 8, 32, 1, 0, 9);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool lit = x == 25 && y == 6;
            SCOPED_TRACE(testing::Message() << "driver pixel " << x << "," << y);
            EXPECT_EQ(got[(y * 32 + x) * 3 + 0], lit ? 0x600 : 0);
            EXPECT_EQ(got[(y * 32 + x) * 3 + 1], 0);
            EXPECT_EQ(got[(y * 32 + x) * 3 + 2], 0);
        }
    }
}

// Off a Pi the SoC's registers cannot be mapped: no matrix, one clear line.
TEST(RGBMatrixTest, NoMatrixOffAPi) {
    char tmpl[] = "/tmp/kiv-rgbmatrix-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/dt");
    bcm2835_set_paths((dir + "/dt").c_str(), (dir + "/mem").c_str(), (dir + "/gpiomem").c_str());
    testing::internal::CaptureStderr();
    RGBMatrix* m = RGBMatrix::CreateFromOptions(SmallWall(), Runtime());
    const std::string err = testing::internal::GetCapturedStderr();
    bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(m, nullptr);
    delete m;
    EXPECT_EQ(RGBMatrix::CreationProblem().rfind("no GPIO registers (bcm2835_init: not a Pi", 0), 0u)
        << RGBMatrix::CreationProblem();
    EXPECT_NE(err.find("Cannot drive LED panels without the Raspberry Pi's GPIO registers: bcm2835_init: not a Pi"),
              std::string::npos)
        << err;
}

// Without GPIO set-up canvases still work and a swap does not wait for a refresh thread.
TEST(RGBMatrixTest, WithoutGpioInitCanvasesSwapAtOnce) {
    RuntimeOptions r = Runtime();
    r.do_gpio_init = false;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(SmallWall(), r);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(RGBMatrix::CreationProblem(), "");
    FrameCanvas* a = m->CreateFrameCanvas();
    FrameCanvas* initial = m->SwapOnVSync(a, 1);
    EXPECT_NE(initial, nullptr);
    EXPECT_EQ(m->SwapOnVSync(initial, 1), a);
    EXPECT_EQ(m->scan_count(), 0u);
    delete m;
}

}  // namespace
