/*
 * Turns WS281x channel bytes into framebuffer pixels. Setup checks the layout and bank plan and
 * derives the byte gap between lines. Prefill writes the fixed start pulses and latch levels once
 * into a cleared page, and Encode then overwrites only the data slots each frame. Both passes walk
 * bit cells in the same order, banks one after another with eight cells per channel position, so
 * each bit lands in the cell Prefill prepared. Setup must succeed before either pass runs.
 */
#include "DPIWaveform.h"

namespace {

constexpr uint32_t ALL_LINES = 0xFFFFFF;

// Writes one 24-bit pixel most significant byte first, so bits 16 to 23 of bits land in the
// pixel's first byte.
inline void putPixel(uint8_t* p, uint32_t bits) {
    p[0] = (uint8_t)(bits >> 16);
    p[1] = (uint8_t)(bits >> 8);
    p[2] = (uint8_t)bits;
}

inline void putPixels(uint8_t* p, int count, uint32_t bits) {
    for (int i = 0; i < count; i++) {
        putPixel(p + i * DPIWaveform::BYTES_PER_PIXEL, bits);
    }
}

} // namespace

bool DPIWaveform::LayoutForWidth(int width, int& pixelRepeat, int& idle) {
    // (width - 2 idle) / (3 x pixelRepeat) = 120 cells in both layouts.
    if (width == 362) {
        pixelRepeat = 1;
        idle = 1;
        return true;
    }
    if (width == 1084) {
        pixelRepeat = 3;
        idle = 2;
        return true;
    }
    return false;
}

bool DPIWaveform::Setup(const Config& config) {
    if (!LayoutForWidth(config.width, m_pixelRepeat, m_idle) || config.lineLength < config.width * BYTES_PER_PIXEL ||
        config.bankCount < 1 || config.bankCount > DPI_MAX_BANKS || config.stringCount > DPI_MAX_STRINGS) {
        return false;
    }
    int positions = 0;
    for (int b = 0; b < config.bankCount; b++) {
        const DPIBank& bank = config.banks[b];
        if (bank.stringCount > DPI_STRINGS_PER_BANK || bank.firstString < 0 || bank.positions < 0 ||
            bank.firstString + bank.stringCount > config.stringCount) {
            return false;
        }
        positions += bank.positions;
    }
    // The positions must add up to longestString and fit in the page: for example, 300 positions
    // need 2400 bit cells, which is 20 lines at 120 per line, so height must be at least 20.
    if (positions != config.longestString || (long)positions * 8 > (long)config.height * BITS_PER_LINE ||
        (config.hasOffBlocks && !config.startPulseMap)) {
        return false;
    }
    m_config = config;
    // With width 362 and lineLength 1088 the padding is 2 bytes, so m_lineGap is 2 + (2 + 2) x 3 =
    // 14 bytes.
    const int padding = config.lineLength - config.width * BYTES_PER_PIXEL;
    // The last cell's low slot, both idle runs, the padding and the next cell's high slot.
    m_lineGap = padding + (2 * m_idle + 2 * m_pixelRepeat) * BYTES_PER_PIXEL;
    return true;
}

