// 2-D pixel functions of a segment and the 1-D → 2-D expansion.

#include <algorithm>
#include <cmath>

#include "overlays/wled/BlurLine.h"
#include "overlays/wled/Segment.h"
#include "overlays/wled/WLEDFonts.h"
#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WS2812FX.h"

using namespace wled;

void Segment::setPixelColorXY(int x, int y, uint32_t col) {
    if (Segment::maxHeight <= 1 || !_2d) return;
    if (x < 0 || y < 0 || x >= _vW || y >= _vH) return;
    if (pixelBuffer) pixelBuffer[x + y * _vW] = CRGB(col);
    // With brightness 0 and no transition running, the strip write is skipped, but pixelBuffer has
    // already taken the colour above, so reads through getPixelColorXY still see what the mode
    // drew.
    if (_bri == 0 && !transition) return;
    if (_bri < 255) col = color_fade(col, _bri);
    setPixelColorXYRaw(x, y, col);
}

// Reverse flips the virtual axes before transpose swaps them, then each virtual cell is scaled to
// groupLength physical pixels. For example, grouping 2 and spacing 1 give gl 3, so virtual x 2
// with start 10 lands on physical x 16. The max with 1 keeps a zero grouping-plus-spacing from
// collapsing every cell onto the origin.
void Segment::toPhysicalXY(int& x, int& y) const {
    if (reverse()) x = _vW - 1 - x;
    if (reverse_y()) y = _vH - 1 - y;
    if (transpose()) std::swap(x, y);
    const int gl = std::max<int>(groupLength(), 1);
    x = x * gl + start;
    y = y * gl + startRow;
}

// Plain segments go straight to the strip. Otherwise a grouping × grouping block is filled from
// the physical corner and clipped at stop and stopRow, and the spacing pixels between blocks are
// left untouched. Mirror pixels reflect inside the segment: with start 0 and stop 10, xx 2 also
// writes xm 7.
void Segment::setPixelColorXYRaw(int x, int y, uint32_t col) {
    WS2812FX& s = strip();
    if (_plain) {
        s.setPixelColorXY(x + start, y + startRow, col);
        return;
    }
    toPhysicalXY(x, y);
    const int gr = std::max<int>(grouping, 1);
    const bool mx = mirror(), my = mirror_y();
    for (int j = 0; j < gr; j++) {
        int yy = y + j;
        if (yy >= stopRow) break;
        for (int g = 0; g < gr; g++) {
            int xx = x + g;
            if (xx >= stop) break;
            s.setPixelColorXY(xx, yy, col);
            int xm = stop - 1 - (xx - start), ym = stopRow - 1 - (yy - startRow);
            if (mx) s.setPixelColorXY(xm, yy, col);
            if (my) s.setPixelColorXY(xx, ym, col);
            if (mx && my) s.setPixelColorXY(xm, ym, col);
        }
    }
}

// Out-of-range coordinates read as 0. With a pixelBuffer the colour comes back unscaled by
// brightness; without one it is read from the strip, already faded by _bri.
uint32_t Segment::getPixelColorXY(int x, int y) const {
    if (!_2d || x < 0 || y < 0 || x >= _vW || y >= _vH) return 0;
    if (pixelBuffer) return pixelBuffer[x + y * _vW].toColor();
    return getPixelColorXYRaw(x, y);
}

// Only the first pixel of a group is read back. A corner that falls past the segment's end reads
// as 0.
uint32_t Segment::getPixelColorXYRaw(int x, int y) const {
    if (_plain) return strip().getPixelColorXY((uint16_t)(x + start), (uint16_t)(y + startRow));
    toPhysicalXY(x, y);
    if (x >= stop || y >= stopRow) return 0;
    return strip().getPixelColorXY((uint16_t)x, (uint16_t)y);
}

