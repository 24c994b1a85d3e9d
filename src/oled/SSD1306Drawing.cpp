// The frame buffer, pixel addressing and shapes.
#include "oled/SSD1306Drawing.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// Shared frame buffer, panel size, rotation and text state, plus every shape drawn into that
// buffer; each shape ends in drawPixel, which alone clips to the rotated area and maps a point to
// a byte and bit mask in screen. The buffer layout follows LED_DISPLAY_TYPE: type 2 packs two
// pixels a byte row by row, any other type packs eight vertical pixels a byte in pages
// LED_DISPLAY_WIDTH bytes long. _width and _height come from the panel size only when setRotation
// runs, so it has to follow any change of LED_DISPLAY_WIDTH or LED_DISPLAY_HEIGHT.
int LED_DISPLAY_WIDTH = 128;
int LED_DISPLAY_HEIGHT = 64;
int LED_DISPLAY_TYPE = 0;
uint8_t _rotation = 0;
// Logical size after rotation, used for clipping and by the text code's wrapping; for odd
// rotations it is the panel size swapped.
int16_t _width = 128;
int16_t _height = 64;
int16_t cursor_x = 0;
int16_t cursor_y = 0;
uint8_t textsize = 1;
int16_t textcolor = 1;
int16_t textbgcolor = 1;
bool wrap = true;
const GFXfont* gfxFont = nullptr;
uint8_t screen[SSD1306_BUFFER_SIZE];
uint8_t chunk[129];

// Zeroes only the buffer in memory, including its spare tail; the panel changes once the frame is
// sent.
void clearDisplay() {
    memset(screen, 0, sizeof(screen));
}

void setRotation(uint8_t r) {
    // Only the low two bits count, so 5 acts as 1; a 128x64 panel at rotation 1 gives _width 64
    // and _height 128.
    _rotation = r & 3;
    if (_rotation & 1) {
        _width = int16_t(LED_DISPLAY_HEIGHT);
        _height = int16_t(LED_DISPLAY_WIDTH);
    } else {
        _width = int16_t(LED_DISPLAY_WIDTH);
        _height = int16_t(LED_DISPLAY_HEIGHT);
    }
}

uint8_t getRotation() {
    return _rotation;
}

// Returns -1 for a point outside the logical area and 0 otherwise, even when the colour changes
// nothing.
int drawPixel(int16_t x, int16_t y, uint16_t colour) {
    if (x < 0 || x >= _width || y < 0 || y >= _height) {
        return -1;
    }
    int px = x, py = y;
    switch (_rotation) {
    // On a 128x64 panel logical (0,0) lands on physical (127,0), and logical y runs right to left
    // along the panel.
    case 1:
        px = LED_DISPLAY_WIDTH - 1 - y;
        py = x;
        break;
    // Even rotations leave _width and _height at the panel size, so they serve as physical limits
    // here.
    case 2:
        px = _width - 1 - x;
        py = _height - 1 - y;
        break;
    // On a 128x64 panel logical (0,0) lands on physical (0,63).
    case 3:
        px = y;
        py = LED_DISPLAY_HEIGHT - 1 - x;
        break;
    }
    uint8_t* byte;
    uint8_t mask;
    // Greyscale: the even pixel of a pair is the high nibble, so px 5, py 2 on a 128-wide panel is
    // byte 2 + 2 * 64 = 130 with mask 0x0F; colour 1 sets the whole nibble to full brightness.
    if (LED_DISPLAY_TYPE == 2) {
        byte = &screen[px / 2 + py * (LED_DISPLAY_WIDTH / 2)];
        mask = (px & 1) ? 0x0F : 0xF0;
    } else {
        // Page layout: px 10, py 13 is byte 10 + 1 * 128 = 138 with mask 1 << 5 = 0x20.
        byte = &screen[px + (py / 8) * LED_DISPLAY_WIDTH];
        mask = uint8_t(1 << (py & 7));
    }
    switch (colour) {
    case 0:
        *byte &= uint8_t(~mask);
        break;
    case 1:
        *byte |= mask;
        break;
    case 2:
        *byte ^= mask;
        break;
    }
    return 0;
}

// A height of zero or less draws nothing; each pixel is clipped on its own, so a line may start
// off screen.
void drawFastVLine(int16_t x, int16_t y, int16_t h, uint16_t colour) {
    for (int16_t i = 0; i < h; i++) {
        drawPixel(x, int16_t(y + i), colour);
    }
}

void drawFastHLine(int16_t x, int16_t y, int16_t w, uint16_t colour) {
    for (int16_t i = 0; i < w; i++) {
        drawPixel(int16_t(x + i), y, colour);
    }
}

