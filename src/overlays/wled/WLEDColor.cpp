/*
 * Colour helpers for the effect engine: CRGB channel arithmetic, two hue-to-RGB layouts, and
 * four-byte packed-colour blend, add and fade done one byte lane at a time. Converters from
 * Kelvin, mired, CIE xy and decimal or hex text write into caller-provided byte arrays. A
 * 256-entry gamma table is built at 2.8 during static initialisation, and calcGammaTable can
 * rebuild it. gammaT, lastRandomIndex and the Kelvin cache in colorBalanceFromKelvin are
 * file-level or function-static state shared by every caller.
 */
#include "overlays/wled/WLEDColor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common.h"
#include "overlays/wled/WLEDMath.h"

using namespace wled;

// Because this shifts by 8, scale 255 still darkens slightly (255 becomes 254), and scale 0 gives
// black.
CRGB& CRGB::nscale8(uint8_t s) {
    r = (uint8_t)((r * (unsigned)s) >> 8);
    g = (uint8_t)((g * (unsigned)s) >> 8);
    b = (uint8_t)((b * (unsigned)s) >> 8);
    return *this;
}

CRGB& CRGB::operator+=(const CRGB& o) {
    r = qadd8(r, o.r);
    g = qadd8(g, o.g);
    b = qadd8(b, o.b);
    return *this;
}

namespace {
// Eight anchor colours 32 hue steps apart; yellow and aqua sit on their own anchors so the
// wheel spends as long on them as on the primaries.
constexpr CRGB kRainbowAnchors[9] = {
    {255, 0, 0}, {171, 85, 0}, {171, 171, 0}, {0, 255, 0}, {0, 171, 85},
    {0, 0, 255}, {85, 0, 171}, {171, 0, 85}, {255, 0, 0},
};

// Example: s 0 sets white to 255, so every channel becomes 255 before v scales it; s 255 leaves
// the channels as they are. Then v 128 takes 255 down to 128.
CRGB desaturate(CRGB c, uint8_t s, uint8_t v) {
    // Saturation pulls every channel toward full white, value scales the result.
    uint8_t white = (uint8_t)(255 - s);
    auto ch = [&](uint8_t x) -> uint8_t {
        unsigned y = ((unsigned)x * s) / 255 + white;
        if (y > 255) y = 255;
        return (uint8_t)((y * v) / 255);
    };
    return CRGB(ch(c.r), ch(c.g), ch(c.b));
}

uint8_t lastRandomIndex = 0;
} // namespace

CRGB hsv2rgb_rainbow(const CHSV& hsv) {
    // Hue is split into 8 sectors of 32 steps. h 80 is sector 2 with f 128, halfway between (171,
    // 171, 0) and (0, 255, 0), giving (85, 213, 0). Sector 7 blends into the ninth anchor, the
    // repeated red.
    unsigned sector = hsv.h >> 5, f = (hsv.h & 31) * 8; // f: 0..248
    const CRGB& a = kRainbowAnchors[sector];
    const CRGB& b = kRainbowAnchors[sector + 1];
    CRGB c((uint8_t)((a.r * (256 - f) + b.r * f) >> 8), (uint8_t)((a.g * (256 - f) + b.g * f) >> 8),
           (uint8_t)((a.b * (256 - f) + b.b * f) >> 8));
    return desaturate(c, hsv.s, hsv.v);
}

CRGB hsv2rgb_spectrum(const CHSV& hsv) {
    // h × 6 spreads hue over 0 to 1530, six sectors of 256. h 128 gives 768, sector 3 with f 0,
    // which is (0, 255, 255).
    unsigned h = hsv.h * 6, sector = h >> 8, f = h & 255;
    uint8_t up = (uint8_t)f, down = (uint8_t)(255 - f);
    CRGB c;
    switch (sector) {
    case 0: c = CRGB(255, up, 0); break;
    case 1: c = CRGB(down, 255, 0); break;
    case 2: c = CRGB(0, 255, up); break;
    case 3: c = CRGB(0, down, 255); break;
    case 4: c = CRGB(up, 0, 255); break;
    default: c = CRGB(255, 0, down); break;
    }
    return desaturate(c, hsv.s, hsv.v);
}

