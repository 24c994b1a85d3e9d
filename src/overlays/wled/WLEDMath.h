#pragma once

// Small integer helpers shared by the light-effect engine and its modes: 8-bit scaling and
// saturating arithmetic, byte sine waves, beat generators, the shared pseudo-random
// generator and smooth noise. All are plain functions over integers; the only state is the
// generator seed `rand16seed`, which is process-wide and unlocked (strip work is serialised
// by the engine mutex, see WS2812FX.h).

#include <cstdint>

namespace wled {

// ---- 8-bit arithmetic ---------------------------------------------------------------------
inline uint8_t scale8(uint8_t v, uint8_t s) { return (uint8_t)(((uint16_t)v * (1 + (uint16_t)s)) >> 8); }
// Like scale8 but a non-zero value never scales to 0 unless s is 0.
inline uint8_t scale8_video(uint8_t v, uint8_t s) {
    return (uint8_t)((((uint16_t)v * s) >> 8) + ((v && s) ? 1 : 0));
}
inline uint16_t scale16(uint16_t v, uint16_t s) { return (uint16_t)(((uint32_t)v * (1u + s)) >> 16); }
inline uint8_t qadd8(uint8_t a, uint8_t b) { unsigned s = a + b; return s > 255 ? 255 : (uint8_t)s; }
inline uint8_t qsub8(uint8_t a, uint8_t b) { return a > b ? (uint8_t)(a - b) : 0; }
inline uint8_t lerp8by8(uint8_t a, uint8_t b, uint8_t f) {
    return b >= a ? (uint8_t)(a + scale8(b - a, f)) : (uint8_t)(a - scale8(a - b, f));
}
inline uint8_t avg8(uint8_t a, uint8_t b) { return (uint8_t)((a + b) >> 1); }
inline long mapRange(long x, long inLo, long inHi, long outLo, long outHi) {
    if (inHi == inLo) return outLo;
    return (x - inLo) * (outHi - outLo) / (inHi - inLo) + outLo;
}
template <typename T> inline T clampTo(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---- Waves ---------------------------------------------------------------------------------
// One period over 0..255 (sin8: 128 + 127·sin), and over 0..65535 (sin16: ±32767).
uint8_t sin8(uint8_t theta);
inline uint8_t cos8(uint8_t theta) { return sin8((uint8_t)(theta + 64)); }
int16_t sin16(uint16_t theta);
inline int16_t cos16(uint16_t theta) { return sin16((uint16_t)(theta + 16384)); }
inline uint8_t triwave8(uint8_t in) { return (uint8_t)((in & 0x80 ? 255 - in : in) << 1); }
inline uint8_t ease8InOutQuad(uint8_t i) {
    uint8_t j = i & 0x80 ? 255 - i : i;
    uint8_t jj = scale8(j, j);
    uint8_t r = (uint8_t)(jj << 1);
    return i & 0x80 ? 255 - r : r;
}
inline uint8_t quadwave8(uint8_t in) { return ease8InOutQuad(triwave8(in)); }
inline uint8_t cubicwave8(uint8_t in) {
    uint8_t t = triwave8(in);
    // smoothstep 3t²-2t³ on 0..255
    uint32_t x = t;
    return (uint8_t)((x * x * (3 * 255 - 2 * x)) / (255u * 255u));
}

// Beats at `bpm` beats per minute for a clock in ms (the strip's `now`).
inline uint16_t beat16(uint16_t bpm, uint32_t ms) { return (uint16_t)((uint64_t)ms * bpm * 65536 / 60000); }
inline uint8_t beat8(uint16_t bpm, uint32_t ms) { return (uint8_t)(beat16(bpm, ms) >> 8); }
inline uint8_t beatsin8(uint16_t bpm, uint8_t lo, uint8_t hi, uint32_t ms, uint8_t phase = 0) {
    uint8_t s = sin8((uint8_t)(beat8(bpm, ms) + phase));
    return (uint8_t)(lo + scale8(s, (uint8_t)(hi - lo)));
}
inline uint16_t beatsin16(uint16_t bpm, uint16_t lo, uint16_t hi, uint32_t ms, uint16_t phase = 0) {
    uint16_t s = (uint16_t)(sin16((uint16_t)(beat16(bpm, ms) + phase)) + 32768);
    return (uint16_t)(lo + (((uint32_t)s * (uint32_t)(hi - lo)) >> 16));
}
uint16_t sqrt16(uint32_t x);

// ---- Shared pseudo-random generator ------------------------------------------------------------
// rand16seed = rand16seed × 2053 + 13849; a byte is the low plus the high byte of the new seed.
extern uint16_t rand16seed;
inline uint16_t random16() { rand16seed = (uint16_t)(rand16seed * 2053u + 13849u); return rand16seed; }
inline uint8_t random8() { uint16_t r = random16(); return (uint8_t)((r & 0xFF) + (r >> 8)); }
inline uint8_t random8(uint8_t lim) { return (uint8_t)((random8() * (unsigned)lim) >> 8); }
inline uint8_t random8(uint8_t lo, uint8_t hi) { return hi > lo ? (uint8_t)(lo + random8((uint8_t)(hi - lo))) : lo; }
inline uint16_t random16(uint16_t lim) { return (uint16_t)(((uint32_t)random16() * lim) >> 16); }
inline uint16_t random16(uint16_t lo, uint16_t hi) { return hi > lo ? (uint16_t)(lo + random16((uint16_t)(hi - lo))) : lo; }
inline void random16_set_seed(uint16_t s) { rand16seed = s; }
inline void random16_add_entropy(uint16_t e) { rand16seed = (uint16_t)(rand16seed + e); }

// ---- Smooth noise ---------------------------------------------------------------------------
// Gradient noise on a lattice of 256 units per cell: neighbouring inputs give neighbouring
// outputs, one cell apart they are unrelated. Results span roughly 16..240, centred on 128.
uint8_t inoise8(uint16_t x);
uint8_t inoise8(uint16_t x, uint16_t y);
uint8_t inoise8(uint16_t x, uint16_t y, uint16_t z);
// 16-bit form over 1/65536 cells.
uint16_t inoise16(uint32_t x, uint32_t y, uint32_t z);

} // namespace wled
