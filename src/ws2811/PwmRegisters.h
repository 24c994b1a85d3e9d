#pragma once

#include <cstdint>
#include <string>

// The registers the CPU-fed PWM backend (PiPwmBackend.h) touches: the PWM block, its clock,
// the GPIO function of the data pins, and a microsecond clock for its bounded waits.
//
// Bcm2835PwmRegisters goes through the project's register access (bcm2835/bcm2835.h),
// whose mapping is process-wide and shared with the pin code: it maps when nobody has and
// never unmaps. Tests derive from it to record the FIFO words or to hold the FIFO full,
// and to step the clock. Calls come from the thread that owns the ws2811_strings.

// PWM block byte offsets the bcm2835 header does not name.
constexpr uint32_t PWM_STA = 0x04;  // status
constexpr uint32_t PWM_DMAC = 0x08; // DMA configuration
constexpr uint32_t PWM_FIF1 = 0x18; // FIFO input, shared by both channels

// Control register, channel 1's bits; channel 2's are the same shifted left by 8.
constexpr uint32_t PWM_CTL_PWEN = 0x01; // enable
constexpr uint32_t PWM_CTL_MODE = 0x02; // serialiser instead of PWM
constexpr uint32_t PWM_CTL_POLA = 0x10; // invert the output
constexpr uint32_t PWM_CTL_USEF = 0x20; // take data from the FIFO
constexpr uint32_t PWM_CTL_CLRF = 0x40; // clear the FIFO (channel 1 only, self-clearing)

// Status register.
constexpr uint32_t PWM_STA_FULL = 0x01;
// Write-one-to-clear error and gap flags (FIFO write/read errors, gaps, bus error).
constexpr uint32_t PWM_STA_CLEAR = 0x1fc;

class PwmRegisters {
public:
    virtual ~PwmRegisters() = default;
    // Makes the PWM, clock and GPIO blocks reachable; false with a sentence in `problem`
    // when they are not (not a Pi, not root, debug mode).
    virtual bool map(std::string& problem) = 0;
    // The frequency of the clock source the PWM clock divides (the crystal oscillator).
    virtual uint32_t oscillatorHz() const = 0;
    // Stops the PWM clock, sets the integer divisor, starts it again; false when the clock
    // did not go idle in time.
    virtual bool setClock(uint32_t divisor) = 0;
    virtual void setRange(int channel, uint32_t range) = 0;
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // BCM2835_GPIO_FSEL_* function of a pin; `level` is driven when the function is output.
    virtual void setPin(int gpio, int function, bool level) = 0;
    virtual uint64_t nowMicros() = 0;
};

class Bcm2835PwmRegisters : public PwmRegisters {
public:
    bool map(std::string& problem) override;
    // 54 MHz on BCM2711 boards (Pi 4/400), 19.2 MHz on the older SoCs.
    uint32_t oscillatorHz() const override;
    bool setClock(uint32_t divisor) override;
    void setRange(int channel, uint32_t range) override;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void setPin(int gpio, int function, bool level) override;
    uint64_t nowMicros() override;
};
