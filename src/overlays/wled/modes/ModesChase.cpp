// Chases, scanners and comets: things that run along the strip.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

// Position that advances `pixelsPerSecond` along; speed 0..255 maps to 2..120 px/s.
uint32_t runPos(const Segment& s, uint32_t scale = 256) {
    // pps runs from 2 (speed 0) to 120 (speed 255); speed 128 gives 2 + 15104/255 = 61. The
    // product is formed in 64 bits so that now() × pps × 256 cannot overflow. With the default
    // scale of 256 the result is in 1/256-pixel units, which is why callers shift it right by 8 to
    // get whole pixels.
    uint32_t pps = 2 + s.speed * 118 / 255;
    return (uint32_t)((uint64_t)now() * pps * scale / 1000);
}

// Every `gap`-th pixel lit, the pattern stepping along.
uint16_t theaterCommon(Segment& s, bool rainbow) {
    // The gap runs from 3 to 6 pixels as intensity goes from 0 to 255.
    int gap = 3 + s.intensity / 64;
    uint32_t step = runPos(s) >> 8;
    uint8_t hue = (uint8_t)(now() / 20);
    for (int i = 0; i < s._vLen; i++) {
        // Adding step to i moves the lit pixels toward index 0 as time passes. With gap 3, step 0
        // lights 0, 3, 6…, and step 1 lights 2, 5, 8….
        bool on = (i + step) % gap == 0;
        // The hue advances by one every 20 units of now() and by 4 per pixel, so the rainbow both
        // drifts and spreads along the strip.
        uint32_t c = rainbow ? s.color_wheel((uint8_t)(hue + i * 4)) : palAt(s, i);
        // Pixels that are not lit show colour 2 (segColor(1)), not black.
        s.setPixelColor(i, on ? c : segColor(1));
    }
    return frameTime();
}
uint16_t mode_theater_chase(Segment& s) { return theaterCommon(s, false); }
uint16_t mode_theater_chase_rainbow(Segment& s) { return theaterCommon(s, true); }

uint16_t mode_running_lights(Segment& s) {
    // Sine-shaped brightness waves running along.
    uint32_t shift = runPos(s) >> 3;
    int waves = 1 + s.intensity / 32;
    const int n = s._vLen;
    for (int i = 0; i < n; i++) {
        // i·256·waves/n puts `waves` whole sine periods along the strip; for example, n = 60 and
        // waves = 1 give i = 30 an angle of 128. The uint8_t cast wraps the phase, so subtracting
        // the growing shift slides the waves without any range check.
        uint8_t a = sin8((uint8_t)(i * 256 * waves / std::max(n, 1) - shift));
        // The sine value is the blend amount: 0 gives colour 2 and 255 gives the palette colour.
        s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), a));
    }
    return frameTime();
}

// Colour 1 blocks of `len` on colour 2, with a contrasting "head".
uint16_t chaseCommon(Segment& s, uint32_t a, uint32_t b, uint32_t c, bool rainbowBody) {
    const int n = s._vLen;
    // Block length runs from 2 to 17 pixels.
    int len = 2 + s.intensity / 16;
    uint32_t p = runPos(s) >> 8;
    for (int i = 0; i < n; i++) {
        // Adding n·4 keeps the left side positive before the modulo, because p % n is below n. The
        // result k is the pixel's place in a three-block period. Example: n = 10, len = 2, p = 3
        // and i = 0 give (40 − 3) % 6 = 1, which falls in the first block.
        int k = (int)((i + n * 4 - p % n) % (len * 3));
        // The first len pixels of each period take a, the next len take b, and the last len take
        // c.
        uint32_t col = k < len ? a : (k < 2 * len ? b : c);
        // In rainbow mode the b and c blocks are replaced by a hue taken from the pixel's position
        // plus p, so only the a block keeps its fixed colour.
        if (rainbowBody && k >= len) col = s.color_wheel((uint8_t)((i + p) * 256 / std::max(n, 1)));
        s.setPixelColor(i, col);
    }
    return frameTime();
}
// The head block is colour 2 and both body blocks are colour 1.
uint16_t mode_chase_color(Segment& s) { return chaseCommon(s, segColor(1), segColor(0), segColor(0), false); }
uint16_t mode_chase_rainbow(Segment& s) { return chaseCommon(s, segColor(0), 0, 0, true); }
uint16_t mode_chase_rainbow_white(Segment& s) { return chaseCommon(s, 0xFFFFFF, 0, 0, true); }
uint16_t mode_tricolor_chase(Segment& s) { return chaseCommon(s, segColor(0), segColor(1), segColor(2), false); }

