/*
 * Keeps a fixed-size byte ring. append writes after the newest byte, wrapping to index 0, and
 * moves m_head past any bytes it overwrote. copy reads from m_head + offset, with the same wrap
 * into two spans.
 */
#include "mediaoutput/AudioSampleHistory.h"

#include <algorithm>
#include <cstring>

void AudioSampleHistory::reset(size_t capacity) {
    if (m_ring.size() != capacity) {
        m_ring.assign(capacity, 0);
        m_ring.shrink_to_fit();
    }
    clear();
}

void AudioSampleHistory::append(const uint8_t* data, size_t len) {
    const size_t cap = m_ring.size();
    if (cap == 0 || len == 0) {
        return;
    }
    if (len >= cap) {
        // Only the newest `cap` bytes survive: the ring starts over with them.
        std::memcpy(m_ring.data(), data + (len - cap), cap);
        m_head = 0;
        m_size = cap;
        return;
    }
    size_t tail = (m_head + m_size) % cap; // where the next byte goes
    const size_t first = std::min(len, cap - tail);
    std::memcpy(m_ring.data() + tail, data, first);
    std::memcpy(m_ring.data(), data + first, len - first);
    // Example: cap 8, head 2, size 6, appending 4 bytes. tail is 0, bytes 0–3 are written, 2 old
    // bytes are lost, so head becomes 4 and size 8.
    if (m_size + len > cap) {
        m_head = (m_head + (m_size + len - cap)) % cap;
        m_size = cap;
    } else {
        m_size += len;
    }
}

void AudioSampleHistory::copy(size_t offset, size_t len, uint8_t* out) const {
    const size_t cap = m_ring.size();
    // A request past the kept bytes returns without touching out. With capacity 0, size is also 0,
    // so it returns before any modulo by zero.
    if (len == 0 || offset + len > m_size) {
        return;
    }
    const size_t from = (m_head + offset) % cap;
    const size_t first = std::min(len, cap - from);
    std::memcpy(out, m_ring.data() + from, first);
    std::memcpy(out + first, m_ring.data(), len - first);
}
