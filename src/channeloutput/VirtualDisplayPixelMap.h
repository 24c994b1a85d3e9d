#pragma once

// The layout of a browser or window preview: where each pixel sits and which channels
// colour it. Built once when the display starts (from a map file or from the overlay
// models), then read only. Pure functions over plain values; any thread.
//
// Map file (JSON, in the media directory's "config" folder):
//   {"width": W, "height": H,
//    "pixels": [{"x": 0, "y": 0, "channel": 1, "channels": 3, "order": "RGB"},
//               {"x": 1, "y": 0, "channel": 4, "channels": 1, "order": "W"},
//               {"x": 2, "y": 0, "color": "#FF8000"}, ...]}
// x from the left, y from the top, both below W and H; "channel" is 1-based; "channels"
// 1, 3 (default) or 4 (the fourth drives white); "order" one of RGB RBG GRB GBR BRG BGR
// for 3 or 4 channels, R G B W for one; "color" makes a fixed pixel that reads no channel.

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

// Colour kinds: how a pixel's channels c0, c1, c2 give R, G, B (RBG: c0, c2, c1; ...).
enum VirtualDisplayColorKind : int {
    VD_RGB = 0,
    VD_RBG = 1,
    VD_GRB = 2,
    VD_GBR = 3,
    VD_BRG = 4,
    VD_BGR = 5,
    VD_SINGLE_RED = 7,
    VD_SINGLE_WHITE = 8,
    VD_SINGLE_BLUE = 9,
    VD_SINGLE_GREEN = 10,
    VD_FIXED = 11,
};

struct VirtualDisplayPixel {
    int x = 0;
    int y = 0;                  // from the top
    unsigned channel = 0;       // first channel, 0-based index into the channel data
    int channelCount = 3;       // 1, 3 or 4
    uint8_t fixedColor[3] = {}; // for VD_FIXED
    int kind = VD_RGB;
};

// The largest preview: the 6-digit location form reaches 2^18, and the per-display colour
// memory (width × height × 3 bytes) stays below 48 MB.
constexpr int VD_MAX_SIDE = 262144;
constexpr long long VD_MAX_AREA = 16LL * 1024 * 1024;

struct VirtualDisplayLayout {
    int width = 0;
    int height = 0;
    std::vector<VirtualDisplayPixel> pixels;
};

// Reads a map file's document. Pixels whose channels fall outside first..first+count-1
// (0-based) are left out and counted in `skipped`. False with `error` saying what to fix
// when the document itself is unusable.
bool ParseVirtualDisplayMap(const Json::Value& doc, unsigned first, unsigned count, VirtualDisplayLayout& out,
                            int& skipped, std::string& error);

// One overlay model as the automatic layout sees it. `channelMap` as OverlayChannelMap
// gives it (three offsets from startChannel per pixel, row-major).
struct VirtualDisplayModel {
    std::string name;
    int width = 0;
    int height = 0;
    unsigned startChannel = 0; // 0-based
    unsigned channelCount = 0;
    int channelsPerNode = 3;
    std::vector<uint32_t> channelMap;
};

// Models lying wholly inside first..first+count-1 are drawn as their grids, side by side in
// order of their first channel with `gap` empty columns between. Empty when none fits.
void BuildAutomaticLayout(std::vector<VirtualDisplayModel> models, unsigned first, unsigned count, int gap,
                          VirtualDisplayLayout& out);