uint16_t mode_chase_random(Segment& s) {
    // A new random colour enters at the start and the whole strip shifts along.
    const int n = s._vLen;
    // data holds one colour-wheel index per pixel. If that buffer cannot be had, the mode draws as
    // Solid instead.
    if (!scratch(s, n)) return mode_static(s);
    // Each shift period runs from 530 (speed 0) down to 20 (speed 255).
    uint32_t period = 20 + (255 - s.speed) * 2;
    uint32_t steps = now() / period;
    // The first call aligns the step counter with the clock, so no backlog of shifts is replayed,
    // and fills every pixel with a random index.
    if (s.callCount == 0) { s.step = steps; for (int i = 0; i < n; i++) s.data[i] = random8(); }
    // The loop does one shift for each period that has passed since the last frame.
    while (s.step < steps) {
        // memmove is used because source and destination overlap. Every index moves one place
        // toward the end, and the last one drops off.
        memmove(s.data + 1, s.data, n - 1);
        // A new colour block starts with a chance of 40 + intensity/4 in 256, that is 40 to 103.
        // Otherwise pixel 0 repeats pixel 1, which lengthens the current block.
        bool newBlock = random8() < 40 + s.intensity / 4;
        s.data[0] = newBlock ? s.get_random_wheel_index(s.data[1]) : s.data[1];
        s.step++;
        // After n shifts every older index has already been pushed off the strip, so skipping the
        // earlier ones changes nothing visible.
        if (steps - s.step > (uint32_t)n) s.step = steps - n; // catch up without looping forever
    }
    for (int i = 0; i < n; i++) s.setPixelColor(i, s.color_wheel(s.data[i]));
    return frameTime();
}

uint16_t chaseFlash(Segment& s, bool randomColor) {
    // A lit dot runs along; the whole strip flashes white as it passes each tenth.
    const int n = s._vLen;
    // Taking the maximum with 1 keeps the modulo off zero on an empty segment.
    uint32_t p = (runPos(s) >> 8) % std::max(n, 1);
    // The flash needs both conditions: one 40-unit time slot out of every six, and the dot in the
    // first two pixels of a ten-pixel group.
    bool flash = (now() / 40) % 6 == 0 && p % 10 < 2;
    // In random mode the base hue jumps by 47 every 300 units of now(), wrapping in 8 bits.
    uint32_t base = randomColor ? s.color_wheel((uint8_t)(now() / 300 * 47)) : segColor(0);
    for (int i = 0; i < n; i++) s.setPixelColor(i, flash ? 0xFFFFFF : base);
    // The dot is drawn after the fill so that it stays visible; if colour 2 is black, it is white.
    s.setPixelColor((int)p, segColor(1) ? segColor(1) : 0xFFFFFF);
    return frameTime();
}
uint16_t mode_chase_flash(Segment& s) { return chaseFlash(s, false); }
uint16_t mode_chase_flash_random(Segment& s) { return chaseFlash(s, true); }

uint16_t mode_colorful(Segment& s) {
    // Four festive colours stepping along, or the palette's quarters.
    static const uint32_t festive[4] = {0xFF0000, 0xFFB000, 0x00C000, 0x0030FF};
    // Shifting by 9 instead of 8 moves this pattern at half the pixel rate of the other chases.
    uint32_t p = runPos(s) >> 9;
    for (int i = 0; i < s._vLen; i++) {
        int k = (int)((i + p) % 4);
        // With a palette, the four stripes are palette positions 0, 64, 128 and 192 instead of the
        // fixed table.
        s.setPixelColor(i, s.palette ? palIdx(s, (uint8_t)(k * 64)) : festive[k]);
    }
    return frameTime();
}

uint16_t mode_running_color(Segment& s) {
    // Two colours in alternating runs, moving.
    int len = 2 + s.intensity / 24;
    uint32_t p = runPos(s) >> 8;
    // Odd-numbered runs show colour 2 and even runs show the palette; adding p slides the
    // boundaries along.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, ((i + p) / len) % 2 ? segColor(1) : palAt(s, i));
    return frameTime();
}

