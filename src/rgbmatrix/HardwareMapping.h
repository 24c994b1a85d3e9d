#pragma once

#include "GPIO.h"

// The named wirings between the board's header and the panels' HUB75 inputs. Each names the
// GPIO pin (as a one-bit word, 0 when not wired) of every panel signal.
//
// The table is built into the program and never changes; FindHardwareMapping may be called
// from any thread once the first call returned.

namespace rgb_matrix {
namespace internal {

constexpr int kMaxParallelChains = 6;

struct HardwareMapping {
    const char* name;
    int max_parallel_chains;  // 0 in the table: counted from the chains that have pins

    gpio_bits_t output_enable;
    gpio_bits_t clock;
    gpio_bits_t strobe;

    gpio_bits_t a, b, c, d, e;

    struct Chain {
        gpio_bits_t r1, g1, b1;  // upper half of the panel
        gpio_bits_t r2, g2, b2;  // lower half
    } p[kMaxParallelChains];
};

// The mapping of that name (case-insensitive; empty means "regular"), with its chain count
// filled in. Null, after printing the known names to standard error, for an unknown name.
const HardwareMapping* FindHardwareMapping(const char* name);

// The colour pins of chains 0 .. parallel-1.
gpio_bits_t ColorPins(const HardwareMapping& h, int parallel);

}  // namespace internal
}  // namespace rgb_matrix
