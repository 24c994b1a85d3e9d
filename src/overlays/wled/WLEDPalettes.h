#pragma once

// Palettes of the light-effect engine: 16-entry palettes, lookup with blending, gradient
// fills, the standard palettes, the 60 gradient definitions and the numbered palette list
// (0-73) with its names. Static data plus the process-wide random-palette state, which is
// unlocked and used under the engine mutex (WS2812FX.h).

#include <cstdint>

#include "overlays/wled/WLEDColor.h"

struct CRGBPalette16 {
    CRGB entries[16];
    CRGB& operator[](int i) { return entries[i & 15]; }
    const CRGB& operator[](int i) const { return entries[i & 15]; }
    bool operator==(const CRGBPalette16& o) const {
        for (int i = 0; i < 16; i++) if (!(entries[i] == o.entries[i])) return false;
        return true;
    }
};

enum TBlendType { NOBLEND = 0, LINEARBLEND = 1 };

// index: high 4 bits pick the entry, low 4 bits blend toward the next (15 wraps to 0).
CRGB ColorFromPalette(const CRGBPalette16& pal, uint8_t index, uint8_t brightness = 255,
                      TBlendType blend = LINEARBLEND);
// Moves `current` toward `target`, changing at most maxChanges bytes.
void nblendPaletteTowardPalette(CRGBPalette16& current, const CRGBPalette16& target, uint8_t maxChanges);

void fill_solid(CRGB* leds, int count, CRGB c);
// Linear gradients between entries startPos and endPos (inclusive).
void fill_gradient_RGB(CRGB* leds, uint16_t startPos, CRGB startColor, uint16_t endPos, CRGB endColor);
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2);
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2, CRGB c3);
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2, CRGB c3, CRGB c4);
// Through hue space, the short way round the wheel.
void fill_gradient(CRGB* leds, uint16_t startPos, CHSV startColor, uint16_t endPos, CHSV endColor);

extern const CRGBPalette16 PartyColors_p, CloudColors_p, LavaColors_p, OceanColors_p, ForestColors_p,
    RainbowColors_p, RainbowStripeColors_p, HeatColors_p;

// Gradient palette data: key points of 4 bytes (position, r, g, b), first at 0, last at 255.
struct GradientData {
    const uint8_t* bytes;
    uint16_t size; // bytes
};
constexpr int kGradientCount = 60;
constexpr int kFirstGradientPalette = 13;
constexpr int kLastGradientPalette = 70;
constexpr int kPaletteCount = 74; // numbers 0..73
extern const GradientData gGradientPalettes[kGradientCount];
// Decodes key points into 16 entries (see loadGradient in the .cpp for the overlap rule).
CRGBPalette16 decodeGradient(const uint8_t* bytes, uint16_t size);

// Palette names as a JSON array text, position = palette number.
extern const char JSON_palette_names[];
const char* paletteName(int number); // "" outside 0..73

// Palette 0 of a mode: its default palette number.
uint8_t defaultPaletteForMode(uint8_t mode);

// Inputs of the numbered palettes that depend on the segment being drawn.
struct PaletteContext {
    uint32_t colors[3] = {0, 0, 0};
    uint8_t mode = 0;
    uint8_t soundType = 0;
    uint32_t now = 0; // ms
};
// Fills `target` for palette `number` (any unknown number acts as 0).
void loadPaletteNumber(CRGBPalette16& target, uint8_t number, const PaletteContext& ctx);

// Random palettes (1 and 73): change interval in seconds, 0 = at every call.
extern uint16_t randomPaletteChangeTime;