uint16_t mode_larson_scanner(Segment& s) {
    // A bright eye sweeping back and forth with a fading trail.
    const int n = s._vLen;
    // The last frame is faded instead of cleared, so the eye's earlier positions remain as its
    // trail.
    s.fade_out(s.intensity);
    // pos >> 8 turns the 16-bit cycle position into a 0–255 phase. triwave8 makes it rise and
    // fall, and scaling by (n − 1)/255 maps it onto the strip; with n = 30, a peak of 255 reaches
    // pixel 29.
    uint16_t pos = cyclePos(cycleMs(s, 5000, 500));
    int p = (int)((uint32_t)triwave8((uint8_t)(pos >> 8)) * (n - 1) / 255);
    s.setPixelColor(p, palAt(s, p));
    return frameTime();
}

uint16_t mode_dual_larson(Segment& s) {
    const int n = s._vLen;
    s.fade_out(s.intensity);
    uint16_t pos = cyclePos(cycleMs(s, 5000, 500));
    int p = (int)((uint32_t)triwave8((uint8_t)(pos >> 8)) * (n - 1) / 255);
    s.setPixelColor(p, palAt(s, p));
    // The second eye mirrors the first. It uses colour 3 when that colour is not black, and the
    // palette colour at its own position otherwise.
    s.setPixelColor(n - 1 - p, segColor(2) ? segColor(2) : palAt(s, n - 1 - p));
    return frameTime();
}

uint16_t mode_comet(Segment& s) {
    // One comet running round; the tail fades by intensity.
    const int n = s._vLen;
    // The fade runs from 79 per frame at intensity 0 down to 16 at 255, so a higher intensity
    // leaves a longer tail.
    s.fadeToBlackBy((uint8_t)(16 + (255 - s.intensity) / 4));
    int p = (int)((runPos(s) >> 8) % std::max(n, 1));
    s.setPixelColor(p, palAt(s, p));
    return frameTime();
}

uint16_t mode_multi_comet(Segment& s) {
    // Up to eight comets started at random, each at its own pace.
    const int n = s._vLen;
    // 32 bytes hold eight uint16 positions followed by eight uint16 rates. Positions are in 1/16
    // pixel, and a position of 0 marks an idle comet.
    if (!scratch(s, 8 * 4)) return mode_static(s);
    uint16_t* pos = (uint16_t*)s.data;
    uint16_t* rate = pos + 8;
    s.fadeToBlackBy(48);
    for (int k = 0; k < 8; k++) {
        // A comet is restarted or left idle when it is idle or has run past the last pixel (n·16).
        if (pos[k] == 0 || pos[k] >= n * 16) {
            // A comet starts with a chance of 4 + intensity/16 in 256. Its rate is 4 + random8(12)
            // + speed/16 sixteenths of a pixel per frame.
            if (random8() < 4 + s.intensity / 16) { pos[k] = 1; rate[k] = (uint16_t)(4 + random8(12) + s.speed / 16); }
            else { pos[k] = 0; continue; }
        }
        pos[k] = (uint16_t)(pos[k] + rate[k]);
        int p = pos[k] / 16;
        // Odd comets take the palette colour; even comets use a fixed wheel hue of k·32.
        if (p < n) s.setPixelColor(p, k % 2 ? palAt(s, p) : s.color_wheel((uint8_t)(k * 32)));
    }
    return frameTime();
}

uint16_t mode_police(Segment& s) {
    // Red and blue halves that alternate with double flashes.
    const int n = s._vLen;
    // Each slot lasts 60 to 315 units of now(), shorter at higher speed.
    uint32_t period = 60 + (255 - s.speed);
    // There are eight slots per round. The left half lights in slots 0 and 2 and the right half in
    // 4 and 6; the dark slots between them make the double flash.
    uint32_t t = (now() / period) % 8;
    bool leftOn = t == 0 || t == 2, rightOn = t == 4 || t == 6;
    for (int i = 0; i < n; i++) {
        // With an odd length, the extra middle pixel belongs to the right half.
        bool left = i < n / 2;
        uint32_t c = left ? (leftOn ? 0xFF0000 : 0) : (rightOn ? 0x0000FF : 0);
        s.setPixelColor(i, c);
    }
    return frameTime();
}

uint16_t mode_two_dots(Segment& s) {
    // Two dots of colours 1 and 2 running in opposite directions.
    const int n = s._vLen;
    s.fade_out(s.intensity);
    int p = (int)((runPos(s) >> 8) % std::max(n, 1));
    s.setPixelColor(p, segColor(0));
    // The second dot is the first one mirrored. It takes colour 3, or a fixed blue if colour 3 is
    // black.
    s.setPixelColor(n - 1 - p, segColor(2) ? segColor(2) : 0x0040FF);
    return frameTime();
}

