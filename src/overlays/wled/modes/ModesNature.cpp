// Fire, candles, water, meteors, ripples and bouncing things.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

// Renders twenty one-dimensional effects over the segment's virtual length _vLen, one call per
// frame. Most modes return frameTime(); candle and fire flicker return a delay derived from speed,
// and the TV simulator returns 40. State that must last across frames is kept in s.data, sized
// with scratch and read as byte, int16, uint16 or float records, or in the segment's step,
// scratch0 and callCount fields. When scratch returns false, the mode draws mode_static instead.
// meteorCommon and rippleCommon each serve two table entries, selected by a flag, and kNatureModes
// maps ids to functions and descriptor strings, ending in a null entry.
uint16_t mode_fire(Segment& s) {
    // A heat field: cells cool, heat drifts upward and mixes, sparks ignite near the base.
    const int n = s._vLen;
    if (!scratch(s, n)) return mode_static(s);
    uint8_t* heat = s.data;
    // Cooling runs from 20 to 83 with speed, and the spark threshold from 40 to 167 with
    // intensity.
    const uint8_t cooling = (uint8_t)(20 + s.speed / 4), sparking = (uint8_t)(40 + s.intensity / 2);
    // Each cell loses a random 0..cooling*30/n+1, so shorter strips cool faster per cell. For n =
    // 60 at cooling 20 this is random8(12), a loss of 0..11. qsub8 stops at zero.
    for (int i = 0; i < n; i++) heat[i] = qsub8(heat[i], random8((uint8_t)(cooling * 30 / std::max(n, 1) + 2)));
    // Walking from the top down, each cell becomes a weighted average of the two cells below it,
    // with the farther one counted twice. This carries heat upward. The downward order makes each
    // cell read neighbours not yet rewritten in this pass.
    for (int k = n - 1; k >= 2; k--) heat[k] = (uint8_t)((heat[k - 1] + heat[k - 2] + heat[k - 2]) / 3);
    // A spark lands with probability sparking/256 per frame.
    if (random8() < sparking) {
        // Sparks land only in the first seven cells, or fewer on a shorter strip.
        int y = random8((uint8_t)std::min(n, 7));
        heat[y] = qadd8(heat[y], random8(160, 255));
    }
    // Heat is scaled to palette indices 0..240, with 240 as the cap.
    for (int i = 0; i < n; i++) s.setPixelColor(i, palAlways(s, (uint8_t)std::min(240, heat[i] * 240 / 255)));
    return frameTime();
}

uint16_t mode_lake(Segment& s) {
    // Slow ripples of light on a lake: two waves beating together.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 16);
    for (int i = 0; i < n; i++) {
        // The two waves have different spatial frequencies and move in opposite directions, so
        // their average beats slowly.
        uint8_t a = sin8((uint8_t)(i * 7 + t / 256));
        uint8_t b = cos8((uint8_t)(i * 3 - t / 400));
        uint8_t lum = (uint8_t)((a + b) / 2);
        // Brightness has a floor of 30, so troughs stay dimly lit.
        s.setPixelColor(i, palAlways(s, (uint8_t)(i * 2 + t / 2048 + lum / 4), (uint8_t)std::max<int>(lum, 30)));
    }
    return frameTime();
}

uint16_t mode_pacifica(Segment& s) {
    // Layers of deep-blue waves at different scales, with white caps where they add up.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 32);
    for (int i = 0; i < n; i++) {
        int v = 0;
        // Three layers, each at most 85, sum to at most 255. Their different scales and signs make
        // them drift against each other.
        v += sin8((uint8_t)(i * 5 + t / 150)) / 3;
        v += sin8((uint8_t)(i * 11 - t / 97)) / 3;
        v += sin8((uint8_t)(i * 2 + t / 331)) / 3;
        // The palette index also creeps forward with t/4096, so the overall hue shifts slowly.
        uint8_t idx = (uint8_t)(v + t / 4096);
        // Without a selected palette, OceanColors_p is used. Brightness runs from 60 to 251.
        CRGB c = ColorFromPalette(s.palette ? s._palette : OceanColors_p, idx, (uint8_t)(60 + v * 3 / 4));
        // Where the layers add above 200, white up to (255-200)*3 = 165 per channel is added as a
        // wave cap.
        if (v > 200) c += CRGB((uint8_t)((v - 200) * 3), (uint8_t)((v - 200) * 3), (uint8_t)((v - 200) * 3));
        // A saturating boost to blue keeps every pixel slightly blue.
        c.b = qadd8(c.b, 20);
        s.setPixelColor(i, c.toColor());
    }
    return frameTime();
}

