#pragma once

#include <cstdint>
#include <string>

namespace spixels {

class MultiSPI;

// One pixel's three colour bytes, sent in field order: r first. Callers that map their
// channels in wire order put the first wire byte into r.
struct RGBc {
    uint8_t r = 0, g = 0, b = 0;
};

// A chain of clocked pixels on one data line of a MultiSPI. The strip encodes each pixel
// into the MultiSPI's buffer for its line at once, framed for its chip (start, pixel and
// end frames); MultiSPI::SendBuffers sends it. The strip must not outlive its MultiSPI.
// SetPixel runs on the thread that sends.
class LEDStrip {
public:
    explicit LEDStrip(int count) : m_count(count) {}
    virtual ~LEDStrip() = default;
    LEDStrip(const LEDStrip&) = delete;
    LEDStrip& operator=(const LEDStrip&) = delete;

    int count() const { return m_count; }
    // Colour of pixel `index` for the next sends; an index outside 0..count-1 is ignored.
    virtual void SetPixel(int index, const RGBc& c) = 0;

protected:
    int m_count;
};

// Each creates a strip of `count` pixels on the data line `connector` (a GPIO number,
// such as MultiSPI::SPI_P1) and registers its frame with `spi`. Null, with the reason in
// `problem`, for a count outside 1..65536 or a connector the MultiSPI refuses (0, the clock, taken).
// The caller owns the strip.
//
// WS2801: 3 bytes per pixel, then the clock held low for 500 us to latch.
LEDStrip* CreateWS2801Strip(MultiSPI* spi, int connector, int count, std::string& problem);
// APA102: 32 zero bits, per pixel 0xE0 | brightness (5 bits, full) and 3 bytes, then an
// end frame of zero bits, at least 32 and one per two pixels, to clock the data through.
LEDStrip* CreateAPA102Strip(MultiSPI* spi, int connector, int count, std::string& problem);
// LPD6803: 32 zero bits, per pixel a 16-bit word 1 | 5 bits r | 5 bits g | 5 bits b (the
// top five bits of each byte), then one zero bit per pixel to clock the data through.
LEDStrip* CreateLPD6803Strip(MultiSPI* spi, int connector, int count, std::string& problem);
// LPD8806: per pixel 3 bytes of 0x80 | the top seven bits, then one zero byte per 32
// pixels to latch.
LEDStrip* CreateLPD8806Strip(MultiSPI* spi, int connector, int count, std::string& problem);

// Frame sizes in bytes of `count` pixels on each chip, as the strips above register them.
size_t WS2801FrameBytes(int count);
size_t APA102FrameBytes(int count);
size_t LPD6803FrameBytes(int count);
size_t LPD8806FrameBytes(int count);

// WS2801 chips latch after the clock has been low this long.
constexpr unsigned WS2801_LATCH_MICROS = 500;

} // namespace spixels
