#pragma once

// The newest audio bytes handed to the device, kept for the sound-reactive effects
// (SDLOutput::GetAudioSamples). A fixed ring: once reset() has sized it, appending copies
// at most two spans and never allocates or shifts what is kept, so the decode thread holds
// the decode state's bufferLock only for that copy.
//
// Not thread-safe: the owner (SDLDecodeState) guards it with its bufferLock.

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioSampleHistory {
public:
    // Empties the history and keeps at most `capacity` bytes from now on; allocates only
    // when the capacity changes (at a start, never on the audio path).
    void reset(size_t capacity);
    void clear() {
        m_head = 0;
        m_size = 0;
    }
    // Appends `len` bytes; the oldest beyond the capacity are dropped.
    void append(const uint8_t* data, size_t len);
    size_t size() const { return m_size; }
    size_t capacity() const { return m_ring.size(); }
    // Copies `len` bytes, starting `offset` bytes after the oldest kept, in the order they
    // were appended. Needs offset + len <= size().
    void copy(size_t offset, size_t len, uint8_t* out) const;

private:
    std::vector<uint8_t> m_ring;
    size_t m_head = 0; // index of the oldest byte kept
    size_t m_size = 0;
};