uint16_t mode_sunset_bands(Segment& s) {
    // Broad warm bands drifting slowly, like clouds lit from below.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 16) / 64;
    for (int i = 0; i < n; i++) {
        // Intensity sets how far apart pixels sample the noise (8..39 units), and time is the
        // second noise coordinate.
        uint8_t v = inoise8((uint16_t)(i * (8 + s.intensity / 8)), (uint16_t)t);
        s.setPixelColor(i, palAlways(s, v));
    }
    return frameTime();
}

uint16_t mode_aurora(Segment& s) {
    // Curtains of light that grow, drift and fade at their own rates.
    const int n = s._vLen;
    constexpr int kWaves = 6;
    // Six records of 8 bytes, each four int16 values.
    if (!scratch(s, kWaves * 8)) return mode_static(s);
    // Colour 2 fills the background before the curtains are added on top.
    s.fill(segColor(1));
    // 2 to 6 curtains are active, depending on intensity.
    for (int w = 0; w < std::min(kWaves, 2 + s.intensity / 50); w++) {
        int16_t* wv = (int16_t*)(s.data + w * 8); // centre, width, age, life
        // A record with zero life, or one that has outlived it, is reborn with a random centre, a
        // half-width of 2..n/3+2 and a life of 60..179 frames.
        if (wv[3] == 0 || wv[2] >= wv[3]) {
            wv[0] = (int16_t)random16((uint16_t)n); wv[1] = (int16_t)(2 + random8((uint8_t)std::min(255, n / 3 + 1)));
            wv[2] = 0; wv[3] = (int16_t)(60 + random8(120));
        }
        wv[2]++;
        // Progress through the life maps onto 0..255.
        uint8_t life = (uint8_t)(wv[2] * 255 / wv[3]);
        // triwave8 rises and then falls over the life, so each curtain fades in and back out.
        uint8_t bri = triwave8(life);
        // Odd curtains drift one way and even ones the other. The drift grows with age and speed.
        int drift = (w % 2 ? 1 : -1) * wv[2] * (1 + s.speed / 64) / 16;
        uint32_t c = palIdx(s, (uint8_t)(w * 40 + wv[0]));
        for (int i = -wv[1]; i <= wv[1]; i++) {
            int p = wv[0] + i + drift;
            if (p < 0 || p >= n) continue;
            // Brightness falls off linearly from the curtain's centre to its edge.
            uint8_t edge = (uint8_t)(255 - std::abs(i) * 255 / (wv[1] + 1));
            // Adding rather than setting lets overlapping curtains mix.
            s.addPixelColor(p, color_fade(c, scale8(edge, bri)));
        }
    }
    return frameTime();
}

uint16_t mode_lava_lamp(Segment& s) {
    // Blobs of heat rising and falling slowly and merging.
    const int n = s._vLen;
    float t = now() / 1000.0f * (0.1f + s.speed / 200.0f);
    // 2 to 5 blobs, depending on intensity.
    int blobs = 2 + s.intensity / 64;
    for (int i = 0; i < n; i++) {
        float heat = 0;
        for (int b = 0; b < blobs; b++) {
            // Each blob centre oscillates between 5% and 95% of the strip at its own rate and
            // phase.
            float centre = (0.5f + 0.45f * std::sin(t * (0.7f + b * 0.23f) + b * 2.1f)) * (n - 1);
            // d is the distance in blob widths. The width 1.5 + n/12 grows with strip length.
            float d = (i - centre) / (1.5f + n / 12.0f);
            // The falloff 1/(1+d²) gives 1 at a blob centre and 0.5 one width away.
            heat += 1.0f / (1.0f + d * d);
        }
        // A lone blob's centre maps to index 160. Overlapping blobs add and are capped at 255.
        s.setPixelColor(i, palAlways(s, (uint8_t)std::min(255.0f, heat * 160.0f)));
    }
    return frameTime();
}

