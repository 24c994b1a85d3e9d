#pragma once

#include <array>
#include <cstdint>

// Each byte as the 24 line bits of its WS281x waveform at three line bits per data bit,
// first bit highest: 110 for a one, 100 for a zero. At a 2.4 MHz bit clock that is the
// 800 kHz pixel timing; the PWM serialiser and the SPI encoder both send these.
inline constexpr std::array<uint32_t, 256> WS281X_BYTE_BITS = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t p = 0;
        for (int bit = 7; bit >= 0; bit--) {
            p = (p << 3) | ((b >> bit) & 1 ? 0b110u : 0b100u);
        }
        t[b] = p;
    }
    return t;
}();
