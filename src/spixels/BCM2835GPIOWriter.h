#pragma once

#include <string>

#include "spixels/GPIOWriter.h"

namespace spixels {

// GPIOWriter over the project's BCM2835 register access: the GPSET0/GPCLR0 words of the
// Raspberry Pi's GPIO block.
//
// The register mapping is process-wide and shared with the pin code, which may have made
// it already; this writer maps it when nobody has and never unmaps it (others may still
// use it). Each set or clear write is repeated so that, at roughly 25 ns per uncached
// peripheral write (Pi 3/4 class), a data bit of three writes lasts about one period of
// the requested clock; slower boards clock slower, which these chips accept.
class BCM2835GPIOWriter : public GPIOWriter {
public:
    // Null, with the reason in `problem`, when the GPIO block cannot be mapped (not a
    // Raspberry Pi, no access to the memory device) or the register access is in debug
    // mode (nothing really mapped). The caller owns the writer.
    static BCM2835GPIOWriter* Open(double speedMHz, std::string& problem);

    bool ConfigureOutputs(uint32_t mask) override;
    void SetBits(uint32_t mask) override;
    void ClearBits(uint32_t mask) override;
    void Pause(unsigned micros) override;

    // Writes per set or clear for a clock of `speedMHz` (at least 1).
    static int RepeatsFor(double speedMHz);

private:
    explicit BCM2835GPIOWriter(int repeats) : m_repeats(repeats) {}
    int m_repeats;
};

} // namespace spixels
