// Scan-out of the frame store, decoded by a model panel from the recorded pin words: every
// row-addressing scheme, interlaced order, reduced PWM depth, inverted colours and colour
// orders, against levels computed here from the CIE 1931 formula.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Framebuffer.h"
#include "PanelRecorder.h"

using rgb_matrix::GPIO;
using rgb_matrix::gpio_bits_t;
using rgb_matrix::internal::Framebuffer;
using rgb_matrix::internal::HardwareMapping;
using rgb_matrix::internal::PixelDesignatorMap;

namespace {

// One scan configuration for the parametrised test. scan_mode 0 expects rows in address order and
// 1 expects interlaced order. row_address_type is passed through to InitGPIO and to the panel
// model, and the checks below depend on it; sequence names which colour each pin pair carries, and
// lower case is accepted.
struct ScanCase {
    const char* name;
    int rows;
    int columns;
    int parallel;
    int scan_mode;
    int row_address_type;
    int pwm_bits;
    bool inverse;
    const char* sequence;
};

// Each entry runs the whole scan test once. "InterlacedOddRowPairs" has 10 rows, so 5 row
// addresses. That gives an odd count and checks where interlacing splits the order: 0, 2, 4, 1, 3.
const ScanCase kCases[] = {
    {"Direct16Rows", 16, 32, 1, 0, 0, 11, false, "RGB"},
    {"Direct64RowsTwoChainsUsesE", 64, 16, 2, 0, 0, 11, false, "RGB"},
    {"DirectThreeChains", 8, 16, 3, 0, 0, 11, false, "RGB"},
    {"Interlaced32Rows", 32, 16, 1, 1, 0, 11, false, "RGB"},
    {"InterlacedOddRowPairs", 10, 16, 1, 1, 0, 11, false, "RGB"},
    {"ShiftRegisterAB", 16, 16, 1, 0, 1, 11, false, "RGB"},
    {"DirectABCDLines", 8, 16, 1, 0, 2, 11, false, "RGB"},
    {"ShiftRegisterABC", 16, 16, 1, 0, 3, 11, false, "RGB"},
    {"SM5266WithD", 32, 16, 1, 0, 4, 11, false, "RGB"},
    {"OnePwmBit", 16, 16, 1, 0, 0, 1, false, "RGB"},
    {"SevenPwmBits", 16, 16, 1, 0, 0, 7, false, "RGB"},
    {"InverseColours", 16, 16, 1, 0, 0, 11, true, "RGB"},
    {"ColourOrderBGR", 16, 16, 1, 0, 0, 11, false, "bgr"},
    {"ColourOrderGRB", 16, 16, 2, 0, 0, 11, false, "GRB"},
};

// Fixed test image with each channel varying differently in x and y, so swapped colours or rows
// change the result. The uint8_t cast wraps, e.g. ImageR(7, 0) = 259 becomes 3.
uint8_t ImageR(int x, int y) { return (uint8_t)(x * 37 + y * 11); }
uint8_t ImageG(int x, int y) { return (uint8_t)(x * 5 + y * 29 + 100); }
uint8_t ImageB(int x, int y) { return (uint8_t)(x * x + y * 3); }

// Each case maps the "regular" wiring and routes all pin writes into regs. TearDown must release
// the pins claimed by InitGPIO so the next case can claim them again. The pixel map is filled in
// by the Framebuffer constructor through &map and deleted here.
class ScanTest : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Framebuffer::InitHardwareMapping("regular"));
        // The first argument is the slowdown; with 0 each write is recorded once.
        io.Init(0, &regs);
    }
    void TearDown() override {
        Framebuffer::ReleaseGPIO();
        delete map;
    }
    kivtest::RecordingRegisters regs;
    GPIO io;
    PixelDesignatorMap* map = nullptr;
};

