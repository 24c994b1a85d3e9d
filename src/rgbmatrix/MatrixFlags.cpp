/*
 * Parses the --led- command-line flags into matrix and runtime options, and prints their help
 * text. ParseOptionsFromFlags walks argv and hands each prefixed argument to FlagParser::Consume.
 * Consume tries the text table, the number table, the slowdown flag and then the yes/no flags, and
 * the first match wins. It writes through member pointers into the caller's options, or into
 * scratch copies when the caller passes null. Bad values are counted without stopping the loop, so
 * each one is reported before the call returns false. On success, consumed arguments can be
 * removed from argv in place.
 */
#include "MatrixFlags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MatrixMappers.h"

namespace rgb_matrix {
namespace {

// Only arguments starting with this are examined; Consume gets the text after it, and error
// messages put it back in front of the flag name.
const char kPrefix[] = "--led-";

// Parses one argument (and maybe the next) against the flag tables; counts bad values.
class FlagParser {
public:
    // Holds references, so both option objects must outlive the parser; m_argv is the caller's
    // array, read to fetch separate values.
    FlagParser(int argc, char** argv, RGBMatrix::Options& options, RuntimeOptions& runtime)
        : m_argc(argc), m_argv(argv), m_options(options), m_runtime(runtime) {}

    // Flag text after the prefix at m_argv[*i]; may advance *i over a separate value.
    // Returns false when the name is not a known flag.
    bool Consume(const char* name, int* i);

    // Bad or missing values seen so far; parsing goes on after each one.
    int errors = 0;
    // Set by --led-help; ParseOptionsFromFlags returns false as soon as it sees this.
    bool helpRequested = false;

private:
    // For text/number flags: "name=value" or "name" followed by a value argument.
    // Returns false when `name` is not this flag; *value is null when the value is missing.
    bool MatchValue(const char* arg, const char* flag, int* i, const char** value);
    // For yes/no flags: "name" or "no-name".
    static bool MatchYesNo(const char* arg, const char* flag, bool* value);

    void SetText(const char* flag, const char* value, std::string& field);
    void SetNumber(const char* flag, const char* value, int& field);

