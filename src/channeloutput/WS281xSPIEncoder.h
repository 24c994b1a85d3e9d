#pragma once

#include <cstddef>
#include <cstdint>

// WS281x bits as SPI bits: the SPI port clocks at WS281X_SPI_HZ = 2.4 MHz, so one SPI bit
// lasts 417 ns, and every data bit becomes three SPI bits, 1 -> 110 and 0 -> 100:
//   data 1: high 833 ns, low 417 ns;  data 0: high 417 ns, low 833 ns;  1.25 us a bit,
// inside the WS2811/WS2812 tolerances (T0H 0.4 us, T1H 0.8 us, +-150 ns), 800 kHz.
// One data byte is 24 SPI bits = 3 SPI bytes, most significant bit first (SPI mode 0 sends
// MSB first). After the data, WS281X_SPI_RESET_BYTES zero bytes hold the line low for
// 300 us, longer than the latch gap of every WS281x variant (50 us old, 280 us newer).
// Pure functions; any thread.
constexpr int WS281X_SPI_HZ = 2400000;
constexpr size_t WS281X_SPI_BYTES_PER_BYTE = 3;
constexpr size_t WS281X_SPI_RESET_BYTES = 90; // 90 * 8 / 2.4 MHz = 300 us

class WS281xSPIEncoder {
public:
    // SPI bytes for `dataBytes` pixel bytes, the reset gap included.
    static constexpr size_t encodedSize(size_t dataBytes) {
        return dataBytes * WS281X_SPI_BYTES_PER_BYTE + WS281X_SPI_RESET_BYTES;
    }
    // Writes encodedSize(n) bytes to out.
    static void encode(const uint8_t* data, size_t n, uint8_t* out);
};
