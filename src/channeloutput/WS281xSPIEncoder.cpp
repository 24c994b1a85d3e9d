/*
 * Expands each pixel byte into three SPI bytes taken from WS281X_BYTE_BITS, then appends the zero
 * reset bytes; out needs encodedSize(n) bytes.
 */
#include "channeloutput/WS281xSPIEncoder.h"

#include <cstring>

#include "ws2811/Ws281xBitPatterns.h"

void WS281xSPIEncoder::encode(const uint8_t* data, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i++) {
        const uint32_t e = WS281X_BYTE_BITS[data[i]];
        out[0] = (uint8_t)(e >> 16);
        out[1] = (uint8_t)(e >> 8);
        out[2] = (uint8_t)e;
        out += 3;
    }
    memset(out, 0, WS281X_SPI_RESET_BYTES);
}