uint16_t mode_landscape(Segment& s) {
    // Noise terrain scrolling past.
    const int n = s._vLen;
    uint32_t x = now() * (1 + s.speed / 8) / 16;
    for (int i = 0; i < n; i++) {
        // Intensity sets the noise step per pixel (20..83). x moves the whole window along the
        // noise.
        uint8_t v = inoise8((uint16_t)(x + i * (20 + s.intensity / 4)));
        s.setPixelColor(i, palAlways(s, v));
    }
    return frameTime();
}

uint16_t mode_two_tone_waves(Segment& s) {
    // Colours 1 and 2 meeting in a soft moving wave.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 16) / 32;
    for (int i = 0; i < n; i++) {
        // cubicwave8 softens the wave shape compared with a plain triangle.
        uint8_t v = cubicwave8((uint8_t)(i * (4 + s.intensity / 16) + t));
        s.setPixelColor(i, palAlways(s, v));
    }
    return frameTime();
}

uint16_t mode_rainbow_waves(Segment& s) {
    // Rainbow with brightness waves travelling against it.
    const int n = s._vLen;
    uint32_t t = now() * (1 + s.speed / 16);
    for (int i = 0; i < n; i++) {
        // Brightness stays between 64 and 254.
        uint8_t bri = (uint8_t)(64 + scale8(sin8((uint8_t)(i * (3 + s.intensity / 16) + t / 64)), 191));
        // The colour term moves with -t while the brightness term moves with +t, so the two travel
        // against each other.
        s.setPixelColor(i, palAlways(s, (uint8_t)(i * 4 - t / 128), bri));
    }
    return frameTime();
}

uint16_t mode_candle(Segment& s) {
    // One flame for the whole strip: random flicker with a slow drift.
    int v = s.step ? (int)s.step : 200;
    // scratch0 holds the brightness the flame is moving toward, and also defaults to 200.
    int target = s.scratch0 ? s.scratch0 : 200;
    // About 40 frames in 256 pick a new target. Its floor drops from 185 at intensity 0 to 100 at
    // 255, so higher intensity allows deeper dips.
    if (random8() < 40) target = random8((uint8_t)(100 + (255 - s.intensity) / 3), 255);
    // Brightness moves a third of the way to the target: 200 toward 110 gives 170.
    v += (target - v) / 3;
    // Clamping to at least 1 keeps step from reading as unset on the next call.
    s.step = (uint32_t)std::clamp(v, 1, 255);
    s.scratch0 = (uint16_t)target;
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, color_fade(s.palette ? palAt(s, i) : 0xFF8A1C, (uint8_t)s.step));
    // The returned delay runs from 62 ms at speed 0 to 20 ms at 255.
    return 20 + (255 - s.speed) / 6;
}

uint16_t mode_fire_flicker(Segment& s) {
    // Every pixel dimmed by a random amount each frame.
    const int n = s._vLen;
    for (int i = 0; i < n; i++) {
        // Each pixel is dimmed by a random 0..intensity/2 every frame.
        uint8_t flicker = random8((uint8_t)(s.intensity / 2 + 1));
        s.setPixelColor(i, color_fade(s.palette ? palAt(s, i) : 0xFF5000, (uint8_t)(255 - flicker)));
    }
    // The returned delay runs from 83 ms down to 20 ms as speed rises.
    return 20 + (255 - s.speed) / 4;
}

uint16_t meteorCommon(Segment& s, bool smooth) {
    // A meteor with a randomly decaying tail.
    const int n = s._vLen;
    // The head covers 1 + n/20 pixels.
    int size = 1 + n / 20;
    // The product is taken in 64 bits so it does not wrap. The position cycles over n + size,
    // letting the head run off the end before it restarts: n = 60 gives a cycle of 64.
    uint32_t p = (uint32_t)((uint64_t)now() * (10 + s.speed) / 4000) % (uint32_t)(n + size);
    for (int i = 0; i < n; i++) {
        // The smooth variant fades every pixel evenly. The other fades a random half of the pixels
        // harder, which gives a ragged tail.
        if (smooth) {
            s.setPixelColor(i, color_fade(s.getPixelColor(i), (uint8_t)(200 - s.intensity / 4)));
        } else if (random8() < 128) {
            s.setPixelColor(i, color_fade(s.getPixelColor(i), (uint8_t)(160 - s.intensity / 4)));
        }
    }
    // Head pixels trail back from p, and any outside the strip are skipped.
    for (int k = 0; k < size; k++) {
        int q = (int)p - k;
        if (q >= 0 && q < n) s.setPixelColor(q, palAt(s, q));
    }
    return frameTime();
}
uint16_t mode_meteor(Segment& s) { return meteorCommon(s, false); }
uint16_t mode_meteor_smooth(Segment& s) { return meteorCommon(s, true); }