// The virtual strip number travels in the upper 16 bits of i and the position in the lower 16.
// Positions at or beyond _vLen are dropped.
void Segment::expand1DTo2D(int i, uint32_t col) {
    const int vStrip = i >> 16;
    i &= 0xFFFF;
    if (i >= _vLen) return;
    switch (map1D2D()) {
    // Row-major wrap: with _vW 8, i 19 lands on (3, 2).
    case M12_Pixels: setPixelColorXY(i % _vW, i / _vW, col); break;
    case M12_pBar:
        // Bars grow from the bottom row. Virtual strip 0 fills the whole row, and strip v fills
        // only column v - 1.
        if (vStrip == 0) {
            for (int x = 0; x < _vW; x++) setPixelColorXY(x, _vH - 1 - i, col);
        } else {
            setPixelColorXY(vStrip - 1, _vH - 1 - i, col);
        }
        break;
    case M12_pArc:
        if (i == 0) {
            setPixelColorXY(0, 0, col);
        } else {
            // The angular step shrinks as the radius grows, so a quarter arc gets about 2.85 × i
            // points: i 10 gives roughly 29 points from (0, 10) round to (10, 0).
            float step = (float)M_PI_2 / (i * 2.85f);
            for (float rad = 0.0f; rad <= (float)M_PI_2 + step / 2; rad += step) {
                setPixelColorXY((int)std::lround(std::sin(rad) * i), (int)std::lround(std::cos(rad) * i), col);
            }
        }
        break;
    case M12_pCorner:
        // Row i is drawn up to and including x = i, and column i stops at y = i - 1, so the corner
        // pixel is written once.
        for (int x = 0; x <= i; x++) setPixelColorXY(x, i, col);
        for (int y = 0; y < i; y++) setPixelColorXY(i, y, col);
        break;
    case M12_sCircle:
        // Strip 0 draws a centred ring of radius i/2. Other strips place a single point at an
        // angle proportional to i/_vLen, at a distance that grows with the strip number.
        if (vStrip == 0) {
            drawArc((uint16_t)(_vW / 2), (uint16_t)(_vH / 2), (uint16_t)(i / 2), col);
        } else {
            float angle = (float)i * 2.0f * (float)M_PI / std::max<int>(_vLen, 1);
            float dist = (float)_vW * (vStrip + 1) / std::max<int>(nrOfVStrips(), 1) / 2.0f;
            setPixelColorXY(_vW / 2 + (int)std::lround(std::sin(angle) * dist),
                            _vH / 2 + (int)std::lround(std::cos(angle) * dist), col);
        }
        break;
    case M12_sBlock: {
        const int cx = _vW / 2, cy = _vH / 2;
        if (vStrip == 0) {
            // Strip 0 draws the full square outline of half-size i around the centre. Its four
            // corners are written twice.
            for (int k = -i; k <= i; k++) {
                setPixelColorXY(cx + k, cy - i, col);
                setPixelColorXY(cx + k, cy + i, col);
                setPixelColorXY(cx - i, cy + k, col);
                setPixelColorXY(cx + i, cy + k, col);
            }
        } else {
            // The ring of half-size 2v + 2, walked in four quarters of the virtual length.
            int r = 2 * vStrip + 2, quarter = std::max<int>(_vLen / 4, 1);
            // Example: with _vLen 40 the quarter is 10, and strip 1 gives r 4. Then i 25 gives
            // side 2 and pos 5·2·4/10 = 4, so the point lands at (cx, cy + 4), the middle of the
            // bottom edge.
            int side = i / quarter, pos = (i % quarter) * 2 * r / quarter;
            int x = cx, y = cy;
            switch (side & 3) {
            case 0: x = cx - r + pos; y = cy - r; break;
            case 1: x = cx + r; y = cy - r + pos; break;
            case 2: x = cx + r - pos; y = cy + r; break;
            default: x = cx - r; y = cy + r - pos; break;
            }
            setPixelColorXY(x, y, col);
        }
        break;
    }
    default: break; // jump map and pinwheel draw nothing here
    }
}

