/*
 * Gives the two option records their defaults and checks the panel options against the ranges the
 * driver accepts. Validate runs every rule instead of stopping at the first failure, so one call
 * reports all bad fields together.
 */
#include "MatrixOptions.h"

#include <cctype>
#include <cstdio>

#include "BoardModel.h"
#include "MatrixMappers.h"

namespace rgb_matrix {

// These defaults pass Validate: one 32x32 panel on one chain, 11 bit planes with a 130 ns least
// significant plane, full brightness and RGB order. The text fields left empty mean none.
RGBMatrixOptions::RGBMatrixOptions()
    : hardware_mapping("regular"),
      rows(32),
      cols(32),
      chain_length(1),
      parallel(1),
      pwm_bits(kMaxPwmBits),
      pwm_lsb_nanoseconds(130),
      pwm_dither_bits(0),
      brightness(100),
      scan_mode(0),
      row_address_type(0),
      multiplexing(0),
      disable_hardware_pulsing(false),
      show_refresh_rate(false),
      inverse_colors(false),
      led_rgb_sequence("RGB"),
      limit_refresh_rate_hz(0) {}

RuntimeOptions::RuntimeOptions()
    : gpio_slowdown(IsPi4() ? 2 : 1), daemon(0), drop_privileges(1), do_gpio_init(true) {}

bool RGBMatrixOptions::Validate(std::string* err) const {
    std::string collected;
    // Messages go to the caller's string, appended after whatever it already holds, or to a local
    // string that is printed at the end.
    std::string& out = err ? *err : collected;
    bool ok = true;

    // Example: 32 passes, while 63 fails as odd and 66 fails as above 64.
    if (rows < 8 || rows > 64 || rows % 2 != 0) {
        out += "Invalid number or rows per panel (--led-rows). Should be in range of [8..64] and divisible by 2.\n";
        ok = false;
    }
    if (cols < 16) {
        out += "Invlid number of columns for panel (--led-cols). Typically that is something like 32 or 64\n";
        ok = false;
    }
    if (chain_length < 1) {
        out += "Chain-length outside usable range.\n";
        ok = false;
    }
    const std::vector<std::string>& muxes = RegisteredMultiplexers();
    // 0 selects no multiplexer and 1..size() select the registered ones, so the upper bound
    // follows the registry.
    if (multiplexing < 0 || multiplexing > (int)muxes.size()) {
        out += "Multiplexing can only be one of 0=normal; " + CreateAvailableMultiplexString(muxes);
        ok = false;
    }
    if (row_address_type < 0 || row_address_type > 4) {
        out += "Row address type values can be 0 (default), 1 (AB addressing), 2 (direct row select), 3 (ABC address), 4 (ABC Shift + DE direct).\n";
        ok = false;
    }
    if (parallel < 1 || parallel > 3) {
        out += "Parallel outside usable range (1..3 allowed).\n";
        ok = false;
    }
    if (brightness < 1 || brightness > 100) {
        out += "Brightness outside usable range (Percent 1..100 allowed).\n";
        ok = false;
    }
    if (pwm_bits < 1 || pwm_bits > kMaxPwmBits) {
        char line[64];
        snprintf(line, sizeof(line), "Invalid range of pwm-bits (1..%d allowed).\n", kMaxPwmBits);
        out += line;
        ok = false;
    }
    if (scan_mode != 0 && scan_mode != 1) {
        out += "Invalid scan mode (0 or 1 allowed).\n";
        ok = false;
    }
    if (pwm_lsb_nanoseconds < 50 || pwm_lsb_nanoseconds > 3000) {
        out += "Invalid range of pwm-lsb-nanoseconds (50..3000 allowed).\n";
        ok = false;
    }
    if (pwm_dither_bits < 0 || pwm_dither_bits > 2) {
        out += "Inavlid range of pwm-dither-bits (0..2 allowed).\n";
        ok = false;
    }
    if (led_rgb_sequence.size() != 3) {
        out += "led-sequence needs to be three characters long.\n";
        ok = false;
    } else {
        bool seen[3] = {false, false, false};
        for (char c : led_rgb_sequence) {
            // The cast keeps toupper defined for bytes above 127. Case is ignored, so "bgr" is
            // accepted.
            switch (std::toupper((unsigned char)c)) {
                case 'R': seen[0] = true; break;
                case 'G': seen[1] = true; break;
                case 'B': seen[2] = true; break;
                default: break;
            }
        }
        // With exactly three characters, requiring all three letters rules out repeats: "RRG"
        // fails because no B is seen.
        if (!seen[0] || !seen[1] || !seen[2]) {
            out += "led-sequence needs to contain all of letters 'R', 'G' and 'B'\n";
            ok = false;
        }
    }

    if (!ok && !err) {
        fputs(collected.c_str(), stderr);
    }
    return ok;
}

}  // namespace rgb_matrix
