#pragma once

// Sequence files whose header numbers, believed, would drive an allocation or a loop far past
// what the file holds or a player's channel buffer (8,388,608 channels). Every reader of
// sequence files must refuse them at open: the reader tests, tavoutils and the engine use them.

#include <cstdint>
#include <string>
#include <vector>

namespace hostiletavo {

struct HostileFile {
    const char* what;
    std::vector<uint8_t> bytes;
};

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}

// "ESEQ": frames of channelCount bytes of one model (start counted from 1), then frames.
inline std::vector<uint8_t> effectFile(uint32_t channelCount, uint32_t startChannel, uint32_t modelChannels,
                                       uint32_t frames) {
    std::vector<uint8_t> b(20, 0);
    b[0] = 'E', b[1] = 'S', b[2] = 'E', b[3] = 'Q';
    put32(b, 8, channelCount);
    put32(b, 12, startChannel);
    put32(b, 16, modelChannels);
    for (uint32_t i = 0; i < frames * channelCount; i++) {
        b.push_back(uint8_t(i * 7 + 1));
    }
    return b;
}

// A version 1 or uncompressed version 2 header (sparse ranges for version 2), then dataBytes
// bytes of channel data.
inline std::vector<uint8_t> plainFile(int major, uint32_t channelCount, uint32_t frames,
                                      std::vector<std::pair<uint32_t, uint32_t>> ranges = {}, uint32_t dataBytes = 0) {
    uint32_t fixed = major == 1 ? 28 : 32;
    uint32_t headerEnd = fixed + 6 * (uint32_t)ranges.size();
    uint32_t dataOffset = (headerEnd + 3) & ~3u;
    std::vector<uint8_t> b(dataOffset, 0);
    b[0] = 'P', b[1] = 'S', b[2] = 'E', b[3] = 'Q';
    b[4] = uint8_t(dataOffset), b[5] = uint8_t(dataOffset >> 8);
    b[7] = uint8_t(major);
    b[8] = uint8_t(major == 1 ? 28 : headerEnd), b[9] = uint8_t((major == 1 ? 28 : headerEnd) >> 8);
    put32(b, 10, channelCount);
    put32(b, 14, frames);
    b[18] = 25;
    b[22] = uint8_t(ranges.size());
    for (size_t i = 0; i < ranges.size(); i++) {
        size_t at = fixed + 6 * i;
        for (int k = 0; k < 3; k++) {
            b[at + k] = uint8_t(ranges[i].first >> (8 * k));
            b[at + 3 + k] = uint8_t(ranges[i].second >> (8 * k));
        }
    }
    b.resize(b.size() + dataBytes, 0x55);
    return b;
}

inline std::vector<HostileFile> hostileFiles() {
    return {
        {"effect sequence whose model starts at channel 0xFFFFFFFF", effectFile(16, 0xFFFFFFFF, 16, 3)},
        {"effect sequence whose model has 0xFFFFFFFF channels", effectFile(16, 1, 0xFFFFFFFF, 3)},
        {"effect sequence whose model ends past the channel buffer", effectFile(16, 8388600, 16, 3)},
        {"effect sequence whose model is wider than its frames", effectFile(16, 1, 17, 3)},
        {"version 2 with 0 channels and 0xFFFFFFFF frames", plainFile(2, 0, 0xFFFFFFFF)},
        {"version 1 with 0 channels and 0xFFFFFFFF frames", plainFile(1, 0, 0xFFFFFFFF)},
        {"8,388,609 channels per frame", plainFile(2, 8388609, 1, {}, 64)},
        {"sparse range past the channel buffer", plainFile(2, 256, 2, {{0xFFFF00, 256}}, 512)},
    };
}

} // namespace hostiletavo
