#include "ws2811/PwmRegisters.h"

#include <sys/mman.h>

#include <ctime>

#include "bcm2835/bcm2835.h"

namespace {

bool mapped(volatile uint32_t* block) { return block != (volatile uint32_t*)MAP_FAILED; }

bool pwmMapped() { return mapped(bcm2835_pwm) && mapped(bcm2835_clk) && mapped(bcm2835_gpio); }

} // namespace

bool Bcm2835PwmRegisters::map(std::string& problem) {
    // Debug mode points the blocks at physical addresses and prints every write: a FIFO
    // fed word by word would print a line per 13 us of light.
    if (debug) {
        problem = "the BCM2835 register access is in debug mode";
        return false;
    }
    if (!pwmMapped() && !mapped(bcm2835_gpio) && !bcm2835_init()) {
        // One line of its own, without the newline it prints with.
        const std::string why = bcm2835_init_problem();
        problem = why.empty() ? "the BCM2835 registers could not be mapped" : why.substr(0, why.find('\n'));
        return false;
    }
    if (!pwmMapped()) {
        // /dev/gpiomem, the only map a non-root process gets, holds the GPIO block alone.
        problem = "the PWM registers are not mapped: PWM pixel strings need kivd to run as root (/dev/mem)";
        return false;
    }
    return true;
}

uint32_t Bcm2835PwmRegisters::oscillatorHz() const { return pud_type_rpi4 ? 54000000u : 19200000u; }

bool Bcm2835PwmRegisters::setClock(uint32_t divisor) { return bcm2835_pwm_set_clock(divisor) == 1; }

void Bcm2835PwmRegisters::setRange(int channel, uint32_t range) { bcm2835_pwm_set_range((uint8_t)channel, range); }

// Checked on every access: another user may have unmapped the shared block (at exit).
uint32_t Bcm2835PwmRegisters::read(uint32_t offset) {
    return mapped(bcm2835_pwm) ? bcm2835_peri_read_nb(bcm2835_pwm + offset / 4) : 0;
}

void Bcm2835PwmRegisters::write(uint32_t offset, uint32_t value) {
    if (mapped(bcm2835_pwm)) {
        bcm2835_peri_write_nb(bcm2835_pwm + offset / 4, value);
    }
}

void Bcm2835PwmRegisters::setPin(int gpio, int function, bool level) {
    if (function == BCM2835_GPIO_FSEL_OUTP) {
        bcm2835_gpio_write((uint8_t)gpio, level ? 1 : 0);
    }
    bcm2835_gpio_fsel((uint8_t)gpio, (uint8_t)function);
}

uint64_t Bcm2835PwmRegisters::nowMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}
