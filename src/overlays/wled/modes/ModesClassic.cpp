// Classic strip modes: solid colours, blinks, breathing, wipes, rainbows, fades and scans.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {

// Palette 0 means a plain fill with colour 1; any other palette is spread along the strip. Other
// modes also fall back here when they cannot get scratch memory or the segment is too small.
uint16_t mode_static(Segment& s) {
    if (s.palette == 0) {
        s.fill(segColor(0));
    } else {
        for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, palAt(s, i));
    }
    // It returns the fixed 350 that the unchanging modes here use instead of frameTime().
    return 350;
}

uint16_t mode_black(Segment& s) {
    s.fill(0);
    return 350;
}

// Each pixel's palette index is shift + (i·255/(n − 1))·scale/16, so a scale of 16 lays one full
// pass of the palette along the strip. Example: n = 11, i = 5 and scale 8 give 127·8/16 = 63
// before the shift. Larger scales wrap in 8 bits and repeat the palette.
void fillPalette(Segment& s, uint8_t shift, uint8_t scale) {
    const int n = s._vLen;
    for (int i = 0; i < n; i++) {
        uint8_t idx = (uint8_t)(shift + (n > 1 ? i * 255 / (n - 1) : 0) * scale / 16);
        s.setPixelColor(i, palAlways(s, idx));
    }
}

// Positions outside the segment are ignored, so callers may pass indices that land off the strip.
void sparkleAt(Segment& s, int i, uint32_t c) {
    if (i >= 0 && i < s._vLen) s.setPixelColor(i, c);
}

namespace {

// On for the intensity's share of the cycle, then colour 2 (or the palette, for blink rainbow).
uint16_t blinkCommon(Segment& s, bool rainbow, bool strobe) {
    // The strobe uses a shorter cycle range than a plain blink.
    uint32_t cycle = strobe ? cycleMs(s, 1200, 60) : cycleMs(s, 2000, 100);
    // A strobe flash lasts a fixed 20 to 35 units. A blink is on for (intensity + 1)/256 of the
    // cycle; a cycle of 1000 at intensity 127 gives 500.
    uint32_t onTime = strobe ? 20 + s.intensity / 16 : cycle * (s.intensity + 1) / 256;
    // The maximum with 1 guards both the division and the modulo against a zero cycle.
    uint32_t n = now() / std::max<uint32_t>(cycle, 1), phase = now() % std::max<uint32_t>(cycle, 1);
    // In rainbow mode the hue moves by 37 at every cycle, wrapping in 8 bits, so successive
    // flashes differ.
    uint32_t on = rainbow ? s.color_wheel((uint8_t)(n * 37)) : segColor(0);
    if (phase < onTime) {
        // A palette replaces colour 1 only for the plain blink and strobe; the rainbow variants
        // ignore it.
        if (s.palette && !rainbow) {
            for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, palAt(s, i));
        } else {
            s.fill(on);
        }
    } else {
        s.fill(segColor(1));
    }
    return frameTime();
}

uint16_t mode_blink(Segment& s) { return blinkCommon(s, false, false); }
uint16_t mode_blink_rainbow(Segment& s) { return blinkCommon(s, true, false); }
uint16_t mode_strobe(Segment& s) { return blinkCommon(s, false, true); }
uint16_t mode_strobe_rainbow(Segment& s) { return blinkCommon(s, true, true); }

uint16_t mode_multi_strobe(Segment& s) {
    // A burst of 1 + intensity/32 flashes, then a pause.
    int flashes = 1 + s.intensity / 32;
    // A slot lasts 20 to 83 units. Each flash takes an on slot and an off slot, and the cycleMs
    // pause follows the burst.
    uint32_t slot = 20 + (255 - s.speed) / 4, cycle = slot * 2 * flashes + cycleMs(s, 1500, 200);
    uint32_t t = now() % cycle;
    // The strip is on only in the even slots of the burst.
    bool on = t < slot * 2 * flashes && (t / slot) % 2 == 0;
    s.fill(on ? segColor(0) : segColor(1));
    return frameTime();
}

uint16_t mode_breath(Segment& s) {
    uint16_t pos = cyclePos(cycleMs(s, 8000, 800));
    // A slow rise and fall that never goes fully dark.
    uint8_t lum = (uint8_t)(30 + scale8(cubicwave8((uint8_t)(pos >> 8)), 225));
    // With lum held at 30 or more, the blend never goes all the way to colour 2.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), lum));
    return frameTime();
}

