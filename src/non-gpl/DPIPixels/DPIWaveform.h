#pragma once

#include <cstdint>

#include "DPIPinLayout.h"

// WS281x waveforms of up to 24 strings per bank laid out in a 24-bit framebuffer page that
// the display controller scans out on the DPI data lines, one line per colour bit.
//
// A framebuffer line holds `idle` blank pixels, 120 bit cells, `idle` blank pixels and the
// line padding. A cell is 3 x pixelRepeat pixels: a high slot (the start pulse, 1 pixel at
// width 362, 2 at width 1084), a data slot of pixelRepeat pixels (high for a 1 bit) and a
// low slot. So a 0 bit is high for 1 of 3 (2 of 9) pixels and a 1 bit for 2 of 3 (5 of 9).
// Each line carries 15 channel bytes, most significant bit first; channel positions run on
// from line to line. Banks follow each other in the frame, each with its latch pin held
// high from the pixel before its first cell.
//
// Plain value: Setup and Prefill on the start-up thread, Encode on the output thread; Encode
// keeps no state, allocates nothing and only writes data slots.
class DPIWaveform {
public:
    static constexpr int BITS_PER_LINE = 120;
    static constexpr int BYTES_PER_PIXEL = 3;

    struct Config {
        int width = 0;
        int height = 0;
        int lineLength = 0; // bytes, padding included
        int pinBitPositions[DPI_DATA_LINES];
        bool latchMode = false;
        uint32_t latchPinsMask = 0; // every latch pin
        DPIBank banks[DPI_MAX_BANKS];
        int bankCount = 1;
        int longestString = 0; // channel positions per frame, all banks
        // stringCount x bank positions bytes, index position-in-bank x stringCount + string;
        // 0 suppresses that position's start pulses. Used only with hasOffBlocks.
        const uint8_t* startPulseMap = nullptr;
        int stringCount = 0;
        bool hasOffBlocks = false;
    };

    // pixelRepeat and idle pixels for a framebuffer width; false for widths without a layout.
    static bool LayoutForWidth(int width, int& pixelRepeat, int& idle);

    // False when the width has no layout or the positions do not fit in `height` lines.
    bool Setup(const Config& config);

    // Writes the parts that never change (start pulses, latch levels) into a cleared page.
    void Prefill(uint8_t* page) const;

    // One frame: bytes[s] (lengths[s] of them) of string s < stringCount; positions past a
    // string's length send 0 bytes.
    void Encode(uint8_t* page, const uint8_t* const* bytes, const int* lengths) const;

    int PixelRepeat() const { return m_pixelRepeat; }
    int IdlePixels() const { return m_idle; }
    int ProtoBitsPerLine() const { return BITS_PER_LINE; }
    // Bytes from the end of a line's last data slot to the next line's first data slot.
    int LineGap() const { return m_lineGap; }
    // Byte offset of the first data slot in a page.
    int FirstDataSlot() const { return (m_pixelRepeat + 1) * BYTES_PER_PIXEL; }

private:
    // Pixels of the high slot of a cell.
    int highPixels() const { return m_pixelRepeat == 1 ? 1 : 2; }

    Config m_config;
    int m_pixelRepeat = 1;
    int m_idle = 1;
    int m_lineGap = 0;
};
