#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The panel driver's pin layer: whole words of GPIO pins written to the SoC's set and clear
// registers. Register access sits behind GPIORegisters so that tests and benchmarks can put a
// recording or null backend where the mapped registers would be.
//
// Threads: a GPIO is configured once (Init, InitOutputs) on the thread that creates the
// matrix; afterwards only the matrix's refresh thread writes through it. It holds no lock.

namespace rgb_matrix {

// One bit per GPIO pin 0..31.
typedef uint32_t gpio_bits_t;

// Where pin words go. Implementations do no checking of their own: GPIO only hands them
// pins it granted.
class GPIORegisters {
public:
    virtual ~GPIORegisters() = default;
    // Selects the pin's function: output, or input when `output` is false.
    virtual void ConfigurePin(int pin, bool output) = 0;
    // One write each to the set and clear registers (bits not given keep their level).
    virtual void WriteSet(gpio_bits_t bits) = 0;
    virtual void WriteClear(gpio_bits_t bits) = 0;
};

// The SoC's GPIO block, mapped through the project's bcm2835 layer (an existing mapping made
// by the pin table is reused). Null, with *problem set, when the block cannot be mapped: not
// a Raspberry Pi, or no access to the memory device.
std::unique_ptr<GPIORegisters> OpenBCM2835Registers(std::string* problem);

// Registers that every GPIO initialised from now on writes to instead of the SoC's (null:
// the SoC's again); not owned. For tests and benchmarks of code that creates its matrix
// itself. Set it while no matrix exists.
void SetGPIORegistersOverride(GPIORegisters* registers);

class GPIO {
public:
    // Pins on the 40-pin header that the driver may use: GPIO 0..27.
    static constexpr gpio_bits_t kValidPins = 0x0FFFFFFF;
    // With the "adafruit-hat-pwm" wiring the board's output-enable trace on GPIO 4 is bridged
    // to GPIO 18; GPIO 4 is then kept an input so the two pins never drive against each other.
    static constexpr int kAdafruitBridgedPin = 4;

    GPIO();
    ~GPIO();

    // Maps the SoC's registers. False, with *problem, off a Pi; the object then writes nowhere.
    // slowdown: every register write is repeated slowdown + 1 times (faster boards outrun
    // the panels' inputs).
    bool Init(int slowdown, std::string* problem);
    // Same over a backend of the caller's (not owned; must outlive this object).
    void Init(int slowdown, GPIORegisters* registers);

    // Makes the requested pins outputs, driven low. Returns the pins granted: valid header
    // pins not already taken as outputs by an earlier call.
    gpio_bits_t InitOutputs(gpio_bits_t outputs, bool adafruit_pwm_transition_hack_needed = false);

    void SetBits(gpio_bits_t value) {
        for (int i = 0; i <= slowdown_; ++i) registers_->WriteSet(value);
    }
    void ClearBits(gpio_bits_t value) {
        for (int i = 0; i <= slowdown_; ++i) registers_->WriteClear(value);
    }
    // Pins in `mask` take their level from `value`; the others are untouched. Clearing first
    // means a pin that changes never sees a glitch to the wrong level after its neighbours.
    void WriteMaskedBits(gpio_bits_t value, gpio_bits_t mask) {
        ClearBits(~value & mask);
        SetBits(value & mask);
    }
    // All granted outputs take their level from `value`.
    void Write(gpio_bits_t value) { WriteMaskedBits(value, output_bits_); }

    gpio_bits_t output_bits() const { return output_bits_; }
    int slowdown() const { return slowdown_; }

    // Raspberry Pi 4 class boards need a higher slowdown.
    static bool IsPi4();

private:
    std::unique_ptr<GPIORegisters> owned_;
    GPIORegisters* registers_;
    int slowdown_ = 1;
    gpio_bits_t output_bits_ = 0;
};

}  // namespace rgb_matrix
