// Twinkles, sparkles and glitter: random pixels lighting up and fading.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

// Chance per pixel per frame from intensity, on a 1/65536 scale.
bool chance(const Segment& s, uint32_t scale = 1) {
    // The probability per call is (30 + intensity*4)*scale out of 65536, capped just below 1; with
    // scale 1 that is 542 at intensity 128 (about 0.8 percent) and 1050 at 255 (about 1.6
    // percent).
    return random16() < (uint16_t)std::min<uint32_t>(65535, (30 + s.intensity * 4u) * scale);
}

uint16_t mode_twinkle(Segment& s) {
    // Pixels switch on one by one, then all reset together.
    const int n = s._vLen;
    uint32_t period = 20 + (255 - s.speed) * 2;
    uint32_t steps = now() / period;
    // s.step holds the last step drawn and scratch0 the pixels lit since the last reset; both
    // restart on the first call, or when the stored step is ahead of the clock.
    if (s.callCount == 0 || s.step > steps) { s.step = steps; s.scratch0 = 0; s.fill(segColor(1)); }
    // Pixels lit before the strip resets, e.g. 60 pixels at intensity 127 give 1 + 60*128/256 =
    // 31.
    int maxOn = 1 + n * (s.intensity + 1) / 256;
    while (s.step < steps) {
        s.step++;
        if (s.scratch0 >= maxOn) { s.scratch0 = 0; s.fill(segColor(1)); }
        int p = random16((uint16_t)n);
        s.setPixelColor(p, palAt(s, p));
        s.scratch0++;
        // If more than 64 steps are still pending, the loop jumps to the current step, so after a
        // long stall one pixel is drawn instead of hundreds.
        if (steps - s.step > 64) s.step = steps;
    }
    return frameTime();
}

uint16_t dissolveCommon(Segment& s, bool randomColor) {
    // Fill randomly pixel by pixel, then dissolve back to colour 2.
    const int n = s._vLen;
    // s.data keeps one byte per pixel; if scratch fails the mode draws mode_static instead.
    if (!scratch(s, n)) return mode_static(s);
    // Filling and clearing alternate in half-periods of 2000 + (255-speed)*20 ms, e.g. 4540 ms at
    // speed 128.
    bool filling = (now() / (2000 + (255 - s.speed) * 20)) % 2 == 0;
    for (int k = 0; k < 1 + s.intensity / 16; k++) {
        int p = random16((uint16_t)n);
        // A zero byte means unlit, so the random hue is forced odd with |1 and can never be stored
        // as zero; the plain variant only needs the marker 1.
        s.data[p] = filling ? (uint8_t)(randomColor ? random8() | 1 : 1) : 0;
    }
    for (int i = 0; i < n; i++) {
        uint32_t c = s.data[i] ? (randomColor ? s.color_wheel(s.data[i]) : palAt(s, i)) : segColor(1);
        s.setPixelColor(i, c);
    }
    return frameTime();
}
uint16_t mode_dissolve(Segment& s) { return dissolveCommon(s, false); }
uint16_t mode_dissolve_random(Segment& s) { return dissolveCommon(s, true); }

uint16_t mode_sparkle(Segment& s) {
    // Colour 2 background, single pixels flash in colour 1.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, segColor(1));
    for (int k = 0; k < 1 + s.intensity / 64; k++) {
        int p = random16(s._vLen);
        s.setPixelColor(p, palAt(s, p));
    }
    // The return value is the frame delay, 10 ms at speed 255 up to 73 ms at speed 0; the other
    // sparkle modes use the same scale.
    return 10 + (255 - s.speed) / 4;
}

uint16_t mode_flash_sparkle(Segment& s) {
    // Colour 1 background, white flashes.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, palAt(s, i));
    if (random8() < 40 + s.intensity / 2) s.setPixelColor(random16(s._vLen), 0xFFFFFF);
    return 10 + (255 - s.speed) / 4;
}

uint16_t mode_hyper_sparkle(Segment& s) {
    // Colour 1 background, bursts of many white flashes.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, palAt(s, i));
    if (random8() < 20 + s.intensity / 3) {
        // A burst whitens max(1, n/8) random pixels, e.g. 7 on a 60-pixel strip; picks can repeat.
        for (int k = 0; k < std::max(1, s._vLen / 8); k++) s.setPixelColor(random16(s._vLen), 0xFFFFFF);
    }
    return 10 + (255 - s.speed) / 4;
}

uint16_t mode_sparkle_dark(Segment& s) {
    // Lit strip with pixels that blink dark.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, palAt(s, i));
    for (int k = 0; k < 1 + s.intensity / 32; k++) s.setPixelColor(random16(s._vLen), segColor(1));
    return 10 + (255 - s.speed) / 4;
}