uint16_t mode_fade(Segment& s) {
    uint16_t pos = cyclePos(cycleMs(s, 6000, 600));
    // The triangle wave swings the blend from colour 2 (0) fully to the palette (255) and back.
    uint8_t lum = triwave8((uint8_t)(pos >> 8));
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), lum));
    return frameTime();
}

// Fills from one end with colour 1, then with colour 2 (or back to black); `rev` returns.
uint16_t wipeCommon(Segment& s, bool rev, bool useRandom) {
    const int n = s._vLen;
    // Longer strips get proportionally longer wipes. Example: a cycleMs of 2000 on 120 pixels
    // gives 2000 · 3 / 2 = 3000.
    uint32_t cycle = cycleMs(s, 10000, 400) * std::max(1, n / 60 + 1) / 2;
    // The first half of the doubled period fills and the second half fills back.
    uint32_t t = now() % (2 * cycle);
    bool back = t >= cycle;
    uint32_t within = back ? t - cycle : t;
    // lit runs from 0 to n within each half. Example: within = cycle/2 with n = 9 gives 5.
    int lit = (int)((uint64_t)within * (n + 1) / cycle);
    if (useRandom) {
        // A new random colour at every pass.
        uint32_t pass = now() / cycle;
        if (pass != s.step) {
            s.step = pass;
            // scratch0 packs two wheel indices, front in the high byte and back in the low byte.
            // This step copies the old front into the back.
            s.scratch0 = (uint16_t)((s.scratch0 & 0xFF00) | (s.scratch0 >> 8));
            // A new front index is then derived from the old one, so the colour just wiped in
            // becomes the background for the next wipe.
            s.scratch0 = (uint16_t)((s.get_random_wheel_index((uint8_t)s.scratch0) << 8) | (s.scratch0 & 0xFF));
        }
    }
    uint32_t front = useRandom ? s.color_wheel((uint8_t)(s.scratch0 >> 8)) : segColor(0);
    uint32_t backc = useRandom ? s.color_wheel((uint8_t)s.scratch0) : segColor(1);
    for (int i = 0; i < n; i++) {
        // Only sweep mode reverses the return pass, so colour 2 comes back from the far end.
        int idx = (rev && back) ? n - 1 - i : i;
        bool filled = i < lit;
        // On the return pass the roles swap, and the background colour fills over the front
        // colour.
        uint32_t a = back ? backc : front, b = back ? front : backc;
        // The palette colours only the forward fill.
        if (!useRandom && s.palette && filled && !back) a = palAt(s, idx);
        s.setPixelColor(idx, filled ? a : b);
    }
    return frameTime();
}

uint16_t mode_color_wipe(Segment& s) { return wipeCommon(s, false, false); }
uint16_t mode_color_sweep(Segment& s) { return wipeCommon(s, true, false); }
uint16_t mode_color_wipe_random(Segment& s) { return wipeCommon(s, false, true); }

uint16_t mode_random_color(Segment& s) {
    // One colour for the whole strip, cross-fading to a new random one each period.
    uint32_t hold = 100 + (255 - s.speed) * 20, fadeT = hold / 2 + s.intensity * 4;
    uint32_t period = hold + fadeT, n = now() / period, t = now() % period;
    // Storing n + 1 makes the very first period (n = 0) differ from a step of 0, so a colour is
    // picked at once.
    if (s.step != n + 1) {
        s.step = n + 1;
        // The old colour is kept in scratch1 so the cross-fade has a start point.
        s.scratch1 = s.scratch0;
        s.scratch0 = s.get_random_wheel_index((uint8_t)s.scratch0);
    }
    // The blend rises from 0 to 255 over fadeT, then holds the new colour for the rest of the
    // period.
    uint8_t amt = t < fadeT ? (uint8_t)(t * 255 / fadeT) : 255;
    s.fill(color_blend(s.color_wheel((uint8_t)s.scratch1), s.color_wheel((uint8_t)s.scratch0), amt));
    return frameTime();
}

