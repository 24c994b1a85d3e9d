#pragma once

// The pixel layout of an overlay model: which channels of the model each pixel drives.
// Pure functions over plain values, built once when a model is made; any thread.

#include <cstdint>
#include <string>
#include <vector>

// A map entry that addresses no channel.
constexpr uint32_t UNMAPPED_CHANNEL = 0x800000;

// width × height pixels, row-major; three entries per pixel (its first, second and third
// channel as offsets from the model's first channel, or UNMAPPED_CHANNEL). Every entry is
// below the channel count the map was built for, so a write through it stays in the model.
struct OverlayChannelMap {
    int width = 1;
    int height = 1;
    std::vector<uint32_t> map;
};

// Rows are strands of `strandsPerString` (below 1 counts as 1) zig-zagging from the start
// corner; `width` and `height` must be set, and at least 1.
void BuildHorizontalMap(OverlayChannelMap& m, int strandsPerString, bool top, bool left, int channelsPerNode,
                        int channelCount);
// Columns are strands: `width` and `height` are given as for the horizontal map and swapped
// first, so `width` ends as the number of strands and `height` as the nodes per strand.
void BuildVerticalMap(OverlayChannelMap& m, int strandsPerString, bool top, bool left, int channelsPerNode,
                      int channelCount);
// The grid text: layers split at "|", rows at ";", cells at ","; a cell is a node number,
// -1 or empty for no node. False with `error` set when a cell is not a number; pixels of
// nodes that would lie outside `channelCount` (or below 0) stay unmapped.
bool BuildCustomMap(OverlayChannelMap& m, const std::string& data, int channelsPerNode, int channelCount,
                    std::string& error);
