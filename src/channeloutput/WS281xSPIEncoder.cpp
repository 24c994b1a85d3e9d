#include "channeloutput/WS281xSPIEncoder.h"

#include <array>
#include <cstring>

namespace {

// The 24 SPI bits of every byte value, built at compile time.
constexpr std::array<std::array<uint8_t, 3>, 256> makeTable() {
    std::array<std::array<uint8_t, 3>, 256> t{};
    for (int v = 0; v < 256; v++) {
        uint32_t bits = 0;
        for (int b = 7; b >= 0; b--) {
            bits = (bits << 3) | (((v >> b) & 1) ? 0b110u : 0b100u);
        }
        t[v] = {(uint8_t)(bits >> 16), (uint8_t)(bits >> 8), (uint8_t)bits};
    }
    return t;
}

constexpr auto TABLE = makeTable();

} // namespace

void WS281xSPIEncoder::encode(const uint8_t* data, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i++) {
        const auto& e = TABLE[data[i]];
        out[0] = e[0];
        out[1] = e[1];
        out[2] = e[2];
        out += 3;
    }
    memset(out, 0, WS281X_SPI_RESET_BYTES);
}
