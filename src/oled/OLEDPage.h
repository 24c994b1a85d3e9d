#pragma once

#include <memory>
#include <string>
#include <vector>

class DisplayDriver;

// A page of the OLED utility's menu. Exactly one page is current; the utility's main loop
// (single-threaded, KIVOLEDUtils) calls its doIteration once a second and hands it the
// navigation actions ("Up", "Down", "Back", "Enter", "Test", "Test/Down"). Pages draw through
// the static helpers below onto the one process-wide display. Sub-pages are owned by the
// page that opens them and live until that page replaces them, so a page's own handler may
// make another page current without being deleted under its feet.
class OLEDPage {
public:
    virtual ~OLEDPage() = default;

    // Makes `page` (may be null) current: hiding() on the old one, displaying() on the new.
    static void SetCurrentPage(OLEDPage* page);
    static OLEDPage* currentPage;

    // Creates the driver for display type `type` (0 none) on I2C bus `bus`; false (no
    // display, type 0 kept) when the panel cannot be opened.
    static bool InitializeDisplay(int type, int bus);
    static void CloseDisplay();
    static int GetI2CBus();

    static void clearDisplay();
    static void flushDisplay();
    // large: the proportional font.
    static void printString(int x, int y, const std::string& text, bool large = false, bool white = true);
    static void printStringCentered(int y, const std::string& text, bool large = false);
    static void fillRect(int x, int y, int w, int h, bool white = true);
    static void drawLine(int x0, int y0, int x1, int y1);
    static void fillTriangle(int x0, int y0, int x1, int y1, int x2, int y2);
    static void displayOff();
    static int width();
    static int height();

    // A copy of the texts on screen, one line per printString since the last clear, is
    // written to this file after every flush (for tests and remote views; "" = none).
    static void SetScreenTextFile(const std::string& path);

    static bool has4DirectionControls;
    static bool oledForcedOff;  // the bus is lent to another program
    static int oledType;

    virtual void displaying() {}
    virtual void hiding() {}
    // Periodic update; returns true when the page wants to be redrawn. displayOn is set to
    // whether the display shows something.
    virtual bool doIteration(bool& displayOn) {
        displayOn = true;
        return false;
    }
    // True when the action was used.
    virtual bool doAction(const std::string& action) { return false; }

private:
    static void writeScreenText();
    static std::unique_ptr<DisplayDriver> driver;
    static int i2cBus;
    static std::vector<std::string> screenText;
    static std::string screenTextFile;
};

// A page with a title line across the top.
class TitledOLEDPage : public OLEDPage {
public:
    explicit TitledOLEDPage(const std::string& t) : title(t) {}
    // Draws the title and its underline; returns the y where the body starts.
    int displayTitle();

    std::string title;
};
