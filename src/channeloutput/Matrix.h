#pragma once

#include <functional>
#include <vector>

// Copies configured rectangles of other channels into a panel matrix's channels before
// each frame is mapped, so one picture can be shown on part of a panel wall. Each
// sub-matrix reads width x height three-channel pixels row by row from its start channel
// and writes them at (xOffset, yOffset) of the matrix; the part outside the matrix is cut
// off when the sub-matrix is added, so the per-frame copy needs no checks.
//
// Configured during an output's Init; OverlaySubMatrices then runs on the output thread
// (no allocation, no lock). Owned by the output.
class Matrix {
public:
    // startChannel is the matrix's first channel (0-based); width and height in pixels.
    Matrix(int startChannel, int width, int height);

    // startChannel 0-based. False (logged) when the source runs past the channel buffer, a
    // size is not positive, or nothing of the rectangle lands inside the matrix; such a
    // sub-matrix is not kept. A disabled one is accepted and never copied.
    bool AddSubMatrix(bool enabled, int startChannel, int width, int height, int xOffset, int yOffset);
    // channelData is the whole channel-data buffer.
    void OverlaySubMatrices(unsigned char* channelData) const;

    int subMatrixCount() const { return (int)m_subMatrices.size(); }
    // add(first, last), 0-based and inclusive, for the channels each enabled sub-matrix
    // reads: an output must ask for them too, or a sparse sequence or a threaded output's
    // frame copy leaves them empty.
    void GetSourceRanges(const std::function<void(int, int)>& add) const;

private:
    // One row run: copy `bytes` bytes from source offset `src` to `dst`, `rows` times,
    // stepping both by their row strides.
    struct Copy {
        unsigned src;
        unsigned dst;
        unsigned bytes;
        unsigned rows;
        unsigned srcStride;
        unsigned dstStride;
        unsigned sourceFirst; // the whole source rectangle, for GetSourceRanges
        unsigned sourceLast;
    };

    int m_startChannel;
    int m_width;
    int m_height;
    std::vector<Copy> m_subMatrices;
};
