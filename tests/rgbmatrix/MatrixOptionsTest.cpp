/*
 * Checks RGBMatrix::Options::Validate rule by rule, along with the RuntimeOptions defaults, the Pi
 * 4 model-name test and the numbered multiplexer list. Each rule case starts from SoundOptions,
 * changes a few fields, and compares both the return value and the text Validate appends to an
 * error string that already holds earlier text. That prefix shows Validate appends instead of
 * replacing. Several faults must appear in Validate's own rule order, not in the order the fields
 * were changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BoardModel.h"
#include "MatrixMappers.h"
#include "RGBMatrix.h"

using rgb_matrix::RGBMatrix;

namespace {

// A small sound setup every rule case starts from.
RGBMatrix::Options SoundOptions() {
    // Every field here is inside its range, so a case that changes one field trips just that
    // field's rule.
    RGBMatrix::Options o;
    o.rows = 16;
    o.cols = 32;
    o.chain_length = 1;
    o.parallel = 1;
    o.brightness = 100;
    o.pwm_bits = 11;
    o.pwm_lsb_nanoseconds = 130;
    o.pwm_dither_bits = 0;
    o.led_rgb_sequence = "RGB";
    return o;
}

// The expected messages are compared character for character with what Validate writes, so any
// change to Validate's wording must be copied here.
const char kRows[] =
    "Invalid number or rows per panel (--led-rows). Should be in range of [8..64] and divisible by 2.\n";
const char kCols[] =
    "Invlid number of columns for panel (--led-cols). Typically that is something like 32 or 64\n";
const char kChain[] = "Chain-length outside usable range.\n";
const char kMux[] =
    "Multiplexing can only be one of 0=normal; 1=RowPairs; 2=Checkerboard; 3=SnakeRows; "
    "4=QuarterBlocks; 5=SplitHalves";
const char kRowAddr[] =
    "Row address type values can be 0 (default), 1 (AB addressing), 2 (direct row select), "
    "3 (ABC address), 4 (ABC Shift + DE direct).\n";
const char kParallel[] = "Parallel outside usable range (1..3 allowed).\n";
const char kBrightness[] = "Brightness outside usable range (Percent 1..100 allowed).\n";
const char kPwmBits[] = "Invalid range of pwm-bits (1..11 allowed).\n";
const char kScan[] = "Invalid scan mode (0 or 1 allowed).\n";
const char kLsb[] = "Invalid range of pwm-lsb-nanoseconds (50..3000 allowed).\n";
const char kDither[] = "Inavlid range of pwm-dither-bits (0..2 allowed).\n";
const char kSeqLength[] = "led-sequence needs to be three characters long.\n";
const char kSeqLetters[] = "led-sequence needs to contain all of letters 'R', 'G' and 'B'\n";

// An empty `messages` means Validate must return true and append nothing.
struct RuleCase {
    const char* what;
    std::function<void(RGBMatrix::Options&)> change;
    std::string messages;  // empty: must validate
};

// "largest sound values" shows the upper bounds are inclusive (rows 64, parallel 3, 3000 ns,
// dither 2, row address type 4, multiplexing 5), and "bgr" shows letters are accepted in lower
// case.
TEST(MatrixOptionsValidate, EachRuleReportsItsMessage) {
    const RuleCase cases[] = {
        {"sound setup", [](auto&) {}, ""},
        {"largest sound values",
         [](auto& o) {
             o.rows = 64; o.parallel = 3; o.pwm_bits = 1; o.brightness = 1; o.scan_mode = 1;
             o.pwm_lsb_nanoseconds = 3000; o.pwm_dither_bits = 2; o.row_address_type = 4;
             o.multiplexing = 5;
         },
         ""},
        {"lower-case sequence", [](auto& o) { o.led_rgb_sequence = "bgr"; }, ""},
        {"4 rows, though the frame store takes them", [](auto& o) { o.rows = 4; }, kRows},
        {"odd rows", [](auto& o) { o.rows = 15; }, kRows},
        {"66 rows", [](auto& o) { o.rows = 66; }, kRows},
        {"narrow panel", [](auto& o) { o.cols = 8; }, kCols},
        {"no chain", [](auto& o) { o.chain_length = 0; }, kChain},
        {"negative multiplexing", [](auto& o) { o.multiplexing = -1; }, kMux},
        {"unregistered multiplexer", [](auto& o) { o.multiplexing = 6; }, kMux},
        {"row address type 5", [](auto& o) { o.row_address_type = 5; }, kRowAddr},
        {"parallel 0", [](auto& o) { o.parallel = 0; }, kParallel},
        {"parallel 4", [](auto& o) { o.parallel = 4; }, kParallel},
        {"brightness 0", [](auto& o) { o.brightness = 0; }, kBrightness},
        {"brightness 101", [](auto& o) { o.brightness = 101; }, kBrightness},
        {"no pwm bits", [](auto& o) { o.pwm_bits = 0; }, kPwmBits},
        {"12 pwm bits", [](auto& o) { o.pwm_bits = 12; }, kPwmBits},
        {"scan mode 2", [](auto& o) { o.scan_mode = 2; }, kScan},
        {"49 ns", [](auto& o) { o.pwm_lsb_nanoseconds = 49; }, kLsb},
        {"3001 ns", [](auto& o) { o.pwm_lsb_nanoseconds = 3001; }, kLsb},
        {"dither 3", [](auto& o) { o.pwm_dither_bits = 3; }, kDither},
        {"RGX", [](auto& o) { o.led_rgb_sequence = "RGX"; }, kSeqLetters},
        {"RRB", [](auto& o) { o.led_rgb_sequence = "RRB"; }, kSeqLetters},
        {"RG", [](auto& o) { o.led_rgb_sequence = "RG"; }, kSeqLength},
        {"no sequence", [](auto& o) { o.led_rgb_sequence.clear(); }, kSeqLength},
        {"several faults append in rule order",
         [](auto& o) { o.led_rgb_sequence = "RGBW"; o.parallel = 4; o.rows = 4; },
         std::string(kRows) + kParallel + kSeqLength},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        RGBMatrix::Options o = SoundOptions();
        c.change(o);
        // The prefix must survive unchanged, so Validate has to add to the string and never clear
        // it.
        std::string err = "earlier text|";
        // Validate returns true exactly when no message is expected.
        EXPECT_EQ(o.Validate(&err), c.messages.empty());
        EXPECT_EQ(err, "earlier text|" + c.messages);
    }
}

// With no string, the same messages go to stderr in rule order (columns before scan mode), and a
// valid setup prints nothing.
TEST(MatrixOptionsValidate, WithoutStringPrintsToStandardError) {
    RGBMatrix::Options o = SoundOptions();
    o.cols = 0;
    o.scan_mode = -1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(o.Validate(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kCols) + kScan);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(SoundOptions().Validate(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The expected slowdown follows IsPi4() on the machine running the test: 2 on a Pi 4, otherwise 1.
// The default Options must also pass Validate on their own.
TEST(MatrixOptions, RuntimeDefaults) {
    rgb_matrix::RuntimeOptions r;
    EXPECT_EQ(r.gpio_slowdown, rgb_matrix::IsPi4() ? 2 : 1);
    EXPECT_EQ(r.daemon, 0);
    EXPECT_EQ(r.drop_privileges, 1);
    EXPECT_TRUE(r.do_gpio_init);
    // The record's own defaults must make a matrix.
    std::string err;
    EXPECT_TRUE(RGBMatrix::Options().Validate(&err)) << err;
}

// The length 32 keeps NUL bytes at the end of the string, so IsPi4Model must accept a model name
// followed by NUL bytes; an empty name is not a Pi 4.
TEST(MatrixOptions, Pi4ModelNames) {
    EXPECT_TRUE(rgb_matrix::IsPi4Model(std::string("Raspberry Pi 4 Model B Rev 1.4\0", 32)));
    EXPECT_TRUE(rgb_matrix::IsPi4Model("Raspberry Pi Compute Module 4 Rev 1.0"));
    EXPECT_TRUE(rgb_matrix::IsPi4Model("Raspberry Pi 400 Rev 1.0"));
    EXPECT_FALSE(rgb_matrix::IsPi4Model("Raspberry Pi 3 Model B Plus Rev 1.3"));
    EXPECT_FALSE(rgb_matrix::IsPi4Model(""));
}

// Entries are numbered from 1 and joined with "; ", and an empty list gives an empty string.
TEST(MatrixOptions, MultiplexListNumbersFromOne) {
    EXPECT_EQ(rgb_matrix::CreateAvailableMultiplexString({}), "");
    EXPECT_EQ(rgb_matrix::CreateAvailableMultiplexString({"A"}), "1=A");
    EXPECT_EQ(rgb_matrix::CreateAvailableMultiplexString({"A", "B", "C"}), "1=A; 2=B; 3=C");
}

}  // namespace
