#pragma once

#include <vector>

#include "gpio/PinCapabilities.h"

// A pin of the Raspberry Pi's 40-pin header, driven through the BCM2835 registers.
class PiGPIOPinCapabilities : public PinCapabilities {
public:
    PiGPIOPinCapabilities(const std::string& n, int gpio, int8_t pwmChannel = -1, int8_t i2c = -1);

    // "pwm" (alternate function 5, PWM pins only), "dpi" (alternate function 2), "uart"
    // (unchanged), otherwise input or output with the pull of "gpio_pu"/"gpio_pd".
    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override;
    bool supportsPullUp() const override { return true; }
    bool supportsPullDown() const override { return true; }
    bool getValue() const override;
    void setValue(bool value) const override;
    bool setupPWM(int maxValue = 25500) const override;
    void setPWMValue(int value) const override;
    // Bus address of the pin's PWM data register (for DMA), 0 without a PWM channel.
    uint32_t getPWMRegisterAddress() const override;
};

// The header pins of a Pi, then any PiFace board. Init maps the registers; when that fails
// (not a Pi, no access) the header stays empty and the reason is kept in problem().
class PiGPIOPinProvider : public PinCapabilitiesProvider {
public:
    void Init() override;
    const PinCapabilities* getPinByName(const std::string& name) override;
    const PinCapabilities* getPinByGPIO(int gpio) override;
    const PinCapabilities* getPinByUART(const std::string& name) override;
    std::vector<std::string> getPinNames() override;

    bool available() const { return !m_pins.empty(); }
    const std::string& problem() const { return m_problem; }

private:
    std::vector<PiGPIOPinCapabilities> m_pins;
    std::string m_problem;
};
