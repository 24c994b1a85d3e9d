#pragma once

// Reads the bytes a chain of pixel chips was clocked as each chip's datasheet describes
// them, and gives back each pixel's colour at the chip's own resolution, or what was wrong.

#include <cstdint>
#include <string>
#include <vector>

namespace spixelstest {

enum class Chip { WS2801, APA102, LPD6803, LPD8806 };

inline const char* chipName(Chip c) {
    switch (c) {
    case Chip::WS2801: return "WS2801";
    case Chip::APA102: return "APA102";
    case Chip::LPD6803: return "LPD6803";
    case Chip::LPD8806: return "LPD8806";
    }
    return "?";
}

struct Pixel {
    int a = 0, b = 0, c = 0; // colour fields in wire order
    bool operator==(const Pixel& o) const { return a == o.a && b == o.b && c == o.c; }
};

// What a chip of this kind shows for the three wire bytes x, y, z.
inline Pixel chipSees(Chip chip, uint8_t x, uint8_t y, uint8_t z) {
    switch (chip) {
    case Chip::LPD6803: return {x >> 3, y >> 3, z >> 3}; // 5 bits per colour
    case Chip::LPD8806: return {x >> 1, y >> 1, z >> 1}; // 7 bits per colour
    default: return {x, y, z};
    }
}

struct Decoded {
    std::vector<Pixel> pixels;
    std::string error; // empty when the stream is a well-formed frame for `n` pixels
};

inline bool allZero(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); i++)
        if (bytes[i]) return false;
    return true;
}

// `bytes`: everything clocked into the first chip of a chain of `n` pixels in one pass.
inline Decoded decodeFrame(Chip chip, const std::vector<uint8_t>& bytes, size_t n) {
    Decoded d;
    auto need = [&](size_t count, const char* what) {
        if (bytes.size() < count && d.error.empty())
            d.error = std::string("stream too short for ") + what + ": " + std::to_string(bytes.size()) + " bytes";
        return d.error.empty();
    };
    switch (chip) {
    case Chip::WS2801: {
        // 24 bits per pixel, nothing else; the latch is the clock resting low.
        if (!need(3 * n, "the pixels")) return d;
        for (size_t i = 0; i < n; i++) d.pixels.push_back({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
        if (!allZero(bytes, 3 * n)) d.error = "non-zero bits after the pixels";
        return d;
    }
    case Chip::APA102: {
        // Start frame: 32 zero bits. Pixel: 111, 5-bit brightness, three colour bytes.
        // End: at least n/2 further clock edges so the last pixel's data reaches it.
        if (!need(4 + 4 * n, "start frame and pixels")) return d;
        if (!allZero({bytes.begin(), bytes.begin() + 4}, 0)) return d.error = "start frame not 32 zero bits", d;
        for (size_t i = 0; i < n; i++) {
            const uint8_t* p = &bytes[4 + 4 * i];
            if ((p[0] & 0xE0) != 0xE0) return d.error = "pixel " + std::to_string(i) + " lacks the 111 marker", d;
            if ((p[0] & 0x1F) != 0x1F) return d.error = "pixel " + std::to_string(i) + " not at full brightness", d;
            d.pixels.push_back({p[1], p[2], p[3]});
        }
        const size_t endBits = (bytes.size() - 4 - 4 * n) * 8;
        if (endBits < (n + 1) / 2) d.error = "end frame of " + std::to_string(endBits) + " bits only";
        else if (!allZero(bytes, 4 + 4 * n)) d.error = "end frame not zero";
        return d;
    }
    case Chip::LPD6803: {
        // Start frame: 32 zero bits. Pixel: 1, then 5 bits each. End: a clock per pixel.
        if (!need(4 + 2 * n, "start frame and pixels")) return d;
        if (!allZero({bytes.begin(), bytes.begin() + 4}, 0)) return d.error = "start frame not 32 zero bits", d;
        for (size_t i = 0; i < n; i++) {
            const unsigned w = unsigned(bytes[4 + 2 * i]) << 8 | bytes[5 + 2 * i];
            if (!(w & 0x8000)) return d.error = "pixel " + std::to_string(i) + " lacks its start bit", d;
            d.pixels.push_back({int(w >> 10 & 31), int(w >> 5 & 31), int(w & 31)});
        }
        const size_t endBits = (bytes.size() - 4 - 2 * n) * 8;
        if (endBits < n) d.error = "only " + std::to_string(endBits) + " clocks after the pixels";
        else if (!allZero(bytes, 4 + 2 * n)) d.error = "bits after the pixels not zero";
        return d;
    }
    case Chip::LPD8806: {
        // Pixel: three bytes with the top bit set, 7 colour bits each. Latch: a zero byte
        // per 32 pixels.
        if (!need(3 * n, "the pixels")) return d;
        for (size_t i = 0; i < 3 * n; i++)
            if (!(bytes[i] & 0x80)) return d.error = "byte " + std::to_string(i) + " lacks the top bit", d;
        for (size_t i = 0; i < n; i++)
            d.pixels.push_back({bytes[3 * i] & 0x7F, bytes[3 * i + 1] & 0x7F, bytes[3 * i + 2] & 0x7F});
        if (bytes.size() - 3 * n < (n + 31) / 32) d.error = "latch too short";
        else if (!allZero(bytes, 3 * n)) d.error = "latch bytes not zero";
        return d;
    }
    }
    return d;
}

} // namespace spixelstest
