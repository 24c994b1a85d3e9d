// Matrix modes, part two: starfield, Lissajous, swirl, DNA, polar patterns, tartan, cells,
// pulsing rings, drifting pixels and a bouncing square.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

inline int W(const Segment& s) { return s._vW; }
inline int H(const Segment& s) { return s._vH; }

uint16_t mode_2d_starfield(Segment& s) {
    // Stars fly out from the centre, speeding up as they go.
    const int w = W(s), h = H(s);
    // Each star takes three floats, so the scratch request is 24 * 3 * sizeof(float) bytes.
    constexpr int kStars = 24;
    // Without a 2D segment, or when scratch returns false, the mode draws mode_static instead.
    if (!s._2d || !scratch(s, kStars * sizeof(float) * 3)) return mode_static(s);
    float* st = (float*)s.data; // angle, distance, speed
    // The fade amount runs from 60 at intensity 0 to 187 at intensity 255, so higher intensity
    // erases trails sooner.
    s.fadeToBlackBy((uint8_t)(60 + s.intensity / 2));
    // maxR is the distance from the centre to a corner plus one; a 16x16 matrix gives cx = cy =
    // 7.5 and maxR of about 11.6.
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f, maxR = std::sqrt(cx * cx + cy * cy) + 1;
    for (int k = 0; k < kStars; k++) {
        float* p = st + 3 * k;
        // A star with zero speed or one past maxR is respawned at a random angle of 0..2π radians,
        // distance 0.5, and speed between 0.02 and about 0.084.
        if (p[2] == 0 || p[1] > maxR) { p[0] = random16() / 65536.0f * 6.2832f; p[1] = 0.5f; p[2] = 0.02f + random8() / 4000.0f; }
        // Distance grows by a fraction of itself, so stars accelerate. At speed 128 the factor is
        // 1.5, so a star with speed 0.02 gains 3% per frame.
        p[1] += p[1] * p[2] * (0.5f + s.speed / 128.0f);
        float x = cx + std::cos(p[0]) * p[1], y = cy + std::sin(p[0]) * p[1];
        // Brightness rises from 60 at the centre and is capped at 255 before the star reaches
        // maxR.
        uint8_t bri = (uint8_t)std::min(255.0f, 60 + p[1] * 255 / maxR);
        int px = (int)std::lround(x), py = (int)std::lround(y);
        // With a palette, each star keeps the fixed palette index k*10. Without one it is white
        // scaled by its brightness.
        s.setPixelColorXY(px, py, s.palette ? palIdx(s, (uint8_t)(k * 10), bri) : color_fade(0xFFFFFF, bri));
    }
    return frameTime();
}

uint16_t mode_2d_lissajous(Segment& s) {
    // A Lissajous figure traced by a fading pen.
    const int w = W(s), h = H(s);
    s.fadeToBlackBy((uint8_t)(20 + s.intensity / 4));
    // Time in seconds is scaled from 0.5x at speed 0 up to about 4.5x at speed 255.
    float t = now() / 1000.0f * (0.5f + s.speed / 64.0f);
    // custom1/64 and custom2/64 are integer divisions, so a takes only 1..4 and b only 2..5. The
    // frequency ratio is therefore always whole-numbered and the figure closes.
    float a = 1 + s.custom1 / 64, b = 2 + s.custom2 / 64;
    // Sixteen points, 0.02 apart in u, are plotted each frame so the pen lays down a short stroke
    // rather than a single dot.
    for (int k = 0; k < 16; k++) {
        float u = t + k * 0.02f;
        // The 1.57 phase offset turns the x sine into roughly a cosine. Each axis maps -1..1 onto
        // 0..size-1.
        float x = (std::sin(a * u + 1.57f) * 0.5f + 0.5f) * (w - 1);
        float y = (std::sin(b * u) * 0.5f + 0.5f) * (h - 1);
        s.setPixelColorXY((int)std::lround(x), (int)std::lround(y), palIdx(s, (uint8_t)(u * 40)));
    }
    return frameTime();
}

uint16_t mode_2d_swirl(Segment& s) {
    // Two dots circling on sine paths, mirrored, with a blur that smears them into swirls.
    const int w = W(s), h = H(s);
    s.blur((uint8_t)(16 + s.custom1 / 4));
    // The two coordinates oscillate at different beat rates (4..31 and 4..45), so the path takes
    // long to repeat. std::max keeps the range non-empty on a one-pixel side.
    int i = beatsin8((uint16_t)(27 * s.speed / 255 + 4), 0, (uint8_t)std::max(w - 1, 1), now());
    int j = beatsin8((uint16_t)(41 * s.speed / 255 + 4), 0, (uint8_t)std::max(h - 1, 1), now());
    int ni = w - 1 - i, nj = h - 1 - j;
    // Hue advances one step every 20 ms, so a full cycle takes about 5.1 s.
    uint8_t hue = (uint8_t)(now() / 20);
    // addPixelColorXY adds to the blurred colours already there, so repeated passes build up the
    // swirl.
    s.addPixelColorXY(i, j, palIdx(s, hue, s.intensity));
    // Swapping i and j mirrors the dot across the diagonal. The modulo keeps the swapped
    // coordinate inside a non-square matrix.
    s.addPixelColorXY(j % w, i % h, palIdx(s, (uint8_t)(hue + 64), s.intensity));
    s.addPixelColorXY(ni, nj, palIdx(s, (uint8_t)(hue + 128), s.intensity));
    s.addPixelColorXY(nj % w, ni % h, palIdx(s, (uint8_t)(hue + 192), s.intensity));
    return frameTime();
}

