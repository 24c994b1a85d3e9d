#pragma once

#include <cstdint>
#include <string>

#include "channeloutput/ColorOrder.h"

// A run of pixels on one port, taken from a range of the channel-data buffer with its own
// colour order, brightness, gamma, grouping, reversal, zig-zag and null pixels; or a
// smart-receiver pseudo-string (receiverType 0..3) of fixed off and full bytes that selects
// the next receiver on a differential port. Plain value type; PixelString keeps copies.
struct VirtualString {
    // A pseudo-string's receiverType; normal strings carry this.
    static constexpr uint8_t NORMAL = 255;

    VirtualString();
    // A smart-receiver pseudo-string of type 0..3 (one channel per node, identity table).
    explicit VirtualString(int receiverType);

    int startChannel = 0; // 0-based buffer index of the first channel
    int pixelCount = 0;
    int groupCount = 0;   // pixels sharing one node's data; 0 for none
    int reverse = 0;
    KIVColorOrder colorOrder = kColorOrderRGB;
    int startNulls = 0;
    int endNulls = 0;
    int zigZag = 0;       // pixels per zig-zag segment; 0 for none
    int brightness = 100; // percent
    float gamma = 1.0f;
    uint8_t brightnessMap[256];
    int whiteOffset = -1; // -1 none, 0 white first, 3 white last
    uint8_t receiverType = NORMAL;
    uint8_t leadingOff = 0; // pseudo-string blocks: off, full, off
    uint8_t fullBlock = 0;
    uint8_t trailingOff = 0;
    std::string description;
    // Index of the string's first entry (start nulls included) in its port's map, and its
    // number of entries; set by PixelString::Init.
    int chMap = 0;
    int chMapCount = 0;

    bool isPseudoString() const { return receiverType < 128; }
    int channelsPerNode() const;
    // Buffer channels the string reads: nodes (pixels, or groups of them) x channels per node.
    int channelsRead() const;
    // Fills brightnessMap from brightness and gamma.
    void buildBrightnessMap();
};