uint16_t mode_glitter(Segment& s) {
    // The palette, sprinkled with white glitter.
    uint8_t shift = (uint8_t)(now() * (s.speed + 1) / 16384);
    fillPalette(s, shift, 16);
    for (int i = 0; i < s._vLen; i++)
        if (chance(s)) s.setPixelColor(i, 0xFFFFFF);
    return frameTime();
}

uint16_t mode_solid_glitter(Segment& s) {
    s.fill(segColor(0));
    for (int i = 0; i < s._vLen; i++)
        if (chance(s)) s.setPixelColor(i, segColor(2) ? segColor(2) : 0xFFFFFF);
    return frameTime();
}

// Each pixel a clock of its own: a random phase and rate from a per-pixel hash, so no
// memory is needed and the pattern never repeats visibly.
uint16_t twinkleFieldCommon(Segment& s, bool cat, bool up) {
    const int n = s._vLen;
    // The generator restarts from the same seed every frame, so pixel i draws the same offset and
    // rate each time; that replaces per-pixel storage.
    uint16_t prng = 11337;
    uint32_t clock = now() * (1 + s.speed / 8) / 16;
    for (int i = 0; i < n; i++) {
        prng = (uint16_t)(prng * 2053 + 1384);
        uint16_t offset = (uint16_t)(prng >> 8 | prng << 8);
        prng = (uint16_t)(prng * 2053 + 1384);
        uint8_t rate = (uint8_t)(((prng >> 8) & 0x07) + 8);
        uint32_t t = clock * rate / 8 + offset;
        // Bits 4-11 of t give the place within a twinkle and bits 12-19 the twinkle number, so one
        // twinkle spans 4096 units of t.
        uint8_t phase = (uint8_t)(t >> 4);
        uint8_t cycle = (uint8_t)(t >> 12);
        uint8_t bright;
        // The cat curve falls from 255 to 0 over phases 0..85 (255 - 3*85 = 0), the up curve rises
        // 0..254 over phases 0..127, and the default triangle rises and falls over 0..127; the
        // rest of each cycle is dark.
        if (cat) bright = phase < 86 ? (uint8_t)(255 - phase * 3) : 0; // instant on, slow fade
        else if (up) bright = phase < 128 ? (uint8_t)(phase * 2) : 0;  // slow rise, instant off
        else bright = phase < 128 ? triwave8((uint8_t)(phase * 2)) : 0;
        // Only some cycles light, from intensity.
        if (((cycle * 37u + (unsigned)i * 13u) & 255) > s.intensity) bright = 0;
        uint32_t c = palIdx(s, (uint8_t)(offset >> 8 ^ cycle * 41));
        s.setPixelColor(i, bright ? color_fade(c, bright) : segColor(1));
    }
    return frameTime();
}
uint16_t mode_twinklefox(Segment& s) { return twinkleFieldCommon(s, false, false); }
uint16_t mode_twinklecat(Segment& s) { return twinkleFieldCommon(s, true, false); }
uint16_t mode_twinkleup(Segment& s) { return twinkleFieldCommon(s, false, true); }

uint16_t mode_colortwinkle(Segment& s) {
    // Random pixels brighten toward a palette colour, then dim away.
    const int n = s._vLen;
    if (!scratch(s, (size_t)n * 2)) return mode_static(s);
    uint8_t* level = s.data;
    uint8_t* hue = s.data + n;
    for (int i = 0; i < n; i++) {
        // The low bit of a level is its direction: odd rises, even non-zero falls, zero is idle.
        if (level[i] & 1) { // rising
            int v = level[i] + 2 + s.speed / 16;
            // Rising adds 2 + speed/16 and keeps the value odd; reaching 255 sets 254, which is
            // even, so the pixel turns to falling. At speed 128 a pixel goes 1, 11, 21 ... 251,
            // 254.
            level[i] = v >= 255 ? 254 : (uint8_t)(v | 1);
        } else if (level[i]) {
            // Clearing the low bit keeps a falling level even until it reaches zero.
            level[i] = (uint8_t)std::max(0, level[i] - (2 + s.speed / 32)) & 0xFE;
        }
        if (level[i] == 0 && random8() < 1 + s.intensity / 32) { level[i] = 1; hue[i] = random8(); }
        s.setPixelColor(i, palIdx(s, hue[i], level[i]));
    }
    return frameTime();
}

