/*
 * Builds the fixed list of raw Ethernet frames a refresh sends: a display frame, a brightness
 * frame, then every row cut into pieces. Headers and control payloads live in vectors owned here.
 * Each message points at two iovecs, a header and a payload, and row payloads point straight into
 * the caller's frame buffer, so a refresh only rewrites that buffer. Build must run again if the
 * buffer moves or is resized.
 */
#include "channeloutput/ColorLightFrames.h"

#include <algorithm>
#include <cstring>

const uint8_t COLORLIGHT_DEST_MAC[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const uint8_t COLORLIGHT_SOURCE_MAC[6] = {0x22, 0x22, 0x33, 0x44, 0x55, 0x66};

namespace {

// Writes the low 16 bits of value, high byte first; any higher bits are dropped.
void put16(uint8_t* at, size_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

// The header is zero-filled to the control header's length before the MACs and type go in, so
// unset fields are zero.
void controlHeader(std::vector<uint8_t>& header, uint16_t type) {
    header.assign(COLORLIGHT_CONTROL_HEADER, 0);
    SetHostMACs(header.data());
    put16(header.data() + COLORLIGHT_ETHERTYPE, type);
}

// Resets the whole message, so name and control fields are empty, and takes iov[0] and iov[1],
// which must outlive the message.
void pointAt(iovec* iov, mmsghdr& msg) {
    msg = mmsghdr{};
    msg.msg_hdr.msg_iov = iov;
    msg.msg_hdr.msg_iovlen = 2;
}

} // namespace

void SetHostMACs(uint8_t* header) {
    memcpy(header + COLORLIGHT_MAC_DEST, COLORLIGHT_DEST_MAC, 6);
    memcpy(header + COLORLIGHT_MAC_SOURCE, COLORLIGHT_SOURCE_MAC, 6);
}

void ColorLightFrames::Clear() {
    m_displayHeader.clear();
    m_displayPayload.clear();
    m_brightnessHeader.clear();
    m_brightnessPayload.clear();
    m_rowHeaders.clear();
    m_iovecs.clear();
    m_messages.clear();
    m_piecesPerRow = 0;
}

// For example, 384 bytes make 128 pixels, while 385 bytes fail the first check.
bool ColorLightFrames::FitsWire(size_t rows, size_t rowBytes, std::string& error) {
    if (rowBytes % 3 != 0) {
        error = "a row of " + std::to_string(rowBytes) + " bytes is not a whole number of pixels";
        return false;
    }
    const size_t rowPixels = rowBytes / 3;
    if (rows > COLORLIGHT_MAX_ROWS || rowPixels > COLORLIGHT_MAX_ROW_PIXELS) {
        error = std::to_string(rows) + " rows of " + std::to_string(rowPixels) +
                " pixels exceed the receiver cards' limits (" + std::to_string(COLORLIGHT_MAX_ROWS) + " rows of " +
                std::to_string(COLORLIGHT_MAX_ROW_PIXELS) + " pixels)";
        return false;
    }
    return true;
}

bool ColorLightFrames::Build(uint8_t* frameBuffer, size_t rows, size_t rowBytes, std::string& error) {
    // Clearing first means a failed Build leaves no messages, so size() is 0 and nothing is sent.
    Clear();
    if (!FitsWire(rows, rowBytes, error)) return false;
    const size_t rowPixels = rowBytes / 3;
    // A null buffer is accepted only when there is nothing to point into.
    if (rows > 0 && rowBytes > 0 && !frameBuffer) {
        error = "no frame buffer";
        return false;
    }
    // This is ceiling division: a row one pixel longer than a piece takes two pieces, and the
    // second holds one pixel.
    m_piecesPerRow = (rowPixels + COLORLIGHT_MAX_PIECE_PIXELS - 1) / COLORLIGHT_MAX_PIECE_PIXELS;
    const size_t pieces = rows * m_piecesPerRow;

    controlHeader(m_displayHeader, COLORLIGHT_DISPLAY_TYPE);
    m_displayPayload.assign(COLORLIGHT_DISPLAY_PAYLOAD, 0);
    controlHeader(m_brightnessHeader, COLORLIGHT_BRIGHTNESS_TYPE);
    m_brightnessPayload.assign(COLORLIGHT_BRIGHTNESS_PAYLOAD, 0);
    memset(m_brightnessPayload.data(), 0xFF, 3);

    m_rowHeaders.assign(pieces * COLORLIGHT_ROW_HEADER, 0);
    // These are sized before any pointer into them is taken; resizing later would leave the
    // messages pointing at freed memory.
    m_iovecs.resize((pieces + 2) * 2);
    m_messages.resize(pieces + 2);

    m_iovecs[0] = {m_displayHeader.data(), m_displayHeader.size()};
    m_iovecs[1] = {m_displayPayload.data(), m_displayPayload.size()};
    pointAt(&m_iovecs[0], m_messages[0]);
    m_iovecs[2] = {m_brightnessHeader.data(), m_brightnessHeader.size()};
    m_iovecs[3] = {m_brightnessPayload.data(), m_brightnessPayload.size()};
    pointAt(&m_iovecs[2], m_messages[1]);

    // n counts pieces across all rows. Piece n is message n+2, with its iovecs at (n+2)*2, after
    // the two control frames.
    size_t n = 0;
    for (size_t row = 0; row < rows; row++) {
        for (size_t first = 0; first < rowPixels; first += COLORLIGHT_MAX_PIECE_PIXELS, n++) {
            const size_t count = std::min(COLORLIGHT_MAX_PIECE_PIXELS, rowPixels - first);
            uint8_t* h = m_rowHeaders.data() + n * COLORLIGHT_ROW_HEADER;
            SetHostMACs(h);
            // The row number is split: its high bits are added to the type and its low byte goes
            // in its own field. For example, row 300 gives the type plus 1 and a low byte of 44.
            put16(h + COLORLIGHT_ETHERTYPE, COLORLIGHT_ROW_TYPE + (row >> 8));
            h[COLORLIGHT_ROW_LOW] = uint8_t(row & 0xFF);
            put16(h + COLORLIGHT_ROW_FIRST_PIXEL, first);
            put16(h + COLORLIGHT_ROW_PIXEL_COUNT, count);
            h[COLORLIGHT_ROW_FLAGS] = 0x08;
            h[COLORLIGHT_ROW_FLAGS + 1] = 0x80;
            iovec* iov = &m_iovecs[(n + 2) * 2];
            iov[0] = {h, COLORLIGHT_ROW_HEADER};
            iov[1] = {frameBuffer + row * rowBytes + first * 3, count * 3};
            pointAt(iov, m_messages[n + 2]);
        }
    }
    return true;
}

// Returns a copy of the message's bytes as they are at the time of the call, or an empty vector
// for an index past the end.
std::vector<uint8_t> ColorLightFrames::FrameBytes(size_t i) const {
    std::vector<uint8_t> out;
    if (i >= m_messages.size()) return out;
    const msghdr& h = m_messages[i].msg_hdr;
    for (size_t k = 0; k < h.msg_iovlen; k++) {
        const auto* p = static_cast<const uint8_t*>(h.msg_iov[k].iov_base);
        out.insert(out.end(), p, p + h.msg_iov[k].iov_len);
    }
    return out;
}
