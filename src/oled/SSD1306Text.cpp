// Text in the built-in 5x7 font or a proportional font.
#include <cstring>

#include "oled/SSD1306Drawing.h"

// Text output through a cursor and settings shared with the drawing module. oled_write takes one
// byte at a time: it wraps, moves to a new line or draws with drawChar and moves the cursor on,
// and print_str and println feed it. drawChar uses the built-in font in 6x8 cells scaled by
// textsize while gfxFont is null, and the proportional font's glyphs otherwise.
void setCursor(int16_t x, int16_t y) {
    cursor_x = x;
    cursor_y = y;
}

int16_t getCursorX() {
    return cursor_x;
}

int16_t getCursorY() {
    return cursor_y;
}

void setTextSize(uint8_t s) {
    // Zero would collapse every glyph, so it is taken as 1.
    textsize = s > 0 ? s : 1;
}

// Setting the background to the text colour makes built-in glyphs draw only their set pixels,
// leaving the rest of the cell as it was.
void setTextColor(uint16_t c) {
    textcolor = int16_t(c);
    textbgcolor = int16_t(c);
}

void setTextWrap(bool on) {
    wrap = on;
}

void setTextFont(const GFXfont* font) {
    gfxFont = font;
}

namespace {

// One font pixel becomes a size-by-size block.
void dot(int x, int y, uint16_t colour, uint8_t size) {
    if (size == 1) {
        drawPixel(int16_t(x), int16_t(y), colour);
    } else {
        fillRect(int16_t(x), int16_t(y), size, size, colour);
    }
}

void drawBuiltinChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t bg, uint8_t size) {
    // Skipped only when the whole 6*size by 8*size cell lies off screen; partly visible cells are
    // clipped pixel by pixel.
    if (x >= _width || y >= _height || x + 6 * size < 1 || y + 8 * size < 1) {
        return;
    }
    // The table keeps codes 176 and above one slot later (see the glyph generator).
    int slot = c >= 176 ? (c + 1) & 0xFF : c;
    for (int i = 0; i < 6; i++) {
        // Five bytes per glyph, one per column with the top row in the lowest bit; the sixth
        // column is the gap and is painted only when a distinct background is wanted.
        uint8_t line = i < 5 ? ssd1306_font5x7[slot * 5 + i] : 0;
        if (i == 5 && bg == colour) {
            break;
        }
        for (int j = 0; j < 8; j++, line >>= 1) {
            if (line & 1) {
                dot(x + i * size, y + j * size, colour, size);
            } else if (bg != colour) {
                dot(x + i * size, y + j * size, bg, size);
            }
        }
    }
}

void drawFontChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint8_t size) {
    // No range check here; drawChar checks that c lies between first and last before calling.
    const GFXglyph& g = gfxFont->glyph[c - gfxFont->first];
    const uint8_t* bits = gfxFont->bitmap + g.bitmapOffset;
    // The font's topOffset moves y from the top of the line to the baseline, and the glyph's
    // yOffset then reaches its top row; both scale with size.
    int top = y + gfxFont->topOffset * size + g.yOffset * size;
    int n = 0;
    for (int row = 0; row < g.height; row++) {
        for (int col = 0; col < g.width; col++, n++) {
            // Glyph bits run on across rows, so bit n is in byte n >> 3 under mask 0x80 >> (n &
            // 7).
            if (bits[n >> 3] & (0x80 >> (n & 7))) {
                dot(x + (g.xOffset + col) * size, top + row * size, colour, size);
            }
        }
    }
}

}  // namespace

void drawChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t bg, uint8_t size) {
    if (gfxFont) {
        if (c >= gfxFont->first && c <= gfxFont->last) {
            drawFontChar(x, y, c, colour, size);
        }
        return;
    }
    drawBuiltinChar(x, y, c, colour, bg, size);
}

// Built-in glyphs count 5 * textsize each here, while oled_write steps 6 * textsize; codes outside
// a loaded font add nothing.
int getTextWidth(const char* text) {
    int widest = 0, line = 0;
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
        if (*p == '\n') {
            line = 0;
            continue;
        }
        if (*p == '\r') {
            continue;
        }
        if (gfxFont) {
            if (*p >= gfxFont->first && *p <= gfxFont->last) {
                line += gfxFont->glyph[*p - gfxFont->first].xAdvance;
            }
        } else {
            line += 5 * textsize;
            // A two-byte character counts once; a lead byte at the very end stops there.
            if (*p > 175 && p[1]) {
                p++;
            }
        }
        widest = line > widest ? line : widest;
    }
    return widest;
}

int oled_write(uint8_t ch) {
    if (!gfxFont) {
        if (ch == '\n') {
            cursor_x = 0;
            cursor_y = int16_t(cursor_y + 8 * textsize);
        } else if (ch != '\r') {
            // Wraps before drawing if the cell would pass the right edge: at size 1 on a 128-wide
            // screen a cursor at x 123 gives 129 > 128 and moves to the next line.
            if (wrap && cursor_x + 6 * textsize > _width) {
                cursor_x = 0;
                cursor_y = int16_t(cursor_y + 8 * textsize);
            }
            drawChar(cursor_x, cursor_y, ch, textcolor, textbgcolor, textsize);
            cursor_x = int16_t(cursor_x + 6 * textsize);
        }
        // Every byte counts as 1, including '\r', which is skipped, and '\n'.
        return 1;
    }
    if (ch == '\n') {
        cursor_x = 0;
        cursor_y = int16_t(cursor_y + textsize * gfxFont->yAdvance);
    } else if (ch != '\r' && ch >= gfxFont->first && ch <= gfxFont->last) {
        const GFXglyph& g = gfxFont->glyph[ch - gfxFont->first];
        // Empty glyphs such as a space are neither drawn nor tested for wrapping, but still
        // advance the cursor.
        if (g.width > 0 && g.height > 0) {
            if (wrap && cursor_x + textsize * (g.xOffset + g.width) > _width) {
                cursor_x = 0;
                cursor_y = int16_t(cursor_y + textsize * gfxFont->yAdvance);
            }
            drawChar(cursor_x, cursor_y, ch, textcolor, textbgcolor, textsize);
        }
        cursor_x = int16_t(cursor_x + textsize * g.xAdvance);
    }
    return 1;
}

int print_str(const char* text) {
    int n = 0;
    for (const char* p = text; p && *p; p++) {
        n += oled_write(uint8_t(*p));
    }
    return n;
}

// '\r' is ignored and '\n' moves to the start of the next line, so this returns 2.
int println() {
    return print_str("\r\n");
}

int print_strln(const char* text) {
    int n = print_str(text);
    return n + println();
}
