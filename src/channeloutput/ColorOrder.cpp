/*
 * Converts between colour-order names and KIVColorOrder values, and maps each order to the buffer
 * channel that every wire position takes; out-of-range orders fall back to RGB in both lookups.
 */
#include "channeloutput/ColorOrder.h"

#include <cctype>

namespace {

const char* const NAMES[] = {"RGB", "RBG", "GRB", "BRG", "GBR", "BGR", "W"};
// Wire position -> channel of the node (R 0, G 1, B 2), spelled by the names above.
const int OFFSETS[7][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}, {0, 0, 0}};

} // namespace

KIVColorOrder ColorOrderFromString(const std::string& name) {
    // Any single character selects one channel per node, not only "W". An empty name falls through
    // to RGB.
    if (name.size() == 1) {
        return kColorOrderOne;
    }
    std::string upper;
    for (char c : name) {
        upper += (char)toupper((unsigned char)c);
    }
    for (int i = 0; i < 6; i++) {
        if (upper == NAMES[i]) {
            return (KIVColorOrder)i;
        }
    }
    return kColorOrderRGB;
}

std::string ColorOrderToString(KIVColorOrder order) {
    int i = (int)order;
    return (i >= 0 && i <= 6) ? NAMES[i] : NAMES[0];
}

const int* ColorOrderOffsets(KIVColorOrder order) {
    int i = (int)order;
    return OFFSETS[(i >= 0 && i <= 6) ? i : 0];
}
