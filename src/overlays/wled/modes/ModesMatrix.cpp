// Matrix modes, part one: fire, noise, plasma, digital rain, life, text, spirals, metaballs.
// They draw with the segment's 2-D functions, so on a strip they draw nothing.

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

inline int W(const Segment& s) { return s._vW; }
inline int H(const Segment& s) { return s._vH; }

uint16_t mode_2d_fire(Segment& s) {
    // A heat field rising from the bottom row, cooled by a noise pattern.
    const int w = W(s), h = H(s);
    // The mode needs a matrix and w·h bytes of heat; otherwise it falls back to Solid.
    if (!s._2d || !scratch(s, (size_t)w * h)) return mode_static(s);
    uint8_t* heat = s.data;
    // Each bottom cell is refilled with 160 to 255 with a chance of (100 + intensity/2)/256.
    // Otherwise it cools by 40, with qsub8 stopping at 0.
    for (int x = 0; x < w; x++) {
        // Feed the bottom row with random heat.
        heat[(h - 1) * w + x] = random8() < 100 + s.intensity / 2 ? random8(160, 255) : qsub8(heat[(h - 1) * w + x], 40);
    }
    uint32_t z = now() / 4;
    // Rows are updated top-down, so each row reads the row below before that row changes this
    // frame. Every row except the freshly fed bottom one therefore sees last frame's values.
    for (int y = 0; y < h - 1; y++) {
        for (int x = 0; x < w; x++) {
            int below = heat[(y + 1) * w + x];
            // Neighbours wrap round horizontally, so edge columns read the opposite edge.
            int side = heat[(y + 1) * w + (x + w - 1) % w] + heat[(y + 1) * w + (x + 1) % w];
            // This is a weighted average in which the cell below counts twice.
            int v = (below * 2 + side) / 4;
            // Cooling is noise scaled to 0..(20 + speed/4). z drifts the noise over time, so the
            // flames flicker.
            uint8_t cool = (uint8_t)(inoise8((uint16_t)(x * 60), (uint16_t)(y * 60 + z)) * (20 + s.speed / 4) / 255);
            // Dividing by the height cools tall matrices less per row. The +1 means every cell
            // cools at least a little.
            heat[y * w + x] = qsub8((uint8_t)v, (uint8_t)(cool * 6 / std::max(h, 1) + 1));
        }
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) s.setPixelColorXY(x, y, palAlways(s, (uint8_t)std::min(240, (int)heat[y * w + x])));
    return frameTime();
}

uint16_t mode_2d_noise(Segment& s) {
    const int w = W(s), h = H(s);
    uint32_t z = now() * (1 + s.speed / 8) / 8;
    // Scale runs from 10 to 137; a larger scale gives finer noise.
    int scale = 10 + s.intensity / 2;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            s.setPixelColorXY(x, y, palAlways(s, inoise8((uint16_t)(x * scale), (uint16_t)(y * scale), (uint16_t)z)));
    return frameTime();
}

uint16_t mode_2d_plasma(Segment& s) {
    // The classic sum of sines over x, y, their sum and the distance from a moving point.
    const int w = W(s), h = H(s);
    float t = now() / 1000.0f * (0.2f + s.speed / 64.0f);
    // The moving point stays between 10% and 90% of each dimension.
    float cx = w * (0.5f + 0.4f * std::sin(t * 0.7f)), cy = h * (0.5f + 0.4f * std::cos(t * 0.9f));
    float k = 0.15f + s.intensity / 512.0f;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float v = std::sin(x * k + t) + std::sin(y * k * 1.3f - t) + std::sin((x + y) * k * 0.7f + t * 0.5f) +
                      std::sin(std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) * k * 1.5f);
            // The four sines sum to between −4 and 4. Adding 4 and multiplying by 32 spreads that
            // over the palette.
            s.setPixelColorXY(x, y, palAlways(s, (uint8_t)((v + 4.0f) * 32.0f)));
        }
    }
    return frameTime();
}

uint16_t mode_2d_matrix_rain(Segment& s) {
    // Green code falling down the screen: bright heads, fading tails.
    const int w = W(s), h = H(s);
    if (!s._2d || !scratch(s, (size_t)w * h)) return mode_static(s);
    uint8_t* cell = s.data; // 255: a head; otherwise the trail's brightness
    // A step lasts 30 to 157 units.
    uint32_t period = 30 + (255 - s.speed) / 2;
    if (s.callCount == 0 || now() / period != s.step) {
        s.step = now() / period;
        for (int i = 0; i < w * h; i++)
            if (cell[i] != 255) cell[i] = (uint8_t)(cell[i] * 200 >> 8);
        // Bottom-up, so a head moved down is not moved again.
        for (int y = h - 1; y >= 0; y--)
            for (int x = 0; x < w; x++)
                if (cell[y * w + x] == 255) {
                    // A head leaves a 230 trail cell behind and moves one row down. A head on the
                    // bottom row simply ends.
                    cell[y * w + x] = 230;
                    if (y + 1 < h) cell[(y + 1) * w + x] = 255;
                }
        for (int x = 0; x < w; x++)
            if (random8() < 10 + s.intensity / 8) cell[x] = 255;
    }
    uint32_t head = s.check1 ? 0xFFFFFF : 0xAAFFAA;
    // A colour 1 of pure red is replaced with green; any other colour 1 is used as is.
    uint32_t trail = s.palette ? palIdx(s, 96) : (segColor(0) == 0xFF0000 ? 0x00C800 : segColor(0));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t v = cell[y * w + x];
            s.setPixelColorXY(x, y, v == 255 ? head : color_fade(trail, v));
        }
    return frameTime();
}