// Coordinates from 0 to 1 span the whole virtual grid. With aa, the ±0.49 roundings choose the
// neighbouring column and row. Each pixel's weight is the share of the existing colour it keeps,
// so the nearer pixel takes more of col. Example: X 2.3 gives xL 2 with dL 0.09 (amount 22, mostly
// col) and xR 3 with dR 0.49 (amount 124). An exactly integral X makes xL equal xR and writes a
// single pixel.
void Segment::setPixelColorXY(float x, float y, uint32_t col, bool aa) {
    if (Segment::maxHeight <= 1 || !_2d) return;
    if (x < 0.0f || y < 0.0f || x > 1.0f || y > 1.0f) return;
    const float X = x * (_vW - 1), Y = y * (_vH - 1);
    auto rnd = [](float v) { return (int)std::lround(v); };
    if (!aa) {
        setPixelColorXY(rnd(X), rnd(Y), col);
        return;
    }
    int xL = rnd(X - 0.49f), xR = rnd(X + 0.49f), yT = rnd(Y - 0.49f), yB = rnd(Y + 0.49f);
    float dL = (X - xL) * (X - xL), dR = (xR - X) * (xR - X), dT = (Y - yT) * (Y - yT), dB = (yB - Y) * (yB - Y);
    auto put = [&](int px, int py, float w) {
        setPixelColorXY(px, py, color_blend(col, getPixelColorXY(px, py), (uint32_t)std::min(w * 255.0f, 255.0f)));
    };
    if (xL != xR && yT != yB) {
        put(xL, yT, std::sqrt(dL * dT));
        put(xR, yT, std::sqrt(dR * dT));
        put(xR, yB, std::sqrt(dR * dB));
        put(xL, yB, std::sqrt(dL * dB));
    } else if (xL != xR) {
        put(xL, yT, dL);
        put(xR, yT, dR);
    } else if (yT != yB) {
        put(xL, yT, dT);
        put(xL, yB, dB);
    } else {
        setPixelColorXY(xL, yT, col);
    }
}

// Read-modify-write through getPixelColorXY, so it blends with pixelBuffer's unscaled colour
// whenever a buffer exists.
void Segment::blendPixelColorXY(uint16_t x, uint16_t y, uint32_t c, uint8_t blend) {
    setPixelColorXY(x, y, color_blend(getPixelColorXY(x, y), c, blend));
}

void Segment::addPixelColorXY(int x, int y, uint32_t c) { setPixelColorXY(x, y, color_add(getPixelColorXY(x, y), c)); }

void Segment::fadePixelColorXY(uint16_t x, uint16_t y, uint8_t fade) {
    setPixelColorXY(x, y, color_fade(getPixelColorXY(x, y), fade, true));
}

// An amount of 0 and rows off the grid are no-ops. The blur itself is left to blurLine, which
// reads and writes through these accessors.
void Segment::blurRow(uint16_t row, uint8_t amount) {
    if (!_2d || row >= _vH || amount == 0) return;
    blurLine(_vW, amount, [&](int x) { return getPixelColorXY(x, row); },
             [&](int x, uint32_t c) { setPixelColorXY(x, row, c); });
}

void Segment::blurCol(uint16_t col, uint8_t amount) {
    if (!_2d || col >= _vW || amount == 0) return;
    blurLine(_vH, amount, [&](int y) { return getPixelColorXY(col, y); },
             [&](int y, uint32_t c) { setPixelColorXY(col, y, c); });
}

// Only rows are blurred, each one independently. There is no vertical pass.
void Segment::blur1d(uint8_t amount) {
    for (int y = 0; y < _vH; y++) blurRow((uint16_t)y, amount);
}

// The whole line is copied to old[] first, so every output mixes only unblurred neighbours. Lines
// longer than 255 are refused because of that fixed buffer. The weights keep + 2·seep always total
// 3: amount 0 leaves pixels unchanged, and amount 255 averages thirds. Missing neighbours at the
// ends count as black, which darkens the edges.
void Segment::box_blur(uint16_t i, bool vertical, uint8_t amount) {
    if (!_2d) return;
    const int n = vertical ? _vH : _vW;
    if (i >= (vertical ? _vW : _vH) || n > 255) return;
    const float seep = amount / 255.0f, keep = 3.0f - 2.0f * seep;
    uint32_t old[256];
    for (int j = 0; j < n; j++) old[j] = vertical ? getPixelColorXY(i, j) : getPixelColorXY(j, i);
    for (int j = 0; j < n; j++) {
        uint32_t prev = j > 0 ? old[j - 1] : 0, next = j + 1 < n ? old[j + 1] : 0;
        uint32_t out = 0;
        for (unsigned s = 0; s < 32; s += 8) {
            float v = (((old[j] >> s) & 0xFF) * keep + (((prev >> s) & 0xFF) + ((next >> s) & 0xFF)) * seep) / 3.0f;
            out |= (uint32_t)std::clamp((int)v, 0, 255) << s;
        }
        if (vertical) setPixelColorXY(i, j, out);
        else setPixelColorXY(j, i, out);
    }
}