// The amount is on a 0–255 or 0–65535 scale. Both ends return an input exactly; in between, each
// byte gets (a·(max − amount) + b·amount) >> shift, slightly under the true mix.
uint32_t color_blend(uint32_t a, uint32_t b, uint32_t amount, bool use16bit) {
    if (amount == 0) return a;
    const uint32_t max = use16bit ? 65535u : 255u;
    if (amount >= max) return b;
    const unsigned shift = use16bit ? 16 : 8;
    uint32_t out = 0;
    for (unsigned s = 0; s < 32; s += 8) {
        uint64_t ca = (a >> s) & 0xFF, cb = (b >> s) & 0xFF;
        out |= (uint32_t)(((ca * (max - amount) + cb * amount) >> shift) & 0xFF) << s;
    }
    return out;
}

// On overflow, all four channels are scaled by 255/max, keeping their ratios instead of clipping:
// (200, 100) plus (100, 0) sums to (300, 100) and becomes (255, 85).
uint32_t color_add(uint32_t a, uint32_t b) {
    if (b == 0) return a;
    if (a == 0) return b;
    uint32_t r = R(a) + R(b), g = G(a) + G(b), bl = B(a) + B(b), w = W(a) + W(b);
    uint32_t mx = std::max(std::max(r, g), std::max(bl, w));
    if (mx < 256) return RGBW32(r, g, bl, w);
    return RGBW32(r * 255 / mx, g * 255 / mx, bl * 255 / mx, w * 255 / mx);
}

// In video mode a nonzero channel never fades to 0 while scale is nonzero: channel 1 at scale 128
// stays 1.
uint32_t color_fade(uint32_t c, uint8_t scale, bool video) {
    if (scale == 255) return c;
    uint32_t out = 0;
    for (unsigned s = 0; s < 32; s += 8) {
        uint32_t ch = (c >> s) & 0xFF;
        uint32_t v = (ch * scale) >> 8;
        if (video && ch && scale) v += 1;
        out |= (v > 255 ? 255 : v) << s;
    }
    return out;
}