uint16_t mode_2d_game_of_life(Segment& s) {
    // Conway's life on a torus; reseeded when it dies out or stops changing.
    const int w = W(s), h = H(s);
    const size_t cells = (size_t)w * h;
    // Layout is the current board, then the next board, then 2 bytes holding the last generation's
    // checksum.
    if (!s._2d || !scratch(s, cells * 2 + 2)) return mode_static(s);
    uint8_t* cur = s.data;
    uint8_t* next = s.data + cells;
    uint16_t* crc = (uint16_t*)(s.data + cells * 2);
    uint32_t period = 60 + (255 - s.speed) * 3;
    bool seed = s.callCount == 0;
    // Between generations only the drawing runs.
    if (!seed && now() / period == s.step) goto draw;
    s.step = now() / period;
    if (!seed) {
        int alive = 0;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int nb = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        if (dx || dy) nb += cur[((y + dy + h) % h) * w + (x + dx + w) % w] ? 1 : 0;
                uint8_t c = cur[y * w + x];
                // A cell survives with 2 or 3 neighbours and is born with exactly 3. Survivors
                // keep their value, and newborns get a random 1 to 254 that later picks their
                // palette colour.
                uint8_t v = (c && (nb == 2 || nb == 3)) || (!c && nb == 3) ? (uint8_t)(c ? c : 1 + random8(254)) : 0;
                next[y * w + x] = v;
                alive += v ? 1 : 0;
            }
        }
        uint16_t sum = crc16(next, cells);
        // The board is reseeded when nothing is alive or its checksum matches the previous
        // generation's.
        seed = alive == 0 || sum == *crc;
        *crc = sum;
        memcpy(cur, next, cells);
    }
    if (seed) {
        // Each cell starts alive with a chance of 80 + intensity/4 in 256.
        for (size_t i = 0; i < cells; i++) cur[i] = random8() < 80 + s.intensity / 4 ? (uint8_t)(1 + random8(254)) : 0;
    }
draw:
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t c = cur[y * w + x];
            s.setPixelColorXY(x, y, c ? (s.palette ? palIdx(s, c) : segColor(0)) : segColor(1));
        }
    return frameTime();
}

uint16_t mode_2d_scrolling_text(Segment& s) {
    // The segment's text (or "KIV") scrolling right to left in one of the five fonts.
    const int w = W(s), h = H(s);
    static const uint8_t fonts[5][2] = {{4, 6}, {5, 8}, {6, 8}, {5, 12}, {7, 9}};
    // custom1/52 selects one of the five width and height pairs.
    const uint8_t* f = fonts[std::min(4, s.custom1 / 52)];
    const char* text = s.name.empty() ? "KIV" : s.name.c_str();
    const int len = (int)strlen(text), advance = f[0] + 1;
    // The scroll length covers the text's width plus the screen's width, so the text enters from
    // the right edge and leaves completely before it repeats.
    const int total = len * advance + w;
    // The text scrolls at 4 to 35 pixels per 1000 units of now().
    int shift = (int)((uint64_t)now() * (4 + s.speed / 8) / 1000 % (uint32_t)total);
    // Intensity moves the text from the top (0) to the lowest row where the font still fits (255).
    int y = std::max(0, (h - f[1]) * s.intensity / 255);
    s.fill(segColor(1));
    for (int i = 0; i < len; i++) {
        int x = w - shift + i * advance;
        // Characters wholly off screen are skipped.
        if (x + advance < 0 || x >= w) continue;
        uint32_t c = s.palette ? palIdx(s, (uint8_t)(i * 256 / std::max(len, 1))) : segColor(0);
        // With check 1 the characters get colour 3 as their second colour; otherwise 0.
        s.drawCharacter((unsigned char)text[i], (int16_t)x, (int16_t)y, f[0], f[1], c, s.check1 ? segColor(2) : 0);
    }
    return frameTime();
}

uint16_t mode_2d_spiral(Segment& s) {
    // Arms of a spiral turning round the centre.
    const int w = W(s), h = H(s);
    float t = now() / 1000.0f * (0.5f + s.speed / 32.0f);
    // There are 1 to 4 spiral arms.
    int arms = 1 + s.intensity / 64;
    float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float a = std::atan2(y - cy, x - cx), r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
            float v = std::sin(a * arms + r * 0.6f - t);
            // The negative half of the sine clamps to dark, which leaves gaps between the arms.
            uint8_t bri = (uint8_t)std::clamp(v * 255.0f, 0.0f, 255.0f);
            s.setPixelColorXY(x, y, palAlways(s, (uint8_t)(r * 8 + t * 20), bri));
        }
    }
    return frameTime();
}

