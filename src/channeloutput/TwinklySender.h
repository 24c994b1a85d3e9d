#pragma once

#include <cstdint>
#include <string>

#include "DatagramSet.h"

// Real-time frame datagrams (version 3) for one Twinkly controller, UDP port 7777: the
// channel range is cut into pieces of 900 bytes (the last carries the rest, 900 when the
// count is a multiple of 900), each behind a 12-byte header:
//   0      0x03
//   1..8   the first 8 bytes of the decoded login token (zero until a login succeeded)
//   9..10  0x00 0x00
//   11     index of the piece within the frame, from 0
// Output thread only, like every DatagramSet.
class TwinklySender : public DatagramSet {
public:
    static constexpr uint16_t PORT = 7777;
    static constexpr size_t HEADER_LENGTH = 12;
    static constexpr size_t PIECE = 900;
    // The index is one byte.
    static constexpr int MAX_PIECES = 256;
    static constexpr size_t TOKEN_LENGTH = 8;

    struct Config {
        int channelCount = 0;
        uint32_t address = 0; // network byte order
    };

    bool configure(const Config& config, std::string& error);
    void fill(size_t i, const uint8_t* range) override;
    // The token the next filled datagrams carry; `n` (at most 8) bytes of it, the rest keep
    // what they had.
    void setToken(const uint8_t* token, size_t n);

private:
    uint8_t m_token[TOKEN_LENGTH] = {};
};
