/*
 * Builds the DDP datagrams for a channel range once in configure, then per frame copies channel
 * slices into them and stamps sequence numbers. fill numbers datagrams one after another from
 * m_next. finishFrame puts the push flag on the last datagram filled and records how many were
 * filled. sent moves m_next past the number that just went out. The calls come in this order: fill
 * for each datagram of a frame, then finishFrame, then sent for each datagram as it leaves.
 */
#include "DDPSender.h"

#include <algorithm>
#include <cstring>

using namespace udpproto;

namespace {
constexpr size_t DDP_FLAGS = 0;
constexpr size_t DDP_SEQUENCE = 1;
constexpr size_t DDP_DATA_TYPE = 2;
constexpr size_t DDP_DESTINATION = 3;
constexpr size_t DDP_OFFSET = 4;
constexpr size_t DDP_LENGTH = 8;
constexpr uint8_t FLAG_VERSION_1 = 0x40;
constexpr uint8_t FLAG_PUSH = 0x01;
constexpr uint8_t TYPE_RGB8 = 0x0B;
constexpr uint8_t ID_DEFAULT_OUTPUT = 1;

// The number `steps` datagrams after `sequence` on the 1-15 counter.
uint8_t sequenceAfter(uint8_t sequence, size_t steps) {
    // Maps 1-15 onto 0-14, adds, wraps and maps back, so the result is never 0: sequenceAfter(14,
    // 3) gives (13 + 3) % 15 + 1 = 2.
    return uint8_t((sequence - 1 + steps) % 15 + 1);
}
} // namespace

bool DDPSender::configure(const Config& c, std::string& error) {
    if (c.channelCount < 1) {
        error = "DDP channel count " + std::to_string(c.channelCount) + " must be at least 1";
        return false;
    }
    if (uint64_t(c.firstOffset) + uint64_t(c.channelCount) > 0xFFFFFFFFull) {
        error = "DDP data offset " + std::to_string(c.firstOffset) + " is out of range";
        return false;
    }
    if (c.address == 0) {
        error = "DDP needs an address";
        return false;
    }
    const size_t total = size_t(c.channelCount);
    // Ceiling division: a range of 2 * DDP_MAX_DATA + 1 bytes needs three datagrams, and the last
    // carries one byte.
    const size_t count = (total + DDP_MAX_DATA - 1) / DDP_MAX_DATA;
    reset(count, DDP_HEADER_LENGTH + DDP_MAX_DATA, total);
    m_next = 1;
    m_filled = 0;
    m_frameCount = 0;
    for (size_t i = 0; i < count; i++) {
        const size_t offset = i * DDP_MAX_DATA;
        const size_t len = std::min<size_t>(DDP_MAX_DATA, total - offset);
        uint8_t* p = mutableDatagram(i);
        p[DDP_FLAGS] = FLAG_VERSION_1;
        p[DDP_DATA_TYPE] = TYPE_RGB8;
        p[DDP_DESTINATION] = ID_DEFAULT_OUTPUT;
        putU32(p + DDP_OFFSET, uint32_t(c.firstOffset + offset));
        putU16(p + DDP_LENGTH, uint16_t(len));
        setDatagram(i, DDP_HEADER_LENGTH + len, offset, len, c.address, DDP_PORT);
    }
    return true;
}

void DDPSender::fill(size_t i, const uint8_t* range) {
    uint8_t* p = mutableDatagram(i);
    std::memcpy(p + DDP_HEADER_LENGTH, range + sourceOffset(i), sourceLength(i));
    // The k-th datagram filled in a frame carries m_next + k on the counter, so a frame's
    // datagrams are numbered in fill order.
    p[DDP_SEQUENCE] = sequenceAfter(m_next, m_filled++);
    p[DDP_FLAGS] = FLAG_VERSION_1; // a push of an earlier frame must not linger
}

void DDPSender::finishFrame(size_t last) {
    mutableDatagram(last)[DDP_FLAGS] |= FLAG_PUSH;
    m_frameCount = m_filled;
    m_filled = 0;
}

void DDPSender::sent(size_t i) {
    uint8_t* p = mutableDatagram(i);
    // Example: a frame of three datagrams numbered 5, 6, 7. After all three are sent, m_next is 8
    // and the datagrams carry 8, 9, 10, ready for a resend.
    m_next = sequenceAfter(p[DDP_SEQUENCE], 1);
    // Sent again without a new frame, the datagrams follow on after the whole frame.
    p[DDP_SEQUENCE] = sequenceAfter(p[DDP_SEQUENCE], m_frameCount);
}
