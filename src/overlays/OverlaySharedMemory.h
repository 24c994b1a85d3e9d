#pragma once

// The POSIX shared-memory blocks of overlay models ("/dev/shm"), shared with external
// programs and kivmm. Names and the overlay-buffer layout are the contract between them.

#include <cstddef>
#include <cstdint>
#include <string>

// "/KIV-Model-Data-" + name, `channelCount` bytes: the model's channel data.
std::string OverlayDataBlockName(const std::string& modelName);
// "/KIV-Model-Overlay-Buffer-" + name, width × height × 3 + 16 bytes: the overlay buffer.
std::string OverlayBufferBlockName(const std::string& modelName);
// The model name as used in block names and by the daemon: every "/" becomes "_".
std::string OverlayModelName(const std::string& name);

// Overlay buffer layout (native byte order): width and height as int32 at 0 and 4, flags
// at 8 (bit 0: the image changed and waits to be flushed), the RGB image at 12, then 4
// spare bytes.
constexpr size_t OVERLAY_HEADER_SIZE = 12;
constexpr size_t OVERLAY_BUFFER_SPARE = 4;
constexpr uint32_t OVERLAY_FLAG_DIRTY = 1;
inline size_t OverlayBufferSize(int width, int height) {
    return size_t(width) * size_t(height) * 3 + OVERLAY_HEADER_SIZE + OVERLAY_BUFFER_SPARE;
}

// One mapped block, owned by its creator. open() tries shared memory and falls back to
// private memory of the same size, so the owner always gets `size` usable bytes (unless
// the system is out of memory). Not thread-safe: opened and released by one owner.
class OverlaySharedBlock {
public:
    OverlaySharedBlock() = default;
    ~OverlaySharedBlock() { release(false); }
    OverlaySharedBlock(const OverlaySharedBlock&) = delete;
    OverlaySharedBlock& operator=(const OverlaySharedBlock&) = delete;

    enum class Origin { None, Created, Reused, Private };

    // A block of exactly `size` bytes (at least 1), created 0660. An existing block of that
    // name and size owned by this user is reused (its bytes are kept: the caller decides
    // whether to clear them); one of another size or owner is refused and replaced. Storage
    // is reserved at once, so writes never fault on a full /dev/shm.
    Origin open(const std::string& name, size_t size);
    // Unmaps; with `unlink` also removes the block's name (shared blocks only).
    void release(bool unlink);

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool isShared() const { return m_origin == Origin::Created || m_origin == Origin::Reused; }
    Origin origin() const { return m_origin; }

private:
    bool mapShared(int fd, size_t size);
    bool mapPrivate(size_t size);

    std::string m_name;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    Origin m_origin = Origin::None;
};