// Both end points are included; purely vertical or horizontal lines go straight to the fast line
// helpers.
void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour) {
    if (x0 == x1) {
        if (y0 > y1) {
            std::swap(y0, y1);
        }
        drawFastVLine(x0, y0, int16_t(y1 - y0 + 1), colour);
        return;
    }
    if (y0 == y1) {
        if (x0 > x1) {
            std::swap(x0, x1);
        }
        drawFastHLine(x0, y0, int16_t(x1 - x0 + 1), colour);
        return;
    }
    // Swapping the axes of a steep line lets the loop step the longer axis one pixel at a time, so
    // no gaps appear.
    bool steep = abs(y1 - y0) > abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int dx = x1 - x0;
    int dy = abs(y1 - y0);
    // Bresenham error term: for (0,0) to (4,2), dx 4 and dy 2, err starts at 2 and the pixels are
    // (0,0) (1,0) (2,1) (3,1) (4,2).
    int err = dx / 2;
    int ystep = y0 < y1 ? 1 : -1;
    for (int x = x0, y = y0; x <= x1; x++) {
        if (steep) {
            drawPixel(int16_t(y), int16_t(x), colour);
        } else {
            drawPixel(int16_t(x), int16_t(y), colour);
        }
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

void drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour) {
    drawFastHLine(x, y, w, colour);
    drawFastHLine(x, int16_t(y + h - 1), w, colour);
    drawFastVLine(x, y, h, colour);
    drawFastVLine(int16_t(x + w - 1), y, h, colour);
}

// Filled one column at a time; a width or height of zero or less draws nothing.
void fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour) {
    for (int16_t i = x; i < x + w; i++) {
        drawFastVLine(i, y, h, colour);
    }
}

void drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour) {
    drawLine(x0, y0, x1, y1, colour);
    drawLine(x1, y1, x2, y2, colour);
    drawLine(x2, y2, x0, y0, colour);
}

// Three compare-and-swaps sort the corners so that y0 <= y1 <= y2, carrying each x with its y.
void fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour) {
    if (y0 > y1) {
        std::swap(y0, y1);
        std::swap(x0, x1);
    }
    if (y1 > y2) {
        std::swap(y2, y1);
        std::swap(x2, x1);
    }
    if (y0 > y1) {
        std::swap(y0, y1);
        std::swap(x0, x1);
    }
    // All three corners on one row: one span from the smallest to the largest x, so (3,5) (9,5)
    // (1,5) fills x 1 to 9.
    if (y0 == y2) {
        int a = x0, b = x0;
        for (int x : {x1, x2}) {
            a = x < a ? x : a;
            b = x > b ? x : b;
        }
        drawFastHLine(int16_t(a), y0, int16_t(b - a + 1), colour);
        return;
    }
    // Spans from the long edge (0 to 2) to the short edges (0 to 1, then 1 to 2); the
    // middle row belongs to the upper half unless the upper edge is flat.
    int dx01 = x1 - x0, dy01 = y1 - y0, dx02 = x2 - x0, dy02 = y2 - y0, dx12 = x2 - x1, dy12 = y2 - y1;
    long sa = 0, sb = 0;
    // A flat bottom (y1 == y2) lets the upper loop take the last row, so the lower loop never
    // divides by dy12 = 0; a flat top makes last y1 - 1, which skips the upper loop and its
    // division by dy01 = 0.
    int last = y1 == y2 ? y1 : y1 - 1;
    int y = y0;
    for (; y <= last; y++) {
        // sa and sb hold dx * (y - y0) as running sums, so dividing by dy gives each edge's x
        // offset for this row without a multiplication.
        int a = x0 + int(sa / dy01);
        int b = x0 + int(sb / dy02);
        sa += dx01;
        sb += dx02;
        if (a > b) {
            std::swap(a, b);
        }
        drawFastHLine(int16_t(a), int16_t(y), int16_t(b - a + 1), colour);
    }
    // The accumulators are rebuilt for the row where the lower loop starts; with y0 0, y1 4, y2 10
    // the upper loop fills rows 0 to 3, and here sa = dx12 * 0 and sb = dx02 * 4.
    sa = long(dx12) * (y - y1);
    sb = long(dx02) * (y - y0);
    for (; y <= y2; y++) {
        int a = x1 + int(sa / dy12);
        int b = x0 + int(sb / dy02);
        sa += dx12;
        sb += dx02;
        if (a > b) {
            std::swap(a, b);
        }
        drawFastHLine(int16_t(a), int16_t(y), int16_t(b - a + 1), colour);
    }
}