void DPIWaveform::Prefill(uint8_t* page) const {
    const Config& c = m_config;
    const int cellPixels = 3 * m_pixelRepeat;
    const int high = highPixels();
    int q = 0;
    for (int b = 0; b < c.bankCount; b++) {
        const DPIBank& bank = c.banks[b];
        const uint32_t latchBits = c.latchMode ? bank.latchMask : 0;
        for (int qb = 0; qb < bank.positions; qb++, q++) {
            uint32_t highBits = ALL_LINES;
            // With off blocks, only strings whose map entry is nonzero pulse, plus the latch. With
            // latches but no map, every line except the latch pins pulses, plus this bank's latch.
            // Otherwise all 24 lines pulse.
            if (c.hasOffBlocks) {
                highBits = latchBits;
                for (int k = 0; k < bank.stringCount; k++) {
                    const int s = bank.firstString + k;
                    if (c.pinBitPositions[k] >= 0 && c.startPulseMap[(size_t)qb * (size_t)c.stringCount + (size_t)s]) {
                        highBits |= DPILineMask(c.pinBitPositions[k]);
                    }
                }
            } else if (c.latchMode) {
                highBits = latchBits | (ALL_LINES & ~c.latchPinsMask);
            }
            for (int j = 0; j < 8; j++) {
                const int g = q * 8 + j;
                const int cell = g % BITS_PER_LINE;
                uint8_t* cellStart =
                    page + (size_t)(g / BITS_PER_LINE) * (size_t)c.lineLength + (m_idle + cell * cellPixels) * BYTES_PER_PIXEL;
                putPixels(cellStart, high, highBits);
                if (c.latchMode) {
                    // The rest of the cell carries the latch so it stays high through the bank's
                    // data and low slots; Encode's data slots include it as well.
                    putPixels(cellStart + high * BYTES_PER_PIXEL, cellPixels - high, latchBits);
                    // The latch must be up before the line's (or the bank's) first start pulse.
                    if (cell == 0 || (qb == 0 && j == 0)) {
                        putPixel(cellStart - BYTES_PER_PIXEL, latchBits);
                    }
                }
            }
        }
    }
}

void DPIWaveform::Encode(uint8_t* page, const uint8_t* const* bytes, const int* lengths) const {
    const Config& c = m_config;
    const int slotBytes = m_pixelRepeat * BYTES_PER_PIXEL;
    const int cellStep = 2 * m_pixelRepeat * BYTES_PER_PIXEL;
    // The first data slot lies past the leading idle pixels and one high slot: 2 pixels into the
    // 362 layout and 4 into the 1084 layout.
    uint8_t* writePointer = page + FirstDataSlot();
    int bitInLine = 0;
    for (int b = 0; b < c.bankCount; b++) {
        const DPIBank& bank = c.banks[b];
        const uint32_t latchBits = c.latchMode ? bank.latchMask : 0;
        // The bank's strings as (bytes, length, line mask), skipping strings without a line.
        const uint8_t* rowBytes[DPI_STRINGS_PER_BANK];
        int rowLengths[DPI_STRINGS_PER_BANK];
        uint32_t rowMasks[DPI_STRINGS_PER_BANK];
        int rowCount = 0;
        for (int k = 0; k < bank.stringCount; k++) {
            if (c.pinBitPositions[k] < 0) {
                continue;
            }
            rowBytes[rowCount] = bytes[bank.firstString + k];
            rowLengths[rowCount] = lengths[bank.firstString + k];
            rowMasks[rowCount] = DPILineMask(c.pinBitPositions[k]);
            rowCount++;
        }
        for (int qb = 0; qb < bank.positions; qb++) {
            uint32_t bits[8] = {latchBits, latchBits, latchBits, latchBits,
                                latchBits, latchBits, latchBits, latchBits};
            for (int r = 0; r < rowCount; r++) {
                // A position past the string's end sends a zero byte, and zero bytes are skipped
                // because their data slots need only the latch level.
                const unsigned v = qb < rowLengths[r] ? rowBytes[r][qb] : 0;
                if (!v) {
                    continue;
                }
                const uint32_t m = rowMasks[r];
                for (int bit = 0; bit < 8; bit++) {
                    bits[bit] |= (v & (0x80u >> bit)) ? m : 0;
                }
            }
            for (int bit = 0; bit < 8; bit++) {
                putPixels(writePointer, m_pixelRepeat, bits[bit]);
                writePointer += slotBytes;
                if (++bitInLine == BITS_PER_LINE) {
                    bitInLine = 0;
                    writePointer += m_lineGap;
                } else {
                    // cellStep skips this cell's low slot and the next cell's high slot, both
                    // already written by Prefill. bitInLine carries over between banks, and after
                    // the 120th cell the line gap jumps to the next line instead.
                    writePointer += cellStep;
                }
            }
        }
    }
}