TEST_P(ScanTest, PanelShowsTheImageInTheSchemesRowOrder) {
    const ScanCase& c = GetParam();
    const HardwareMapping& h = *Framebuffer::hardware_mapping();
    // Each row address lights one row in the top half and one in the bottom half, so 16 rows need
    // 8 addresses.
    const int double_rows = c.rows / 2;
    ASSERT_TRUE(Framebuffer::InitGPIO(&io, c.rows, c.parallel, false, 50, 0, c.row_address_type));
    Framebuffer fb(c.rows, c.columns, c.parallel, c.scan_mode, c.sequence, c.inverse, &map);
    ASSERT_TRUE(fb.SetPWMBits((uint8_t)c.pwm_bits));
    for (int y = 0; y < fb.height(); ++y)
        for (int x = 0; x < fb.width(); ++x) fb.SetPixel(x, y, ImageR(x, y), ImageG(x, y), ImageB(x, y));

    // Only the writes made by DumpToMatrix are replayed; the panel model is told the state set-up
    // left behind.
    regs.log.clear();
    fb.DumpToMatrix(&io, 0);
    kivtest::PanelModel panel(h, c.row_address_type, double_rows);
    // Set-up left the panels dark (output-enable high) and every other pin low.
    const std::vector<kivtest::LitRow> lit = panel.Replay(regs.log, h.output_enable);

    // Reduced depth drops the lowest planes, e.g. 7 bits shows planes 4..10.
    const int first_plane = 11 - c.pwm_bits;
    const int planes = c.pwm_bits;
    // One output-enable pulse is expected per row address and plane, e.g. 8 addresses × 11 planes
    // = 88 for Direct16Rows.
    ASSERT_EQ(lit.size(), (size_t)(double_rows * planes));

    const int half = (double_rows + 1) / 2;
    for (size_t e = 0; e < lit.size(); ++e) {
        const int d = (int)e / planes;
        // Interlaced order shows even addresses first, then odd ones. For 16 addresses half is 8,
        // so d = 0..7 gives 0, 2, …, 14 and d = 8..15 gives 1, 3, …, 15.
        const int want_row = c.scan_mode == 0 ? d : (d < half ? 2 * d : 2 * (d - half) + 1);
        // For type 2 the model reports only the address modulo 4, so address 5 is expected as 1.
        if (c.row_address_type == 2) {
            ASSERT_EQ(lit[e].row, want_row % 4) << "pulse " << e;
        } else {
            ASSERT_EQ(lit[e].row, want_row) << "pulse " << e;
        }
        ASSERT_EQ(lit[e].columns.size(), (size_t)c.columns);
    }
    // Levels as the pins carry them.
    const std::vector<int> got = kivtest::DecodeLevels(lit, h, c.rows, c.columns, c.parallel, c.scan_mode, first_plane);

    // Mask of the planes actually shown, e.g. 7 bits gives 0x7F << 4 = 0x7F0. Bits of the expected
    // level below first_plane can never reach the pins.
    const int shown = ((1 << planes) - 1) << first_plane;
    const std::string seq = c.sequence;
    for (int y = 0; y < fb.height(); ++y) {
        for (int x = 0; x < fb.width(); ++x) {
            const int want[3] = {kivtest::CieLevel(ImageR(x, y)), kivtest::CieLevel(ImageG(x, y)),
                                 kivtest::CieLevel(ImageB(x, y))};
            for (int k = 0; k < 3; ++k) {
                // Pin k carries the colour named by letter k of the sequence.
                const int colour = std::string("RGB").find((char)toupper(seq[k]));
                // Inverted panels carry the complement; the mask keeps only the shown planes of
                // it.
                const int level = c.inverse ? ~want[colour] : want[colour];
                ASSERT_EQ(got[((size_t)y * c.columns + x) * 3 + k], level & shown)
                    << "pixel " << x << "," << y << " pin " << k;
            }
        }
    }
    // Types 1 and 3 are also checked by how many shifts the model counted last: double_rows + 1
    // for type 1 and double_rows for type 3.
    if (c.row_address_type == 1) EXPECT_EQ(panel.last_shift_count, (size_t)double_rows + 1);
    if (c.row_address_type == 3) EXPECT_EQ(panel.last_shift_count, (size_t)double_rows);
}

