#pragma once

#include <algorithm>
#include <cstddef>

// Calls visit(x, y, source) for every pixel of a width × height target, with source the
// index of the nearest pixel of a w × h image (row-major). Both sizes must be at least 1.
template <typename Visit>
void forEachNearestPixel(int width, int height, int w, int h, Visit&& visit) {
    const float ystep = float(h) / height, xstep = float(w) / width;
    float ypos = 0;
    for (int y = 0; y < height; y++, ypos += ystep) {
        const size_t row = size_t(std::min(h - 1, int(ypos))) * w;
        float xpos = 0;
        for (int x = 0; x < width; x++, xpos += xstep) {
            visit(x, y, row + size_t(std::min(w - 1, int(xpos))));
        }
    }
}
