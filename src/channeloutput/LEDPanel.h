#pragma once

#include <vector>

#include "channeloutput/ColorOrder.h"

// One LED panel of a panel wall: where it is wired (output, chain position), where it lies
// in the matrix, how it is turned, and the map from its own pixels to the matrix's
// channels. Built and owned by PanelMatrix, which also fills `pixelMap`; read on the
// output thread each frame, never changed after the outputs' Init.
class LEDPanel {
public:
    int outputNumber = 0;   // 0-based output the panel is wired to
    int panelNumber = 0;    // 0-based position in that output's chain
    int width = 0;          // extent in the matrix: panel width x height, swapped for 'L'/'R'
    int height = 0;
    char orientation = 'N'; // 'N' normal, 'U' upside down, 'L' and 'R' turned
    int xOffset = 0;        // matrix pixel of the upper left corner
    int yOffset = 0;
    KIVColorOrder colorOrder = kColorOrderRGB;
    // width x height x 3 entries: for each of the panel's own pixels, in scan order (row by
    // row of the physical panel), the matrix channel offsets feeding its R, G and B inputs.
    // Every entry is below the matrix's channel count.
    std::vector<int> pixelMap;

    // The physical panel as wired: columns and rows of its scan order.
    int physicalWidth() const { return (orientation == 'L' || orientation == 'R') ? height : width; }
    int physicalHeight() const { return (orientation == 'L' || orientation == 'R') ? width : height; }

    // Border, arrow diagonals and centre block in the colour of cycle cycleCount mod 3,
    // covering every pixel of the panel. `channelData` points at the matrix's first channel.
    void drawTestPattern(unsigned char* channelData, int cycleCount, int testType) const;
    // White 3x5 digits (0..29) with their upper left pixel at panel column x, row y; digits
    // that run past the panel's edge are cut off.
    void drawNumber(int number, int x, int y, unsigned char* channelData) const;
    // The test pattern and the two labels the panel outputs show: the output number at
    // column panelWidth/2 + 1 and the panel label at panelWidth/2 + 8, row 1 (2 on panels
    // more than 16 rows high).
    void drawTestPanel(unsigned char* channelData, int cycleCount, int testType, int outputLabel,
                       int panelLabel) const;

private:
    // Sets panel pixel (col, row) of the physical panel; false outside it.
    void setPixel(unsigned char* channelData, int col, int row, unsigned char r, unsigned char g,
                  unsigned char b) const;
    void drawDigit(int digit, int x, int y, unsigned char* channelData) const;
};
