#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ws2811/ws2811.h"

// What puts a frame's bits on the pins for the ws2811 layer. The layer hands it, per
// channel, the bytes to send in wire order (already scaled); the backend turns them into
// the 800 kHz waveform. One backend instance serves the process; calls come from the
// thread that owns the ws2811_strings (see ws2811.h).
class Ws2811Backend {
public:
    virtual ~Ws2811Backend() = default;
    // Claims the hardware for the channels that have a GPIO. On failure `problem` says why
    // in a sentence for the log.
    virtual ws2811_status open(const ws2811_strings& config, std::string& problem) = 0;
    // One frame. bytes[c] is null and lengths[c] 0 for an unused channel. The buffers stay
    // the caller's; a backend copies what it keeps.
    virtual ws2811_status send(const ws2811_strings& config, const uint8_t* const bytes[WS2811_CHANNELS],
                                 const size_t lengths[WS2811_CHANNELS]) = 0;
    virtual void close() = 0;

    // The backend ws2811_init uses; the board's PWM (PiPwmBackend) unless a test set
    // another (not owned; null restores the board's).
    static Ws2811Backend& instance();
    static void setInstance(Ws2811Backend* backend);
};
