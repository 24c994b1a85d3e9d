#include "PinPulser.h"

#include <time.h>

namespace rgb_matrix {

namespace {

int64_t NowNanos() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Sleeping is only worth it for long pulses: the scheduler's wake-up is tens of microseconds
// late, which would stretch the short planes and flatten the grey scale.
constexpr int64_t kSleepAboveNanos = 200000;
constexpr int64_t kSleepMarginNanos = 60000;

class TimerPinPulser : public PinPulser {
public:
    TimerPinPulser(GPIO* io, gpio_bits_t bits, const std::vector<int>& specs)
        : io_(io), bits_(bits), nanos_(specs) {
        io_->SetBits(bits_);
    }

    void SendPulse(int plane) override {
        if (plane < 0 || plane >= (int)nanos_.size()) {
            return;
        }
        const int64_t end = NowNanos() + nanos_[plane];
        io_->ClearBits(bits_);
        if (nanos_[plane] > kSleepAboveNanos) {
            const int64_t sleep = nanos_[plane] - kSleepMarginNanos;
            struct timespec ts = {(time_t)(sleep / 1000000000), (long)(sleep % 1000000000)};
            nanosleep(&ts, nullptr);
        }
        while (NowNanos() < end) {
        }
        io_->SetBits(bits_);
    }

    void WaitPulseFinished() override {}

private:
    GPIO* io_;
    gpio_bits_t bits_;
    std::vector<int> nanos_;
};

}  // namespace

PinPulser* PinPulser::Create(GPIO* io, gpio_bits_t gpio_mask, bool /*allow_hardware_pulsing*/,
                             const std::vector<int>& nano_wait_spec) {
    return new TimerPinPulser(io, gpio_mask, nano_wait_spec);
}

}  // namespace rgb_matrix
