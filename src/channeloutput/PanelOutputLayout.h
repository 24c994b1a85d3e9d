#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "channeloutput/Matrix.h"
#include "channeloutput/PanelMatrix.h"

// What the panel outputs ("RGBMatrix", "ColorLight5a75", "x11-matrix-output") read alike in
// their Init: the panel size, "invertedData", the default "colorOrder", the "panels" array
// into a PanelMatrix, "subMatrices" into a Matrix, the "gamma" curve; and their automatic
// overlay model. Owned by the output; filled in Init, read-only on the output thread.
class PanelOutputLayout {
public:
    int panelWidth = 32;  // one panel as wired ("panelWidth", 32 also when 0)
    int panelHeight = 16; // ("panelHeight", 16 also when 0)
    int invertedData = 0;
    std::string colorOrder = "RGB"; // default colour order name for panels
    int outputs = 0;    // highest "outputNumber" of a placed panel + 1
    int panelsWide = 0; // highest "panelNumber" of a placed panel + 1: the chain length
    int panelCount = 0;
    int width = 0; // matrix size in pixels
    int height = 0;
    std::unique_ptr<PanelMatrix> panelMatrix;
    std::unique_ptr<Matrix> subMatrix;
    uint8_t gammaCurve[256] = {};

    // Reads the keys above from `config`; a panel with an empty "colorOrder" gets the
    // default's name written back into `config`. "gamma" outside 0.01..50 (or missing) gives
    // `defaultGamma`. A panel that cannot be placed is skipped (logged, warned); false, with
    // the warning "<outputName>: ..." , when no panel is left or the matrix does not fit the
    // channel buffer from `startChannel` (0-based); the output is then unusable.
    bool Read(Json::Value& config, unsigned startChannel, double defaultGamma, const std::string& outputName);

    unsigned channelCount() const { return 3u * (unsigned)width * (unsigned)height; }
    // add(first, last) for the matrix's channels from `startChannel` and the channels the
    // sub-matrices copy from: what a panel output's GetRequiredChannelRanges reports.
    void GetRequiredChannelRanges(unsigned startChannel, const std::function<void(int, int)>& add) const;

    // The automatic overlay model over the matrix, when the overlay manager creates models
    // automatically: "description" or "LED Panels", then "-1", "-2", ... while the name is
    // taken; an automatic model over exactly these channels (the same output before a
    // reload) is kept instead. Returns the name used ("" when none was created). Main
    // thread, during Init.
    std::string AddAutoOverlayModel(const Json::Value& config, unsigned startChannel) const;

    // Every panel's test pattern with the output number (1-based) and a panel label: by
    // default the panel's place in its output's list (1-based), else what `label` gives for
    // the panel's chain position. `matrixData` points at the matrix's first channel.
    void DrawTestPatterns(unsigned char* matrixData, int cycleCount, int testType,
                          const std::function<int(int panelNumber)>& label = nullptr) const;
};
