#pragma once

#include <vector>

#include "GPIO.h"

// Output-enable pulses: after a bit plane is latched the panels light for a time that doubles
// with each plane's weight. The pins are active low: the LEDs are on while they are cleared.
//
// This driver times the pulses in software on the calling thread (busy waiting, since the
// shortest are a fraction of a microsecond); a board timer would free the CPU but is not
// needed for correctness. Used only by the refresh thread.

namespace rgb_matrix {

class PinPulser {
public:
    // timings: on-time in nanoseconds of each plane. allow_hardware_pulsing is accepted for
    // callers that ask for it; pulses are always timed in software here. The GPIO must
    // outlive the pulser. Leaves the pins high (panels dark).
    static PinPulser* Create(GPIO* io, gpio_bits_t gpio_mask, bool allow_hardware_pulsing,
                             const std::vector<int>& nano_wait_spec);

    virtual ~PinPulser() = default;

    // Lights the panels for the plane's on-time. A plane outside the table does nothing.
    virtual void SendPulse(int time_spec_number) = 0;
    // Returns once the last pulse is over (at once for a pulse that already ended).
    virtual void WaitPulseFinished() = 0;
};

}  // namespace rgb_matrix
