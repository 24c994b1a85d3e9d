#pragma once

#include <string>
#include <vector>

#include "channeloutput/LEDPanel.h"

// The panel layout shared by the panel outputs (HUB75, receiver cards, desktop window): a
// list of panels, each on an output and chain position, placed and turned in one matrix
// whose channels run row by row, three per pixel, from the output's start channel. Every
// panel gets a pixel map from its own pixels to those channels.
//
// Built during an output's Init (single thread); afterwards read-only, so the output thread
// may read it without a lock. Owned by the output that created it.
class PanelMatrix {
public:
    static constexpr int MAX_OUTPUTS = 16;
    static constexpr int MAX_PANELS = 384;
    static constexpr int MAX_PANELS_PER_OUTPUT = 24;

    PanelMatrix(int panelWidth, int panelHeight, int invertedData = 0);

    // Places one panel and recalculates the maps. False, with a log line and a warning, when
    // the panel is refused (bad orientation, output outside 0..15, chain position outside
    // 0..23, negative offset, more than 384 panels or 24 on the output, a matrix too large
    // for the channel buffer); a refused panel leaves the matrix as it was.
    bool AddPanel(int output, int chain, char orientation, int xOffset, int yOffset,
                  KIVColorOrder colorOrder = kColorOrderRGB);
    // "output:chain:orientation:xOffset:yOffset" (decimal numbers; empty orientation is 'N').
    bool AddPanel(const std::string& config);
    // Panels in the form above, separated by '|'. True only when every panel was added.
    bool ConfigurePanels(const std::string& config);
    // Rebuilds every panel's pixel map.
    void CalculateMaps();

    // Indexes into `panels`, per output, in the order added.
    std::vector<int> outputPanels[MAX_OUTPUTS];
    std::vector<LEDPanel> panels;
    int width = 0;  // matrix size in pixels
    int height = 0;
    int maxOutput = 0; // highest output number seen
    int matrixPixelCount = 0;
    int panelCount = 0;
    int panelWidth;  // one panel as wired
    int panelHeight;
    int invertedData; // non-zero: matrix rows are counted from the bottom

private:
    void calculateMap(LEDPanel& panel) const;
    // Refuses a panel with a log line and a warning; returns false.
    bool refuse(int output, int chain, const char* why) const;

    // The matrix size the maps were last calculated for.
    int m_mappedWidth = 0;
    int m_mappedHeight = 0;
};
