#pragma once

#include "oled/DisplayDriver.h"

// SSD1306, SH1106 and SSD1327 panels at I2C address 0x3C over the drawing module.
// Type numbers: 0 128x64 left uninitialised; 1, 7 128x64; 2, 8 128x64 turned 180 degrees;
// 3/4 128x32 (4 turned); 5/6 SH1106 128x64 (6 turned); 9/10 SSD1327 128x128 greyscale
// (10 turned); any other 128x64. Constructing one sets the drawing module's panel size and
// command set, so only one driver may exist at a time.
class SSD1306DisplayDriver : public DisplayDriver {
public:
    explicit SSD1306DisplayDriver(int type);

    bool initialize(int& i2cBus) override;
    bool setFont(const std::string& name) override;
    void printString(int x, int y, const std::string& text, bool white = true) override;
    void printStringCentered(int y, const std::string& text, bool white = true) override;
    void fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool white = true) override;
    void drawLine(short x0, short y0, short x1, short y1, bool white = true) override;
    void drawBitmap(short x, short y, const uint8_t* bits, short w, short h, bool white = true) override;
    void drawRect(short x, short y, short w, short h, bool white = true) override;
    void fillRect(short x, short y, short w, short h, bool white = true) override;
    void clearDisplay() override;
    void flushDisplay() override;
    void displayOff() override;
    int getWidth() override;
    int getHeight() override;

private:
    int type;
};
