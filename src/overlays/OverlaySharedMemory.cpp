/*
 * Opens the named POSIX shared-memory blocks that hold a model's channel data and overlay buffer,
 * so other processes can map them by name. open first tries to create the block exclusively.
 * Failing that, it reuses an existing block of exactly the wanted size with the same owner, or
 * unlinks a block that does not fit and tries to create it again. When no shared block can be had,
 * it maps private anonymous memory, so the model still works but no other program can see it.
 * release unmaps the block and unlinks it on request.
 */
#include "overlays/OverlaySharedMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

// Shared-memory names allow only the leading slash, so each '/' becomes '_'; for example "a/b"
// gives "a_b".
std::string OverlayModelName(const std::string& name) {
    std::string n = name;
    for (char& c : n) {
        if (c == '/') c = '_';
    }
    return n;
}

std::string OverlayDataBlockName(const std::string& modelName) {
    return "/KIV-Model-Data-" + OverlayModelName(modelName);
}

std::string OverlayBufferBlockName(const std::string& modelName) {
    return "/KIV-Model-Overlay-Buffer-" + OverlayModelName(modelName);
}

namespace {

// A block of exactly `size` bytes whose pages are allocated: ftruncate alone leaves a
// sparse file, and touching a page that tmpfs cannot supply later raises SIGBUS.
bool sizeBlock(int fd, size_t size) {
    if (ftruncate(fd, off_t(size)) != 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || size_t(st.st_size) != size) {
        return false;
    }
    // posix_fallocate returns an error number instead of setting errno, so only its result is
    // tested.
    return posix_fallocate(fd, 0, off_t(size)) == 0;
}

} // namespace

bool OverlaySharedBlock::mapShared(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    return true;
}

bool OverlaySharedBlock::mapPrivate(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    m_origin = Origin::Private;
    return true;
}

OverlaySharedBlock::Origin OverlaySharedBlock::open(const std::string& name, size_t size) {
    release(false);
    m_name = name;
    // A zero size becomes 1, because mmap refuses a zero length.
    size = size ? size : 1;
    // A second pass happens only when the block vanished between the two shm_open calls, or after
    // a block that did not fit was unlinked.
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            // The mode given to shm_open is masked by the umask; fchmod sets it exactly.
            fchmod(fd, 0660); // exactly owner and group, whatever the umask
            if (sizeBlock(fd, size) && mapShared(fd, size)) {
                close(fd);
                m_origin = Origin::Created;
                return m_origin;
            }
            LogWarn(kivlog::ChannelOut, "Could not size shared memory block %s to %zu bytes: %s\n", name.c_str(),
                    size, strerror(errno));
            close(fd);
            // The new block is unlinked so that a later open does not reuse a block that was never
            // properly sized.
            shm_unlink(name.c_str());
            break;
        }
        if (errno != EEXIST) {
            LogWarn(kivlog::ChannelOut, "Could not create shared memory block for %s:  %s\n", name.c_str(),
                    strerror(errno));
            break;
        }
        fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue; // removed meanwhile: create it
            LogWarn(kivlog::ChannelOut, "Could not create shared memory block for %s:  %s\n", name.c_str(),
                    strerror(errno));
            break;
        }
        struct stat st;
        // The block is reused only when it has exactly the requested size and belongs to this
        // process's effective user.
        bool fits = fstat(fd, &st) == 0 && size_t(st.st_size) == size && st.st_uid == geteuid();
        if (fits && posix_fallocate(fd, 0, off_t(size)) == 0 && mapShared(fd, size)) {
            close(fd);
            m_origin = Origin::Reused;
            return m_origin;
        }
        // Another size (a model that changed) or owner: never resize it under a program
        // that maps it; a new block of this name replaces it.
        LogWarn(kivlog::ChannelOut, "Shared memory block %s is %lld bytes, owner %d; replacing it by one of %zu bytes\n",
                name.c_str(), (long long)st.st_size, (int)st.st_uid, size);
        close(fd);
        shm_unlink(name.c_str());
    }
    // mapPrivate sets the origin to Private. If it fails, the origin is None and the data pointer
    // stays null.
    if (!mapPrivate(size)) {
        LogErr(kivlog::ChannelOut, "Out of memory for %s (%zu bytes)\n", name.c_str(), size);
        m_origin = Origin::None;
    }
    return m_origin;
}

// open calls release(false) first, so reopening a block never removes a name that another program
// still maps.
void OverlaySharedBlock::release(bool unlink) {
    if (m_data) {
        munmap(m_data, m_size);
    }
    if (unlink && isShared()) {
        shm_unlink(m_name.c_str());
    }
    m_data = nullptr;
    m_size = 0;
    m_origin = Origin::None;
}