uint16_t mode_rain(Segment& s) {
    // Drops fall along the strip leaving short fading streaks.
    const int n = s._vLen;
    s.fadeToBlackBy(64);
    if (!scratch(s, 16 * 2)) return mode_static(s);
    // Sixteen drops, each a uint16 holding its pixel plus one, with zero marking a free slot.
    uint16_t* drop = (uint16_t*)s.data;
    for (int k = 0; k < 16; k++) {
        if (drop[k] == 0) {
            if (random8() < 6 + s.intensity / 8) drop[k] = (uint16_t)(1 + random16((uint16_t)(n)));
            continue;
        }
        int p = drop[k] - 1;
        s.setPixelColor(p, palAt(s, p));
        // Drops move toward pixel 0 by 1 to 3 pixels per frame (1 + speed/96), and free their slot
        // once they pass it.
        int next = p - 1 - s.speed / 96;
        drop[k] = next < 0 ? 0 : (uint16_t)(next + 1);
    }
    return frameTime();
}

uint16_t mode_halloween_eyes(Segment& s) {
    // A pair of eyes opens somewhere, stares, blinks and moves on.
    const int n = s._vLen;
    uint32_t period = 1500 + (255 - s.speed) * 20;
    uint32_t which = now() / period, t = now() % period;
    s.fill(segColor(1));
    if (n < 5) return frameTime();
    // The seed depends only on the period number, so position and colour stay fixed for a whole
    // period without stored state.
    uint16_t seed = (uint16_t)(which * 2053 + 13849);
    int gap = 2 + s.intensity / 64;
    // p stays below n - gap - 1, so the second eye at p + gap stays inside the strip; gap is 2..5.
    int p = seed % std::max(1, n - gap - 1);
    // Eyes are shut for the first and last eighth and for a 120 ms blink after mid-period; with a
    // 3000 ms period they are open from 375 to 2625 ms except 1500 to 1620.
    bool open = t > period / 8 && t < period * 7 / 8 && !(t > period / 2 && t < period / 2 + 120);
    if (open) {
        uint32_t c = s.palette ? palIdx(s, (uint8_t)(seed >> 8)) : segColor(0);
        s.setPixelColor(p, c);
        s.setPixelColor(p + gap, c);
    }
    return frameTime();
}

uint16_t mode_starburst(Segment& s) {
    // Stars burst into fragments that fly apart and fade.
    const int n = s._vLen;
    constexpr int kStars = 4, kSize = 8; // centre, age, hue, speed per star (2 bytes each)
    if (!scratch(s, kStars * kSize)) return mode_static(s);
    s.fadeToBlackBy(90);
    for (int k = 0; k < kStars; k++) {
        uint16_t* st = (uint16_t*)(s.data + k * kSize);
        if (st[1] == 0 && random8() < 4 + s.intensity / 16) {
            st[0] = random16((uint16_t)n); st[1] = 1; st[2] = random8(); st[3] = (uint16_t)(1 + random8(3));
        }
        if (!st[1]) continue;
        int spread = st[1] * st[3] / 2;
        uint8_t bri = (uint8_t)std::max(0, 255 - st[1] * (6 + s.speed / 16));
        uint32_t c = palIdx(s, (uint8_t)st[2], bri);
        s.addPixelColor(st[0] - spread, c);
        s.addPixelColor(st[0] + spread, c);
        if (st[1] < 3) s.setPixelColor(st[0], 0xFFFFFF);
        // Age returns to 0, freeing the slot, once brightness hits 0; at speed 128 brightness
        // drops 14 per frame, so a star lasts 19 frames.
        st[1] = bri ? (uint16_t)(st[1] + 1) : 0;
    }
    return frameTime();
}

uint16_t mode_popcorn(Segment& s) {
    // Kernels pop up from the start, fly and fall back under gravity.
    const int n = s._vLen;
    constexpr int kKernels = 10;
    if (!scratch(s, kKernels * sizeof(float) * 2 + kKernels)) return mode_static(s);
    float* pos = (float*)s.data;
    float* vel = pos + kKernels;
    uint8_t* col = s.data + kKernels * sizeof(float) * 2;
    s.fill(segColor(1));
    const float g = -0.25f * (0.3f + s.speed / 255.0f);
    for (int k = 0; k < kKernels; k++) {
        // A kernel resting at 0 is idle; a launch sets pos to 0.01 so this test fails until it
        // lands again.
        if (pos[k] <= 0 && vel[k] <= 0) {
            if (random8() < 2 + s.intensity / 16) {
                pos[k] = 0.01f;
                // From v^2 = -2gh the launch speed gives an apex near (n-1)*(0.3 + r/400), i.e. 30
                // to about 94 percent of the strip for r 0..255.
                vel[k] = std::sqrt(-2.0f * g * (n - 1) * (0.3f + random8() / 400.0f));
                col[k] = random8();
            } else {
                continue;
            }
        }
        vel[k] += g;
        pos[k] += vel[k];
        if (pos[k] < 0) { pos[k] = 0; vel[k] = 0; continue; }
        int p = std::min(n - 1, (int)pos[k]);
        s.setPixelColor(p, palIdx(s, col[k]) ? palIdx(s, col[k]) : 0xFFFFFF);
    }
    return frameTime();
}

