#pragma once

#include <string>

// The two plain records that configure the panel driver: what the panels are and how to
// drive them (RGBMatrixOptions, reached as RGBMatrix::Options), and how the process runs the
// driver (RuntimeOptions). The RGB matrix output fills them from its JSON configuration,
// programs that drive panels directly from "--led-" flags (MatrixFlags.h).
//
// Plain values owned by whoever declares them; no shared state, so any thread may use its
// own copy. Text fields use the empty string for "none".

namespace rgb_matrix {

struct RGBMatrixOptions {
    RGBMatrixOptions();

    // Checks every field against what the driver can run; a matrix is only made from options
    // that pass. Each failed rule appends its message to *err; with err null the messages are
    // printed to standard error at the end instead. True when all fields are in range.
    bool Validate(std::string* err) const;

    std::string hardware_mapping;   // name of the GPIO wiring
    int rows;                       // rows of one panel
    int cols;                       // columns of one panel
    int chain_length;               // panels daisy-chained on one chain
    int parallel;                   // chains driven in parallel
    int pwm_bits;                   // bit planes used, 1 to 11
    int pwm_lsb_nanoseconds;        // on-time of the least significant plane
    int pwm_dither_bits;            // lower planes that repeat the previous on-time
    int brightness;                 // percent
    int scan_mode;                  // 0 progressive, 1 interlaced
    int row_address_type;           // row-addressing scheme 0 to 4
    int multiplexing;               // 0 direct, 1..n a registered multiplexer
    bool disable_hardware_pulsing;  // time the output-enable pulses in software
    bool show_refresh_rate;         // print the refresh rate
    bool inverse_colors;            // panels with inverted colour inputs
    std::string led_rgb_sequence;   // colour order of the panel's inputs, three letters
    std::string pixel_mapper_config; // "Name[:param];Name..." pixel mappers
    std::string panel_type;         // driver chip needing initialisation ("FM6126A", "FM6127")
    int limit_refresh_rate_hz;      // refresh-rate cap, 0 for none
};

struct RuntimeOptions {
    RuntimeOptions();

    int gpio_slowdown;     // 2 on a Raspberry Pi 4, 1 on other boards
    int daemon;            // 0; a negative value hides the "--led-daemon" flag
    int drop_privileges;   // 1; a negative value hides the "--led-drop-privs" flag
    bool do_gpio_init;     // true
};

// Highest pwm_bits the frame store supports.
constexpr int kMaxPwmBits = 11;

}  // namespace rgb_matrix
