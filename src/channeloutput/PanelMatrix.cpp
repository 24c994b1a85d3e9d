/*
 * Builds a panel matrix from panel placements and turns each placed panel into a pixel map from
 * its own pixels to matrix channels. Panels arrive from AddPanel, either directly or by parsing
 * the text form through ConfigurePanels and AddPanel(string). Every check runs before any field
 * changes. The matrix size only grows, and it decides whether one new map is enough or every
 * panel's map must be rebuilt. m_mappedWidth and m_mappedHeight record the size the current maps
 * were built for.
 */
#include "channeloutput/PanelMatrix.h"

#include <algorithm>
#include <charconv>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "log.h"

namespace {

// Channel offsets (of R, G, B within a pixel) feeding a panel's R, G and B inputs.
constexpr int COLOR_SHIFTS[6][3] = {
    {0, 1, 2}, // RGB
    {0, 2, 1}, // RBG
    {1, 0, 2}, // GRB
    {1, 2, 0}, // BRG
    {2, 0, 1}, // GBR
    {2, 1, 0}, // BGR
};

// The largest matrix side any layout may reach: a matrix of three-channel pixels never
// holds more than the channel buffer, so neither side can exceed this.
constexpr long long MAX_MATRIX_PIXELS = KIV_MAX_CHANNELS / 3;

// True only when the whole text is a decimal int. from_chars rejects a leading '+' and
// out-of-range values, and the end check rejects trailing characters, so "12x" and "99999999999"
// both fail while "-3" passes.
bool parseDecimal(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Keeps empty pieces, so "a||b" gives {"a", "", "b"}, "" gives {""} and a trailing separator adds
// an empty last piece, which the panel parser then refuses.
std::vector<std::string> splitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) {
            return parts;
        }
        start = pos + 1;
    }
}

} // namespace

PanelMatrix::PanelMatrix(int panelWidth_, int panelHeight_, int invertedData_)
    : panelWidth(panelWidth_), panelHeight(panelHeight_), invertedData(invertedData_) {
    panels.reserve(MAX_PANELS);
}

bool PanelMatrix::refuse(int output, int chain, const char* why) const {
    LogErr(kivlog::ChannelOut, "LED panel on output %d, chain position %d dropped: %s\n", output, chain, why);
    WarningHolder::AddWarning("LED panel on output " + std::to_string(output) + ", chain position " +
                              std::to_string(chain) + " dropped: " + why);
    return false;
}

bool PanelMatrix::AddPanel(int output, int chain, char orientation, int xOffset, int yOffset,
                           KIVColorOrder colorOrder) {
    int w;
    int h;
    // 'L' and 'R' panels are turned a quarter, so their footprint in the matrix swaps the wired
    // size. A 32x16 panel facing 'L' covers 16 columns and 32 rows.
    if (orientation == 'N' || orientation == 'U') {
        w = panelWidth;
        h = panelHeight;
    } else if (orientation == 'L' || orientation == 'R') {
        w = panelHeight;
        h = panelWidth;
    } else {
        LogErr(kivlog::ChannelOut, "Invalid orientation '%c'\n", orientation);
        return false;
    }
    // Everything is checked before the matrix grows, so a refused panel changes nothing.
    if (panelWidth <= 0 || panelHeight <= 0) {
        return refuse(output, chain, "the panel size is not positive");
    }
    if (output < 0 || output >= MAX_OUTPUTS) {
        return refuse(output, chain, "outputs are numbered 0 to 15");
    }
    if (chain < 0 || chain >= MAX_PANELS_PER_OUTPUT) {
        return refuse(output, chain, "chain positions are numbered 0 to 23");
    }
    if (xOffset < 0 || yOffset < 0) {
        return refuse(output, chain, "negative offset");
    }
    if (panelCount >= MAX_PANELS) {
        return refuse(output, chain, "more than 384 panels");
    }
    if ((int)outputPanels[output].size() >= MAX_PANELS_PER_OUTPUT) {
        return refuse(output, chain, "more than 24 panels on one output");
    }
    // The bounds are computed in long long so that an offset near INT_MAX cannot wrap. Each side
    // is checked on its own first, which keeps the product within range. Example: a matrix 64 wide
    // plus a 32x16 panel at xOffset 64 gives newWidth 96.
    const long long newWidth = std::max<long long>(width, (long long)xOffset + w);
    const long long newHeight = std::max<long long>(height, (long long)yOffset + h);
    if (newWidth > MAX_MATRIX_PIXELS || newHeight > MAX_MATRIX_PIXELS ||
        newWidth * newHeight > MAX_MATRIX_PIXELS) {
        return refuse(output, chain, "the matrix would not fit the channel buffer");
    }

    width = (int)newWidth;
    height = (int)newHeight;
    matrixPixelCount = width * height;
    maxOutput = std::max(maxOutput, output);

    LEDPanel panel;
    panel.outputNumber = output;
    panel.panelNumber = chain;
    panel.width = w;
    panel.height = h;
    panel.orientation = orientation;
    panel.xOffset = xOffset;
    panel.yOffset = yOffset;
    // Orders outside the six known ones fall back to RGB, so the COLOR_SHIFTS lookup in
    // calculateMap stays inside the table.
    panel.colorOrder = (colorOrder >= kColorOrderRGB && colorOrder <= kColorOrderBGR) ? colorOrder : kColorOrderRGB;
    panels.push_back(std::move(panel));
    // The index stored is the panel's place in `panels`, which equals panelCount before the
    // increment.
    outputPanels[output].push_back(panelCount);
    panelCount++;
    LogDebug(kivlog::ChannelOut,
             "Added Panel %d of size %dx%d at %dx%d facing '%c'.  Color Order: %s (%d).  Matrix size now: %dx%d. "
             "Panel Count: %d, Output: %d, Chain: %d\n",
             panelCount - 1, w, h, xOffset, yOffset, orientation, ColorOrderToString(colorOrder).c_str(),
             (int)colorOrder, width, height, panelCount, output, chain);

    // Existing maps change only when the row length changes, or the row count when rows are
    // counted from the bottom; otherwise mapping the new panel is enough (layouts of
    // hundreds of panels stay quick to build).
    if (width != m_mappedWidth || (invertedData && height != m_mappedHeight)) {
        CalculateMaps();
    } else {
        calculateMap(panels.back());
        m_mappedHeight = height;
    }
    return true;
}

