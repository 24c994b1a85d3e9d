/*
 * Checks how ParseOptionsFromFlags turns command-line flags into matrix and runtime records, and
 * how PrintMatrixFlags lists them. The table test gives each case a writable argv with "prog" in
 * front and lets `before` preset the records. It captures stderr around the parse, then compares
 * the return value, the exact message text, the argv the parser leaves behind and, through
 * `check`, the records. Flag failures are checked too, so `check` also shows what a failed parse
 * leaves in the records. The other tests cover keeping argv intact, null records, null argc/argv,
 * and help text written to an in-memory stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "MatrixFlags.h"

using rgb_matrix::ParseOptionsFromFlags;
using rgb_matrix::PrintMatrixFlags;
using rgb_matrix::RGBMatrix;
using rgb_matrix::RuntimeOptions;

namespace {

// A writable argv (with its terminating null) over owned strings.
class Argv {
public:
    // m_storage owns the strings and is never resized after this loop, so the char pointers taken
    // from it stay valid for the object's life.
    explicit Argv(std::vector<std::string> args) : m_storage(std::move(args)) {
        for (std::string& s : m_storage) {
            m_pointers.push_back(s.data());
        }
        // The trailing null keeps argv[argc] == nullptr, as C's main receives it; the table test
        // checks that the parser keeps it there after removing flags.
        m_pointers.push_back(nullptr);
        // argc counts only the strings, not the terminating null.
        argc = (int)m_storage.size();
        // The parser gets the addresses of argc and argv, so it may change both; m_pointers is the
        // array they start out pointing at.
        argv = m_pointers.data();
    }
    // Reads through argc and argv as the parser left them, not through m_storage, so it shows
    // exactly what was removed or kept.
    std::vector<std::string> Remaining() const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i) {
            out.emplace_back(argv[i]);
        }
        return out;
    }

    // Public so tests can pass &argc and &argv straight to ParseOptionsFromFlags.
    int argc;
    char** argv;

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_pointers;
};

using Records = std::function<void(RGBMatrix::Options&, RuntimeOptions&)>;
// A no-op that stands in for `before` when nothing is preset and for `check` when no field needs
// checking.
const Records kNothing = [](RGBMatrix::Options&, RuntimeOptions&) {};

// One argv to parse and what must follow. `ok` is the expected return value, and `check` runs
// after every parse, failed or not.
struct FlagCase {
    std::vector<std::string> args;  // after the program name
    Records before;                 // prepares the records
    bool ok;
    std::vector<std::string> remaining;  // after the program name; checked when ok
    std::string stderrText;              // exact
    Records check;
};

// Builds the SCOPED_TRACE label, with a space after each argument; {"--led-rows", "32"} gives
// "--led-rows 32 ".
std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& a : v) {
        s += a + " ";
    }
    return s;
}

// Bad values leave the record at its earlier value: "--led-chain=two" keeps chain_length 1, and an
// overflowing brightness keeps 100. A value given as a separate argument is reported in "=" form,
// as in "--led-rows=32x". Anything after "--" is left unparsed, and the "--led-chain=two" there is
// not reported.
TEST(MatrixFlags, ArgvTable) {
    const FlagCase cases[] = {
        {{"--led-rows=32", "--led-chain", "2", "file"}, kNothing, true, {"file"}, "",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 32); EXPECT_EQ(o.chain_length, 2); }},
        {{"--led-chain=two"}, kNothing, false, {},
         "Couldn't parse parameter --led-chain=two (Expected decimal number but 'two' looks funny)\n",
         [](auto& o, auto&) { EXPECT_EQ(o.chain_length, 1); }},
        {{"--led-rows", "32x"}, kNothing, false, {},
         "Couldn't parse parameter --led-rows=32x (Expected decimal number but 'x' looks funny)\n",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 32); }},
        {{"--led-cols="}, kNothing, false, {},
         "Couldn't parse parameter --led-cols= (Expected decimal number but '' looks funny)\n", kNothing},
        {{"--led-brightness=99999999999"}, kNothing, false, {},
         "Couldn't parse parameter --led-brightness=99999999999 (Expected decimal number but "
         "'99999999999' looks funny)\n",
         [](auto& o, auto&) { EXPECT_EQ(o.brightness, 100); }},
        {{"--led-pwm-bits"}, kNothing, false, {}, "Parameter expected after --led-pwm-bits\n", kNothing},
        {{"--led-gpio-mapping"}, kNothing, false, {}, "Parameter expected after --led-gpio-mapping\n",
         [](auto& o, auto&) { EXPECT_EQ(o.hardware_mapping, ""); }},
        {{"--led-gpio-mapping=adafruit-hat", "--led-rgb-sequence", "BGR", "--led-pixel-mapper=Rotate:90;Mirror:H",
          "--led-panel-type", "FM6126A"},
         kNothing, true, {}, "",
         [](auto& o, auto&) {
             // String flags take their value either after "=" or as the next argument, and the
             // value is stored unchanged.
             EXPECT_EQ(o.hardware_mapping, "adafruit-hat");
             EXPECT_EQ(o.led_rgb_sequence, "BGR");
             EXPECT_EQ(o.pixel_mapper_config, "Rotate:90;Mirror:H");
             EXPECT_EQ(o.panel_type, "FM6126A");
         }},
        {{"--led-cols=64", "--led-parallel=3", "--led-multiplexing=2", "--led-brightness=-5",
          "--led-scan-mode=1", "--led-pwm-bits=7", "--led-pwm-lsb-nanoseconds=200", "--led-pwm-dither-bits=1",
          "--led-row-addr-type=3", "--led-limit-refresh=120", "--led-slowdown-gpio=4"},
         kNothing, true, {}, "",
         [](auto& o, auto& r) {
             // Values outside Validate's ranges still parse, such as brightness -5; this parser
             // only checks that the value is a decimal number.
             EXPECT_EQ(o.cols, 64); EXPECT_EQ(o.parallel, 3); EXPECT_EQ(o.multiplexing, 2);
             EXPECT_EQ(o.brightness, -5); EXPECT_EQ(o.scan_mode, 1); EXPECT_EQ(o.pwm_bits, 7);
             EXPECT_EQ(o.pwm_lsb_nanoseconds, 200); EXPECT_EQ(o.pwm_dither_bits, 1);
             EXPECT_EQ(o.row_address_type, 3); EXPECT_EQ(o.limit_refresh_rate_hz, 120);
             EXPECT_EQ(r.gpio_slowdown, 4);
         }},
        {{"--led-no-inverse", "--led-show-refresh", "--led-no-hardware-pulse"},
         [](auto& o, auto&) { o.inverse_colors = true; }, true, {}, "",
         [](auto& o, auto&) {
             // `before` set inverse_colors, so this case shows that --led-no-inverse clears a set
             // field rather than just leaving a default false.
             EXPECT_FALSE(o.inverse_colors);
             EXPECT_TRUE(o.show_refresh_rate);
             EXPECT_TRUE(o.disable_hardware_pulsing);
         }},
        {{"--led-inverse", "--led-no-show-refresh", "--led-hardware-pulse"},
         [](auto& o, auto&) { o.show_refresh_rate = true; o.disable_hardware_pulsing = true; }, true, {}, "",
         [](auto& o, auto&) {
             // The mirror of the case above: `before` sets both fields true, so the plain forms
             // are seen to clear disable_hardware_pulsing and the "no" form to clear
             // show_refresh_rate.
             EXPECT_TRUE(o.inverse_colors);
             EXPECT_FALSE(o.show_refresh_rate);
             EXPECT_FALSE(o.disable_hardware_pulsing);
         }},
        {{"--led-swap-green-blue"}, kNothing, true, {}, "",
         [](auto& o, auto&) { EXPECT_EQ(o.led_rgb_sequence, "RBG"); }},
        // The swap works on the sequence as it stands when the flag is seen.
        {{"--led-rgb-sequence=GRB", "--led-swap-green-blue", "--led-no-swap-green-blue"}, kNothing, true, {},
         "", [](auto& o, auto&) { EXPECT_EQ(o.led_rgb_sequence, "GBR"); }},
        {{"--led-rgb-sequence=RG", "--led-swap-green-blue"}, kNothing, true, {}, "",
         [](auto& o, auto&) { EXPECT_EQ(o.led_rgb_sequence, "RG"); }},
        {{"--led-daemon", "--led-no-drop-privs"}, kNothing, true, {}, "",
         [](auto&, auto& r) { EXPECT_EQ(r.daemon, 1); EXPECT_EQ(r.drop_privileges, 0); }},
        // Hidden runtime flags are unknown, so they stay behind.
        {{"--led-daemon", "--led-drop-privs"},
         [](auto&, auto& r) { r.daemon = -1; r.drop_privileges = -1; }, true,
         {"--led-daemon", "--led-drop-privs"},
         "Option --led-daemon starts with --led- but it is unknown. Typo?\n"
         "Option --led-drop-privs starts with --led- but it is unknown. Typo?\n",
         [](auto&, auto& r) { EXPECT_EQ(r.daemon, -1); EXPECT_EQ(r.drop_privileges, -1); }},
        {{"-v", "--led-rowz=3", "--led-rows-8", "--ledrows=8", "x"}, kNothing, true,
         {"-v", "--led-rowz=3", "--led-rows-8", "--ledrows=8", "x"},
         "Option --led-rowz=3 starts with --led- but it is unknown. Typo?\n"
         "Option --led-rows-8 starts with --led- but it is unknown. Typo?\n",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 32); }},
        {{"--led-rows=16", "--", "--led-rows=8", "--led-chain=two", "file"}, kNothing, true,
         {"--", "--led-rows=8", "--led-chain=two", "file"}, "",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 16); }},
        {{"--led-help", "--led-rows=16"}, kNothing, false, {}, "",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 32); }},
        {{"--led-no-help"}, kNothing, true, {}, "", kNothing},
        // Good flags after a bad one still apply; the parse fails as a whole.
        {{"--led-chain=x", "--led-rows=16", "file"}, kNothing, false, {},
         "Couldn't parse parameter --led-chain=x (Expected decimal number but 'x' looks funny)\n",
         [](auto& o, auto&) { EXPECT_EQ(o.rows, 16); }},
    };
    // Every case runs on fresh records and a fresh argv, so no case sees another's changes.
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        // Cases list only the arguments after the program name. "prog" is added here and again to
        // the expected list, so argv[0] is checked to stay in place.
        std::vector<std::string> args = {"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Argv a(args);
        RGBMatrix::Options options;
        RuntimeOptions runtime;
        c.before(options, runtime);

        // Only the parse runs while stderr is captured, so c.stderrText must match its whole
        // output exactly, including an empty string.
        testing::internal::CaptureStderr();
        // The final true asks the parser to remove the flags it consumed; the
        // KeepsArgvWhenNotAskedToRemove test covers false.
        bool ok = ParseOptionsFromFlags(&a.argc, &a.argv, &options, &runtime, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_EQ(ok, c.ok);
        // The leftover argv is only compared on success; on failure argc must still count every
        // argument.
        if (c.ok) {
            std::vector<std::string> expected = {"prog"};
            expected.insert(expected.end(), c.remaining.begin(), c.remaining.end());
            EXPECT_EQ(a.Remaining(), expected);
            EXPECT_EQ(a.argv[a.argc], nullptr);
        } else {
            EXPECT_EQ(a.argc, (int)args.size()) << "a failed parse leaves argv alone";
        }
        // `check` runs even for failed parses, to pin down partial effects such as good flags
        // applied before or after a bad one.
        c.check(options, runtime);
    }
}

// With removal off, the flags still set the record but argv keeps every argument; a null runtime
// record is accepted.
TEST(MatrixFlags, KeepsArgvWhenNotAskedToRemove) {
    Argv a({"prog", "--led-rows=16", "file"});
    RGBMatrix::Options options;
    EXPECT_TRUE(ParseOptionsFromFlags(&a.argc, &a.argv, &options, nullptr, false));
    EXPECT_EQ(options.rows, 16);
    EXPECT_EQ(a.Remaining(), (std::vector<std::string>{"prog", "--led-rows=16", "file"}));
}

// With both records null, the parser still removes the flags and the separate value "3".
// --led-daemon is consumed here, unlike the table case where daemon is -1 and the flag stays
// behind as unknown.
TEST(MatrixFlags, NullRecordsStillConsumeFlags) {
    Argv a({"prog", "--led-rows=16", "--led-slowdown-gpio", "3", "--led-daemon", "file"});
    EXPECT_TRUE(ParseOptionsFromFlags(&a.argc, &a.argv, nullptr, nullptr, true));
    EXPECT_EQ(a.Remaining(), (std::vector<std::string>{"prog", "file"}));
}

// A null argc or a null argv each makes the call fail with one line on stderr, so two calls give
// two identical lines.
TEST(MatrixFlags, RefusesMissingArgv) {
    RGBMatrix::Options options;
    RuntimeOptions runtime;
    Argv a({"prog"});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ParseOptionsFromFlags(nullptr, &a.argv, &options, &runtime, true));
    EXPECT_FALSE(ParseOptionsFromFlags(&a.argc, nullptr, &options, &runtime, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Called ParseOptionsFromFlags() without argc/argv\n"
              "Called ParseOptionsFromFlags() without argc/argv\n");
}

// open_memstream gives a FILE that writes into a malloc'd buffer. buffer and size are only final
// after fclose, so the string is built after it, and the buffer is then released with free.
std::string HelpText(const RGBMatrix::Options& options, const RuntimeOptions& runtime) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    PrintMatrixFlags(out, options, runtime);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// Checks that each flag appears as a tab-started entry and that current values are shown: rows 48
// as "Default: 48", the mapping and sequence in quotes, and gpio_slowdown 3 next to its board
// defaults.
TEST(MatrixFlags, HelpListsEveryFlagWithCurrentValues) {
    RGBMatrix::Options options;
    options.hardware_mapping = "adafruit-hat";
    options.rows = 48;
    options.pwm_lsb_nanoseconds = 777;
    options.led_rgb_sequence = "GBR";
    RuntimeOptions runtime;
    runtime.gpio_slowdown = 3;
    const std::string text = HelpText(options, runtime);

    for (const char* flag : {"--led-gpio-mapping=", "--led-rows=", "--led-cols=", "--led-chain=",
                             "--led-parallel=", "--led-multiplexing=<0..5>", "--led-pixel-mapper",
                             "--led-pwm-bits=<1..11>", "--led-brightness=", "--led-scan-mode=",
                             "--led-row-addr-type=", "--led-show-refresh", "--led-inverse",
                             "--led-limit-refresh=", "--led-rgb-sequence", "--led-pwm-lsb-nanoseconds",
                             "--led-pwm-dither-bits=", "--led-no-hardware-pulse", "--led-panel-type=",
                             "--led-slowdown-gpio=<0..4>", "--led-daemon", "--led-no-drop-privs"}) {
        EXPECT_NE(text.find(std::string("\t") + flag), std::string::npos) << flag;
    }
    for (const char* value : {"\"adafruit-hat\"", "Default: 48", "777", "\"GBR\"", "range=1..3",
                              "1=RowPairs; 2=Checkerboard", "\"Mirror\", \"Rotate\", \"Fold\"",
                              "'FM6126A'", "'FM6127'", "3 (2 on Pi4, 1 other)"}) {
        EXPECT_NE(text.find(value), std::string::npos) << value;
    }
    // Every line is one tab-indented entry.
    size_t start = 0;
    // Steps from line start to line start by jumping past each newline, checking that every line
    // begins with a tab.
    while (start < text.size()) {
        EXPECT_EQ(text[start], '\t') << text.substr(start, 40);
        start = text.find('\n', start) + 1;
    }
}

// For booleans that are already set, help lists the form that would change them, such as
// --led-no-show-refresh when show_refresh_rate is true. Runtime fields set to -1 leave their flags
// out of the help, the same flags the parser then treats as unknown.
TEST(MatrixFlags, HelpShowsTheFormThatChangesAndHidesNegativeRuntimeFlags) {
    RGBMatrix::Options options;
    options.show_refresh_rate = true;
    options.inverse_colors = true;
    options.disable_hardware_pulsing = true;
    RuntimeOptions runtime;
    runtime.daemon = -1;
    runtime.drop_privileges = -1;
    const std::string text = HelpText(options, runtime);

    EXPECT_NE(text.find("\t--led-no-show-refresh"), std::string::npos);
    EXPECT_NE(text.find("\t--led-no-inverse"), std::string::npos);
    EXPECT_NE(text.find("\t--led-hardware-pulse"), std::string::npos);
    EXPECT_EQ(text.find("daemon"), std::string::npos);
    EXPECT_EQ(text.find("drop-privs"), std::string::npos);
}

}  // namespace
