/*
 * Moves buffer indices between a free stack, a ring of timed slots and one shown index, all under
 * m_lock, while the buffers themselves are made only in reset. acquire pops the stack; push
 * appends to the ring or, for frames before keepFrom, replaces its tail; due and collapseBefore
 * take from the ring head and return passed-over buffers to the stack; release and clear give
 * buffers back.
 */
#include "mediaoutput/VideoFrameList.h"

void VideoFrameList::reset(int capacity, size_t frameBytes) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_capacity = capacity > 0 ? capacity : 1;
    // One more than can be queued: the frame on show is out of the queue and out of the pool.
    size_t n = (size_t)m_capacity + 1;
    m_buffers.assign(n, std::vector<uint8_t>(frameBytes));
    m_free.clear();
    m_free.reserve(n);
    // Pushed from n-1 down to 0, so acquire hands out buffer 0 first.
    for (size_t i = n; i > 0; i--) {
        m_free.push_back((int)i - 1);
    }
    m_ring.assign(n, Slot{-1, 0});
    m_head = 0;
    m_count = 0;
    m_shown = -1;
}

void VideoFrameList::clear() {
    std::lock_guard<std::mutex> lk(m_lock);
    for (; m_count > 0; m_count--) {
        m_free.push_back(m_ring[m_head].buffer);
        m_head = (m_head + 1) % m_ring.size();
    }
    if (m_shown >= 0) {
        m_free.push_back(m_shown);
        m_shown = -1;
    }
}

int VideoFrameList::indexOf(const uint8_t* frame) const {
    for (size_t i = 0; i < m_buffers.size(); i++) {
        if (m_buffers[i].data() == frame) {
            return (int)i;
        }
    }
    return -1;
}

uint8_t* VideoFrameList::acquire() {
    std::lock_guard<std::mutex> lk(m_lock);
    // The queue is capped at m_capacity even when a buffer is still free, so the ring of
    // capacity+1 slots never overflows and one buffer stays for the frame on show.
    if (m_free.empty() || m_count >= (size_t)m_capacity) {
        return nullptr;
    }
    int i = m_free.back();
    m_free.pop_back();
    return m_buffers[(size_t)i].data();
}

void VideoFrameList::push(uint8_t* frame, int64_t ms, int64_t keepFrom) {
    int index = indexOf(frame); // the buffer list does not change after reset
    if (index < 0) {
        return;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    // With keepFrom 5000, a queued tail at 4000 and a new frame at 4500, the tail's buffer goes
    // back to the pool and the new frame takes its slot; a frame after 5000 is appended instead.
    if (m_count > 0 && ms <= keepFrom) {
        size_t last = (m_head + m_count - 1) % m_ring.size();
        if (m_ring[last].ms <= keepFrom) {
            m_free.push_back(m_ring[last].buffer);
            m_ring[last] = Slot{index, ms};
            return;
        }
    }
    m_ring[(m_head + m_count) % m_ring.size()] = Slot{index, ms};
    m_count++;
}

void VideoFrameList::collapseBefore(int64_t ms) {
    std::lock_guard<std::mutex> lk(m_lock);
    // Drops the head only while the next frame is also due, so the newest due frame stays at the
    // head.
    while (m_count >= 2 && m_ring[(m_head + 1) % m_ring.size()].ms <= ms) {
        m_free.push_back(m_ring[m_head].buffer);
        m_head = (m_head + 1) % m_ring.size();
        m_count--;
    }
}

void VideoFrameList::release(uint8_t* frame) {
    int index = indexOf(frame);
    if (index < 0) {
        return;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    m_free.push_back(index);
}

int VideoFrameList::queued() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return (int)m_count;
}

const uint8_t* VideoFrameList::due(int64_t ms) {
    std::lock_guard<std::mutex> lk(m_lock);
    // With frames queued at 100, 200 and 300 and ms 250, 100 is shown, then replaced by 200 and
    // freed; 200's buffer is returned and 300 stays queued.
    while (m_count > 0 && m_ring[m_head].ms <= ms) {
        if (m_shown >= 0) {
            m_free.push_back(m_shown);
        }
        m_shown = m_ring[m_head].buffer;
        m_head = (m_head + 1) % m_ring.size();
        m_count--;
    }
    return m_shown >= 0 ? m_buffers[(size_t)m_shown].data() : nullptr;
}
