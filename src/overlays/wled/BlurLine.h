#pragma once

// The blur step shared by 1-D strips and matrix rows and columns: along a line, each pixel
// keeps (255 - amount) / 256 of itself and passes amount / 2 of it on to each neighbour,
// sums saturating at 255. Engine-internal; runs under the engine mutex like its callers.

#include "overlays/wled/WLEDColor.h"
#include "overlays/wled/WLEDMath.h"

namespace wled {

inline uint32_t satAdd(uint32_t a, uint32_t b) {
    return RGBW32(qadd8(R(a), R(b)), qadd8(G(a), G(b)), qadd8(B(a), B(b)), qadd8(W(a), W(b)));
}

template <typename Get, typename Set>
void blurLine(int count, uint8_t amount, Get get, Set set) {
    const uint8_t keep = (uint8_t)(255 - amount), seep = (uint8_t)(amount >> 1);
    uint32_t carry = 0;
    for (int i = 0; i < count; i++) {
        uint32_t cur = get(i);
        uint32_t part = color_fade(cur, seep);
        cur = satAdd(color_fade(cur, keep), carry);
        if (i > 0) set(i - 1, satAdd(get(i - 1), part));
        set(i, cur);
        carry = part;
    }
}

} // namespace wled
