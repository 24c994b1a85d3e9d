#pragma once

#include <cstdint>
#include <string>

// What the OLED pages draw through. One driver exists per process, created by the page
// layer from the display type setting and used from the utility's single thread.
class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;

    // Opens the panel on /dev/i2c-<i2cBus>; i2cBus is updated to the bus actually used.
    virtual bool initialize(int& i2cBus) = 0;
    // "" the built-in 5x7 font, "Roboto_Medium_14" the proportional one; false otherwise.
    virtual bool setFont(const std::string& name) = 0;
    virtual void printString(int x, int y, const std::string& text, bool white = true) = 0;
    virtual void printStringCentered(int y, const std::string& text, bool white = true) = 0;
    virtual void fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool white = true) = 0;
    virtual void drawLine(short x0, short y0, short x1, short y1, bool white = true) = 0;
    virtual void drawBitmap(short x, short y, const uint8_t* bits, short w, short h, bool white = true) = 0;
    virtual void drawRect(short x, short y, short w, short h, bool white = true) = 0;
    virtual void fillRect(short x, short y, short w, short h, bool white = true) = 0;
    // Empties the frame buffer; nothing is sent.
    virtual void clearDisplay() = 0;
    // Sends the frame buffer to the panel.
    virtual void flushDisplay() = 0;
    // A blank frame, sent; the controller stays on.
    virtual void displayOff() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getMinimumRefresh() { return 1000; }
};
