#pragma once

// Colours of the light-effect engine and the arithmetic on them. A colour is a 32-bit value
// 0xWWRRGGBB (white, red, green, blue); CRGB and CHSV are the byte forms the modes and
// palettes work in. Plain functions; the process-wide state (gamma table, kelvin cache,
// last random wheel index) is unlocked and used under the engine mutex (WS2812FX.h).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct CRGB {
    uint8_t r = 0, g = 0, b = 0;
    constexpr CRGB() = default;
    constexpr CRGB(uint8_t r_, uint8_t g_, uint8_t b_) : r(r_), g(g_), b(b_) {}
    constexpr explicit CRGB(uint32_t c) : r((uint8_t)(c >> 16)), g((uint8_t)(c >> 8)), b((uint8_t)c) {}
    constexpr uint32_t toColor() const { return ((uint32_t)r << 16) | ((uint32_t)g << 8) | b; }
    constexpr bool operator==(const CRGB& o) const { return r == o.r && g == o.g && b == o.b; }
    CRGB& nscale8(uint8_t s);
    CRGB& operator+=(const CRGB& o);
};

struct CHSV {
    uint8_t h = 0, s = 0, v = 0;
    constexpr CHSV() = default;
    constexpr CHSV(uint8_t h_, uint8_t s_, uint8_t v_) : h(h_), s(s_), v(v_) {}
};

constexpr uint32_t RGBW32(uint8_t r, uint8_t g, uint8_t b, uint8_t w) {
    return ((uint32_t)w << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
}
constexpr uint8_t R(uint32_t c) { return (uint8_t)(c >> 16); }
constexpr uint8_t G(uint32_t c) { return (uint8_t)(c >> 8); }
constexpr uint8_t B(uint32_t c) { return (uint8_t)c; }
constexpr uint8_t W(uint32_t c) { return (uint8_t)(c >> 24); }

// Hue wheel with even brightness: the yellow and aqua sectors are widened a little, as the
// eye expects from a rainbow, instead of the plain six equal sectors.
CRGB hsv2rgb_rainbow(const CHSV& hsv);
// Plain six-sector conversion.
CRGB hsv2rgb_spectrum(const CHSV& hsv);

// amount 0 gives a, full (255 or 65535 with use16bit) gives b; each byte blended linearly.
uint32_t color_blend(uint32_t a, uint32_t b, uint32_t amount, bool use16bit = false);
// Channel sums; when one exceeds 255 all four are scaled down by the same factor.
uint32_t color_add(uint32_t a, uint32_t b);
// Each channel × scale / 256.
uint32_t color_fade(uint32_t c, uint8_t scale, bool video = false);

// Conversions: rgb is 4 bytes (r, g, b, w) unless noted.
void colorHStoRGB(uint16_t hue16, uint8_t sat, uint8_t* rgb);
void colorKtoRGB(uint16_t kelvin, uint8_t* rgb);
void colorCTtoRGB(uint16_t mired, uint8_t* rgb);
void colorXYtoRGB(float x, float y, uint8_t* rgb);
void colorRGBtoXY(const uint8_t* rgb, float* xy);
bool colorFromHexString(uint8_t* rgb, const char* text);
bool colorFromDecOrHexString(uint8_t* rgb, const char* text);
uint32_t colorBalanceFromKelvin(uint16_t kelvin, uint32_t color);
uint16_t approximateKelvinFromRGB(uint32_t color);
// A random wheel position at least 42 steps (circularly) away from `last`.
uint8_t get_random_wheel_index(uint8_t last);
void setRandomColor(uint8_t* rgb);

// Gamma: the table starts at exponent 2.8.
uint8_t gamma8_cal(uint8_t value, float gamma);
void calcGammaTable(float gamma);
uint8_t gamma8(uint8_t value);
// Colour gamma correction is off: returns the colour unchanged.
inline uint32_t gamma32(uint32_t color) { return color; }

inline float minf(float a, float b) { return a < b ? a : b; }
inline float maxf(float a, float b) { return a > b ? a : b; }

// CRC-16, polynomial 0x1021, initial value 0xFFFF, bitwise.
uint16_t crc16(const unsigned char* data, size_t length);

// Local-time helpers for clock-like modes (t in Unix seconds).
int hour(time_t t);
int minute(time_t t);
int second(time_t t);
int day(time_t t);
int month(time_t t); // 0..11
int year(time_t t);  // years since 1900
const char* monthShortStr(int month); // "Jan".."Dec"; "" outside 0..11
long long get_millisecond_timer();
