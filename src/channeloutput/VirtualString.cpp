/*
 * Sets up a string's defaults and derived sizes: the identity brightness table, the fixed block
 * layout of smart-receiver pseudo-strings, and how many buffer channels a string reads.
 */
#include "channeloutput/VirtualString.h"

#include "channeloutput/BrightnessTable.h"

namespace {

// In each row of RECEIVERS the three blocks add up to the pixel count, for example 18 + 36 + 18 =
// 72.
struct ReceiverBlocks {
    int pixels, leadingOff, full, trailingOff;
};
// Off, full and off blocks a smart receiver decodes as "switch to the next output".
const ReceiverBlocks RECEIVERS[4] = {{36, 0, 18, 18}, {72, 18, 36, 18}, {90, 18, 54, 18}, {10, 10, 0, 0}};

} // namespace

VirtualString::VirtualString() {
    for (int i = 0; i < 256; i++) {
        brightnessMap[i] = (uint8_t)i;
    }
}

VirtualString::VirtualString(int type) : VirtualString() {
    // Out-of-range types fall back to type 3.
    if (type < 0 || type > 3) {
        type = 3;
    }
    receiverType = (uint8_t)type;
    pixelCount = RECEIVERS[type].pixels;
    leadingOff = (uint8_t)RECEIVERS[type].leadingOff;
    fullBlock = (uint8_t)RECEIVERS[type].full;
    trailingOff = (uint8_t)RECEIVERS[type].trailingOff;
    colorOrder = kColorOrderOne;
    description = "Smart receiver " + std::to_string(type);
}

int VirtualString::channelsPerNode() const {
    if (isPseudoString() || colorOrder == kColorOrderOne) {
        return 1;
    }
    return whiteOffset == -1 ? 3 : 4;
}

int VirtualString::channelsRead() const {
    // Ceiling division: 10 pixels in groups of 3 read 4 nodes. A groupCount of 0 or 1 means one
    // node per pixel.
    int nodes = groupCount > 1 ? (pixelCount + groupCount - 1) / groupCount : pixelCount;
    return nodes * channelsPerNode();
}

void VirtualString::buildBrightnessMap() {
    BuildBrightnessTable(brightnessMap, brightness, gamma);
}