uint16_t mode_dynamic(Segment& s) {
    // Every pixel its own random colour; intensity decides how many change per step.
    if (!scratch(s, s._vLen)) return mode_static(s);
    // A step lasts 50 to 2600 units, longer at low speed.
    uint32_t period = 50 + (255 - s.speed) * 10;
    // The first call fills every pixel with a random wheel index.
    if (s.callCount == 0) {
        for (int i = 0; i < s._vLen; i++) s.data[i] = random8();
    }
    if (now() / period != s.step) {
        s.step = now() / period;
        // At intensity 255 every pixel changes at each step; at 0 about one in 256 does.
        for (int i = 0; i < s._vLen; i++)
            if (random8() <= s.intensity) s.data[i] = random8();
    }
    for (int i = 0; i < s._vLen; i++) {
        uint32_t target = s.color_wheel(s.data[i]);
        // With check 1, each frame moves a pixel 32/256 of the way from its shown colour toward
        // its target, which smooths the change.
        s.setPixelColor(i, s.check1 ? color_blend(s.getPixelColor(i), target, 32) : target);
    }
    return frameTime();
}

uint16_t mode_rainbow(Segment& s) {
    uint8_t hue = (uint8_t)(cyclePos(cycleMs(s, 20000, 1000)) >> 8);
    uint32_t c = s.color_wheel(hue);
    // Below intensity 128 the colour is blended toward white. At intensity 0 the blend amount is
    // 128, about half-way.
    if (s.intensity < 128) c = color_blend(c, 0xFFFFFF, (uint8_t)(128 - s.intensity));
    s.fill(c);
    return frameTime();
}

uint16_t mode_rainbow_cycle(Segment& s) {
    uint8_t shift = (uint8_t)(cyclePos(cycleMs(s, 20000, 800)) >> 8);
    const int n = s._vLen;
    // spread is 16 << 0..8, up to 4096. The hue index wraps in 8 bits, so a spread of 256 shows
    // one full rainbow along the strip and larger values repeat it.
    int spread = 16 << (s.intensity / 29); // intensity widens the rainbow
    for (int i = 0; i < n; i++) s.setPixelColor(i, s.color_wheel((uint8_t)(shift + (i * spread) / std::max(n, 1))));
    return frameTime();
}

// A dot running back and forth, colour 2 behind it; `dual` adds a mirrored dot.
uint16_t scanCommon(Segment& s, bool dual) {
    const int n = s._vLen;
    // With fewer than 2 pixels there is nothing to scan across, so the strip is filled as Solid.
    if (n < 2) return mode_static(s);
    uint32_t cycle = cycleMs(s, 6000, 400);
    uint16_t pos = cyclePos(cycle);
    int p = (int)((uint32_t)triwave8((uint8_t)(pos >> 8)) * (n - 1) / 255);
    // The dot grows with intensity and strip length; n = 100 at intensity 255 gives 1 + 12 = 13
    // pixels.
    int size = 1 + s.intensity * n / 2048;
    s.fill(segColor(1));
    for (int k = 0; k < size; k++) {
        // std::min clamps the dot's far end, so near the last pixel the extra pixels all land on n
        // − 1.
        s.setPixelColor(std::min(p + k, n - 1), palAt(s, p));
        // The mirrored dot uses colour 3, or the palette at the mirrored position if colour 3 is
        // black.
        if (dual) s.setPixelColor(n - 1 - std::min(p + k, n - 1), segColor(2) ? segColor(2) : palAt(s, n - 1 - p));
    }
    return frameTime();
}
uint16_t mode_scan(Segment& s) { return scanCommon(s, false); }
uint16_t mode_dual_scan(Segment& s) { return scanCommon(s, true); }

uint16_t mode_saw(Segment& s) {
    // Palette ramps that slide along, each tooth dark at its start.
    const int n = s._vLen;
    // A tooth is 4 to 35 pixels wide.
    int tooth = 4 + s.intensity / 8;
    uint32_t shift = now() * (1 + s.speed / 16) / 64;
    for (int i = 0; i < n; i++) {
        int p = (int)((i + shift) % tooth);
        // The third argument rises from 0 at a tooth's first pixel to 255 at its last.
        s.setPixelColor(i, palAt(s, i, (uint8_t)(p * 255 / (tooth - 1))));
    }
    return frameTime();
}

uint16_t mode_gradient(Segment& s) {
    // A soft bright band moving over colour 2.
    const int n = s._vLen;
    // The band's half-width is 2 plus intensity·n/512 pixels.
    int width = 2 + s.intensity * n / 512;
    int centre = (int)((uint64_t)cyclePos(cycleMs(s, 8000, 500)) * n / 65536);
    for (int i = 0; i < n; i++) {
        int d = std::abs(i - centre);
        // Measuring the shorter way round makes the band wrap across the strip's ends.
        d = std::min(d, n - d);
        // The band falls off linearly from the centre. Example: width 4 and d = 1 give 255 − 63 =
        // 192.
        uint8_t amt = d >= width ? 0 : (uint8_t)(255 - d * 255 / width);
        s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), amt));
    }
    return frameTime();
}