// A positive delta copies from the right, shifting the picture left, and each loop runs in the
// direction that reads a source before overwriting it. The columns left vacant keep their old
// content. Shifts of the full width or more do nothing.
void Segment::moveX(int8_t delta) {
    if (!_2d || delta == 0 || std::abs(delta) >= _vW) return;
    for (int y = 0; y < _vH; y++) {
        if (delta > 0) {
            for (int x = 0; x < _vW - delta; x++) setPixelColorXY(x, y, getPixelColorXY(x + delta, y));
        } else {
            for (int x = _vW - 1; x >= -delta; x--) setPixelColorXY(x, y, getPixelColorXY(x + delta, y));
        }
    }
}

void Segment::moveY(int8_t delta) {
    if (!_2d || delta == 0 || std::abs(delta) >= _vH) return;
    for (int x = 0; x < _vW; x++) {
        if (delta > 0) {
            for (int y = 0; y < _vH - delta; y++) setPixelColorXY(x, y, getPixelColorXY(x, y + delta));
        } else {
            for (int y = _vH - 1; y >= -delta; y--) setPixelColorXY(x, y, getPixelColorXY(x, y + delta));
        }
    }
}

// Delta is capped at 127 so it fits in int8_t. Directions 0 to 7 pair the x and y shifts as
// listed; any other direction does nothing.
void Segment::move(uint8_t dir, uint8_t delta) {
    const int8_t d = (int8_t)std::min<int>(delta, 127);
    switch (dir) {
    case 0: moveX(d); break;
    case 1: moveX(d); moveY(d); break;
    case 2: moveY(d); break;
    case 3: moveX((int8_t)-d); moveY(d); break;
    case 4: moveX((int8_t)-d); break;
    case 5: moveX((int8_t)-d); moveY((int8_t)-d); break;
    case 6: moveY((int8_t)-d); break;
    case 7: moveX(d); moveY((int8_t)-d); break;
    default: break;
    }
}

// Midpoint circle: each step plots eight symmetric points, and points falling outside the grid,
// negative ones included, are dropped by setPixelColorXY.
void Segment::draw_circle(uint16_t cx, uint16_t cy, uint8_t radius, uint32_t c) {
    if (!_2d) return;
    int x = 0, y = radius, d = 3 - 2 * radius;
    while (y >= x) {
        const int pts[8][2] = {{cx + x, cy + y}, {cx - x, cy + y}, {cx + x, cy - y}, {cx - x, cy - y},
                               {cx + y, cy + x}, {cx - y, cy + x}, {cx + y, cy - x}, {cx - y, cy - x}};
        for (const auto& p : pts) setPixelColorXY(p[0], p[1], c);
        x++;
        if (d > 0) {
            y--;
            d += 4 * (x - y) + 10;
        } else {
            d += 4 * x + 6;
        }
    }
}

// Every cell of the bounding square is tested against r², so the filled disc costs (2r + 1)²
// checks.
void Segment::fill_circle(uint16_t cx, uint16_t cy, uint8_t radius, uint32_t c) {
    if (!_2d) return;
    const int r = radius, r2 = r * r;
    for (int y = -r; y <= r; y++)
        for (int x = -r; x <= r; x++)
            if (x * x + y * y <= r2) setPixelColorXY(cx + x, cy + y, c);
}

// Both endpoints must lie on the grid or nothing is drawn. Error-term stepping moves x, y or both
// each iteration until (x1, y1) is reached.
void Segment::drawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t c) {
    if (!_2d || x0 >= _vW || x1 >= _vW || y0 >= _vH || y1 >= _vH) return;
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = (dx > dy ? dx : -dy) / 2;
    int x = x0, y = y0;
    for (;;) {
        setPixelColorXY(x, y, c);
        if (x == x1 && y == y1) break;
        int e2 = err;
        if (e2 > -dx) { err -= dy; x += sx; }
        if (e2 < dy) { err += dx; y += sy; }
    }
}