uint16_t rippleCommon(Segment& s, bool rainbow) {
    // Drops land at random places and send out rings that fade.
    const int n = s._vLen;
    constexpr int kRipples = 6;
    // Six records of 6 bytes, each three uint16 values.
    if (!scratch(s, kRipples * 6)) return mode_static(s);
    // The rainbow variant paints a dim, slowly moving colour wheel as the background. The other
    // fills colour 2.
    if (rainbow) {
        for (int i = 0; i < n; i++) s.setPixelColor(i, color_fade(s.color_wheel((uint8_t)(i * 3 + now() / 50)), 40));
    } else {
        s.fill(segColor(1));
    }
    for (int r = 0; r < kRipples; r++) {
        uint16_t* rp = (uint16_t*)(s.data + r * 6); // centre, age, hue
        // Age 0 means the slot is idle. Each frame it starts a ripple with chance (2..17)/256, set
        // by intensity, and draws nothing that frame.
        if (rp[1] == 0) {
            if (random8() < 2 + s.intensity / 16) { rp[0] = random16((uint16_t)n); rp[1] = 1; rp[2] = random8(); }
            continue;
        }
        // The ring radius grows by one pixel every two frames.
        int radius = rp[1] / 2;
        // Brightness drops 4..19 per frame with speed, so at speed 0 a ripple lasts about 64
        // frames.
        uint8_t bri = (uint8_t)std::max(0, 255 - rp[1] * (4 + s.speed / 16));
        uint32_t c = palIdx(s, (uint8_t)rp[2], bri);
        s.addPixelColor(rp[0] - radius, c);
        s.addPixelColor(rp[0] + radius, c);
        // When brightness reaches zero, the slot goes back to idle.
        rp[1] = bri ? (uint16_t)(rp[1] + 1) : 0;
    }
    return frameTime();
}
uint16_t mode_ripple(Segment& s) { return rippleCommon(s, false); }
uint16_t mode_ripple_rainbow(Segment& s) { return rippleCommon(s, true); }

uint16_t mode_bouncing_balls(Segment& s) {
    // Balls dropped from the top bounce with losses and are dropped again when they rest.
    const int n = s._vLen;
    constexpr int kBalls = 8;
    // Three arrays of eight floats: heights, velocities and damping factors.
    if (!scratch(s, kBalls * sizeof(float) * 3)) return mode_static(s);
    float* h = (float*)s.data;
    float* v = h + kBalls;
    float* damp = v + kBalls;
    // 1 to 8 balls, depending on intensity.
    int balls = 1 + s.intensity / 32;
    const float g = 9.81f * (0.3f + s.speed / 200.0f) / 1600.0f; // height units per frame²
    s.fill(segColor(1));
    for (int b = 0; b < balls; b++) {
        // A ball with zero damping, or one resting on the floor, is dropped again from height 1.
        // Its damping runs from 0.80 for ball 0 down to 0.66 for ball 7, so the balls drift out of
        // step.
        if (damp[b] == 0 || (h[b] <= 0 && std::fabs(v[b]) < 0.001f)) {
            h[b] = 1.0f; v[b] = 0; damp[b] = 0.80f - b * 0.02f;
        }
        v[b] -= g;
        h[b] += v[b];
        // A bounce reverses the velocity with loss. Below 0.005 the ball stops, and the rest test
        // on the next frame drops it again.
        if (h[b] < 0) { h[b] = 0; v[b] = -v[b] * damp[b]; if (v[b] < 0.005f) v[b] = 0; }
        // Height 0..1 maps onto pixels 0..n-1.
        int p = std::min(n - 1, (int)(h[b] * (n - 1)));
        // Without a palette, the ball uses segment colour 0 or 2 by b % 3, and falls back to
        // colour 0 when that colour is black.
        s.setPixelColor(p, s.palette ? palIdx(s, (uint8_t)(b * 32)) : segColor(b % 3 == 1 ? 0 : b % 3) ? segColor(b % 3 == 1 ? 0 : b % 3) : segColor(0));
    }
    return frameTime();
}