// Each field must be a whole decimal number, and the orientation field may hold at most one
// character. "0:1:L:32:0" places output 0, chain 1, facing 'L' at (32, 0) with RGB order.
// "0:1:LR:32:0" and "0:1:L:32" are refused with only a log line.
bool PanelMatrix::AddPanel(const std::string& config) {
    const std::vector<std::string> fields = splitAt(config, ':');
    int output = 0;
    int chain = 0;
    int xOffset = 0;
    int yOffset = 0;
    if (fields.size() != 5 || !parseDecimal(fields[0], output) || !parseDecimal(fields[1], chain) ||
        !parseDecimal(fields[3], xOffset) || !parseDecimal(fields[4], yOffset) || fields[2].size() > 1) {
        LogErr(kivlog::ChannelOut, "Invalid Panel Config: '%s'\n", config.c_str());
        return false;
    }
    const char orientation = fields[2].empty() ? 'N' : fields[2][0];
    return AddPanel(output, chain, orientation, xOffset, yOffset, kColorOrderRGB);
}

bool PanelMatrix::ConfigurePanels(const std::string& config) {
    LogDebug(kivlog::ChannelOut, "Parsing Config: '%s'\n", config.c_str());
    // With no panels, this only records the empty size as mapped.
    if (config.empty()) {
        CalculateMaps();
        return true;
    }
    // Parsing continues past a failed panel, so the panels that were accepted stay placed even
    // when false is returned. Each of them already received its map inside AddPanel.
    bool all = true;
    for (const std::string& panel : splitAt(config, '|')) {
        all = AddPanel(panel) && all;
    }
    if (all) {
        CalculateMaps();
    }
    return all;
}

void PanelMatrix::CalculateMaps() {
    LogDebug(kivlog::ChannelOut, "panel-matrix::CalculateMaps(), %d panels\n", panelCount);
    for (LEDPanel& panel : panels) {
        calculateMap(panel);
    }
    // Recording the size here lets the next AddPanel decide whether the existing maps are still
    // valid.
    m_mappedWidth = width;
    m_mappedHeight = height;
}

void PanelMatrix::calculateMap(LEDPanel& panel) const {
    const int w = panel.width;
    const int h = panel.height;
    // Three entries per panel pixel, indexed by the panel's own pixel number m. Each entry holds a
    // channel offset from the matrix's first channel.
    panel.pixelMap.assign((size_t)w * h * 3, 0);
    const int* shift = COLOR_SHIFTS[panel.colorOrder];
    for (int y = 0; y < h; y++) {
        // With invertedData, matrix row 0 is the bottom one. With height 16, yOffset 0 and y 0,
        // this gives row 15, which is why every map depends on the height in that mode.
        const int row = invertedData ? (height - 1 - (panel.yOffset + y)) : (panel.yOffset + y);
        for (int x = 0; x < w; x++) {
            // Worked example: matrix width 8, an 'N' panel of width 4 at (0, 0), and pixel x 1, y
            // 1. Then v = 3 * (1 + 8) = 27 and m = 1 * 4 + 1 = 5, so pixelMap[15..17] = 27, 28, 29
            // for RGB. Facing 'U' instead gives m = 8 - 1 - 5 = 2.
            const int v = 3 * (panel.xOffset + x + width * row);
            int m;
            switch (panel.orientation) {
            case 'U':
                m = w * h - 1 - (y * w + x);
                break;
            case 'L':
                m = x * h + (h - 1 - y);
                break;
            case 'R':
                m = (w - 1 - x) * h + y;
                break;
            default:
                m = y * w + x;
                break;
            }
            panel.pixelMap[3 * m] = v + shift[0];
            panel.pixelMap[3 * m + 1] = v + shift[1];
            panel.pixelMap[3 * m + 2] = v + shift[2];
        }
    }
}
