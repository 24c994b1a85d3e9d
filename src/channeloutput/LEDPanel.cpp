/*
 * Draws test images onto one LED panel of a panel wall, writing into the shared channel buffer.
 * Every pixel goes through setPixel, which maps a physical panel position through pixelMap to the
 * three channels of that pixel, so rotation and colour order are handled by the map and not by the
 * drawing code. drawTestPanel paints the full test pattern first and then overlays two white
 * numeric labels drawn from a 3x5 digit font.
 */
#include "channeloutput/LEDPanel.h"

#include <algorithm>

namespace {

// 3x5 digits, one row per entry, bit 2 the left column.
constexpr unsigned char DIGITS[10][5] = {
    {07, 05, 05, 05, 07}, // 0
    {04, 04, 04, 04, 04}, // 1
    {07, 01, 07, 04, 07}, // 2
    {07, 01, 07, 01, 07}, // 3
    {05, 05, 07, 01, 01}, // 4
    {07, 04, 07, 01, 07}, // 5
    {07, 04, 07, 05, 07}, // 6
    {07, 01, 01, 01, 01}, // 7
    {07, 05, 07, 05, 07}, // 8
    {07, 05, 07, 01, 07}, // 9
};

} // namespace

void LEDPanel::setPixel(unsigned char* channelData, int col, int row, unsigned char r, unsigned char g,
                        unsigned char b) const {
    const int cols = physicalWidth();
    if (col < 0 || row < 0 || col >= cols || row >= physicalHeight()) {
        return;
    }
    // Three entries per pixel in scan order: pixel (col 2, row 1) on a 32-column panel starts at
    // entry 3 * (1 * 32 + 2) = 102.
    const size_t m = 3 * ((size_t)row * (size_t)cols + (size_t)col);
    // A map shorter than the panel silently drops the pixels it does not cover.
    if (m + 2 >= pixelMap.size()) {
        return;
    }
    channelData[pixelMap[m]] = r;
    channelData[pixelMap[m + 1]] = g;
    channelData[pixelMap[m + 2]] = b;
}

void LEDPanel::drawTestPattern(unsigned char* channelData, int cycleCount, int testType) const {
    const int rows = physicalHeight();
    const int cols = physicalWidth();
    if (rows < 2) {
        return;
    }
    unsigned char p[3] = {0, 0, 0}; // Pr, Pg, Pb: full on the component of this cycle
    // The double modulo keeps negative cycle counts in range: -1 gives (−1 + 3) % 3 = 2, so blue
    // is lit.
    p[((cycleCount % 3) + 3) % 3] = 255;
    const int half = rows / 2;
    // Clamped for narrow panels so the centre block never runs past the last column; for 32
    // columns it is min(17, 31) = 17.
    const int blockLast = std::min(cols / 2 + 1, cols - 1);

    for (int row = 0; row < rows; row++) {
        for (int col = 0; col < cols; col++) {
            unsigned char rgb[3] = {0, 0, 0};
            // Lowest precedence first: the top and bottom rows cover the right column's
            // corners, the left column covers theirs.
            if (col == cols - 1) {
                // Each edge permutes the cycle's colour differently, so the left, right and
                // top/bottom edges show three different colours in the same cycle.
                rgb[0] = p[0], rgb[1] = p[2], rgb[2] = p[1];
            }
            if (row == 0 || row == rows - 1) {
                rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
            }
            if (col == 0) {
                rgb[0] = p[1], rgb[1] = p[0], rgb[2] = p[2];
            }
            // The arrow: columns past the panel's edge simply never match.
            if (row < half) {
                // On a 16-row panel the upper arrow arm runs from columns 0–1 on row 0 to columns
                // 14–15 on row 7, two columns per row.
                if (col == 2 * row || col == 2 * row + 1) {
                    rgb[0] = rgb[1] = 255;
                }
            } else {
                const int i = row - half;
                // The lower arm runs back: with 16 rows, half is 8, so row 8 (i = 0) lights
                // columns 14–15 and row 15 (i = 7) lights columns 0–1, closing the arrow.
                if (col == rows - 2 - 2 * i || col == rows - 1 - 2 * i) {
                    rgb[1] = rgb[2] = 255;
                }
            }
            // A 4-row white block straddling the middle row; for 32 columns it spans columns
            // 14–17.
            if (row >= half - 2 && row <= half + 1 && col >= cols / 2 - 2 && col <= blockLast) {
                rgb[0] = rgb[1] = rgb[2] = 255;
            }
            setPixel(channelData, col, row, rgb[0], rgb[1], rgb[2]);
        }
    }
}

void LEDPanel::drawDigit(int digit, int x, int y, unsigned char* channelData) const {
    const unsigned char* rows = DIGITS[digit % 10];
    for (int r = 0; r < 5; r++) {
        for (int c = 0; c < 3; c++) {
            // Bit 2 is the leftmost of the three columns, so c = 0 tests mask 4, c = 1 mask 2 and
            // c = 2 mask 1.
            if (rows[r] & (4 >> c)) {
                setPixel(channelData, x + c, y + r, 255, 255, 255);
            }
        }
    }
}

// Handles only 0 to 29 correctly: a leading 2 or 1 is drawn first, then the remainder as a single
// digit.
void LEDPanel::drawNumber(int number, int x, int y, unsigned char* channelData) const {
    if (number < 0) {
        return;
    }
    if (number > 19) {
        drawDigit(2, x, y, channelData);
        // A "2" is three columns wide, so the next digit starts four columns on, leaving a
        // one-column gap; 25 draws "2" at x and "5" at x + 4.
        x += 4;
        number -= 20;
    }
    if (number > 9) {
        drawDigit(1, x, y, channelData);
        // A "1" lights only its left column, so a two-column step leaves one blank column; 13
        // draws "1" at x and "3" at x + 2.
        x += 2;
        number -= 10;
    }
    drawDigit(number, x, y, channelData);
}

void LEDPanel::drawTestPanel(unsigned char* channelData, int cycleCount, int testType, int outputLabel,
                             int panelLabel) const {
    // The pattern comes first because it writes every pixel, so it would erase labels drawn before
    // it.
    drawTestPattern(channelData, cycleCount, testType);
    const int x = physicalWidth() / 2;
    const int y = physicalHeight() > 16 ? 2 : 1;
    drawNumber(outputLabel, x + 1, y, channelData);
    drawNumber(panelLabel, x + 8, y, channelData);
}
