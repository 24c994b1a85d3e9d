// The overlay buffer of a model: an RGB picture in shared memory that effects and external
// programs draw and the model flushes through its channel map.
#include <algorithm>
#include <cstring>

#include "overlays/OverlayModel.h"
#include "overlays/NearestScale.h"

void OverlayModel::clearOverlayBuffer() { memset(getOverlayBuffer(), 0, size_t(width) * height * 3); }

void OverlayModel::fillOverlayBuffer(int r, int g, int b) {
    uint8_t* p = getOverlayBuffer();
    for (size_t i = 0, n = size_t(width) * height; i < n; i++, p += 3) {
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
    }
}

void OverlayModel::setOverlayPixelValue(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    uint8_t* p = getOverlayBuffer() + (size_t(y) * width + x) * 3;
    p[0] = uint8_t(r);
    p[1] = uint8_t(g);
    p[2] = uint8_t(b);
}

void OverlayModel::getOverlayPixelValue(int x, int y, int& r, int& g, int& b) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        r = g = b = 0;
        return;
    }
    const uint8_t* p = getOverlayBuffer() + (size_t(y) * width + x) * 3;
    r = p[0];
    g = p[1];
    b = p[2];
}

void OverlayModel::setOverlayBufferScaledData(const uint8_t* data, int w, int h) {
    if (w < 1 || h < 1 || width < 1 || height < 1) {
        return;
    }
    uint8_t* image = getOverlayBuffer();
    forEachNearestPixel(width, height, w, h, [&](int x, int y, size_t source) {
        memcpy(image + (size_t(y) * width + x) * 3, data + source * 3, 3);
    });
}

// The flags word is shared with other processes: atomic operations on it, never a
// read-modify-write that could lose their bit.
void OverlayModel::setOverlayBufferDirty(bool dirty) {
    if (dirty) {
        __atomic_fetch_or(overlayFlags(), OVERLAY_FLAG_DIRTY, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(overlayFlags(), ~OVERLAY_FLAG_DIRTY, __ATOMIC_RELEASE);
    }
}

bool OverlayModel::overlayBufferIsDirty() const {
    return overlayBuffer && (__atomic_load_n(overlayFlags(), __ATOMIC_ACQUIRE) & OVERLAY_FLAG_DIRTY);
}

bool OverlayModel::flushOverlayBuffer(bool force) {
    // The bit is cleared before the image is read: a picture written meanwhile sets it again
    // and is flushed next time instead of being lost.
    uint32_t old = __atomic_fetch_and(overlayFlags(), ~OVERLAY_FLAG_DIRTY, __ATOMIC_ACQ_REL);
    if (!force && !(old & OVERLAY_FLAG_DIRTY)) {
        return false;
    }
    setData(getOverlayBuffer());
    return true;
}

void OverlayModel::clear() {
    clearOverlayBuffer();
    flushOverlayBuffer();
}

void OverlayModel::fill(int r, int g, int b) {
    fillOverlayBuffer(r, g, b);
    flushOverlayBuffer();
}
