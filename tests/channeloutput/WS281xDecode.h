#pragma once

// Reads an SPI bit stream back as a WS281x pixel line would: SPI bits of 1/2.4 MHz
// (417 ns), most significant bit first; every data bit is a high pulse followed by a low
// one, 1.25 us in all; a high of 0.4 us +-150 ns is a 0, of 0.8 us +-150 ns a 1. A low
// stretch of 50 us or more latches the data. Written from the pixel timing, not from the
// encoder, so the two check each other.
#include <cstdint>
#include <string>
#include <vector>

struct WS281xDecoded {
    std::vector<uint8_t> bytes;
    double latchUS = 0;  // the low time after the last bit
    std::string error;   // empty when every bit had pixel timing
};

inline WS281xDecoded decodeWS281xSPI(const std::vector<uint8_t>& spi, double spiHz = 2400000.0) {
    WS281xDecoded out;
    const double bitNS = 1e9 / spiHz;
    std::vector<int> levels;
    for (uint8_t b : spi) {
        for (int i = 7; i >= 0; i--) {
            levels.push_back((b >> i) & 1);
        }
    }
    size_t i = 0;
    int bit = 0;
    uint8_t cur = 0;
    while (i < levels.size()) {
        size_t high = 0, low = 0;
        while (i < levels.size() && levels[i] == 1) {
            high++, i++;
        }
        while (i < levels.size() && levels[i] == 0) {
            low++, i++;
        }
        const double highNS = (double)high * bitNS, lowNS = (double)low * bitNS;
        if (high == 0 || lowNS >= 50000.0) {
            // The latch (or a stream that starts low): only allowed after whole bytes.
            if (high != 0) {
                const bool one = highNS > 600.0;
                cur = (uint8_t)((cur << 1) | (one ? 1 : 0));
                if (++bit == 8) {
                    out.bytes.push_back(cur);
                    bit = 0;
                    cur = 0;
                }
            }
            out.latchUS = lowNS / 1000.0;
            if (i < levels.size()) {
                out.error = "data after the latch at SPI bit " + std::to_string(i);
            }
            break;
        }
        const bool zero = highNS >= 250.0 && highNS <= 550.0;
        const bool one = highNS >= 650.0 && highNS <= 950.0;
        const double period = highNS + lowNS;
        if ((!zero && !one) || period < 1100.0 || period > 1400.0) {
            out.error = "bit " + std::to_string(out.bytes.size() * 8 + (size_t)bit) + ": high " +
                        std::to_string(highNS) + " ns, low " + std::to_string(lowNS) + " ns";
            break;
        }
        cur = (uint8_t)((cur << 1) | (one ? 1 : 0));
        if (++bit == 8) {
            out.bytes.push_back(cur);
            bit = 0;
            cur = 0;
        }
    }
    if (out.error.empty() && bit != 0) {
        out.error = "stream ends inside a byte";
    }
    if (out.error.empty() && out.latchUS < 50.0) {
        out.error = "no latch gap after the data";
    }
    return out;
}