uint16_t mode_2d_dna(Segment& s) {
    // Two strands of a helix winding along x, joined by rungs.
    const int w = W(s), h = H(s);
    s.fadeToBlackBy(64);
    // speed/16 is an integer, so the time multiplier steps from 1 to 16.
    uint32_t t = now() * (1 + s.speed / 16) / 16;
    for (int x = 0; x < w; x++) {
        // The phase advances 4..19 per column depending on intensity, which sets the twist. uint8
        // wraparound repeats the helix every 256 phase units.
        uint8_t ph = (uint8_t)(x * (4 + s.intensity / 16) + t);
        // The second strand runs half a cycle (128) behind the first, so the strands cross at
        // mid-height. sin8's 0..255 is scaled to rows 0..h-1.
        int y1 = sin8(ph) * (h - 1) / 255, y2 = sin8((uint8_t)(ph + 128)) * (h - 1) / 255;
        s.setPixelColorXY(x, y1, palIdx(s, (uint8_t)(x * 8)));
        s.setPixelColorXY(x, y2, palIdx(s, (uint8_t)(x * 8 + 128)));
        // A rung is drawn on every fourth column, filling the rows strictly between the two
        // strands in dim white.
        if (x % 4 == 0) {
            for (int y = std::min(y1, y2) + 1; y < std::max(y1, y2); y++) s.setPixelColorXY(x, y, color_fade(0xFFFFFF, 60));
        }
    }
    return frameTime();
}

uint16_t mode_2d_octopus(Segment& s) {
    // Polar rings and tentacles: colour from the distance, brightness from angle and time.
    const int w = W(s), h = H(s);
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    float t = now() / 1000.0f * (0.5f + s.speed / 50.0f);
    // The number of legs runs from 2 to 9 as intensity rises.
    int legs = 2 + s.intensity / 32;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float dx = x - cx, dy = y - cy;
            float r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
            // Multiplying the angle by legs gives that many lobes around the centre. The inner
            // sine of radius minus time bends the lobes so they wiggle.
            float v = std::sin(a * legs + std::sin(r * 0.5f - t) * 1.5f + t * 0.3f);
            // Maps v's -1..1 onto a brightness of 0..255.
            uint8_t bri = (uint8_t)std::clamp((v * 0.5f + 0.5f) * 255.0f, 0.0f, 255.0f);
            // The index falls as time grows, so each colour moves to larger r and the rings travel
            // outward.
            s.setPixelColorXY(x, y, palAlways(s, (uint8_t)(r * 12 - t * 40), bri));
        }
    }
    return frameTime();
}

uint16_t mode_2d_tartan(Segment& s) {
    // Woven stripes in x and y that slide past each other.
    const int w = W(s), h = H(s);
    uint32_t t = now() * (1 + s.speed / 16) / 64;
    // scale runs from 2 to 9 as intensity rises.
    int scale = 2 + s.intensity / 32;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The stripe period is scale*4 pixels. For scale 2, each pixel steps 32 phase units,
            // so the sine repeats every 8 columns.
            uint8_t a = sin8((uint8_t)(x * 256 / (scale * 4) + t));
            // Subtracting t makes the y stripes slide opposite to the x stripes.
            uint8_t b = sin8((uint8_t)(y * 256 / (scale * 4) - t));
            uint32_t c1 = palIdx(s, a), c2 = palAlways(s, (uint8_t)(b + 128));
            // The blend weight alternates between 96 and 160 on a checkerboard, which gives the
            // woven look.
            s.setPixelColorXY(x, y, color_blend(c1, c2, (uint8_t)((x + y) % 2 ? 96 : 160)));
        }
    }
    return frameTime();
}

uint16_t mode_2d_waving_cells(Segment& s) {
    // A grid of cells whose colours wave in both directions.
    const int w = W(s), h = H(s);
    float t = now() / 1000.0f * (0.5f + s.speed / 64.0f);
    // The spatial frequency k grows from 0.3 to about 1.3 with intensity.
    float k = 0.3f + s.intensity / 256.0f;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The nested sine of y warps the x wave. The sum of the two terms lies in -2..2.
            float v = std::sin(x * k + std::sin(y * k * 0.8f + t) * 2 + t) + std::cos(y * k + t * 0.7f);
            // Adding 2 and multiplying by 64 spreads the -2..2 range across the palette index.
            s.setPixelColorXY(x, y, palAlways(s, (uint8_t)((v + 2) * 64)));
        }
    }
    return frameTime();
}

