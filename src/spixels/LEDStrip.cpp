/*
 * Encodes pixel colours for four clocked LED chip types straight into a MultiSPI's byte buffer for
 * one data line. A factory checks the pixel count and registers a frame of the chip's size for the
 * line, then builds the strip. The strip's constructor writes the per-pixel bits that the chip
 * always needs, such as APA102 headers and the LPD marker bits. The frame-size functions give the
 * layout each strip writes into: an optional start frame, then the pixel frames, then end bytes
 * that no strip ever writes.
 */
#include "spixels/LEDStrip.h"

#include "spixels/MultiSPI.h"

namespace spixels {

namespace {

constexpr size_t kStartFrameBytes = 4; // 32 zero bits before APA102 and LPD6803 data
// Far beyond any chain these chips can refresh at show rates; keeps buffers bounded.
constexpr int kMaxPixels = 65536;

// Common part: the strip's line on the MultiSPI and a byte writer into its frame.
class ClockedStrip : public LEDStrip {
public:
    ClockedStrip(MultiSPI* spi, int gpio, int count) : LEDStrip(count), m_spi(spi), m_gpio(gpio) {}

protected:
    // `pos` counts bytes from the start of this line's frame.
    void put(size_t pos, uint8_t v) { m_spi->SetBufferedByte(m_gpio, pos, v); }
    bool inRange(int index) const { return index >= 0 && index < m_count; }

    MultiSPI* m_spi;
    int m_gpio;
};

class WS2801Strip : public ClockedStrip {
public:
    using ClockedStrip::ClockedStrip;
    void SetPixel(int index, const RGBc& c) override {
        if (!inRange(index)) {
            return;
        }
        // Example: pixel 2 fills bytes 6, 7 and 8.
        const size_t at = (size_t)index * 3;
        put(at, c.r);
        put(at + 1, c.g);
        put(at + 2, c.b);
    }
};

class APA102Strip : public ClockedStrip {
public:
    // The global brightness field stays full: pixel strings apply brightness to the colours.
    static constexpr uint8_t kPixelHeader = 0xE0 | 0x1F;

    APA102Strip(MultiSPI* spi, int gpio, int count) : ClockedStrip(spi, gpio, count) {
        for (int i = 0; i < count; i++) {
            // Each header is written once here; SetPixel touches only the three bytes after it, so
            // pixel 0 has its header at byte 4 and its colours at bytes 5 to 7.
            put(kStartFrameBytes + (size_t)i * 4, kPixelHeader);
        }
    }
    void SetPixel(int index, const RGBc& c) override {
        if (!inRange(index)) {
            return;
        }
        const size_t at = kStartFrameBytes + (size_t)index * 4 + 1;
        put(at, c.r);
        put(at + 1, c.g);
        put(at + 2, c.b);
    }
};

class LPD6803Strip : public ClockedStrip {
public:
    LPD6803Strip(MultiSPI* spi, int gpio, int count) : ClockedStrip(spi, gpio, count) {
        for (int i = 0; i < count; i++) {
            // Black is written so that every pixel word carries its top bit from the start.
            SetPixel(i, RGBc{});
        }
    }
    void SetPixel(int index, const RGBc& c) override {
        if (!inRange(index)) {
            return;
        }
        // Example: r 255, g 128, b 0 gives 0x8000 | 31<<10 | 16<<5 = 0xFE00, sent as 0xFE then
        // 0x00.
        const uint16_t word = 0x8000 | (uint16_t)(c.r >> 3) << 10 | (uint16_t)(c.g >> 3) << 5 | (uint16_t)(c.b >> 3);
        const size_t at = kStartFrameBytes + (size_t)index * 2;
        put(at, (uint8_t)(word >> 8));
        put(at + 1, (uint8_t)word);
    }
};

class LPD8806Strip : public ClockedStrip {
public:
    LPD8806Strip(MultiSPI* spi, int gpio, int count) : ClockedStrip(spi, gpio, count) {
        for (int i = 0; i < count; i++) {
            // Black is written so that every pixel byte has its high bit set from the start.
            SetPixel(i, RGBc{});
        }
    }
    void SetPixel(int index, const RGBc& c) override {
        if (!inRange(index)) {
            return;
        }
        const size_t at = (size_t)index * 3;
        // 255 gives 0xFF and 0 gives 0x80.
        put(at, 0x80 | c.r >> 1);
        put(at + 1, 0x80 | c.g >> 1);
        put(at + 2, 0x80 | c.b >> 1);
    }
};

template <class Strip>
LEDStrip* create(MultiSPI* spi, int connector, int count, size_t bytes, std::string& problem) {
    if (!spi) {
        problem = "no multi-SPI";
        return nullptr;
    }
    // The caller computed the byte count even for a bad count; that count is used only after this
    // check.
    if (count < 1 || count > kMaxPixels) {
        problem = "a strip has 1 to " + std::to_string(kMaxPixels) + " pixels, not " + std::to_string(count);
        return nullptr;
    }
    // A refused connector leaves its reason in `problem` from the MultiSPI.
    if (!spi->RegisterDataGPIO(connector, bytes, problem)) {
        return nullptr;
    }
    return new Strip(spi, connector, count);
}

} // namespace

size_t WS2801FrameBytes(int count) { return (size_t)count * 3; }
size_t APA102FrameBytes(int count) {
    // Examples: 100 pixels give 7 end bytes and 4 + 400 + 7 = 411 bytes in all; 10 pixels give 1
    // end byte, raised to 4, for 48 bytes in all.
    const size_t end = ((size_t)count + 15) / 16; // one bit per two pixels
    return kStartFrameBytes + (size_t)count * 4 + (end < 4 ? 4 : end);
}
// Example: 10 pixels give 4 + 20 + 2 = 26 bytes.
size_t LPD6803FrameBytes(int count) { return kStartFrameBytes + (size_t)count * 2 + ((size_t)count + 7) / 8; }
// Example: 33 pixels give 99 + 2 = 101 bytes.
size_t LPD8806FrameBytes(int count) { return (size_t)count * 3 + ((size_t)count + 31) / 32; }

LEDStrip* CreateWS2801Strip(MultiSPI* spi, int connector, int count, std::string& problem) {
    LEDStrip* s = create<WS2801Strip>(spi, connector, count, WS2801FrameBytes(count), problem);
    if (s) {
        // The latch pause is requested from the MultiSPI only once the strip exists.
        spi->RequireLatchPause(WS2801_LATCH_MICROS);
    }
    return s;
}

LEDStrip* CreateAPA102Strip(MultiSPI* spi, int connector, int count, std::string& problem) {
    return create<APA102Strip>(spi, connector, count, APA102FrameBytes(count), problem);
}

LEDStrip* CreateLPD6803Strip(MultiSPI* spi, int connector, int count, std::string& problem) {
    return create<LPD6803Strip>(spi, connector, count, LPD6803FrameBytes(count), problem);
}

LEDStrip* CreateLPD8806Strip(MultiSPI* spi, int connector, int count, std::string& problem) {
    return create<LPD8806Strip>(spi, connector, count, LPD8806FrameBytes(count), problem);
}

} // namespace spixels
