/*
 * Builds one datagram per 900-byte piece once, in configure, with the version and index bytes set
 * there. After that, fill only copies the current token and the piece's channel bytes into each
 * datagram per frame.
 */
#include "TwinklySender.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t TOKEN_OFFSET = 1;
constexpr size_t INDEX_OFFSET = 11;
constexpr uint8_t FRAME_VERSION = 3;
} // namespace

bool TwinklySender::configure(const Config& c, std::string& error) {
    if (c.channelCount < 1 || c.channelCount > int(PIECE) * MAX_PIECES) {
        error = "Twinkly channel count " + std::to_string(c.channelCount) + " must be 1 to " +
                std::to_string(PIECE * MAX_PIECES);
        return false;
    }
    if (c.address == 0) {
        error = "Twinkly needs an address";
        return false;
    }
    const size_t total = size_t(c.channelCount);
    // Rounds up: 2000 channels give 3 pieces of 900, 900 and 200 bytes. The check above caps this
    // at 256 pieces, so the index fits one byte.
    const size_t count = (total + PIECE - 1) / PIECE;
    reset(count, HEADER_LENGTH + PIECE, total);
    for (size_t i = 0; i < count; i++) {
        const size_t offset = i * PIECE;
        const size_t len = std::min(PIECE, total - offset);
        uint8_t* p = mutableDatagram(i);
        std::memset(p, 0, HEADER_LENGTH);
        p[0] = FRAME_VERSION;
        p[INDEX_OFFSET] = uint8_t(i);
        setDatagram(i, HEADER_LENGTH + len, offset, len, c.address, PORT);
    }
    return true;
}

void TwinklySender::setToken(const uint8_t* token, size_t n) {
    std::memcpy(m_token, token, std::min(n, TOKEN_LENGTH));
}

void TwinklySender::fill(size_t i, const uint8_t* range) {
    uint8_t* p = mutableDatagram(i);
    // The token is rewritten on every fill, so a token set between frames appears in every
    // datagram of the next frame.
    std::memcpy(p + TOKEN_OFFSET, m_token, TOKEN_LENGTH);
    std::memcpy(p + HEADER_LENGTH, range + sourceOffset(i), sourceLength(i));
}
