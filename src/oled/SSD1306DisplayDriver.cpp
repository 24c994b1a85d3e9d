/*
 * Adapts the global drawing and controller code to the DisplayDriver calls. The constructor writes
 * the panel size and controller type into the LED_DISPLAY_* globals that display_Init_seq and
 * Display read, so it must run before initialize. initialize opens the device at I2C address 0x3C,
 * sends the start-up bytes and sets the rotation. Drawing calls forward with white as colour 1 and
 * black as 0.
 */
#include "oled/SSD1306DisplayDriver.h"

#include <cstdio>

#include "oled/I2CHelpers.h"
#include "oled/SSD1306Drawing.h"

SSD1306DisplayDriver::SSD1306DisplayDriver(int t) : type(t) {
    LED_DISPLAY_WIDTH = 128;
    LED_DISPLAY_HEIGHT = 64;
    LED_DISPLAY_TYPE = 0;
    // Types 3 and 4 are 128 by 32; 5 and 6 use controller type 1; 9 and 10 are 128 by 128 on type
    // 2. Any other type stays 128 by 64 on type 0.
    switch (type) {
    case 3:
    case 4:
        LED_DISPLAY_HEIGHT = 32;
        break;
    case 5:
    case 6:
        LED_DISPLAY_TYPE = 1;
        break;
    case 9:
    case 10:
        LED_DISPLAY_HEIGHT = 128;
        LED_DISPLAY_TYPE = 2;
        break;
    }
}

bool SSD1306DisplayDriver::initialize(int& i2cBus) {
    // A negative bus falls back to 1. The caller's bus is rewritten only after start-up succeeds.
    int bus = i2cBus >= 0 ? i2cBus : 1;
    if (init_i2c_dev2(i2cBusPath(bus), 0x3C) != 0) {
        printf("(Main)i2c: OOPS! Something Went Wrong\n");
        return false;
    }
    // Type 0 opens the device but sends no start-up bytes and sets no rotation.
    if (type != 0 && display_Init_seq() != 0) {
        printf("Could not initialize display\n");
        return false;
    }
    i2cBus = bus;
    setTextSize(1);
    switch (type) {
    case 0:
        break;
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
        // The even types 2 to 10 get rotation 2; the other non-zero types get 0.
        setRotation(2);
        break;
    default:
        setRotation(0);
        break;
    }
    return true;
}

bool SSD1306DisplayDriver::setFont(const std::string& name) {
    if (name.empty()) {
        setTextFont(nullptr);
        return true;
    }
    if (name == "Roboto_Medium_14") {
        setTextFont(&Roboto_Medium_14);
        return true;
    }
    // An unknown name returns false and keeps the current font.
    return false;
}

void SSD1306DisplayDriver::printString(int x, int y, const std::string& text, bool white) {
    setTextColor(white ? 1 : 0);
    setCursor(int16_t(x), int16_t(y));
    print_str(text.c_str());
}

void SSD1306DisplayDriver::printStringCentered(int y, const std::string& text, bool white) {
    // Centres on x = 64, half of a 128-wide panel: text 40 pixels wide starts at 44.
    printString(64 - getTextWidth(text.c_str()) / 2, y, text, white);
}

void SSD1306DisplayDriver::fillTriangle(short x0, short y0, short x1, short y1, short x2, short y2, bool white) {
    ::fillTriangle(x0, y0, x1, y1, x2, y2, white ? 1 : 0);
}

void SSD1306DisplayDriver::drawLine(short x0, short y0, short x1, short y1, bool white) {
    ::drawLine(x0, y0, x1, y1, white ? 1 : 0);
}

void SSD1306DisplayDriver::drawBitmap(short x, short y, const uint8_t* bits, short w, short h, bool white) {
    ::drawBitmap(x, y, bits, w, h, white ? 1 : 0);
}

void SSD1306DisplayDriver::drawRect(short x, short y, short w, short h, bool white) {
    ::drawRect(x, y, w, h, white ? 1 : 0);
}

void SSD1306DisplayDriver::fillRect(short x, short y, short w, short h, bool white) {
    ::fillRect(x, y, w, h, white ? 1 : 0);
}

void SSD1306DisplayDriver::clearDisplay() {
    ::clearDisplay();
}

void SSD1306DisplayDriver::flushDisplay() {
    Display();
}

void SSD1306DisplayDriver::displayOff() {
    ::clearDisplay();
    Display();
}

int SSD1306DisplayDriver::getWidth() {
    return LED_DISPLAY_WIDTH;
}

int SSD1306DisplayDriver::getHeight() {
    return LED_DISPLAY_HEIGHT;
}