uint16_t mode_loading(Segment& s) {
    // A sawtooth brightness ramp running along.
    const int n = s._vLen;
    // A ramp is 8 to 71 pixels long.
    int len = 8 + s.intensity / 4;
    uint32_t shift = now() * (1 + s.speed / 8) / 128;
    for (int i = 0; i < n; i++) {
        // Each ramp climbs from 0 toward 255 and then drops back at the start of the next.
        uint8_t b = (uint8_t)((((i + shift) % len) * 255) / len);
        s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), b));
    }
    return frameTime();
}

uint16_t mode_percent(Segment& s) {
    // Intensity sets the lit share; the edge glides toward it.
    const int n = s._vLen;
    // target runs from 0 pixels (intensity 0) to n pixels (intensity 255).
    int target = s.intensity * n / 255;
    // step holds the lit count between frames, starting from 0 on the first call.
    if (s.callCount == 0) s.step = 0;
    int lit = (int)s.step;
    // The edge moves at most 1 to 8 pixels per frame toward the target.
    int delta = 1 + s.speed / 32;
    if (lit < target) lit = std::min(target, lit + delta);
    else if (lit > target) lit = std::max(target, lit - delta);
    s.step = (uint32_t)lit;
    for (int i = 0; i < n; i++) s.setPixelColor(i, i < lit ? palAt(s, i) : segColor(1));
    return frameTime();
}

uint16_t mode_traffic_light(Segment& s) {
    // Red, red+amber, green, amber: in groups of three along the strip.
    static const uint32_t lamp[3] = {0xFF0000, 0xFFA000, 0x00FF00};
    // Bit l of each phase switches lamp l on: 001 is red, 011 red and amber, 100 green and 010
    // amber.
    static const uint8_t phases[4] = {0b001, 0b011, 0b100, 0b010};
    // Each phase lasts 400 to 5500 units.
    uint32_t period = 400 + (255 - s.speed) * 20;
    uint8_t lit = phases[(now() / period) % 4];
    for (int i = 0; i < s._vLen; i++) {
        // Each pixel plays one lamp of its group of three, chosen by i % 3.
        int l = i % 3;
        s.setPixelColor(i, (lit >> l) & 1 ? lamp[l] : segColor(1));
    }
    return frameTime();
}

uint16_t mode_tricolor_fade(Segment& s) {
    uint16_t pos = cyclePos(cycleMs(s, 9000, 900));
    // 21846 is about a third of 65536, so sector is 0, 1 or 2.
    int sector = pos / 21846;
    // f climbs from 0 toward 255 within each sector.
    uint8_t f = (uint8_t)((pos % 21846) * 255 / 21846);
    // The fade goes from colour sector to the next colour, wrapping from 3 back to 1.
    uint32_t a = segColor(sector), b = segColor((sector + 1) % 3);
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, color_blend(a, b, f));
    return frameTime();
}

uint16_t mode_heartbeat(Segment& s) {
    // Two quick beats, then a slow fade; speed is the heart rate.
    uint32_t beat = 60000 / (40 + s.speed / 2);
    uint32_t t = now() % beat;
    // The first beat is full for the first eighth of the beat; a second beat of 200 runs between a
    // fifth and a third of it.
    uint32_t pulse = t < beat / 8 ? 255 : (t > beat / 5 && t < beat / 3 ? 200 : 0);
    if (s.callCount == 0) s.scratch0 = 0;
    // The level decays by a factor of (200 + intensity/5)/256 per frame unless the pulse is
    // higher. Example: 255 at intensity 255 becomes 255 · 251 / 256 = 250.
    s.scratch0 = (uint16_t)std::max<uint32_t>(pulse, s.scratch0 * (200 + s.intensity / 5) / 256);
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), (uint8_t)s.scratch0));
    return frameTime();
}

uint16_t mode_sunrise(Segment& s) {
    // Over `speed` minutes (0: a 30 s demo loop) from black through red and orange to white.
    uint32_t dur = s.speed ? s.speed * 60000u / 16 : 30000;
    uint32_t t = now() % dur;
    uint8_t level = (uint8_t)(t * 255 / dur);
    const int n = s._vLen;
    for (int i = 0; i < n; i++) {
        // d is 0 at the centre and 255 at the ends.
        int d = std::abs(i - n / 2) * 255 / std::max(n / 2, 1);
        // The centre brightens first. It is full once level reaches about 128, while the ends need
        // about 191.
        int v = std::clamp((int)level * 2 - d / 2, 0, 255);
        // The index is scaled to at most 240.
        CRGB c = ColorFromPalette(HeatColors_p, (uint8_t)(v * 240 / 255));
        s.setPixelColor(i, c.toColor());
    }
    return frameTime();
}