namespace {

// Quarter-circle outlines; corners: 1 top left, 2 top right, 4 bottom right, 8 bottom left.
// Walks one octant of the midpoint circle of radius r, calling step(x, y) for each point
// after the topmost one.
template <typename Step>
void circleOctant(int16_t r, Step step) {
    // Midpoint circle: f is the decision value, and ddx and ddy are its running increments; for r
    // 2 the steps are (1,2) then (2,1), and the loop stops once x reaches y.
    int f = 1 - r, ddx = 1, ddy = -2 * r, x = 0, y = r;
    while (x < y) {
        if (f >= 0) {
            y--;
            ddy += 2;
            f += ddy;
        }
        x++;
        ddx += 2;
        f += ddx;
        step(x, y);
    }
}

// Each step point is mirrored across the diagonal inside every corner chosen in the mask; the four
// points on the axes are left to the caller.
void drawCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t corners, uint16_t colour) {
    circleOctant(r, [&](int x, int y) {
        if (corners & 4) {
            drawPixel(int16_t(x0 + x), int16_t(y0 + y), colour);
            drawPixel(int16_t(x0 + y), int16_t(y0 + x), colour);
        }
        if (corners & 2) {
            drawPixel(int16_t(x0 + x), int16_t(y0 - y), colour);
            drawPixel(int16_t(x0 + y), int16_t(y0 - x), colour);
        }
        if (corners & 8) {
            drawPixel(int16_t(x0 - y), int16_t(y0 + x), colour);
            drawPixel(int16_t(x0 - x), int16_t(y0 + y), colour);
        }
        if (corners & 1) {
            drawPixel(int16_t(x0 - y), int16_t(y0 - x), colour);
            drawPixel(int16_t(x0 - x), int16_t(y0 - y), colour);
        }
    });
}

// Vertical spans of the right (sides & 1) and left (sides & 2) halves, stretched by delta.
void fillCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t sides, int16_t delta, uint16_t colour) {
    // Each step paints two vertical spans per half, lengthened downward by delta; for r 2 and
    // delta 0 the step (1,2) paints column x0 + 1 from y0 - 2, five pixels high.
    circleOctant(r, [&](int x, int y) {
        if (sides & 1) {
            drawFastVLine(int16_t(x0 + x), int16_t(y0 - y), int16_t(2 * y + 1 + delta), colour);
            drawFastVLine(int16_t(x0 + y), int16_t(y0 - x), int16_t(2 * x + 1 + delta), colour);
        }
        if (sides & 2) {
            drawFastVLine(int16_t(x0 - x), int16_t(y0 - y), int16_t(2 * y + 1 + delta), colour);
            drawFastVLine(int16_t(x0 - y), int16_t(y0 - x), int16_t(2 * x + 1 + delta), colour);
        }
    });
}

}  // namespace

// The four axis points are drawn here because the octant walk starts one step after the topmost
// point.
void drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour) {
    drawPixel(x0, int16_t(y0 + r), colour);
    drawPixel(x0, int16_t(y0 - r), colour);
    drawPixel(int16_t(x0 + r), y0, colour);
    drawPixel(int16_t(x0 - r), y0, colour);
    drawCircleHelper(x0, y0, r, 0xF, colour);
}

// The centre column, 2r + 1 high, is drawn apart because the half fills start one column off
// centre.
void fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour) {
    drawFastVLine(x0, int16_t(y0 - r), int16_t(2 * r + 1), colour);
    fillCircleHelper(x0, y0, r, 3, 0, colour);
}

// Straight edges are shortened by r at each end and the arcs centred r inside each corner: for x
// 0, w 20, r 4 the top edge runs x 4 to 15 and the arc centres sit at x 4 and 15.
void drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour) {
    drawFastHLine(int16_t(x + r), y, int16_t(w - 2 * r), colour);
    drawFastHLine(int16_t(x + r), int16_t(y + h - 1), int16_t(w - 2 * r), colour);
    drawFastVLine(x, int16_t(y + r), int16_t(h - 2 * r), colour);
    drawFastVLine(int16_t(x + w - 1), int16_t(y + r), int16_t(h - 2 * r), colour);
    drawCircleHelper(int16_t(x + r), int16_t(y + r), r, 1, colour);
    drawCircleHelper(int16_t(x + w - r - 1), int16_t(y + r), r, 2, colour);
    drawCircleHelper(int16_t(x + w - r - 1), int16_t(y + h - r - 1), r, 4, colour);
    drawCircleHelper(int16_t(x + r), int16_t(y + h - r - 1), r, 8, colour);
}

// A central block w - 2r wide at full height, then both side arcs stretched by h - 2r - 1 to cover
// the straight part of the sides.
void fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour) {
    fillRect(int16_t(x + r), y, int16_t(w - 2 * r), h, colour);
    fillCircleHelper(int16_t(x + w - r - 1), int16_t(y + r), r, 1, int16_t(h - 2 * r - 1), colour);
    fillCircleHelper(int16_t(x + r), int16_t(y + r), r, 2, int16_t(h - 2 * r - 1), colour);
}

// Rows are padded to whole bytes with the most significant bit leftmost, and clear bits leave the
// buffer untouched; with w 10 each row takes 2 bytes and pixel (9, j) is bit 0x40 of byte 2j + 1.
void drawBitmap(int16_t x, int16_t y, const uint8_t* bits, int16_t w, int16_t h, uint16_t colour) {
    if (w <= 0 || h <= 0 || !bits) {
        return;
    }
    int rowBytes = (w + 7) / 8;
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            if (bits[j * rowBytes + i / 8] & (0x80 >> (i & 7))) {
                drawPixel(int16_t(x + i), int16_t(y + j), colour);
            }
        }
    }
}
