#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spixels/GPIOWriter.h"

namespace spixels {

// Up to 16 clocked (SPI-like) pixel strips sent at once: every strip has its own data
// line, all share one clock line, and one pass clocks out bit i of every strip's buffer
// together, MSB first, data set up while the clock is low and taken on its rising edge.
// A strip shorter than the longest sends zero bits for the rest of the pass; the chips
// these strips use ignore them.
//
// Strips register their data line (made an output, low) and byte count while the output
// is set up, then write
// their frames with SetBufferedByte; SendBuffers sends them. Set-up, buffer writes and
// sends happen on one thread at a time (the owner serialises them).
class MultiSPI {
public:
    // Data lines (GPIO numbers) of the 16 connectors of the multi-SPI board.
    static constexpr int SPI_P1 = 18, SPI_P2 = 23, SPI_P3 = 22, SPI_P4 = 5, SPI_P5 = 12, SPI_P6 = 16, SPI_P7 = 19,
                         SPI_P8 = 21, SPI_P9 = 4, SPI_P10 = 17, SPI_P11 = 24, SPI_P12 = 25, SPI_P13 = 6,
                         SPI_P14 = 13, SPI_P15 = 26, SPI_P16 = 20;
    static constexpr int CONNECTOR_COUNT = 16;
    // Data line of connector index 0..15; 0 (no connector) for any other index.
    static int ConnectorGPIO(int index);

    // Takes ownership of `writer`. clockGPIO is the shared clock line (0..31), which the
    // creating functions below have made an output.
    MultiSPI(GPIOWriter* writer, int clockGPIO);
    virtual ~MultiSPI();
    MultiSPI(const MultiSPI&) = delete;
    MultiSPI& operator=(const MultiSPI&) = delete;

    // Reserves `bytes` bytes (all zero) on data line `gpio`. False, with the reason in
    // `problem`, for a line that is no usable data line (0, 32 or more, the clock, already
    // taken), a size of 0, or a line the writer cannot drive.
    bool RegisterDataGPIO(int gpio, size_t bytes, std::string& problem);
    // Byte `pos` of the strip on `gpio` for the next sends. Unregistered lines and
    // positions past the strip's bytes are ignored.
    void SetBufferedByte(int gpio, size_t pos, uint8_t value);
    // The strip on `gpio` needs its clock held low this long after its data (a latch).
    void RequireLatchPause(unsigned micros);

    // One pass over all strips; ends with clock and data low, then the longest latch pause.
    virtual void SendBuffers();

    int ClockGPIO() const { return m_clock; }
    // Clock edges per pass (the longest strip's bits).
    size_t BitsPerPass() const { return m_bits.size(); }

private:
    GPIOWriter* m_writer; // owned
    int m_clock;
    uint32_t m_dataMask = 0;
    // Frame bytes of the strip on each line; 0 for a line without one.
    size_t m_lineBytes[32] = {};
    // Word i holds bit i of the pass for every data line (1 << gpio set for a one).
    std::vector<uint32_t> m_bits;
    unsigned m_latchMicros = 0;
};

// A MultiSPI on the Raspberry Pi's own GPIO block with the clock on `clockGPIO`, paced
// for about `speedMHz`. Null, with the reason in `problem`, when the pins cannot be
// driven (not a Pi, no access to the GPIO registers). The caller owns the result.
MultiSPI* CreateDirectMultiSPI(double speedMHz, int clockGPIO, std::string& problem);
// The same over any GPIO writer (taken over, also on failure); null when the clock line is
// out of range (0..31) or cannot be driven.
MultiSPI* CreateMultiSPI(GPIOWriter* writer, int clockGPIO);

} // namespace spixels