uint16_t mode_palette(Segment& s) {
    uint8_t shift = (uint8_t)(cyclePos(cycleMs(s, 30000, 1000)) >> 8);
    // The scale runs from 4 to 35; 16 shows the palette once along the strip.
    uint8_t scale = (uint8_t)(4 + s.intensity / 8);
    // Speed 0 freezes the palette in place.
    fillPalette(s, s.speed ? shift : 0, scale);
    return frameTime();
}

uint16_t mode_static_pattern(Segment& s) {
    // intensity/32+1 lit, then as many dark (colour 2).
    int lit = 1 + s.intensity / 32, gap = 1 + s.speed / 64;
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, (i % (lit + gap)) < lit ? palAt(s, i) : segColor(1));
    return 350;
}

uint16_t mode_tri_static_pattern(Segment& s) {
    int len = 1 + s.intensity / 32;
    // Runs of len pixels step through colours 1, 2 and 3 in turn.
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, segColor((i / len) % 3));
    return 350;
}

uint16_t mode_spots(Segment& s) {
    // Evenly spaced soft spots; with check 1 they breathe.
    const int n = s._vLen;
    // Spots are spaced 6 to 37 pixels apart and are 1 to 8 pixels wide.
    int spacing = 6 + (255 - s.speed) / 8, width = 1 + s.intensity / 32;
    // With check 1 the spots breathe on a quadwave; without it they stay at full level.
    uint8_t lvl = s.check1 ? quadwave8((uint8_t)(now() / 8)) : 255;
    for (int i = 0; i < n; i++) {
        // d is measured from the middle of each spacing block, so each spot sits in the centre of
        // its block.
        int d = i % spacing - spacing / 2;
        // Brightness falls linearly from the centre. Example: width 3 and d = 1 give 255 − 63 =
        // 192.
        int a = std::abs(d) < width ? 255 - std::abs(d) * 255 / (width + 1) : 0;
        s.setPixelColor(i, color_blend(segColor(1), palAt(s, i), scale8((uint8_t)a, lvl)));
    }
    return frameTime();
}

uint16_t mode_android(Segment& s) {
    // A growing and shrinking bar that chases itself round.
    const int n = s._vLen;
    // Below 4 pixels the bar has no room to move, so the strip is filled as Solid.
    if (n < 4) return mode_static(s);
    uint16_t pos = cyclePos(cycleMs(s, 6000, 500));
    // Shifting pos by 7 before the 8-bit cast runs the triangle twice per cycle, so the bar grows
    // and shrinks twice per lap, between 2 and 2 + n/2 pixels.
    int len = 2 + (int)((uint32_t)triwave8((uint8_t)(pos >> 7)) * (n / 2) / 255);
    int head = (int)((uint32_t)pos * n / 65536);
    for (int i = 0; i < n; i++) {
        // d is each pixel's distance ahead of the head, wrapping round the strip.
        int d = (i - head + n) % n;
        s.setPixelColor(i, d < len ? palAt(s, i) : segColor(1));
    }
    return frameTime();
}

uint16_t mode_oscillate(Segment& s) {
    // Three colour bands swinging back and forth at different rates, overlapping additively.
    const int n = s._vLen;
    // The strip is cleared and then added to, so overlapping bands mix their colours.
    s.fill(0);
    for (int k = 0; k < 3; k++) {
        uint8_t bpm = (uint8_t)(5 + s.speed / 16 + k * 3);
        // Offsets of 21845 put the three bands about a third of a cycle apart.
        int centre = beatsin16(bpm, 0, (uint16_t)std::max(n - 1, 1), now(), (uint16_t)(k * 21845));
        // Each band reaches w pixels either side of its centre.
        int w = 1 + s.intensity * n / 1024;
        for (int i = std::max(0, centre - w); i <= std::min(n - 1, centre + w); i++)
            s.addPixelColor(i, segColor(k) ? segColor(k) : s.color_wheel((uint8_t)(k * 85)));
    }
    return frameTime();
}

