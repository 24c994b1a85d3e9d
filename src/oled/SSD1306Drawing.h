#pragma once

#include <cstdint>

// The drawing module under the SSD1306 driver: one frame buffer per process, pixel
// addressing for the three controller command sets, shapes, text in the built-in 5x7 font
// or a proportional font, number output, controller start-up and frame transfer over the
// I2C device I2C_DEV_2. Its state is process-wide and used from one thread.
//
// Colours: 0 clear, 1 set, 2 invert; any other value changes nothing. Commands that reach
// the bus return 0 on success and 1 on a failed transfer.

struct GFXglyph {
    uint16_t bitmapOffset;
    uint8_t width;
    uint8_t height;
    uint8_t xAdvance;
    int8_t xOffset;
    int8_t yOffset;  // from the baseline to the glyph's top row
};

struct GFXfont {
    const uint8_t* bitmap;  // glyph rows, most significant bit first, no padding between rows
    const GFXglyph* glyph;
    uint8_t first;
    uint8_t last;
    uint8_t yAdvance;   // line advance
    uint8_t topOffset;  // added to every glyph's y so that a text's y is the top of its line
};

constexpr int SSD1306_BUFFER_SIZE = 8321;  // 128x128 at 4 bits a pixel, plus a transfer's worth

extern int LED_DISPLAY_WIDTH;
extern int LED_DISPLAY_HEIGHT;
extern int LED_DISPLAY_TYPE;  // command set: 0 SSD1306, 1 SH1106, 2 SSD1327
extern uint8_t _rotation;
extern int16_t _width;
extern int16_t _height;
extern int16_t cursor_x;
extern int16_t cursor_y;
extern uint8_t textsize;
extern int16_t textcolor;
extern int16_t textbgcolor;
extern bool wrap;
extern const GFXfont* gfxFont;
extern uint8_t screen[SSD1306_BUFFER_SIZE];
extern uint8_t chunk[129];
extern const uint8_t ssd1306_font5x7[256 * 5];
extern const GFXfont Roboto_Medium_14;

// Controller (SSD1306Controller.cpp).
int display_Init_seq();
int Display();
int Init_Col_PG_addrs(uint8_t colStart, uint8_t colEnd, uint8_t pageStart, uint8_t pageEnd);
int startscrollright(uint8_t start, uint8_t stop);
int startscrollleft(uint8_t start, uint8_t stop);
int startscrolldiagright(uint8_t start, uint8_t stop);
int startscrolldiagleft(uint8_t start, uint8_t stop);
int stopscroll();
int invertDisplay(bool on);

// Pixels and shapes (SSD1306Drawing.cpp).
void clearDisplay();
void setRotation(uint8_t r);
uint8_t getRotation();
int drawPixel(int16_t x, int16_t y, uint16_t colour);
void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t colour);
void drawFastVLine(int16_t x, int16_t y, int16_t h, uint16_t colour);
void drawFastHLine(int16_t x, int16_t y, int16_t w, uint16_t colour);
void drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour);
void fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour);
void drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour);
void fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t colour);
void drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour);
void fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t colour);
void drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour);
void fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t colour);
void drawBitmap(int16_t x, int16_t y, const uint8_t* bits, int16_t w, int16_t h, uint16_t colour);

// Text (SSD1306Text.cpp).
void setCursor(int16_t x, int16_t y);
int16_t getCursorX();
int16_t getCursorY();
void setTextSize(uint8_t s);
void setTextColor(uint16_t c);
void setTextWrap(bool on);
void setTextFont(const GFXfont* font);
void drawChar(int16_t x, int16_t y, unsigned char c, uint16_t colour, uint16_t bg, uint8_t size);
// Width in pixels of the widest line of text (a NUL-terminated string).
int getTextWidth(const char* text);
int oled_write(uint8_t ch);
int print_str(const char* text);
int println();
int print_strln(const char* text);

// Numbers (SSD1306Numbers.cpp).
int printNumber(unsigned long n, uint8_t base);
int printNumber_UL(unsigned long n, int base);
int printNumber_UI(unsigned int n, int base);
int printNumber_UC(unsigned char n, int base);
int printNumber_L(long n, int base);
int printNumber_I(int n, int base);
int printNumber_UL_ln(unsigned long n, int base);
int printNumber_UI_ln(unsigned int n, int base);
int printNumber_UC_ln(unsigned char n, int base);
int printNumber_L_ln(long n, int base);
int printNumber_I_ln(int n, int base);
int printFloat(double value, uint8_t digits);
int printFloat_ln(double value, uint8_t digits);
