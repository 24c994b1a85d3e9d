/*
 * Backs the table-driven helpers: byte and 16-bit sine tables and a doubled permutation shared by
 * sin8, sin16 and the noise functions, built on first use by a function-local static. The inoise
 * functions split each coordinate into a lattice cell (high bits) and a position inside it (low
 * bits as a fraction). They feed a three-dimensional gradient noise and map its roughly -1..1
 * result to a byte or a 16-bit value. The permutation comes from a fixed generator, so noise
 * repeats across runs.
 */
#include "overlays/wled/WLEDMath.h"

#include <array>
#include <cmath>

namespace wled {

// Starting value of the shared generator, the same after every start unless reseeded.
uint16_t rand16seed = 1337;

namespace {

struct Tables {
    std::array<uint8_t, 256> sine8{};
    // The final entry closes the period, so sin16 can read t[i + 1] when i is 1023.
    std::array<int16_t, 1025> sine16{}; // quarter-resolution table with linear interpolation
    std::array<uint8_t, 512> perm{};    // doubled so perm[i + 1] never needs a wrap
    Tables() {
        for (int i = 0; i < 256; i++) sine8[i] = (uint8_t)std::lround(128.0 + 127.0 * std::sin(i * 2.0 * M_PI / 256.0));
        for (int i = 0; i <= 1024; i++) sine16[i] = (int16_t)std::lround(32767.0 * std::sin(i * 2.0 * M_PI / 1024.0));
        // A fixed shuffle, so noise looks the same on every run and every board.
        for (int i = 0; i < 256; i++) perm[i] = (uint8_t)i;
        uint32_t s = 0x2545F491u;
        // Shuffle from the top down, each j drawn from 0..i by a linear congruential step.
        for (int i = 255; i > 0; i--) {
            s = s * 1664525u + 1013904223u;
            int j = (int)((s >> 8) % (uint32_t)(i + 1));
            std::swap(perm[i], perm[j]);
        }
        for (int i = 0; i < 256; i++) perm[256 + i] = perm[i];
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

// 6t^5 - 15t^4 + 10t^3: 0 at t = 0 and 1 at t = 1, with zero slope at both ends, so neighbouring
// cells join smoothly.
inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Twelve edge directions of a cube, picked by the low bits of the hash.
inline float grad3(uint8_t h, float x, float y, float z) {
    switch (h % 12) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    default: return -y - z;
    }
}

// Noise over a lattice of unit cells; about -1..1.
float noise3(uint32_t cx, uint32_t cy, uint32_t cz, float fx, float fy, float fz) {
    const auto& p = tables().perm;
    // Cells wrap every 256, so the lattice repeats with that period on each axis.
    uint8_t X = cx & 255, Y = cy & 255, Z = cz & 255;
    float u = fade(fx), v = fade(fy), w = fade(fz);
    // Each sum is at most 255 + 255, and the +1 reads reach 511, still inside the doubled table.
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    float x1 = lerpf(grad3(p[AA], fx, fy, fz), grad3(p[BA], fx - 1, fy, fz), u);
    float x2 = lerpf(grad3(p[AB], fx, fy - 1, fz), grad3(p[BB], fx - 1, fy - 1, fz), u);
    float y1 = lerpf(x1, x2, v);
    float x3 = lerpf(grad3(p[AA + 1], fx, fy, fz - 1), grad3(p[BA + 1], fx - 1, fy, fz - 1), u);
    float x4 = lerpf(grad3(p[AB + 1], fx, fy - 1, fz - 1), grad3(p[BB + 1], fx - 1, fy - 1, fz - 1), u);
    float y2 = lerpf(x3, x4, v);
    return lerpf(y1, y2, w);
}

inline uint8_t toByte(float n) {
    // 0 maps to 128 and ±1 to 248 / 8; anything beyond is clamped to 0..255.
    float v = 128.0f + n * 120.0f;
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

uint8_t sin8(uint8_t theta) { return tables().sine8[theta]; }

int16_t sin16(uint16_t theta) {
    const auto& t = tables().sine16;
    // Upper ten bits pick the entry and the low six interpolate: theta 100 gives t[1] + (t[2] -
    // t[1]) * 36 / 64.
    unsigned i = theta >> 6, f = theta & 63;
    return (int16_t)(t[i] + ((t[i + 1] - t[i]) * (int)f) / 64);
}

// Truncates: sqrt16(99) is 9.
uint16_t sqrt16(uint32_t x) { return (uint16_t)std::sqrt((double)x); }

// The one- and two-dimensional forms fix the unused axes at the middle (0.5) of cell 0.
uint8_t inoise8(uint16_t x) { return toByte(noise3(x >> 8, 0, 0, (x & 255) / 256.0f, 0.5f, 0.5f)); }
uint8_t inoise8(uint16_t x, uint16_t y) {
    return toByte(noise3(x >> 8, y >> 8, 0, (x & 255) / 256.0f, (y & 255) / 256.0f, 0.5f));
}
uint8_t inoise8(uint16_t x, uint16_t y, uint16_t z) {
    return toByte(noise3(x >> 8, y >> 8, z >> 8, (x & 255) / 256.0f, (y & 255) / 256.0f, (z & 255) / 256.0f));
}
uint16_t inoise16(uint32_t x, uint32_t y, uint32_t z) {
    float n = noise3(x >> 16, y >> 16, z >> 16, (x & 0xFFFF) / 65536.0f, (y & 0xFFFF) / 65536.0f,
                     (z & 0xFFFF) / 65536.0f);
    // 0 maps to 32768 and ±1 to 62768 / 2768, clamped to 0..65535.
    float v = 32768.0f + n * 30000.0f;
    return (uint16_t)(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

} // namespace wled