// Value is always full. h reaches 6.0 at hue 65535, and the modulo folds that back into sector 0.
void colorHStoRGB(uint16_t hue16, uint8_t sat, uint8_t* rgb) {
    float h = hue16 / 65535.0f * 6.0f, s = sat / 255.0f;
    int sector = (int)h % 6;
    float f = h - (int)h;
    auto clampByte = [](float v) -> uint8_t { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    uint8_t p = clampByte((1 - s) * 255), q = clampByte((1 - s * f) * 255), t = clampByte((1 - s * (1 - f)) * 255);
    switch (sector) {
    case 0: rgb[0] = 255; rgb[1] = t; rgb[2] = p; break;
    case 1: rgb[0] = q; rgb[1] = 255; rgb[2] = p; break;
    case 2: rgb[0] = p; rgb[1] = 255; rgb[2] = t; break;
    case 3: rgb[0] = p; rgb[1] = q; rgb[2] = 255; break;
    case 4: rgb[0] = t; rgb[1] = p; rgb[2] = 255; break;
    default: rgb[0] = 255; rgb[1] = p; rgb[2] = q; break;
    }
}

// A curve fit in hundreds of Kelvin with separate branches below and above 6600 K. rgb must hold
// four bytes, because white is cleared.
void colorKtoRGB(uint16_t kelvin, uint8_t* rgb) {
    // Below 100 K the logarithms would reach ln(0); such a colour is the reddest anyway.
    float t = std::max(kelvin / 100.0f, 1.0f);
    float r, g, b;
    if (t <= 66) {
        r = 255;
        g = std::round(99.4708025861f * std::log(t) - 161.1195681661f);
        b = t <= 19 ? 0 : std::round(138.5177312231f * std::log(t - 10) - 305.0447927307f);
    } else {
        r = std::round(329.698727446f * std::pow(t - 60, -0.1332047592f));
        g = std::round(288.1221695283f * std::pow(t - 60, -0.0755148492f));
        b = 255;
    }
    rgb[0] = (uint8_t)clampTo(r, 0.0f, 255.0f);
    rgb[1] = (uint8_t)clampTo(g, 0.0f, 255.0f);
    rgb[2] = (uint8_t)clampTo(b, 0.0f, 255.0f);
    rgb[3] = 0;
}

// The table runs from warm to cool. The first threshold at or below the mired value wins, so 300
// picks the 276 row, and the final 0 row catches the rest. Only three bytes are written.
void colorCTtoRGB(uint16_t mired, uint8_t* rgb) {
    struct Step { uint16_t from; uint8_t r, g, b; };
    static constexpr Step steps[] = {
        {476, 255, 199, 92}, {426, 255, 213, 118}, {376, 255, 216, 118}, {326, 255, 234, 140},
        {276, 255, 243, 160}, {226, 250, 255, 188}, {176, 247, 255, 215}, {0, 237, 255, 239},
    };
    for (const Step& s : steps) {
        if (mired >= s.from) {
            rgb[0] = s.r; rgb[1] = s.g; rgb[2] = s.b;
            return;
        }
    }
}

void colorXYtoRGB(float x, float y, uint8_t* rgb) {
    // y = 0 has no brightness to scale by: it is black, not a division by zero.
    if (!(y > 0.0f)) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    // Brightness is taken as Y = 1. If any channel exceeds 1, all three are divided by the largest
    // before the sRGB transfer curve is applied.
    float X = x / y, Z = (1.0f - x - y) / y;
    float r = 1.656492f * X - 0.354851f - 0.255038f * Z;
    float g = -0.707196f * X + 1.655397f + 0.036152f * Z;
    float b = 0.051713f * X - 0.121364f + 1.011530f * Z;
    float mx = std::max(r, std::max(g, b));
    if (mx > 1.0f) { r /= mx; g /= mx; b /= mx; }
    auto transfer = [](float v) {
        v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(std::max(v, 0.0f), 1.0f / 2.4f) - 0.055f;
        return (uint8_t)clampTo(v * 255.0f, 0.0f, 255.0f);
    };
    rgb[0] = transfer(r);
    rgb[1] = transfer(g);
    rgb[2] = transfer(b);
}

void colorRGBtoXY(const uint8_t* rgb, float* xy) {
    // Works on the raw byte values with no transfer-curve decoding, so only the ratios matter.
    float X = 0.664511f * rgb[0] + 0.154324f * rgb[1] + 0.162028f * rgb[2];
    float Y = 0.283881f * rgb[0] + 0.668433f * rgb[1] + 0.047685f * rgb[2];
    float Z = 0.000088f * rgb[0] + 0.072310f * rgb[1] + 0.986039f * rgb[2];
    float sum = X + Y + Z;
    // Black has no chromaticity; (0, 0) converts back to black.
    xy[0] = sum > 0 ? X / sum : 0.0f;
    xy[1] = sum > 0 ? Y / sum : 0.0f;
}

// Exactly 6 or 8 hex digits with no prefix, giving 3 or 4 bytes. The caller's array must hold as
// many bytes as pairs are given.
bool colorFromHexString(uint8_t* rgb, const char* text) {
    if (!text) return false;
    size_t len = strlen(text);
    if (len != 6 && len != 8) return false;
    for (size_t i = 0; i < len; i++) {
        if (!isxdigit((unsigned char)text[i])) return false;
    }
    for (size_t i = 0; i < len / 2; i++) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        rgb[i] = (uint8_t)strtoul(pair, nullptr, 16);
    }
    return true;
}

bool colorFromDecOrHexString(uint8_t* rgb, const char* text) {
    if (!text || !*text) return false;
    // An H, h or # prefix selects base 16. Text after the number is ignored; only an empty parse
    // fails. All four bytes are written.
    bool hex = text[0] == 'H' || text[0] == 'h' || text[0] == '#';
    const char* digits = hex ? text + 1 : text;
    char* end = nullptr;
    uint32_t c = (uint32_t)strtoul(digits, &end, hex ? 16 : 10);
    if (end == digits) return false;
    rgb[0] = R(c);
    rgb[1] = G(c);
    rgb[2] = B(c);
    rgb[3] = W(c);
    return true;
}

