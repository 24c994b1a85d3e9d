#pragma once

#include <cstdint>

// table[i] = (brightness% x 2.55) x (i / 255)^gamma, clamped to 0..255 and rounded: the
// one curve pixel strings and the brightness processor share.
void BuildBrightnessTable(uint8_t table[256], int brightness, float gamma);
