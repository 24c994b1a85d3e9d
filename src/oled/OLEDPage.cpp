/*
 * Holds the process-wide display state: the driver, the current page and a record of the texts
 * drawn since the last clear. Each text helper records its string but draws only when a driver
 * exists, so pages and the text file keep working with no panel. In that case width and height
 * fall back to 128 by 64. flushDisplay and displayOff reach the panel only while the bus is not
 * lent out, and then rewrite the text file.
 */
#include "oled/OLEDPage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common.h"
#include "oled/SSD1306DisplayDriver.h"

OLEDPage* OLEDPage::currentPage = nullptr;
bool OLEDPage::has4DirectionControls = true;
bool OLEDPage::oledForcedOff = false;
int OLEDPage::oledType = 0;
std::unique_ptr<DisplayDriver> OLEDPage::driver;
int OLEDPage::i2cBus = 1;
std::vector<std::string> OLEDPage::screenText;
std::string OLEDPage::screenTextFile;

void OLEDPage::SetCurrentPage(OLEDPage* page) {
    // hiding runs while the old page is still current. displaying runs after currentPage already
    // points at the new page.
    if (currentPage) {
        currentPage->hiding();
    }
    currentPage = page;
    if (currentPage) {
        currentPage->displaying();
    }
}

bool OLEDPage::InitializeDisplay(int type, int bus) {
    // The driver and type are reset before opening, so a failed open leaves no driver and type 0.
    // initialize may rewrite the bus; a negative bus becomes 1.
    i2cBus = bus;
    oledType = 0;
    driver.reset();
    if (type == 0) {
        return true;
    }
    auto d = std::make_unique<SSD1306DisplayDriver>(type);
    if (!d->initialize(i2cBus)) {
        return false;
    }
    driver = std::move(d);
    oledType = type;
    return true;
}

void OLEDPage::CloseDisplay() {
    driver.reset();
    oledType = 0;
}

int OLEDPage::GetI2CBus() {
    return i2cBus;
}

void OLEDPage::clearDisplay() {
    // Clearing the recorded texts as well keeps them to one screen's worth.
    screenText.clear();
    if (driver) {
        driver->clearDisplay();
    }
}

void OLEDPage::flushDisplay() {
    // While the bus is lent out nothing may reach it; the page is drawn again on return.
    if (driver && !oledForcedOff) {
        driver->flushDisplay();
    }
    writeScreenText();
}

void OLEDPage::writeScreenText() {
    if (!screenTextFile.empty()) {
        std::string text;
        for (const auto& l : screenText) {
            text += l + "\n";
        }
        // Readers never see half a screen: write beside it, then rename over it.
        std::string tmp = screenTextFile + ".tmp";
        if (PutFileContents(tmp, text)) {
            rename(tmp.c_str(), screenTextFile.c_str());
        }
    }
}

void OLEDPage::printString(int x, int y, const std::string& text, bool large, bool white) {
    screenText.push_back(text);
    if (driver) {
        // The font is reset after each string, so large affects only this one.
        driver->setFont(large ? "Roboto_Medium_14" : "");
        driver->printString(x, y, text, white);
        driver->setFont("");
    }
}

void OLEDPage::printStringCentered(int y, const std::string& text, bool large) {
    screenText.push_back(text);
    if (driver) {
        driver->setFont(large ? "Roboto_Medium_14" : "");
        driver->printStringCentered(y, text, true);
        driver->setFont("");
    }
}

void OLEDPage::fillRect(int x, int y, int w, int h, bool white) {
    if (driver) {
        driver->fillRect(short(x), short(y), short(w), short(h), white);
    }
}

void OLEDPage::drawLine(int x0, int y0, int x1, int y1) {
    if (driver) {
        driver->drawLine(short(x0), short(y0), short(x1), short(y1), true);
    }
}

void OLEDPage::fillTriangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    if (driver) {
        driver->fillTriangle(short(x0), short(y0), short(x1), short(y1), short(x2), short(y2), true);
    }
}

void OLEDPage::displayOff() {
    // The emptied text list is written out, so readers see a blank screen.
    screenText.clear();
    if (driver && !oledForcedOff) {
        driver->displayOff();
    }
    writeScreenText();
}

int OLEDPage::width() {
    return driver ? driver->getWidth() : 128;
}

int OLEDPage::height() {
    return driver ? driver->getHeight() : 64;
}

void OLEDPage::SetScreenTextFile(const std::string& path) {
    screenTextFile = path;
}

int TitledOLEDPage::displayTitle() {
    printStringCentered(0, title);
    drawLine(0, 9, width() - 1, 9);
    // The title uses rows 0 to 8 and the underline row 9, so the body starts at row 11.
    return 11;
}