uint16_t mode_drip(Segment& s) {
    // A drop grows at the top, falls, and splashes at the bottom.
    const int n = s._vLen;
    s.fadeToBlackBy(90);
    if (!scratch(s, sizeof(float) * 3)) return mode_static(s);
    // The drop swells at pixel n-1 and its position is counted from there toward pixel 0.
    float* d = (float*)s.data; // position (from top), velocity, swell
    // The first call starts a new drop swelling.
    if (s.callCount == 0) { d[0] = 0; d[1] = 0; d[2] = 0; }
    uint32_t c = palAt(s, 0);
    // Zero velocity means the drop is still swelling.
    if (d[1] == 0) {
        // The swell grows 0.02..0.084 per frame. When it reaches 1 the drop is released with a
        // small initial velocity.
        d[2] += 0.02f + s.intensity / 4000.0f;
        s.setPixelColor(n - 1, color_fade(c, (uint8_t)std::min(255.0f, d[2] * 255)));
        if (d[2] >= 1) { d[1] = 0.01f; d[0] = 0; }
    } else {
        // Acceleration grows from 0.01 to 0.03 per frame with speed.
        d[1] += 0.02f * (0.5f + s.speed / 255.0f);
        d[0] += d[1];
        int p = n - 1 - (int)d[0];
        if (p <= 0) {
            // The splash lights the first four pixels at 200, 160, 120 and 80, then the state
            // resets so a new drop swells.
            for (int k = 0; k < std::min(4, n); k++) s.setPixelColor(k, color_fade(c, (uint8_t)(200 - k * 40)));
            d[0] = 0; d[1] = 0; d[2] = 0;
        } else {
            s.setPixelColor(p, c);
        }
    }
    return frameTime();
}

uint16_t mode_exploding_fireworks(Segment& s) {
    // A rocket climbs, then bursts into sparks that fall and fade.
    const int n = s._vLen;
    constexpr int kSparks = 24;
    // The buffer holds two rocket floats, 24 spark position/velocity pairs and 24 heat bytes.
    if (!scratch(s, sizeof(float) * (2 + kSparks * 2) + kSparks)) return mode_static(s);
    float* rocket = (float*)s.data; // position, velocity
    float* sp = rocket + 2;         // sparks: position, velocity
    uint8_t* heat = (uint8_t*)(sp + kSparks * 2);
    s.fadeToBlackBy(100);
    const float g = 0.004f * (0.5f + s.speed / 255.0f);
    // Both values zero means idle. The launch speed sqrt(2gh) makes the rocket peak at about h =
    // n*(0.5..0.86).
    if (rocket[1] == 0 && rocket[0] == 0) { rocket[1] = std::sqrt(2 * g * n * (0.5f + random8() / 700.0f)); }
    if (rocket[1] > 0) {
        rocket[0] += rocket[1];
        rocket[1] -= g;
        int p = std::min(n - 1, (int)rocket[0]);
        s.setPixelColor(p, 0xFFFFFF);
        // At the apex the rocket bursts into 6..24 sparks, depending on intensity. Unused slots
        // get zero heat.
        if (rocket[1] <= 0) {
            int count = 6 + s.intensity * (kSparks - 6) / 255;
            for (int k = 0; k < kSparks; k++) {
                sp[2 * k] = rocket[0];
                // Spark velocities spread from about -0.43 to +0.42.
                sp[2 * k + 1] = k < count ? (random8() - 128) / 300.0f : 0;
                heat[k] = k < count ? 255 : 0;
            }
            // -1 marks the burst, so the rocket branch is skipped and the idle test fails while
            // sparks live.
            rocket[1] = -1; // exploded
        }
        return frameTime();
    }
    bool alive = false;
    for (int k = 0; k < kSparks; k++) {
        if (!heat[k]) continue;
        sp[2 * k] += sp[2 * k + 1];
        // Sparks fall at half the rocket's gravity.
        sp[2 * k + 1] -= g / 2;
        // Heat drops 6 per frame, so a spark lasts about 43 frames.
        heat[k] = qsub8(heat[k], 6);
        int p = (int)sp[2 * k];
        // A spark shows white where the palette gives black.
        if (p >= 0 && p < n) s.addPixelColor(p, palIdx(s, heat[k], heat[k]) ? palIdx(s, heat[k], heat[k]) : 0xFFFFFF);
        alive = alive || heat[k];
    }
    // Once every spark is cold, the state returns to idle and the next frame launches a new
    // rocket.
    if (!alive) rocket[0] = rocket[1] = 0;
    return frameTime();
}

