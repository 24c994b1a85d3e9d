#pragma once

// Shared vocabulary of the mode functions. A mode draws one frame of its segment through
// the segment's pixel functions and returns the milliseconds until it wants the next one;
// it keeps its state in the segment's step/scratch fields and scratch memory (reset when the
// mode starts). Modes run only inside WS2812FX::service, under the engine mutex.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overlays/wled/Segment.h"
#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WLEDSound.h"
#include "overlays/wled/WS2812FX.h"

namespace wledmodes {

using namespace wled;

struct ModeEntry {
    uint8_t id;
    mode_ptr fn;
    const char* data;
};

// Family tables, each terminated by {0, nullptr, nullptr}.
extern const ModeEntry kClassicModes[];
extern const ModeEntry kChaseModes[];
extern const ModeEntry kSparkleModes[];
extern const ModeEntry kNatureModes[];
extern const ModeEntry kWaveModes[];
extern const ModeEntry kMatrixModes[];
extern const ModeEntry kMatrixModes2[];
extern const ModeEntry kSoundModes[];

inline uint32_t now() { return strip().now; }
inline uint16_t frameTime() { return strip().getFrameTime(); }
// Working colour of slot 0-2 for this frame.
inline uint32_t segColor(int slot) { return strip()._colors_t[slot]; }
inline uint32_t BLACK() { return 0; }

// Palette colour for position i of the segment (mapped over its length), or the primary
// colour when the palette is 0.
inline uint32_t palAt(Segment& s, int i, uint8_t bri = 255) { return s.color_from_palette((uint16_t)i, true, false, 0, bri); }
// Palette colour at a raw index 0-255 that wraps.
inline uint32_t palIdx(Segment& s, uint8_t idx, uint8_t bri = 255) { return s.color_from_palette(idx, false, true, 0, bri); }
// Like palIdx but ignores palette 0's solid colour: always a palette lookup.
inline uint32_t palAlways(Segment& s, uint8_t idx, uint8_t bri = 255) {
    return CRGB(ColorFromPalette(s._palette, idx, bri)).toColor();
}

// Cycle length from the speed slider: speed 0 gives `slow` ms, 255 gives `fast` ms.
inline uint32_t cycleMs(const Segment& s, uint32_t slow, uint32_t fast) {
    return slow - (uint32_t)((uint64_t)(slow - fast) * s.speed / 255);
}
// Position 0..65535 in a repeating cycle of `ms` milliseconds.
inline uint16_t cyclePos(uint32_t ms) { return ms ? (uint16_t)((uint64_t)(now() % ms) * 65536 / ms) : 0; }

// Scratch memory of n bytes; false when memory is short (the mode then draws solid).
inline bool scratch(Segment& s, size_t n) { return s.allocateData(n); }
uint16_t mode_static(Segment& s);
uint16_t mode_black(Segment& s);

// Shared drawing helpers.
void fillPalette(Segment& s, uint8_t shift, uint8_t scale);
void sparkleAt(Segment& s, int i, uint32_t c);

} // namespace wledmodes
