#include "overlays/OverlayBlend.h"

void OverlayTransparent(uint8_t* dst, const uint8_t* src, size_t n) {
    // Branch-free so that the compiler turns it into a vector blend.
    for (size_t i = 0; i < n; i++) {
        dst[i] = src[i] ? src[i] : dst[i];
    }
}

void OverlayTransparentRGB(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        if (src[i] | src[i + 1] | src[i + 2]) {
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i + 2];
        }
    }
    bool any = false;
    for (size_t j = i; j < n; j++) any = any || src[j];
    if (any) {
        for (size_t j = i; j < n; j++) dst[j] = src[j];
    }
}