// The Kelvin-to-RGB conversion is cached between calls with the same kelvin. The W channel passes
// through unscaled.
uint32_t colorBalanceFromKelvin(uint16_t kelvin, uint32_t color) {
    static uint16_t cachedKelvin = 0;
    static uint8_t cached[4] = {255, 255, 255, 0};
    if (kelvin != cachedKelvin) {
        colorKtoRGB(kelvin, cached);
        cachedKelvin = kelvin;
    }
    return RGBW32(R(color) * cached[0] / 255, G(color) * cached[1] / 255, B(color) * cached[2] / 255, W(color));
}

uint16_t approximateKelvinFromRGB(uint32_t color) {
    uint32_t r = R(color), b = B(color);
    // c is the smaller of red and blue as a fraction of the larger, in 1/256 steps, and it picks a
    // piecewise-linear band. Example: r 255, b 128 gives 128·257 >> 8 = 128, so 16·128 + 1284 =
    // 3332 K. Blue-heavy results are capped at 10091.
    if (r == b) return 6550;
    if (b < r) {
        uint32_t c = (b * (65535 / r)) >> 8;
        if (c <= 32) return (uint16_t)(6 * c + 1900);
        if (c <= 71) return (uint16_t)(10 * c + 1770);
        if (c <= 100) return (uint16_t)(14 * c + 1484);
        if (c <= 131) return (uint16_t)(16 * c + 1284);
        if (c <= 158) return (uint16_t)(19 * c + 890);
        if (c <= 185) return (uint16_t)(22 * c + 408);
        if (c < 210) return (uint16_t)(25 * c - 150);
        if (c < 230) return (uint16_t)(30 * c - 1200);
        return (uint16_t)(34 * c - 2120);
    }
    uint32_t c = (r * (65535 / b)) >> 8;
    uint32_t k = c > 225 ? 19300 - 50 * c : 27430 - 86 * c;
    return (uint16_t)std::min<uint32_t>(k, 10091);
}

uint8_t get_random_wheel_index(uint8_t last) {
    uint8_t r = 0;
    // Circular distance on the 256-step wheel must exceed 41 (about 1/6 of a turn).
    for (int tries = 0; tries < 1000; tries++) {
        r = random8();
        uint8_t d = (uint8_t)(r - last);
        if (std::min<uint8_t>(d, (uint8_t)(256 - d)) > 41) break;
    }
    return r;
}

void setRandomColor(uint8_t* rgb) {
    // The wheel index is scaled by 256 to cover the 16-bit hue range.
    lastRandomIndex = get_random_wheel_index(lastRandomIndex);
    colorHStoRGB((uint16_t)(lastRandomIndex * 256), 255, rgb);
}

static uint8_t gammaT[256];
// The comma expression fills gammaT before main runs; the bool only exists to trigger that call.
static const bool gammaReady = (calcGammaTable(2.8f), true);

uint8_t gamma8_cal(uint8_t value, float gamma) {
    // Adding 0.5 rounds to the nearest step; values outside 0–255 cannot arise for a positive
    // gamma.
    return (uint8_t)(0.5 + std::pow(value / 255.0, (double)gamma) * 255.0);
}

void calcGammaTable(float gamma) {
    for (int i = 0; i < 256; i++) gammaT[i] = gamma8_cal((uint8_t)i, gamma);
}

uint8_t gamma8(uint8_t value) { return gammaT[value]; }

uint16_t crc16(const unsigned char* data, size_t length) {
    // Polynomial 0x1021, initial value 0xFFFF, most significant bit first, no final XOR.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= (uint16_t)data[i] << 8;
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

static tm localTm(time_t t) {
    tm out{};
    // localtime_r fills a local copy, so concurrent callers share no result buffer. month is
    // 0-based and year counts from 1900, exactly as tm stores them.
    localtime_r(&t, &out);
    return out;
}
int hour(time_t t) { return localTm(t).tm_hour; }
int minute(time_t t) { return localTm(t).tm_min; }
int second(time_t t) { return localTm(t).tm_sec; }
int day(time_t t) { return localTm(t).tm_mday; }
int month(time_t t) { return localTm(t).tm_mon; }
int year(time_t t) { return localTm(t).tm_year; }

const char* monthShortStr(int m) {
    static const char* names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Out-of-range months give an empty string rather than reading past the table.
    return m >= 0 && m < 12 ? names[m] : "";
}

long long get_millisecond_timer() { return GetTimeMS(); }