uint16_t mode_2d_metaballs(Segment& s) {
    // Soft balls wandering on Lissajous paths; where their fields add up it glows.
    const int w = W(s), h = H(s);
    float t = now() / 1000.0f * (0.3f + s.speed / 100.0f);
    // There are 3 to 6 balls, which fit the 8-entry position arrays.
    const int balls = 3 + s.intensity / 64;
    float bx[8], by[8];
    for (int b = 0; b < balls; b++) {
        bx[b] = (0.5f + 0.42f * std::sin(t * (0.8f + b * 0.31f) + b)) * (w - 1);
        by[b] = (0.5f + 0.42f * std::cos(t * (0.6f + b * 0.27f) + b * 2)) * (h - 1);
    }
    // The radius grows with the smaller side of the matrix.
    float rad = 1.0f + std::min(w, h) / 5.0f;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float sum = 0;
            for (int b = 0; b < balls; b++) {
                float dx = x - bx[b], dy = y - by[b];
                // Each ball's field falls off with squared distance. The +1 keeps the value finite
                // at a ball's centre.
                sum += rad * rad / (dx * dx + dy * dy + 1.0f);
            }
            uint8_t v = (uint8_t)std::min(255.0f, sum * 64.0f);
            // Sums below 60 show the background colour 2. Above that the sum picks both the
            // palette position and its brightness.
            s.setPixelColorXY(x, y, v < 60 ? segColor(1) : palAlways(s, v, v));
        }
    }
    return frameTime();
}

uint16_t mode_2d_rainbow(Segment& s) {
    // A rainbow sweeping diagonally; intensity tilts it.
    const int w = W(s), h = H(s);
    uint32_t t = now() * (1 + s.speed / 16) / 32;
    // kx runs from 2 to 17 and ky from 17 to 2, so their sum stays near 19 while intensity changes
    // the angle.
    int kx = 2 + s.intensity / 16, ky = 2 + (255 - s.intensity) / 16;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) s.setPixelColorXY(x, y, s.color_wheel((uint8_t)(x * kx + y * ky + t)));
    return frameTime();
}

uint16_t mode_2d_ripple(Segment& s) {
    // Rings expanding from random points, overlapping additively.
    const int w = W(s), h = H(s);
    constexpr int kRings = 4;
    // Four rings each take 8 bytes, read as four uint16 values.
    if (!s._2d || !scratch(s, kRings * 8)) return mode_static(s);
    s.fadeToBlackBy(80);
    for (int r = 0; r < kRings; r++) {
        uint16_t* rg = (uint16_t*)(s.data + r * 8); // x, y, age, hue
        // An age of 0 marks an idle ring, which starts with a chance of 6 + intensity/8 in 256.
        if (rg[2] == 0) {
            if (random8() < 6 + s.intensity / 8) { rg[0] = random16((uint16_t)w); rg[1] = random16((uint16_t)h); rg[2] = 1; rg[3] = random8(); }
            continue;
        }
        // The radius grows with the ring's age, faster at higher speed.
        int radius = rg[2] * (1 + s.speed / 64) / 2;
        // Brightness falls to 0 as the radius reaches max(w, h) + 1.
        uint8_t bri = (uint8_t)std::max(0, 255 - radius * 255 / (std::max(w, h) + 1));
        if (radius > 0) s.drawArc(rg[0], rg[1], (uint16_t)radius, palIdx(s, (uint8_t)rg[3], bri));
        else s.setPixelColorXY(rg[0], rg[1], 0xFFFFFF);
        // The ring goes idle once it has faded out.
        rg[2] = bri ? (uint16_t)(rg[2] + 1) : 0;
    }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kMatrixModes[] = {
    {104, mode_2d_fire, "Fire 2D@Cooling,Fuel;;!;2"},
    {109, mode_2d_noise, "Noise 2D@!,Scale;;!;2"},
    {110, mode_2d_plasma, "Plasma 2D@!,Zoom;;!;2"},
    {111, mode_2d_matrix_rain, "Digital Rain@!,Spawn,,,,White heads;!,!;;2;ix=64"},
    {112, mode_2d_game_of_life, "Game Of Life@!,Density;!,!;!;2;sx=160"},
    {113, mode_2d_scrolling_text, "Scrolling Text@!,Y offset,Font,,,Gradient;!,!,Gradient;!;2;ix=128,c1=60"},
    {114, mode_2d_spiral, "Spiral@!,Arms;;!;2"},
    {115, mode_2d_metaballs, "Metaballs@!,Balls;!,!;!;2"},
    {116, mode_2d_rainbow, "Rainbow 2D@!,Tilt;;!;2"},
    {117, mode_2d_ripple, "Ripple 2D@!,Drops;;!;2"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