// The ring keeps pixels whose squared distance lies in [(r − 0.5)², (r + 0.5)²]. For r 3 that is
// 6.25 to 12.25, so (3, 0) at 9 and (2, 2) at 8 are on it, while (2, 1) at 5 is interior and
// filled only when fillColor is nonzero.
void Segment::drawArc(uint16_t x0, uint16_t y0, uint16_t radius, uint32_t color, uint32_t fillColor) {
    if (!_2d) return;
    const float rIn = (radius - 0.5f) * (radius - 0.5f), rOut = (radius + 0.5f) * (radius + 0.5f);
    const int lo = std::max(0, (int)y0 - radius - 1), hi = std::min<int>(_vH - 1, y0 + radius + 1);
    const int left = std::max(0, (int)x0 - radius - 1), right = std::min<int>(_vW - 1, x0 + radius + 1);
    for (int y = lo; y <= hi; y++) {
        for (int x = left; x <= right; x++) {
            float d2 = (float)((x - x0) * (x - x0) + (y - y0) * (y - y0));
            if (d2 >= rIn && d2 <= rOut) setPixelColorXY(x, y, color);
            else if (fillColor && d2 < rIn) setPixelColorXY(x, y, fillColor);
        }
    }
}

void Segment::drawCharacter(unsigned char chr, int16_t x, int16_t y, uint8_t w, uint8_t h, uint32_t color,
                            uint32_t col2) {
    // Only printable ASCII is drawn. Each glyph row is one byte with the leftmost pixel in the top
    // bit, so only up to 8 columns can be set.
    if (!_2d || chr < 32 || chr > 126) return;
    const uint8_t* glyph = fontGlyph(w, h, chr);
    if (!glyph) return;
    CRGB grad[16];
    fill_gradient_RGB(grad, 16, CRGB(color), CRGB(col2 ? col2 : color));
    for (int i = 0; i < h; i++) {
        int yy = y + i;
        if (yy < 0) continue;
        if (yy >= _vH) break;
        // The row picks one of 16 gradient steps between color and col2. With h 8, row 0 takes
        // step 1 and row 7 takes step 15.
        uint32_t c = grad[((i + 1) * 255 / h) >> 4].toColor();
        uint8_t bits = glyph[i];
        for (int j = 0; j < w; j++) {
            if ((bits >> (7 - j)) & 1) setPixelColorXY(x + j, yy, c);
        }
    }
}

// x and y are in 1/256-pixel fixed point: x 0x180 is pixel 1 with fraction 128. The four
// neighbours each get a weighted share of c, added with saturation onto what is already there.
void Segment::wu_pixel(uint32_t x, uint32_t y, CRGB c) {
    if (!_2d) return;
    const uint8_t xx = x & 0xFF, yy = y & 0xFF, ix = (uint8_t)(255 - xx), iy = (uint8_t)(255 - yy);
    // Approximates a·b/255: w(255, 255) is (65025 + 510) >> 8 = 255.
    auto w = [](uint8_t a, uint8_t b) { return (uint8_t)(((unsigned)a * b + a + b) >> 8); };
    const uint8_t wu[4] = {w(ix, iy), w(xx, iy), w(ix, yy), w(xx, yy)};
    for (int i = 0; i < 4; i++) {
        int px = (int)(x >> 8) + (i & 1), py = (int)(y >> 8) + ((i >> 1) & 1);
        if (px >= _vW || py >= _vH) continue;
        CRGB led(getPixelColorXY(px, py));
        led += CRGB((uint8_t)(c.r * wu[i] >> 8), (uint8_t)(c.g * wu[i] >> 8), (uint8_t)(c.b * wu[i] >> 8));
        setPixelColorXY(px, py, led.toColor());
    }
}

// Each pixel is scaled without video rounding, through the 2-D or 1-D accessors depending on which
// mode the frame is in.
void Segment::nscale8(uint8_t scale) {
    if (_2d) {
        for (int y = 0; y < _vH; y++)
            for (int x = 0; x < _vW; x++) setPixelColorXY(x, y, color_fade(getPixelColorXY(x, y), scale));
    } else {
        for (int i = 0; i < _vLen; i++) setPixelColor(i, color_fade(getPixelColor(i), scale));
    }
}
