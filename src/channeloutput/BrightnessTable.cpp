/*
 * Fills a 256-entry lookup table from a brightness percentage and a gamma curve.
 */
#include "channeloutput/BrightnessTable.h"

#include <cmath>

void BuildBrightnessTable(uint8_t table[256], int brightness, float gamma) {
    const float scale = (float)brightness * 2.55f;
    for (int i = 0; i < 256; i++) {
        float v = scale * (float)std::pow((double)i / 255.0, (double)gamma);
        if (v < 0.0f) {
            v = 0.0f;
        } else if (v > 255.0f) {
            v = 255.0f;
        }
        // For example, brightness 100 with gamma 2 gives entry 128 a value near 64.25, which
        // rounds to 64. Brightness above 100 saturates at 255.
        table[i] = (uint8_t)std::lround(v);
    }
}