uint16_t mode_circus(Segment& s) {
    // Red, white, white stripes marching.
    uint32_t p = runPos(s) >> 8;
    // One pixel in three takes colour 1 and the other two are white.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, (i + p) % 3 == 0 ? segColor(0) : 0xFFFFFF);
    return frameTime();
}

uint16_t mode_halloween(Segment& s) {
    // Orange and purple runs marching.
    int len = 2 + s.intensity / 32;
    uint32_t p = runPos(s) >> 8;
    // Runs of 2 to 9 pixels alternate between the fixed orange and the fixed purple.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, ((i + p) / len) % 2 ? 0x8000C0 : 0xFF6000);
    return frameTime();
}

uint16_t mode_tricolor_wipe(Segment& s) {
    // Wipes of colour 1, then 2, then 3, round and round.
    const int n = s._vLen;
    // One round is three full wipes, one per colour.
    uint32_t total = (uint32_t)n * 3;
    uint32_t p = (runPos(s) >> 8) % total;
    // which (0–2) is the colour being wiped in, and edge is the front of the wipe.
    int which = (int)(p / n), edge = (int)(p % n);
    // Pixels up to the edge take the new colour; the rest keep the previous one, (which + 2) % 3.
    // Example: n = 10 and p = 13 give which 1 and edge 3, so pixels 0–3 take colour 2 and pixels
    // 4–9 keep colour 1.
    for (int i = 0; i < n; i++) s.setPixelColor(i, segColor(i <= edge ? which : (which + 2) % 3));
    return frameTime();
}

uint16_t mode_icu(Segment& s) {
    // Two eyes that look around and blink now and then.
    const int n = s._vLen;
    // The eyes are half the strip apart, and at least 2 pixels.
    int gap = std::max(2, n / 2);
    uint16_t pos = cyclePos(cycleMs(s, 12000, 1200));
    // quadwave8 eases the motion at both ends. The range 0 to n − gap − 1 keeps the second eye at
    // p + gap on or before the last pixel.
    int p = (int)((uint32_t)quadwave8((uint8_t)(pos >> 8)) * (n - gap - 1) / 255);
    // The blink covers one 100-unit slot in every 40, that is one short blink every 4000 units.
    bool blink = (now() / 100) % 40 == 0;
    s.fill(segColor(1));
    if (!blink) {
        s.setPixelColor(p, palAt(s, p));
        s.setPixelColor(p + gap, palAt(s, p + gap));
    }
    return frameTime();
}

uint16_t mode_railway(Segment& s) {
    // Crossing lights: neighbours swap colours with a soft fade.
    uint16_t pos = cyclePos(cycleMs(s, 3000, 300));
    uint8_t f = ease8InOutQuad(triwave8((uint8_t)(pos >> 8)));
    // The second colour is the palette's far end when a palette is set. Otherwise it is colour 2,
    // or yellow if colour 2 is black.
    uint32_t a = palIdx(s, 0), b = s.palette ? palIdx(s, 255) : segColor(1) ? segColor(1) : 0xFFFF00;
    // Odd pixels go from a to b as f rises, while even pixels go the other way, so neighbours swap
    // colours.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, i % 2 ? color_blend(a, b, f) : color_blend(b, a, f));
    return frameTime();
}

uint16_t sinelonCommon(Segment& s, bool dual, bool rainbow) {
    const int n = s._vLen;
    // The fade runs from 1 to 64 per frame and grows with intensity.
    s.fadeToBlackBy(s.intensity / 4 + 1);
    // The dot position stays within 0 and max(n − 1, 1). Speed sets the first argument, from 1 to
    // 26.
    int p = beatsin16((uint16_t)(s.speed / 10 + 1), 0, (uint16_t)std::max(n - 1, 1), now());
    uint32_t c = rainbow ? s.color_wheel((uint8_t)(now() / 16)) : palAt(s, p);
    s.setPixelColor(p, c);
    // The dual dot is mirrored. In rainbow mode its hue sits 128 away, opposite on the wheel;
    // otherwise it uses colour 3 if that is not black, and the first dot's colour if it is.
    if (dual) s.setPixelColor(n - 1 - p, rainbow ? s.color_wheel((uint8_t)(now() / 16 + 128)) : segColor(2) ? segColor(2) : c);
    return frameTime();
}
uint16_t mode_sinelon(Segment& s) { return sinelonCommon(s, false, false); }
uint16_t mode_sinelon_dual(Segment& s) { return sinelonCommon(s, true, false); }
uint16_t mode_sinelon_rainbow(Segment& s) { return sinelonCommon(s, false, true); }