uint16_t mode_candle_multi(Segment& s) {
    // Every pixel its own candle flame, flickering independently.
    const int n = s._vLen;
    if (!scratch(s, n)) return mode_static(s);
    for (int i = 0; i < n; i++) {
        // A zero byte marks an unset pixel, which starts at 180; stored values never return to
        // zero because the clamp floor is at least 60.
        int v = s.data[i] ? s.data[i] : 180;
        v += (int)random8(0, 40) - 20 - (v - 180) / 4;
        // The floor runs from 123 at intensity 0 down to 60 at intensity 255, so higher intensity
        // gives deeper flicker.
        v = std::clamp(v, 60 + (255 - s.intensity) / 4, 255);
        s.data[i] = (uint8_t)v;
        s.setPixelColor(i, color_fade(s.palette ? palAt(s, i) : 0xFF9020, (uint8_t)v));
    }
    return 15 + (255 - s.speed) / 8;
}

uint16_t mode_lightning(Segment& s) {
    // Now and then a series of flashes over a random stretch.
    const int n = s._vLen;
    s.fill(segColor(1));
    if (s.step == 0 && random8() < 4 + s.intensity / 16) {
        // step counts the flashes left; scratch0 is the start and scratch1 a length of 1..n-start,
        // so the stretch ends inside the strip.
        s.step = 2 + random8(4);       // flashes left
        s.scratch0 = random16((uint16_t)n);
        s.scratch1 = (uint16_t)(1 + random16((uint16_t)(n - s.scratch0)));
    }
    if (s.step) {
        if (random8() < 140) {
            uint8_t bri = (uint8_t)(random8(80, 255));
            for (int i = s.scratch0; i < s.scratch0 + s.scratch1 && i < n; i++)
                s.setPixelColor(i, color_fade(s.palette ? palAt(s, i) : 0xFFFFFF, bri));
        }
        // Each frame ends one flash with chance (60 + speed/3)/256, so a storm's length varies.
        if (random8() < 60 + s.speed / 3) s.step--;
    }
    return frameTime();
}

uint16_t mode_fireworks(Segment& s) {
    // Bursts appear at random places and blur out into their surroundings.
    const int n = s._vLen;
    s.fade_out(128);
    s.blur(64 + s.speed / 4);
    for (int k = 0; k < 1 + n / 40; k++) {
        if (random8() < 10 + s.intensity / 4) {
            int p = random16((uint16_t)n);
            s.setPixelColor(p, palIdx(s, random8()) ? palIdx(s, random8()) : 0xFFFFFF);
        }
    }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kSparkleModes[] = {
    {61, mode_twinkle, "Twinkle@!,!;!,!;!;1"},
    {62, mode_dissolve, "Dissolve@Repeat speed,Dissolve speed;!,!;!;1"},
    {63, mode_dissolve_random, "Dissolve Rnd@Repeat speed,Dissolve speed;,!;!;1"},
    {64, mode_sparkle, "Sparkle@!,Count;!,!;!;1"},
    {65, mode_flash_sparkle, "Sparkle Dark Flash@!,!;Bg,Fx;!;1"},
    {68, mode_hyper_sparkle, "Sparkle+@!,!;Bg,Fx;!;1"},
    {74, mode_sparkle_dark, "Sparkle Dark@!,Count;Bg,Fx;!;1"},
    {75, mode_glitter, "Glitter@!,!;;!;1;pal=11"},
    {76, mode_solid_glitter, "Solid Glitter@,!;Bg,,Glitter color;;1"},
    {77, mode_twinklefox, "Twinklefox@!,Twinkle rate;;!;1"},
    {79, mode_twinklecat, "Twinklecat@!,Twinkle rate;;!;1"},
    {80, mode_twinkleup, "Twinkleup@!,Intensity;!,!;!;1"},
    {81, mode_colortwinkle, "Colortwinkles@Fade speed,Spawn speed;;!;1"},
    {82, mode_rain, "Rain@!,Spawning rate;!,!;!;1"},
    {83, mode_halloween_eyes, "Halloween Eyes@Duration,Eye spacing;!,!;!;1"},
    {84, mode_starburst, "Fireworks Starburst@Fade,Chance;!,!;!;1"},
    {85, mode_popcorn, "Popcorn@!,!;!,!;!;1"},
    {86, mode_candle_multi, "Candle Multi@!,!;!,!;!;1"},
    {88, mode_lightning, "Lightning@!,!;!,!;!;1"},
    {89, mode_fireworks, "Fireworks@,Frequency;!,!;!;1"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
