#include "HardwareMapping.h"

#include <strings.h>

#include <cstdio>
#include <mutex>

namespace rgb_matrix {
namespace internal {

namespace {

constexpr gpio_bits_t Pin(int n) { return gpio_bits_t(1) << n; }

// This project's wirings. "regular" uses every free pin of the 40-pin header (GPIO 2..27)
// for three chains with 1/32 scan row lines. The "adafruit-hat" wirings carry one chain;
// "-pwm" is the same board with its output-enable moved to GPIO 18 by a bridge wire.
HardwareMapping sMappings[] = {
    {"regular", 0,
     Pin(4), Pin(17), Pin(27),
     Pin(22), Pin(23), Pin(24), Pin(25), Pin(5),
     {{Pin(6), Pin(12), Pin(13), Pin(16), Pin(19), Pin(20)},
      {Pin(21), Pin(26), Pin(7), Pin(8), Pin(9), Pin(10)},
      {Pin(11), Pin(14), Pin(15), Pin(18), Pin(2), Pin(3)}}},
    {"adafruit-hat", 1,
     Pin(4), Pin(17), Pin(21),
     Pin(22), Pin(26), Pin(27), Pin(20), Pin(24),
     {{Pin(5), Pin(13), Pin(6), Pin(12), Pin(16), Pin(23)}}},
    {"adafruit-hat-pwm", 1,
     Pin(18), Pin(17), Pin(21),
     Pin(22), Pin(26), Pin(27), Pin(20), Pin(24),
     {{Pin(5), Pin(13), Pin(6), Pin(12), Pin(16), Pin(23)}}},
};

std::once_flag sCounted;

void CountChains() {
    for (HardwareMapping& h : sMappings) {
        if (h.max_parallel_chains != 0) continue;
        for (const HardwareMapping::Chain& c : h.p) {
            if (c.r1 || c.g1 || c.r2 || c.g2) h.max_parallel_chains++;
        }
    }
}

}  // namespace

const HardwareMapping* FindHardwareMapping(const char* name) {
    std::call_once(sCounted, CountChains);
    if (!name || !*name) name = "regular";
    for (const HardwareMapping& h : sMappings) {
        if (strcasecmp(h.name, name) == 0) return &h;
    }
    fprintf(stderr, "There is no hardware mapping named '%s'.\nAvailable: ", name);
    bool first = true;
    for (const HardwareMapping& h : sMappings) {
        fprintf(stderr, "%s'%s'", first ? "" : ", ", h.name);
        first = false;
    }
    fprintf(stderr, "\n");
    return nullptr;
}

gpio_bits_t ColorPins(const HardwareMapping& h, int parallel) {
    gpio_bits_t bits = 0;
    for (int i = 0; i < parallel && i < kMaxParallelChains; ++i) {
        const HardwareMapping::Chain& c = h.p[i];
        bits |= c.r1 | c.g1 | c.b1 | c.r2 | c.g2 | c.b2;
    }
    return bits;
}

}  // namespace internal
}  // namespace rgb_matrix
