#include "spixels/BCM2835GPIOWriter.h"

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "bcm2835/bcm2835.h"

namespace spixels {

namespace {

// A typical uncached write to the GPIO block on the Pi 3/4.
constexpr double kNanosPerWrite = 25.0;
// Writes that make up one data bit: clock low with the zero lines, the one lines, clock high.
constexpr int kWritesPerBit = 3;

bool gpioMapped() { return bcm2835_gpio != (volatile uint32_t*)MAP_FAILED; }

} // namespace

int BCM2835GPIOWriter::RepeatsFor(double speedMHz) {
    if (!(speedMHz > 0)) {
        return 1;
    }
    const double bitNanos = 1000.0 / speedMHz;
    const int n = (int)std::lround(bitNanos / (kWritesPerBit * kNanosPerWrite));
    return n < 1 ? 1 : n;
}

BCM2835GPIOWriter* BCM2835GPIOWriter::Open(double speedMHz, std::string& problem) {
    // Debug mode points the blocks at physical addresses without mapping them: this
    // writer stores to the registers directly and would fault there.
    if (debug) {
        problem = "the BCM2835 register access is in debug mode";
        return nullptr;
    }
    if (!gpioMapped() && !bcm2835_init()) {
        problem = bcm2835_init_problem();
        while (!problem.empty() && problem.back() == '\n') {
            problem.pop_back();
        }
        if (problem.empty()) {
            problem = "the GPIO registers could not be mapped";
        }
        return nullptr;
    }
    problem.clear();
    return new BCM2835GPIOWriter(RepeatsFor(speedMHz));
}

bool BCM2835GPIOWriter::ConfigureOutputs(uint32_t mask) {
    if (!gpioMapped() || debug) {
        return false;
    }
    bcm2835_peri_write(bcm2835_gpio + BCM2835_GPCLR0 / 4, mask);
    for (uint8_t pin = 0; pin < 32; pin++) {
        if (mask & (1u << pin)) {
            bcm2835_gpio_fsel(pin, BCM2835_GPIO_FSEL_OUTP);
        }
    }
    return true;
}

void BCM2835GPIOWriter::SetBits(uint32_t mask) {
    volatile uint32_t* reg = bcm2835_gpio + BCM2835_GPSET0 / 4;
    for (int i = 0; i < m_repeats; i++) {
        *reg = mask;
    }
}

void BCM2835GPIOWriter::ClearBits(uint32_t mask) {
    volatile uint32_t* reg = bcm2835_gpio + BCM2835_GPCLR0 / 4;
    for (int i = 0; i < m_repeats; i++) {
        *reg = mask;
    }
}

void BCM2835GPIOWriter::Pause(unsigned micros) {
    timespec ts{(time_t)(micros / 1000000), (long)(micros % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace spixels