    int m_argc;
    char** m_argv;
    RGBMatrix::Options& m_options;
    RuntimeOptions& m_runtime;
};

// A prefix compare followed by a check of the next character. For flag "rows": "rows=8" gives
// value "8", and a bare "rows" takes the following argument and advances *i past it.
bool FlagParser::MatchValue(const char* arg, const char* flag, int* i, const char** value) {
    size_t len = strlen(flag);
    if (strncmp(arg, flag, len) != 0) {
        return false;
    }
    if (arg[len] == '=') {
        *value = arg + len + 1;
        return true;
    }
    // The argument only shares a prefix with this flag, e.g. "rowsx" against "rows".
    if (arg[len] != '\0') {
        return false;
    }
    // The next argument is taken whatever it looks like, even another flag. A missing value at the
    // end of argv still counts as a match and is reported by the setter.
    if (*i + 1 < m_argc) {
        *value = m_argv[++*i];
    } else {
        *value = nullptr;
    }
    return true;
}

// Exact matches only: "inverse=1" fits neither form, so Consume returns false and the caller
// reports it as unknown.
bool FlagParser::MatchYesNo(const char* arg, const char* flag, bool* value) {
    if (strcmp(arg, flag) == 0) {
        *value = true;
        return true;
    }
    if (strncmp(arg, "no-", 3) == 0 && strcmp(arg + 3, flag) == 0) {
        *value = false;
        return true;
    }
    return false;
}

void FlagParser::SetText(const char* flag, const char* value, std::string& field) {
    // Unlike SetNumber, a missing value also empties the field; the counted error makes the whole
    // parse fail anyway.
    if (!value) {
        fprintf(stderr, "Parameter expected after %s%s\n", kPrefix, flag);
        ++errors;
        field.clear();
        return;
    }
    field = value;
}

void FlagParser::SetNumber(const char* flag, const char* value, int& field) {
    if (!value) {
        fprintf(stderr, "Parameter expected after %s%s\n", kPrefix, flag);
        ++errors;
        return;
    }
    // strtol sets errno only on failure, so a stale ERANGE from earlier would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    long parsed = strtol(value, &end, 10);
    // Rejects empty text, trailing characters, and values beyond int. Where long is wider than
    // int, "3000000000" parses as a long but fails the INT_MAX test.
    if (end == value || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
        // Out of range numbers point at the whole text: no shorter tail is to blame.
        const char* rest = (end == value || *end == '\0') ? value : end;
        // For "rows=12ab" the blamed tail is "ab"; for "rows=x" nothing parsed, so the whole text
        // "x" is shown.
        fprintf(stderr, "Couldn't parse parameter %s%s=%s (Expected decimal number but '%s' looks funny)\n",
                kPrefix, flag, value, rest);
        ++errors;
        return;
    }
    field = (int)parsed;
}

// Member pointers let one loop in Consume write any option field without a branch per flag.
struct TextFlag {
    const char* name;
    std::string RGBMatrixOptions::*field;
};
struct NumberFlag {
    const char* name;
    int RGBMatrixOptions::*field;
};

// Text flags are tried before number flags, each table in order; the first match consumes the
// argument.
const TextFlag kTextFlags[] = {
    {"gpio-mapping", &RGBMatrixOptions::hardware_mapping},
    {"rgb-sequence", &RGBMatrixOptions::led_rgb_sequence},
    {"pixel-mapper", &RGBMatrixOptions::pixel_mapper_config},
    {"panel-type", &RGBMatrixOptions::panel_type},
};

const NumberFlag kNumberFlags[] = {
    {"rows", &RGBMatrixOptions::rows},
    {"cols", &RGBMatrixOptions::cols},
    {"chain", &RGBMatrixOptions::chain_length},
    {"parallel", &RGBMatrixOptions::parallel},
    {"multiplexing", &RGBMatrixOptions::multiplexing},
    {"brightness", &RGBMatrixOptions::brightness},
    {"scan-mode", &RGBMatrixOptions::scan_mode},
    {"pwm-bits", &RGBMatrixOptions::pwm_bits},
    {"pwm-lsb-nanoseconds", &RGBMatrixOptions::pwm_lsb_nanoseconds},
    {"pwm-dither-bits", &RGBMatrixOptions::pwm_dither_bits},
    {"row-addr-type", &RGBMatrixOptions::row_address_type},
    {"limit-refresh", &RGBMatrixOptions::limit_refresh_rate_hz},
};

bool FlagParser::Consume(const char* name, int* i) {
    const char* value = nullptr;
    for (const TextFlag& flag : kTextFlags) {
        // A match may already have advanced *i over a separate value, even when that value then
        // fails to parse.
        if (MatchValue(name, flag.name, i, &value)) {
            SetText(flag.name, value, m_options.*flag.field);
            return true;
        }
    }
    for (const NumberFlag& flag : kNumberFlags) {
        if (MatchValue(name, flag.name, i, &value)) {
            SetNumber(flag.name, value, m_options.*flag.field);
            return true;
        }
    }
    // Kept out of the tables because it writes to RuntimeOptions, not to the matrix options.
    if (MatchValue(name, "slowdown-gpio", i, &value)) {
        SetNumber("slowdown-gpio", value, m_runtime.gpio_slowdown);
        return true;
    }

    bool yes = false;
    if (MatchYesNo(name, "show-refresh", &yes)) {
        m_options.show_refresh_rate = yes;
        return true;
    }
    if (MatchYesNo(name, "inverse", &yes)) {
        m_options.inverse_colors = yes;
        return true;
    }
    if (MatchYesNo(name, "swap-green-blue", &yes)) {
        std::string& seq = m_options.led_rgb_sequence;
        // Swaps the last two letters of the current sequence, e.g. "RGB" becomes "RBG". The no-
        // form, or a sequence that is not three letters long, changes nothing. Because arguments
        // are handled in order, a later --led-rgb-sequence replaces the swapped result.
        if (yes && seq.size() == 3) {
            seq = std::string{seq[0], seq[2], seq[1]};
        }
        return true;
    }
    if (MatchYesNo(name, "hardware-pulse", &yes)) {
        // The flag names the positive sense while the field stores the opposite.
        m_options.disable_hardware_pulsing = !yes;
        return true;
    }
    if (MatchYesNo(name, "help", &yes)) {
        // --led-no-help is accepted and does nothing.
        if (yes) {
            helpRequested = true;
        }
        return true;
    }
    // A negative runtime field hides its flag: the program decides that itself.
    if (m_runtime.daemon >= 0 && MatchYesNo(name, "daemon", &yes)) {
        m_runtime.daemon = yes ? 1 : 0;
        return true;
    }
    if (m_runtime.drop_privileges >= 0 && MatchYesNo(name, "drop-privs", &yes)) {
        m_runtime.drop_privileges = yes ? 1 : 0;
        return true;
    }
    return false;
}

}  // namespace

// Returns false when argc or argv is missing, when help is requested, or when any value is bad.
// Unknown --led- arguments are warned about and kept, but do not cause failure. argv is rewritten
// only on success with remove_consumed.
bool ParseOptionsFromFlags(int* argc, char*** argv, RGBMatrix::Options* options,
                           RuntimeOptions* runtime, bool remove_consumed) {
    if (argc == nullptr || argv == nullptr || *argv == nullptr) {
        fprintf(stderr, "Called ParseOptionsFromFlags() without argc/argv\n");
        return false;
    }
    // The scratch copies let a caller pass null for either options object and still have its flags
    // checked and consumed.
    RGBMatrix::Options scratchOptions;
    RuntimeOptions scratchRuntime;
    FlagParser parser(*argc, *argv, options ? *options : scratchOptions,
                      runtime ? *runtime : scratchRuntime);

    const size_t prefixLen = strlen(kPrefix);
    std::vector<char*> kept;
    kept.reserve(*argc);
    // The program name is always kept in front.
    if (*argc > 0) {
        kept.push_back((*argv)[0]);
    }
    for (int i = 1; i < *argc; ++i) {
        char* arg = (*argv)[i];
        // Everything from "--" on, the marker included, is passed through untouched, so later
        // --led- arguments reach the program as they are.
        if (strcmp(arg, "--") == 0) {
            for (; i < *argc; ++i) {
                kept.push_back((*argv)[i]);
            }
            break;
        }
        if (strncmp(arg, kPrefix, prefixLen) != 0) {
            kept.push_back(arg);
            continue;
        }
        // Consume may advance i over a separate value, so that value is neither kept nor examined
        // as a flag.
        if (!parser.Consume(arg + prefixLen, &i)) {
            fprintf(stderr, "Option %s starts with %s but it is unknown. Typo?\n", arg, kPrefix);
            kept.push_back(arg);
            continue;
        }
        // Help stops parsing at once, before later arguments are checked and without touching argc
        // or argv.
        if (parser.helpRequested) {
            return false;
        }
    }

    // Failing here leaves argc and argv as they were.
    if (parser.errors > 0) {
        return false;
    }
    if (remove_consumed) {
        // The kept arguments are a subsequence of argv, so they fit in its array.
        for (size_t k = 0; k < kept.size(); ++k) {
            (*argv)[k] = kept[k];
        }
        // Null-terminates the shortened list like a main() argv. When nothing was removed, the
        // original terminator at argv[argc] is already in place.
        if ((int)kept.size() < *argc) {
            (*argv)[kept.size()] = nullptr;
        }
        *argc = (int)kept.size();
    }
    return true;
}

// Each default shown is the value in o or r, so passing already parsed options shows the values in
// effect.
void PrintMatrixFlags(FILE* out, const RGBMatrix::Options& o, const RuntimeOptions& r) {
    const std::vector<std::string>& muxes = RegisteredMultiplexers();
    std::string mappers;
    for (const std::string& name : RegisteredPixelMappers()) {
        if (!mappers.empty()) {
            mappers += ", ";
        }
        mappers += "\"" + name + "\"";
    }

    // Yes/no flags are printed in the form that changes the current setting. For example, with
    // show_refresh_rate set the line reads "--led-no-show-refresh : Don't show".
    fprintf(out,
            "\t--led-gpio-mapping=<name> : GPIO wiring of the panel connector. Default \"%s\"\n"
            "\t--led-rows=<rows>         : Rows of one panel. Default: %d\n"
            "\t--led-cols=<cols>         : Columns of one panel. Default: %d\n"
            "\t--led-chain=<chained>     : Panels daisy-chained on one chain. Default: %d\n"
            "\t--led-parallel=<parallel> : Chains driven in parallel (range=1..3). Default: %d\n"
            "\t--led-multiplexing=<0..%d> : Panel multiplexing: 0=direct; %s. Default: %d\n"
            "\t--led-pixel-mapper        : Semicolon-separated pixel mappers applied in order, parameters\n"
            "\t                            after ':' (Mirror:H or V, Rotate:90, 180 or 270, Fold).\n"
            "\t                            Available: %s. Default: \"%s\"\n"
            "\t--led-pwm-bits=<1..%d>    : Bit planes used for colour depth. Default: %d\n"
            "\t--led-brightness=<percent>: Brightness in percent. Default: %d\n"
            "\t--led-scan-mode=<0..1>    : 0 = progressive; 1 = interlaced. Default: %d\n"
            "\t--led-row-addr-type=<0..4>: 0 = default; 1 = AB addressing; 2 = direct row select;\n"
            "\t                            3 = ABC address; 4 = ABC shift + DE direct. Default: %d\n"
            "\t--led-%sshow-refresh      : %s the refresh rate.\n"
            "\t--led-%sinverse           : %s colours for panels with inverted inputs.\n"
            "\t--led-limit-refresh=<Hz>  : Cap the refresh rate; 0 = no cap. Default: %d\n"
            "\t--led-rgb-sequence        : Colour order of the panel inputs. Default: \"%s\"\n"
            "\t--led-pwm-lsb-nanoseconds : On-time of the lowest bit plane in ns. Default: %d\n"
            "\t--led-pwm-dither-bits=<0..2> : Lower planes that reuse the previous on-time. Default: %d\n"
            "\t--led-%shardware-pulse    : %s the hardware pulse generator for output-enable.\n"
            "\t--led-panel-type=<name>   : Driver chip that needs initialising: 'FM6126A' or 'FM6127'. Default: \"%s\"\n",
            o.hardware_mapping.c_str(), o.rows, o.cols, o.chain_length, o.parallel,
            (int)muxes.size(), CreateAvailableMultiplexString(muxes).c_str(), o.multiplexing,
            mappers.c_str(), o.pixel_mapper_config.c_str(), kMaxPwmBits, o.pwm_bits, o.brightness,
            o.scan_mode, o.row_address_type, o.show_refresh_rate ? "no-" : "",
            o.show_refresh_rate ? "Don't show" : "Show", o.inverse_colors ? "no-" : "",
            o.inverse_colors ? "Don't invert" : "Invert", o.limit_refresh_rate_hz,
            o.led_rgb_sequence.c_str(), o.pwm_lsb_nanoseconds, o.pwm_dither_bits,
            o.disable_hardware_pulsing ? "" : "no-",
            o.disable_hardware_pulsing ? "Use" : "Don't use", o.panel_type.c_str());

    // Printed unconditionally, unlike the daemon and drop-privs lines below, because Consume
    // always accepts this flag.
    fprintf(out, "\t--led-slowdown-gpio=<0..4>: Slow down GPIO writes for faster boards. Default: %d (2 on Pi4, 1 other)\n",
            r.gpio_slowdown);
    // Mirrors Consume: a negative field hides the flag from help just as it keeps Consume from
    // accepting it.
    if (r.daemon >= 0) {
        fprintf(out, "\t--led-%sdaemon            : %s in the background.\n", r.daemon ? "no-" : "",
                r.daemon ? "Don't run" : "Run");
    }
    if (r.drop_privileges >= 0) {
        fprintf(out, "\t--led-%sdrop-privs        : %s privileges after the GPIO is set up.\n",
                r.drop_privileges ? "no-" : "", r.drop_privileges ? "Keep" : "Drop");
    }
}

}  // namespace rgb_matrix
