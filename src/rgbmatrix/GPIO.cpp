/*
 * Backs the pin layer with one of three register backends: a null set that drops every write, an
 * override set by SetGPIORegistersOverride, or the SoC's mapped set and clear registers. A new
 * GPIO writes to the null set. Init switches it to the override when one is set, otherwise to the
 * mapped block. InitOutputs then configures pins through whichever backend was chosen and drives
 * them low.
 */
#include "GPIO.h"

#include "BoardModel.h"
#include "bcm2835/bcm2835.h"

#include <sys/mman.h>

namespace rgb_matrix {

namespace {

// Until Init: every write is dropped, so a matrix that failed to map its pins stays harmless.
class NullRegisters : public GPIORegisters {
public:
    void ConfigurePin(int, bool) override {}
    void WriteSet(gpio_bits_t) override {}
    void WriteClear(gpio_bits_t) override {}
};
NullRegisters sNullRegisters;
// When non-null, Init(slowdown, problem) uses these registers instead of mapping the SoC; not
// owned.
GPIORegisters* sOverride = nullptr;

class BCM2835Registers : public GPIORegisters {
public:
    explicit BCM2835Registers(volatile uint32_t* gpio)
        : set_(gpio + BCM2835_GPSET0 / 4), clear_(gpio + BCM2835_GPCLR0 / 4) {}
    void ConfigurePin(int pin, bool output) override {
        bcm2835_gpio_fsel((uint8_t)pin, output ? BCM2835_GPIO_FSEL_OUTP : BCM2835_GPIO_FSEL_INPT);
    }
    // Consecutive writes to one peripheral stay in order on the bus; no barrier needed, and
    // the scan-out makes a hundred thousand of these per frame.
    void WriteSet(gpio_bits_t bits) override { bcm2835_peri_write_nb(set_, bits); }
    void WriteClear(gpio_bits_t bits) override { bcm2835_peri_write_nb(clear_, bits); }

private:
    volatile uint32_t* set_;
    volatile uint32_t* clear_;
};

}  // namespace

std::unique_ptr<GPIORegisters> OpenBCM2835Registers(std::string* problem) {
    // The block is only mapped when no earlier mapping exists; an existing mapping is reused
    // without calling bcm2835_init again.
    if (bcm2835_gpio == (volatile uint32_t*)MAP_FAILED && !bcm2835_init()) {
        if (problem) *problem = bcm2835_init_problem();
        return nullptr;
    }
    return std::make_unique<BCM2835Registers>(bcm2835_gpio);
}

GPIO::GPIO() : registers_(&sNullRegisters) {}

GPIO::~GPIO() = default;

void SetGPIORegistersOverride(GPIORegisters* registers) { sOverride = registers; }

bool GPIO::Init(int slowdown, std::string* problem) {
    // The override wins even on a Pi, and this path cannot fail; *problem is left untouched.
    if (sOverride) {
        Init(slowdown, sOverride);
        return true;
    }
    std::unique_ptr<GPIORegisters> regs = OpenBCM2835Registers(problem);
    if (!regs) {
        return false;
    }
    // Owned here so the backend lives as long as this GPIO; registers_ only borrows it.
    owned_ = std::move(regs);
    Init(slowdown, owned_.get());
    return true;
}

void GPIO::Init(int slowdown, GPIORegisters* registers) {
    // SetBits and ClearBits loop slowdown + 1 times, so a negative value would drop every write;
    // clamped to 0, each call makes one write.
    slowdown_ = slowdown < 0 ? 0 : slowdown;
    registers_ = registers ? registers : &sNullRegisters;
}

gpio_bits_t GPIO::InitOutputs(gpio_bits_t outputs, bool adafruit_pwm_transition_hack_needed) {
    if (adafruit_pwm_transition_hack_needed) {
        registers_->ConfigurePin(kAdafruitBridgedPin, false);
        // Removed from the request so the loop below cannot turn the bridged pin back into an
        // output.
        outputs &= ~(gpio_bits_t(1) << kAdafruitBridgedPin);
    }
    // Example: requesting pins 17 and 30 after 17 was granted earlier yields 0, because 30 lies
    // outside kValidPins and 17 is already taken.
    const gpio_bits_t granted = outputs & kValidPins & ~output_bits_;
    for (int pin = 0; pin < 32; ++pin) {
        if (granted & (gpio_bits_t(1) << pin)) {
            registers_->ConfigurePin(pin, true);
        }
    }
    output_bits_ |= granted;
    // Only newly granted pins are driven low; outputs granted by earlier calls keep their level.
    ClearBits(granted);
    return granted;
}

bool GPIO::IsPi4() { return rgb_matrix::IsPi4(); }

}  // namespace rgb_matrix
