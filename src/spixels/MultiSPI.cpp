/*
 * Sends many strips' frames at once over one shared clock by transposing them. Word i of m_bits is
 * a GPIO mask holding bit i of every registered data line. RegisterDataGPIO checks and reserves a
 * line and grows m_bits to the longest strip. SetBufferedByte spreads one byte over eight
 * consecutive words, MSB first. SendBuffers walks the words, setting data while the clock is low
 * and then raising it. The creating functions own the writer and delete it when they fail.
 */
#include "spixels/MultiSPI.h"

#include <algorithm>

#include "spixels/BCM2835GPIOWriter.h"

namespace spixels {

namespace {

// Connector index to data-line GPIO, in the order ConnectorGPIO hands them out.
constexpr int kConnectors[MultiSPI::CONNECTOR_COUNT] = {
    MultiSPI::SPI_P1,  MultiSPI::SPI_P2,  MultiSPI::SPI_P3,  MultiSPI::SPI_P4,  MultiSPI::SPI_P5,  MultiSPI::SPI_P6,
    MultiSPI::SPI_P7,  MultiSPI::SPI_P8,  MultiSPI::SPI_P9,  MultiSPI::SPI_P10, MultiSPI::SPI_P11, MultiSPI::SPI_P12,
    MultiSPI::SPI_P13, MultiSPI::SPI_P14, MultiSPI::SPI_P15, MultiSPI::SPI_P16};

bool validLine(int gpio) { return gpio > 0 && gpio < 32; }

} // namespace

int MultiSPI::ConnectorGPIO(int index) {
    return index >= 0 && index < CONNECTOR_COUNT ? kConnectors[index] : 0;
}

MultiSPI::MultiSPI(GPIOWriter* writer, int clockGPIO) : m_writer(writer), m_clock(clockGPIO) {}

MultiSPI::~MultiSPI() { delete m_writer; }

bool MultiSPI::RegisterDataGPIO(int gpio, size_t bytes, std::string& problem) {
    if (!validLine(gpio)) {
        problem = "GPIO " + std::to_string(gpio) + " is no data line";
        return false;
    }
    if (gpio == m_clock) {
        problem = "GPIO " + std::to_string(gpio) + " is the clock line";
        return false;
    }
    // A nonzero byte count marks a taken line; sizes of 0 are refused below, so it cannot mark a
    // registered line as free.
    if (m_lineBytes[gpio]) {
        problem = "GPIO " + std::to_string(gpio) + " already drives a strip";
        return false;
    }
    if (bytes == 0) {
        problem = "a strip needs at least one byte";
        return false;
    }
    // The line is made an output before anything is recorded, so a refusal leaves the object
    // unchanged.
    if (!m_writer->ConfigureOutputs(1u << gpio)) {
        problem = "GPIO " + std::to_string(gpio) + " cannot be driven";
        return false;
    }
    m_lineBytes[gpio] = bytes;
    m_dataMask |= 1u << gpio;
    // m_bits only grows. With strips of 3 and 5 bytes it holds 40 words, and the 3-byte strip's
    // bit stays 0 in words 24..39.
    if (m_bits.size() < bytes * 8) {
        m_bits.resize(bytes * 8, 0);
    }
    return true;
}

void MultiSPI::SetBufferedByte(int gpio, size_t pos, uint8_t value) {
    // An unregistered line has m_lineBytes 0, so every pos is rejected.
    if (!validLine(gpio) || pos >= m_lineBytes[gpio]) {
        return;
    }
    const uint32_t bit = 1u << gpio;
    // Byte pos owns words pos*8..pos*8+7. With pos 2 these are words 16..23, and b 0 takes the MSB
    // (0x80).
    uint32_t* w = &m_bits[pos * 8];
    for (int b = 0; b < 8; b++) {
        if (value & (0x80 >> b)) {
            w[b] |= bit;
        } else {
            w[b] &= ~bit;
        }
    }
}

// Keeps the longest pause any strip asked for; shorter requests never lower it.
void MultiSPI::RequireLatchPause(unsigned micros) { m_latchMicros = std::max(m_latchMicros, micros); }

void MultiSPI::SendBuffers() {
    const uint32_t clock = 1u << m_clock;
    for (uint32_t word : m_bits) {
        // Zero lines fall with the clock; one lines rise while it is low; the rising
        // clock edge then samples every strip at once.
        m_writer->ClearBits(clock | (m_dataMask & ~word));
        if (word) {
            m_writer->SetBits(word);
        }
        m_writer->SetBits(clock);
    }
    // Leaves clock and every data line low before the latch pause.
    m_writer->ClearBits(clock | m_dataMask);
    if (m_latchMicros) {
        m_writer->Pause(m_latchMicros);
    }
}

MultiSPI* CreateMultiSPI(GPIOWriter* writer, int clockGPIO) {
    // The range test comes before the shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    if (clockGPIO < 0 || clockGPIO >= 32 || !writer->ConfigureOutputs(1u << clockGPIO)) {
        delete writer;
        return nullptr;
    }
    return new MultiSPI(writer, clockGPIO);
}

MultiSPI* CreateDirectMultiSPI(double speedMHz, int clockGPIO, std::string& problem) {
    if (clockGPIO < 0 || clockGPIO >= 32) {
        problem = "clock GPIO " + std::to_string(clockGPIO) + " is out of range";
        return nullptr;
    }
    GPIOWriter* writer = BCM2835GPIOWriter::Open(speedMHz, problem);
    if (!writer) {
        return nullptr;
    }
    MultiSPI* spi = CreateMultiSPI(writer, clockGPIO);
    if (!spi) {
        // CreateMultiSPI has already deleted the writer here.
        problem = "the clock line GPIO " + std::to_string(clockGPIO) + " cannot be driven";
    }
    return spi;
}

} // namespace spixels
