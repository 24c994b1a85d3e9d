#include "channeloutput/Matrix.h"

#include <algorithm>
#include <cstring>

#include "channeloutput/ChannelOutput.h"
#include "log.h"

namespace {
// Each side is bounded first, so the product cannot overflow (sizes come from configuration).
bool fitsBuffer(long long startChannel, long long width, long long height) {
    return width <= KIV_MAX_CHANNELS && height <= KIV_MAX_CHANNELS &&
           startChannel + 3 * width * height <= KIV_MAX_CHANNELS;
}
} // namespace

Matrix::Matrix(int startChannel, int width, int height)
    : m_startChannel(startChannel), m_width(std::max(width, 0)), m_height(std::max(height, 0)) {
    if (startChannel < 0 || !fitsBuffer(startChannel, m_width, m_height)) {
        // A matrix that does not fit the buffer takes no sub-matrices at all.
        m_width = m_height = 0;
    }
}

bool Matrix::AddSubMatrix(bool enabled, int startChannel, int width, int height, int xOffset, int yOffset) {
    if (width <= 0 || height <= 0 || startChannel < 0 || !fitsBuffer(startChannel, width, height)) {
        LogErr(kivlog::ChannelOut,
               "Sub-matrix of %dx%d from channel %d ignored: it does not lie within the channel data\n", width,
               height, startChannel + 1);
        return false;
    }
    // Cut the rectangle to the part that lands inside the matrix.
    const long long x0 = std::max<long long>(xOffset, 0);
    const long long y0 = std::max<long long>(yOffset, 0);
    const long long x1 = std::min<long long>((long long)xOffset + width, m_width);
    const long long y1 = std::min<long long>((long long)yOffset + height, m_height);
    if (x0 >= x1 || y0 >= y1) {
        LogErr(kivlog::ChannelOut, "Sub-matrix of %dx%d at %dx%d ignored: it lies outside the %dx%d matrix\n", width,
               height, xOffset, yOffset, m_width, m_height);
        return false;
    }
    if (!enabled) {
        return true;
    }
    Copy copy;
    copy.src = (unsigned)(startChannel + 3 * ((y0 - yOffset) * width + (x0 - xOffset)));
    copy.dst = (unsigned)(m_startChannel + 3 * (y0 * m_width + x0));
    copy.bytes = (unsigned)(3 * (x1 - x0));
    copy.rows = (unsigned)(y1 - y0);
    copy.srcStride = (unsigned)(3 * width);
    copy.dstStride = (unsigned)(3 * m_width);
    copy.sourceFirst = (unsigned)startChannel;
    copy.sourceLast = (unsigned)(startChannel + 3LL * width * height - 1);
    m_subMatrices.push_back(copy);
    return true;
}

void Matrix::OverlaySubMatrices(unsigned char* channelData) const {
    for (const Copy& c : m_subMatrices) {
        // The source may overlap the matrix itself: rows are copied in the order that reads
        // every source row before a destination row covers it.
        if (c.dst > c.src) {
            for (unsigned r = c.rows; r-- > 0;) {
                memmove(channelData + c.dst + r * c.dstStride, channelData + c.src + r * c.srcStride, c.bytes);
            }
        } else {
            for (unsigned r = 0; r < c.rows; r++) {
                memmove(channelData + c.dst + r * c.dstStride, channelData + c.src + r * c.srcStride, c.bytes);
            }
        }
    }
}

void Matrix::GetSourceRanges(const std::function<void(int, int)>& add) const {
    for (const Copy& c : m_subMatrices) {
        add((int)c.sourceFirst, (int)c.sourceLast);
    }
}
