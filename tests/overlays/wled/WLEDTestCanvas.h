#pragma once

// A strip over a plain RGB image for the engine tests, with guard bytes on both sides so
// that a write outside the image is caught. The strip is current and the engine mutex held
// for the canvas's lifetime.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "overlays/wled/WS2812FX.h"

namespace wledtest {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct Canvas {
    int w, h;
    std::vector<uint8_t> bytes;
    std::unique_ptr<WS2812FXExt> strip;
    EngineLock lock{engineMutex()};

    Canvas(int width, int height, int mapping = 0, int brightness = 128, uint8_t mode = 0, uint8_t palette = 0,
           uint32_t c1 = 0xFF0000, uint32_t c2 = 0x0000FF, uint32_t c3 = 0x00FF00)
        : w(width), h(height), bytes((size_t)width * height * 3 + 2 * kGuard, 0) {
        memset(bytes.data(), kGuardByte, kGuard);
        memset(bytes.data() + bytes.size() - kGuard, kGuardByte, kGuard);
        strip = std::make_unique<WS2812FXExt>(image(), w, h, mapping, brightness, mode, 128, 128, palette, c1, c2, c3);
        WS2812FXExt::pushCurrent(strip.get());
        seg().beginFrame();
    }
    ~Canvas() { WS2812FXExt::popCurrent(); }

    uint8_t* image() { return bytes.data() + kGuard; }
    Segment& seg() { return strip->getSegment(0); }
    uint32_t pixel(int x, int y) {
        const uint8_t* p = image() + ((size_t)y * w + x) * 3;
        return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
    void clear() { memset(image(), 0, (size_t)w * h * 3); }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; i++)
            if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
        return true;
    }
    bool anyLit() {
        for (size_t i = 0; i < (size_t)w * h * 3; i++)
            if (image()[i]) return true;
        return false;
    }
    // Physical indices (x + y × w) that are not black.
    std::vector<int> lit() {
        std::vector<int> out;
        for (int i = 0; i < w * h; i++)
            if (pixel(i % w, i / w)) out.push_back(i);
        return out;
    }
};

} // namespace wledtest
