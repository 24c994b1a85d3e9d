// Smooth colour fields: waves, noise and plasma along the strip.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

uint16_t mode_colorwaves(Segment& s) {
    // Palette waves whose hue and brightness breathe at different rates.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 16);
    uint16_t hueStep = (uint16_t)beatsin16(7, 96, 448, now());
    for (int i = 0; i < n; i++) {
        uint8_t hue = (uint8_t)((t / 256) + i * hueStep / 64);
        uint8_t bri = (uint8_t)(96 + scale8(sin8((uint8_t)(i * (4 + s.intensity / 32) + t / 64)), 159));
        s.setPixelColor(i, palAlways(s, hue, bri));
    }
    return frameTime();
}

uint16_t mode_pride(Segment& s) {
    // A saturated rainbow with slowly swelling brightness bands.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 32);
    uint8_t sat = beatsin8(87, 200, 250, now());
    for (int i = 0; i < n; i++) {
        uint8_t hue = (uint8_t)(t / 64 + i * 3);
        uint8_t bri = (uint8_t)(64 + scale8(quadwave8((uint8_t)(i * 9 + t / 32)), 191));
        s.setPixelColor(i, hsv2rgb_rainbow(CHSV(hue, sat, bri)).toColor());
    }
    return frameTime();
}

uint16_t mode_bpm(Segment& s) {
    // Palette stripes pulsing to a beat.
    const int n = s._vLen;
    uint8_t beat = beatsin8((uint16_t)(30 + s.speed / 2), 64, 255, now());
    uint8_t shift = (uint8_t)(now() / 20);
    for (int i = 0; i < n; i++) s.setPixelColor(i, palAlways(s, (uint8_t)(shift + i * 2), (uint8_t)(beat - shift + i * 10)));
    return frameTime();
}

uint16_t mode_juggle(Segment& s) {
    // Eight dots weaving in and out of sync, leaving trails.
    const int n = s._vLen;
    s.fadeToBlackBy((uint8_t)(16 + s.intensity / 8));
    for (int k = 0; k < 8; k++) {
        int p = beatsin16((uint16_t)(k + 7 + s.speed / 32), 0, (uint16_t)std::max(n - 1, 1), now());
        s.addPixelColor(p, palIdx(s, (uint8_t)(k * 32)) ? palIdx(s, (uint8_t)(k * 32)) : s.color_wheel((uint8_t)(k * 32)));
    }
    return frameTime();
}

uint16_t mode_noise(Segment& s) {
    // Smooth noise through the palette; intensity is the scale.
    const int n = s._vLen;
    uint32_t z = now() * (1 + s.speed / 8) / 8;
    int scale = 8 + s.intensity / 2;
    for (int i = 0; i < n; i++) {
        uint8_t v = inoise8((uint16_t)(i * scale), (uint16_t)(z), (uint16_t)(z / 3));
        s.setPixelColor(i, palAlways(s, (uint8_t)(v * 2 - 64)));
    }
    return frameTime();
}

uint16_t mode_plasma(Segment& s) {
    // Two sine fields at drifting phases; where they cancel it goes dark.
    const int n = s._vLen;
    uint8_t p1 = beatsin8((uint16_t)(1 + s.speed / 32), 0, 255, now());
    uint8_t p2 = beatsin8((uint16_t)(2 + s.speed / 24), 0, 255, now());
    for (int i = 0; i < n; i++) {
        uint8_t idx = (uint8_t)(cubicwave8((uint8_t)(i * 15 + p1)) / 2 + cos8((uint8_t)(i * 8 + p2)) / 2);
        uint8_t bri = (uint8_t)std::abs((int)idx - 128);
        bri = (uint8_t)std::min(255, bri * 2 + s.intensity / 4);
        s.setPixelColor(i, palAlways(s, idx, bri));
    }
    return frameTime();
}

uint16_t mode_flow(Segment& s) {
    // Palette flowing outward from the centre in zones.
    const int n = s._vLen;
    int zones = 1 + s.intensity / 43;
    uint32_t t = now() * (1 + s.speed / 16) / 32;
    int zoneLen = std::max(1, n / (zones * 2));
    for (int i = 0; i < n; i++) {
        int d = std::abs(i - n / 2);
        bool odd = (d / zoneLen) % 2;
        uint8_t idx = (uint8_t)(odd ? t + d * 4 : t - d * 4);
        s.setPixelColor(i, palAlways(s, idx));
    }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kWaveModes[] = {
    {101, mode_colorwaves, "Colorwaves@!,Hue;!;!;1"},
    {102, mode_pride, "Pride 2015@!;;;1"},
    {103, mode_bpm, "Bpm@!;!;!;1"},
    {105, mode_juggle, "Juggle@!,Trail;;!;1"},
    {106, mode_noise, "Noise 1@!,Scale;;!;1"},
    {107, mode_plasma, "Plasma@Phase,!;!;!;1"},
    {108, mode_flow, "Flow@!,Zones;;!;1"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