// Each instance is named after its case, e.g.
// RowAddressing/ScanTest.PanelShowsTheImageInTheSchemesRowOrder/Direct16Rows.
INSTANTIATE_TEST_SUITE_P(RowAddressing, ScanTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pins are set up once and the panels start dark; with slowdown n every write is made
// n + 1 times.
TEST(FramebufferGPIOTest, ClaimsItsPinsAndRepeatsWritesForSlowdown) {
    ASSERT_TRUE(Framebuffer::InitHardwareMapping("adafruit-hat"));
    const HardwareMapping& h = *Framebuffer::hardware_mapping();
    kivtest::RecordingRegisters regs;
    GPIO io;
    io.Init(2, &regs);
    ASSERT_TRUE(Framebuffer::InitGPIO(&io, 16, 1, true, 100, 0, 0));
    // 16 rows need 8 addresses, so only A, B and C are claimed besides the six colour pins of the
    // single chain.
    const gpio_bits_t wanted = h.output_enable | h.clock | h.strobe | h.a | h.b | h.c | h.p[0].r1 | h.p[0].g1 |
                               h.p[0].b1 | h.p[0].r2 | h.p[0].g2 | h.p[0].b2;
    EXPECT_EQ(io.output_bits(), wanted);
    // A pin from 0 to 31 must be configured exactly when it is in the wanted set.
    for (int pin = 0; pin < 32; ++pin) EXPECT_EQ(regs.configured.count(pin) == 1, ((wanted >> pin) & 1) != 0) << pin;
    // Slowdown 2 makes three identical writes each, which the loop checks group by group.
    ASSERT_GE(regs.log.size(), 3u);
    const auto& last = regs.log.back();  // the pulser leaves output-enable high
    EXPECT_TRUE(last.set);
    EXPECT_EQ(last.bits, h.output_enable);
    for (size_t i = 0; i < regs.log.size(); i += 3) {
        ASSERT_EQ(regs.log[i].bits, regs.log[i + 1].bits);
        ASSERT_EQ(regs.log[i].bits, regs.log[i + 2].bits);
    }
    // A second set-up keeps the first.
    EXPECT_TRUE(Framebuffer::InitGPIO(&io, 32, 1, true, 100, 0, 3));
    // Releasing here lets the following InitGPIO attempt a fresh claim.
    Framebuffer::ReleaseGPIO();

    // A pin someone else holds is not granted: set-up fails.
    GPIO other;
    kivtest::RecordingRegisters regs2;
    other.Init(0, &regs2);
    // Holding the strobe pin beforehand makes the claim of the full mapping fail.
    other.InitOutputs(h.strobe);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Framebuffer::InitGPIO(&other, 16, 1, true, 100, 0, 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Not all GPIO pins of the adafruit-hat mapping"),
              std::string::npos);
    // With the strobe still held, set-up also fails for row address type 7.
    EXPECT_FALSE(Framebuffer::InitGPIO(&other, 16, 1, true, 100, 0, 7));
}

// The output-enable bridge of the "-pwm" board: GPIO 4 becomes an input, 18 drives.
TEST(FramebufferGPIOTest, AdafruitPwmWiringKeepsTheBridgedPinAnInput) {
    ASSERT_TRUE(Framebuffer::InitHardwareMapping("adafruit-hat-pwm"));
    kivtest::RecordingRegisters regs;
    GPIO io;
    io.Init(0, &regs);
    ASSERT_TRUE(Framebuffer::InitGPIO(&io, 16, 1, true, 100, 0, 0));
    EXPECT_EQ(regs.configured.at(GPIO::kAdafruitBridgedPin), false);
    EXPECT_EQ(regs.configured.at(18), true);
    // Releases the pins so later tests can claim them.
    Framebuffer::ReleaseGPIO();
}

}  // namespace