uint16_t mode_2d_pulser(Segment& s) {
    // Rings pulse out from the centre like a beating heart.
    const int w = W(s), h = H(s);
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    float t = now() / 1000.0f * (1.0f + s.speed / 32.0f);
    // The ring spacing grows from 2 to about 10 pixels with intensity.
    float spacing = 2.0f + s.intensity / 32.0f;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
            // One bright ring repeats every 2*spacing pixels of radius. Subtracting time moves
            // each ring outward.
            float v = std::sin(r / spacing * 3.1416f - t * 3.0f);
            // Cubing keeps the sign, so the negative half-wave clamps to zero. It also narrows the
            // bright peaks.
            uint8_t bri = (uint8_t)std::clamp(v * v * v * 255.0f, 0.0f, 255.0f);
            // Where bri is zero, the pixel shows segment colour 1 as the background.
            s.setPixelColorXY(x, y, bri ? palAlways(s, (uint8_t)(r * 10), bri) : segColor(1));
        }
    }
    return frameTime();
}

uint16_t mode_2d_drift(Segment& s) {
    // Pixels drifting round the centre on circles of every radius, leaving trails.
    const int w = W(s), h = H(s);
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    // The fade amount runs from 39 at intensity 0 down to 8 at 255, so higher intensity leaves
    // longer trails.
    s.fadeToBlackBy((uint8_t)(8 + (255 - s.intensity) / 8));
    float t = now() / 1000.0f * (0.3f + s.speed / 64.0f);
    int maxR = std::max(w, h) / 2;
    for (int r = 1; r <= maxR; r++) {
        // Angular speed (1 + 3/r) is larger on inner circles: 4x at r = 1, 1.25x at r = 12. Adding
        // r staggers the starting angle of each circle.
        float a = t * (1.0f + 3.0f / r) + r;
        // r*256/(maxR+1) stays below 256, so the outermost circle does not wrap back to the first
        // palette colour.
        s.setPixelColorXY((int)std::lround(cx + std::cos(a) * r), (int)std::lround(cy + std::sin(a) * r),
                          palIdx(s, (uint8_t)(r * 256 / (maxR + 1))));
    }
    return frameTime();
}

uint16_t mode_2d_bouncing_square(Segment& s) {
    // A square bouncing off the edges, changing colour on each bounce.
    const int w = W(s), h = H(s);
    // The state is four floats plus one hue byte placed right after them.
    if (!s._2d || !scratch(s, sizeof(float) * 4 + 1)) return mode_static(s);
    float* b = (float*)s.data; // x, y, vx, vy
    uint8_t* hue = s.data + sizeof(float) * 4;
    // The side length is the shorter dimension times 1..4, divided by 8, and at least 1. A 16x16
    // matrix gives 2 at intensity 0 and 8 at 255.
    int size = std::max(1, std::min(w, h) * (1 + s.intensity / 64) / 8);
    // The first call starts the square at the top-left corner with unequal x and y velocities, so
    // the path does not simply retrace a diagonal.
    if (s.callCount == 0) { b[0] = 0; b[1] = 0; b[2] = 0.35f; b[3] = 0.23f; *hue = random8(); }
    float v = 0.3f + s.speed / 128.0f;
    b[0] += b[2] * v;
    b[1] += b[3] * v;
    // Hitting an x edge reverses vx, clamps the position into 0..w-size and shifts the hue by 40.
    // A corner hit also triggers the y test, so the hue moves by 80.
    if (b[0] < 0 || b[0] > w - size) { b[2] = -b[2]; b[0] = std::clamp(b[0], 0.0f, (float)(w - size)); *hue = (uint8_t)(*hue + 40); }
    if (b[1] < 0 || b[1] > h - size) { b[3] = -b[3]; b[1] = std::clamp(b[1], 0.0f, (float)(h - size)); *hue = (uint8_t)(*hue + 40); }
    s.fadeToBlackBy(100);
    // The square is drawn from the truncated position, so it moves in whole-pixel steps.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) s.setPixelColorXY((int)b[0] + x, (int)b[1] + y, s.color_wheel(*hue));
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kMatrixModes2[] = {
    {118, mode_2d_starfield, "Starfield@!,Trail;;!;2"},
    {119, mode_2d_lissajous, "Lissajous@!,Fade rate,X frequency,Y frequency;;!;2"},
    {120, mode_2d_swirl, "Swirl@!,Sensitivity,Blur;,Bg swirl;!;2;ix=200"},
    {121, mode_2d_dna, "DNA@!,Twist;;!;2"},
    {122, mode_2d_octopus, "Octopus@!,Legs;;!;2"},
    {123, mode_2d_tartan, "Tartan@!,Scale;;!;2"},
    {124, mode_2d_waving_cells, "Waving Cells@!,Zoom;;!;2"},
    {125, mode_2d_pulser, "Pulser@!,Spacing;!,!;!;2"},
    {126, mode_2d_drift, "Drift@!,Trail;;!;2"},
    {127, mode_2d_bouncing_square, "Bouncing Square@!,Size;;;2"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