uint16_t mode_phased(Segment& s) {
    // Interfering sine bands; intensity sets their number.
    const int n = s._vLen;
    float phase = now() * (s.speed + 1) / 40000.0f;
    float waves = 1.0f + s.intensity / 32.0f;
    for (int i = 0; i < n; i++) {
        float x = (float)i / std::max(n, 1) * 6.2832f * waves;
        // The product of two sines is negative over much of the strip; those pixels clamp to 0.
        float v = std::sin(x + phase) * std::sin(x * 0.37f - phase * 1.3f);
        uint8_t b = (uint8_t)std::clamp(v * 255.0f, 0.0f, 255.0f);
        s.setPixelColor(i, palAt(s, i, b));
    }
    return frameTime();
}

uint16_t mode_washing_machine(Segment& s) {
    // Palette spun one way, slowing, then the other.
    const int n = s._vLen;
    float t = now() / 1000.0f * (0.2f + s.speed / 128.0f);
    float drum = std::sin(t) * 4.0f * (1 + s.intensity / 64.0f);
    for (int i = 0; i < n; i++) {
        // The drum swing shifts the palette index by a multiple of 64. The & 0xFF wraps both
        // negative and overflowing values into 0–255.
        uint8_t idx = (uint8_t)((int)(i * 256 / std::max(n, 1) + drum * 64) & 0xFF);
        s.setPixelColor(i, palAlways(s, idx));
    }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kClassicModes[] = {
    {0, mode_static, "Solid"},
    {1, mode_blink, "Blink@!,Duty cycle;!,!;!;1;sx=128,ix=128"},
    {2, mode_breath, "Breathe@!;!,!;!;1;sx=128"},
    {3, mode_color_wipe, "Wipe@!;!,!;!;1;sx=128"},
    {4, mode_color_wipe_random, "Wipe Random@!;;!;1"},
    {5, mode_random_color, "Random Colors@!,Fade time;;!;1;sx=128,ix=128"},
    {6, mode_color_sweep, "Sweep@!;!,!;!;1"},
    {7, mode_dynamic, "Dynamic@!,!,,,,Smooth;;!;1;sx=128,ix=128"},
    {8, mode_rainbow, "Colorloop@!,Saturation;;!;1;sx=128,ix=255"},
    {9, mode_rainbow_cycle, "Rainbow@!,Size;;!;1;sx=128,ix=64"},
    {10, mode_scan, "Scan@!,Size;!,!;!;1"},
    {11, mode_dual_scan, "Scan Dual@!,Size;!,!,!;!;1"},
    {12, mode_fade, "Fade@!;!,!;!;1"},
    {13, mode_blink_rainbow, "Blink Rainbow@Frequency,Blink duration;!,!;!;1"},
    {14, mode_strobe, "Strobe@!,Flash length;!,!;!;1"},
    {15, mode_strobe_rainbow, "Strobe Rainbow@!,Flash length;,!;!;1"},
    {16, mode_multi_strobe, "Strobe Mega@!,Flashes;!,!;!;1"},
    {17, mode_saw, "Saw@!,Width;!,!;!;1"},
    {18, mode_gradient, "Gradient@!,Spread;!,!;!;1"},
    {19, mode_loading, "Loading@!,Fade;!,!;!;1"},
    {20, mode_percent, "Percent@!,% of fill;!,!;!;1;ix=128"},
    {21, mode_traffic_light, "Traffic Light@!;,!;;1"},
    {22, mode_tricolor_fade, "Tri Fade@!;!,!,!;;1"},
    {23, mode_heartbeat, "Heartbeat@!,!;!,!;!;1;sx=60,ix=160"},
    {24, mode_sunrise, "Sunrise@Time [min];;;1;sx=0"},
    {25, mode_palette, "Palette@Cycle speed,Scale;;!;1;sx=128,ix=128"},
    {26, mode_static_pattern, "Solid Pattern@Fg size,Bg size;Fg,!;!;1;sx=64,ix=64"},
    {27, mode_tri_static_pattern, "Solid Pattern Tri@,Size;1,2,3;;1"},
    {28, mode_spots, "Spots@Spread,Width,,,,Breathe;!,!;!;1"},
    {29, mode_android, "Android@!;!,!;!;1"},
    {30, mode_oscillate, "Oscillate@!,Width;!,!,!;;1"},
    {31, mode_phased, "Phased@!,Waves;!,!;!;1"},
    {32, mode_washing_machine, "Washing Machine@!,!;;!;1"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
