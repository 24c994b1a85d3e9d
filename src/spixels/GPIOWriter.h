#pragma once

#include <cstdint>

namespace spixels {

// Drives GPIO lines 0-31 a whole word at a time, the way the SoC's set and clear registers
// do: one write raises (or lowers) every line of a mask at once and leaves the others.
// The multi-SPI layer does all its pin work through this, so a test backend can record
// every edge. Used from one thread at a time.
class GPIOWriter {
public:
    virtual ~GPIOWriter() = default;
    // Makes the lines of `mask` outputs and drives them low. False when they cannot be
    // driven; nothing else may be called then.
    virtual bool ConfigureOutputs(uint32_t mask) = 0;
    virtual void SetBits(uint32_t mask) = 0;
    virtual void ClearBits(uint32_t mask) = 0;
    // Leaves every line as it is for at least `micros` microseconds.
    virtual void Pause(unsigned micros) = 0;
};

} // namespace spixels
