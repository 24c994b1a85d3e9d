#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Decoded video frames on their way from the decode thread to the channel output thread: a
// fixed pool of frame buffers (RGB, one model's size) that are either free, queued with their
// time, or the one on show. All buffers are made by reset(); afterwards nothing allocates,
// and the lock is held only to move indices, never while a frame is scaled or drawn.
//
// Threads: reset() and clear() on the owner's thread while neither side uses the list; the
// decode thread calls acquire(), push() and release(); the output thread calls due().
// A buffer from acquire() belongs to the decode thread until it is pushed or released; the
// buffer due() returns stays untouched until the next due() or clear().
class VideoFrameList {
public:
    // `capacity` queued frames of `frameBytes` each, plus the one on show.
    void reset(int capacity, size_t frameBytes);
    // Empties the queue and forgets the frame on show.
    void clear();

    // A free buffer to decode into, or null when all are queued.
    uint8_t* acquire();
    // Queues a buffer from acquire() as the frame shown from `ms` on. Frames due before
    // `keepFrom` are passed over when shown anyway, so only the newest of them is kept (a
    // start at an offset then queues one frame for the offset, not all before it).
    void push(uint8_t* frame, int64_t ms, int64_t keepFrom = 0);
    // Of the queued frames due by `ms`, keeps only the newest (a start at an offset).
    void collapseBefore(int64_t ms);
    // Gives back a buffer from acquire() unused.
    void release(uint8_t* frame);
    int queued() const;
    int capacity() const { return m_capacity; }

    // The frame to show at `ms`: the newest queued frame due by then (those passed over go
    // back to the pool), else the one already on show; null before the first frame is due.
    const uint8_t* due(int64_t ms);

private:
    struct Slot {
        int buffer;
        int64_t ms;
    };
    int indexOf(const uint8_t* frame) const;

    mutable std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<int> m_free;   // stack of free buffer indices, capacity reserved
    std::vector<Slot> m_ring;  // queued frames, oldest at m_head
    size_t m_head = 0;
    size_t m_count = 0;
    int m_shown = -1;
    int m_capacity = 0;
};
