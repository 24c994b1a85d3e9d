#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The raw Ethernet frames of LED receiver cards: per refresh one display frame (show what
// the previous refresh delivered), one brightness frame, then every row of the wall cut
// into pieces of at most COLORLIGHT_MAX_PIECE_PIXELS pixels. The cards know no IP; they
// take any frame with their EtherTypes on the port they sit on.

// Wire layout; all multi-byte fields big-endian.
constexpr size_t COLORLIGHT_MAC_DEST = 0;      // 6 bytes
constexpr size_t COLORLIGHT_MAC_SOURCE = 6;    // 6 bytes
constexpr size_t COLORLIGHT_ETHERTYPE = 12;    // 2 bytes
constexpr size_t COLORLIGHT_CONTROL_HEADER = 14;
constexpr size_t COLORLIGHT_DISPLAY_PAYLOAD = 98;    // zeros: a frame of 112 bytes
constexpr size_t COLORLIGHT_BRIGHTNESS_PAYLOAD = 63; // 0xFF 0xFF 0xFF, zeros: 77 bytes
constexpr uint16_t COLORLIGHT_DISPLAY_TYPE = 0x0101;
constexpr uint16_t COLORLIGHT_BRIGHTNESS_TYPE = 0x0AFF;
// Row frames: the EtherType carries the row's high byte.
constexpr uint16_t COLORLIGHT_ROW_TYPE = 0x5500;
constexpr size_t COLORLIGHT_ROW_LOW = 14;         // row & 0xFF
constexpr size_t COLORLIGHT_ROW_FIRST_PIXEL = 15; // 2 bytes, within the row
constexpr size_t COLORLIGHT_ROW_PIXEL_COUNT = 17; // 2 bytes
constexpr size_t COLORLIGHT_ROW_FLAGS = 19;       // 0x08 0x80
constexpr size_t COLORLIGHT_ROW_HEADER = 21;
// 1491 pixel bytes in a piece keep the frame within a standard 1500-byte payload.
constexpr size_t COLORLIGHT_MAX_PIECE_PIXELS = 497;
constexpr size_t COLORLIGHT_MAX_PIECE_BYTES = COLORLIGHT_MAX_PIECE_PIXELS * 3;
// The row number's high byte rides in the EtherType's low byte; pixel offsets and
// counts are 16-bit fields.
constexpr size_t COLORLIGHT_MAX_ROWS = 65536;
constexpr size_t COLORLIGHT_MAX_ROW_PIXELS = 65535;

extern const uint8_t COLORLIGHT_DEST_MAC[6];   // 11:22:33:44:55:66
extern const uint8_t COLORLIGHT_SOURCE_MAC[6]; // 22:22:33:44:55:66

// Writes both MAC addresses at the start of a frame header.
void SetHostMACs(uint8_t* header);

// The frame list of one wall: all headers, control payloads, iovecs and messages, built
// once by Build(); a refresh only rewrites the pixel bytes of the frame buffer the row
// frames point into.
//
// Ownership: owns headers, payloads and the message list; the frame buffer belongs to
// the caller and must outlive the list (or the next Build). Not thread-safe: built on
// the configuring thread, then read by one sending thread.
class ColorLightFrames {
public:
    // Lays out `rows` rows of `rowBytes` bytes (a multiple of 3) in `frameBuffer`.
    // False, with `error` set and the list left empty, when the sizes do not fit the wire
    // fields (see the limits above) or rowBytes is not a whole number of pixels.
    bool Build(uint8_t* frameBuffer, size_t rows, size_t rowBytes, std::string& error);
    // The size checks of Build alone, so a caller can refuse a wall before allocating its
    // frame buffer (overlapping panels can ask for rows far larger than the matrix).
    static bool FitsWire(size_t rows, size_t rowBytes, std::string& error);
    void Clear();

    // rows × ⌈rowBytes / 1491⌉ + 2 once built; 0 before.
    size_t size() const { return m_messages.size(); }
    mmsghdr* messages() { return m_messages.data(); }
    const mmsghdr* messages() const { return m_messages.data(); }
    // Pieces one row is cut into.
    size_t piecesPerRow() const { return m_piecesPerRow; }

    // The bytes of message i as they go on the wire (header then payload), for tests and
    // dumps.
    std::vector<uint8_t> FrameBytes(size_t i) const;

private:
    std::vector<uint8_t> m_displayHeader, m_displayPayload;
    std::vector<uint8_t> m_brightnessHeader, m_brightnessPayload;
    std::vector<uint8_t> m_rowHeaders; // COLORLIGHT_ROW_HEADER bytes per row piece
    std::vector<iovec> m_iovecs;       // two per message
    std::vector<mmsghdr> m_messages;
    size_t m_piecesPerRow = 0;
};