uint16_t mode_dancing_shadows(Segment& s) {
    // Spotlights of palette colours sweeping across each other.
    const int n = s._vLen;
    // 2 to 8 spotlights, depending on intensity.
    int spots = 2 + s.intensity / 40;
    s.fill(segColor(1));
    for (int k = 0; k < spots; k++) {
        // Each spotlight swings at its own beat rate with a phase offset of k*9000, so they cross
        // each other.
        int centre = beatsin16((uint16_t)(3 + k * 2 + s.speed / 32), 0, (uint16_t)std::max(n - 1, 1), now(),
                               (uint16_t)(k * 9000));
        // The half-width 2 + n/(2*spots) narrows as more spotlights share the strip.
        int w = 2 + n / (spots * 2);
        for (int i = centre - w; i <= centre + w; i++) {
            if (i < 0 || i >= n) continue;
            // Brightness falls off linearly from the spotlight's centre.
            uint8_t b = (uint8_t)(255 - std::abs(i - centre) * 255 / (w + 1));
            s.addPixelColor(i, palIdx(s, (uint8_t)(k * 256 / spots), b));
        }
    }
    return frameTime();
}

uint16_t mode_tv_simulator(Segment& s) {
    // The flicker of a television: scene colours with cuts and brightness jumps.
    uint32_t scene = now() / (300 + (255 - s.speed) * 8);
    // The seed depends only on the scene number, so a scene keeps its colour throughout.
    uint16_t seed = (uint16_t)(scene * 40503u + 7);
    // Hue comes from the seed's high byte, and saturation runs from 80 to 207.
    uint8_t hue = (uint8_t)(seed >> 8), sat = (uint8_t)(80 + (seed & 0x7F));
    // Per-frame brightness jumps over 150..254 at intensity 0 and only 150..169 at 255.
    uint8_t flick = (uint8_t)(150 + random8(105 - s.intensity / 3));
    CRGB c = hsv2rgb_rainbow(CHSV(hue, sat, flick));
    for (int i = 0; i < s._vLen; i++) s.setPixelColor(i, c.toColor());
    return 40;
}

} // namespace

// clang-format off
const ModeEntry kNatureModes[] = {
    {66, mode_fire, "Fire 2012@Cooling,Spark rate;;!;1;sx=64,ix=160"},
    {67, mode_lake, "Lake@!;Fx;!;1"},
    {69, mode_pacifica, "Pacifica@!,Angle;;!;1"},
    {70, mode_sunset_bands, "Sunset Clouds@!,Scale;;!;1"},
    {71, mode_aurora, "Aurora@!,!;1,2,3;!;1;sx=24,ix=128"},
    {72, mode_lava_lamp, "Lava Lamp@!,Blobs;;!;1"},
    {73, mode_landscape, "Landscape Noise@!,Scale;;!;1"},
    {78, mode_two_tone_waves, "Two Tone Waves@!,Wave count;1,2;!;1"},
    {87, mode_rainbow_waves, "Rainbow Waves@!,Wave count;;!;1"},
    {90, mode_candle, "Candle@!,!;!,!;!;1"},
    {91, mode_fire_flicker, "Fire Flicker@!,!;!;!;1"},
    {92, mode_meteor, "Meteor@!,Trail;!;!;1"},
    {93, mode_meteor_smooth, "Meteor Smooth@!,Trail;!;!;1"},
    {94, mode_ripple, "Ripple@!,Wave #;,!;!;1"},
    {95, mode_ripple_rainbow, "Ripple Rainbow@!,Wave #;;!;1"},
    {96, mode_bouncing_balls, "Bouncing Balls@Gravity,# of balls;!,!,!;!;1;ix=96"},
    {97, mode_drip, "Drip@Gravity,Drip rate;!,!;!;1"},
    {98, mode_exploding_fireworks, "Fireworks 1D@Gravity,Firing side;!,!;!;1"},
    {99, mode_dancing_shadows, "Dancing Shadows@!,# of shadows;;!;1"},
    {100, mode_tv_simulator, "TV Simulator@!,!;;;1"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