uint16_t mode_chunchun(Segment& s) {
    // Birds: a flock of dots flying around on sine paths at slightly different rates.
    const int n = s._vLen;
    s.fadeToBlackBy(40);
    // The flock has 2 to 17 birds.
    int birds = 2 + s.intensity / 16;
    for (int b = 0; b < birds; b++) {
        // Every bird uses the same rate, which grows with speed; birds differ only by a phase
        // offset of 65536/birds. The uint16_t cast wraps the phase.
        uint16_t phase = (uint16_t)(now() * (160 + s.speed) / 4 + b * (65536 / birds));
        // sin16 is shifted from signed to unsigned, then scaled onto 0..n − 1. A sine value of 0
        // lands at about the middle, (n − 1)/2.
        int p = (int)((uint32_t)(sin16(phase) + 32768) * (n - 1) / 65535);
        // Bird colours are spaced evenly across the palette.
        s.setPixelColor(p, palIdx(s, (uint8_t)(b * 256 / birds)));
    }
    return frameTime();
}

uint16_t mode_fairy(Segment& s) {
    // Warm fairy lights: a slow random twinkle among a steady glow.
    const int n = s._vLen;
    // data[i] is each pixel's twinkle level; 0 means it is only glowing.
    if (!scratch(s, n)) return mode_static(s);
    for (int i = 0; i < n; i++) {
        // An idle pixel starts a twinkle at full level with a chance of 2 to 9 in 256 per frame.
        if (s.data[i] == 0 && random8() < 2 + s.intensity / 32) s.data[i] = 255;
        uint8_t glow = s.data[i] ? s.data[i] : 40;
        // The level falls by 2 to 9 per frame. The max with 0 stops it from wrapping past zero
        // into another twinkle.
        if (s.data[i]) s.data[i] = (uint8_t)std::max(0, s.data[i] - (2 + s.speed / 32));
        // Pixels never drop below the glow level of 40. The warm white is used only when no
        // palette is chosen.
        s.setPixelColor(i, color_fade(s.palette ? palAt(s, i) : 0xFFB040, std::max<uint8_t>(glow, 40)));
    }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kChaseModes[] = {
    {33, mode_theater_chase, "Theater@!,Gap size;!,!;!;1"},
    {34, mode_theater_chase_rainbow, "Theater Rainbow@!,Gap size;,!;!;1"},
    {35, mode_running_lights, "Running@!,Wave width;!,!;!;1"},
    {36, mode_chase_color, "Chase@!,Width;!,!;!;1"},
    {37, mode_chase_random, "Chase Random@!,Block chance;;!;1"},
    {38, mode_chase_rainbow, "Chase Rainbow@!,Width;!,!;!;1"},
    {39, mode_chase_flash, "Chase Flash@!;Bg,Fx;!;1"},
    {40, mode_chase_flash_random, "Chase Flash Rnd@!;!,Fx;;1"},
    {41, mode_chase_rainbow_white, "Rainbow Runner@!,Width;;!;1"},
    {42, mode_colorful, "Colorful@!;;!;1"},
    {43, mode_running_color, "Chase 2@!,Width;!,!;!;1"},
    {44, mode_larson_scanner, "Scanner@!,Trail;!,!;!;1;ix=200"},
    {45, mode_comet, "Lighthouse@!,Fade rate;!,!;!;1"},
    {46, mode_multi_comet, "Multi Comet@!,Rate;;!;1"},
    {47, mode_police, "Police@!;;;1"},
    {48, mode_two_dots, "Two Dots@!,Dot trail;1,,2;;1"},
    {49, mode_circus, "Circus@!;1;;1"},
    {50, mode_halloween, "Halloween@!,Run length;;;1"},
    {51, mode_tricolor_chase, "Chase 3@!,Size;1,2,3;;1"},
    {52, mode_tricolor_wipe, "Tri Wipe@!;1,2,3;;1"},
    {53, mode_icu, "ICU@!;!,!;!;1"},
    {54, mode_dual_larson, "Scanner Dual@!,Trail;!,!,!;!;1;ix=200"},
    {55, mode_railway, "Railway@!;1,2;!;1"},
    {56, mode_sinelon, "Sinelon@!,Trail;!,!;!;1"},
    {57, mode_sinelon_dual, "Sinelon Dual@!,Trail;!,!,!;!;1"},
    {58, mode_sinelon_rainbow, "Sinelon Rainbow@!,Trail;;;1"},
    {59, mode_chunchun, "Chunchun@!,Gap size;!,!;!;1"},
    {60, mode_fairy, "Fairy@!,Twinkles;!;!;1"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
