#pragma once

#include <string>

// The wire order of a node's three colour bytes, R, G, B being the node's first, second
// and third buffer channels. kColorOrderOne sends one channel per node.
enum KIVColorOrder {
    kColorOrderRGB = 0,
    kColorOrderRBG = 1,
    kColorOrderGRB = 2,
    kColorOrderBRG = 3,
    kColorOrderGBR = 4,
    kColorOrderBGR = 5,
    kColorOrderOne = 6
};

// "GRB" -> kColorOrderGRB; "W" (or any one letter) -> kColorOrderOne; unknown names give RGB.
KIVColorOrder ColorOrderFromString(const std::string& name);
std::string ColorOrderToString(KIVColorOrder order);
// The buffer channel (0..2) each wire position 0..2 takes for a three-colour order.
const int* ColorOrderOffsets(KIVColorOrder order);
