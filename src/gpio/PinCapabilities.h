#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

class PinCapabilities;

// A platform's source of pins (the Pi header, test pins). InitGPIO takes ownership of the
// provider for the life of the process. Lookups run on any thread after InitGPIO returned.
class PinCapabilitiesProvider {
public:
    virtual ~PinCapabilitiesProvider() = default;
    virtual void Init() {}
    // Null when the provider has no such pin.
    virtual const PinCapabilities* getPinByName(const std::string& name) { return nullptr; }
    virtual const PinCapabilities* getPinByGPIO(int gpio) { return nullptr; }
    virtual const PinCapabilities* getPinByUART(const std::string& name) { return nullptr; }
    virtual std::vector<std::string> getPinNames() { return {}; }
};

class NoPinCapabilitiesProvider : public PinCapabilitiesProvider {};

// One pin the system may drive or read. Pins live in tables built once per process by
// InitGPIO and stay until exit; callers keep plain pointers. Pin operations take no lock:
// each pin is used by one subsystem (an output, a GPIO input, the output monitor).
class PinCapabilities {
public:
    PinCapabilities(const std::string& n, int kg, uint8_t chip = 0, uint8_t line = 0)
        : name(n), kernelGpio(kg), gpioChip(chip), gpioLine(line) {}
    virtual ~PinCapabilities() = default;

    std::string name;
    int kernelGpio;
    uint8_t gpioChip;
    uint8_t gpioLine;
    int8_t pru = -1;
    uint8_t pruPin = 0;
    int8_t pwm = -1;
    uint8_t subPwm = 0;
    int8_t i2cBus = -1;
    std::string uart;

    // Null for the placeholder "-none-" and for a pin with no name.
    virtual Json::Value toJSON() const;
    // mode: "gpio", "gpio_pu", "gpio_pd", "pwm", "uart", "dpi". False when the pin could
    // not be set up (logged).
    virtual bool configPin(const std::string& mode = "gpio", bool directionOut = true) const = 0;
    virtual bool supportsPullUp() const { return false; }
    virtual bool supportsPullDown() const { return false; }
    virtual bool supportsGpiod() const { return false; }
    virtual bool getValue() const = 0;
    virtual void setValue(bool value) const = 0;
    virtual bool setupPWM(int maxValue = 25500) const { return false; }
    virtual void setPWMValue(int value) const {}
    virtual bool supportPWM() const { return pwm >= 0; }
    virtual uint32_t getPWMRegisterAddress() const { return 0; }
    // This pin, or null for a placeholder.
    virtual const PinCapabilities* ptr() const { return this; }

    // Builds the pin tables once, before other threads use them. provider may be null
    // (no platform pins); it is owned from here on. processName is the consumer of every
    // GPIO chip line request ("KIVD" for the daemon).
    static void InitGPIO(const std::string& processName, PinCapabilitiesProvider* provider = nullptr);
    // Never null: the placeholder "-none-" when nothing matches.
    static const PinCapabilities& getPinByName(const std::string& name);
    static const PinCapabilities& getPinByGPIO(int gpio);
    static const PinCapabilities& getPinByUART(const std::string& name);
    static std::vector<std::string> getPinNames();
    // Every known pin's toJSON, in getPinNames order (the API's and the client's pin table).
    static Json::Value getPinsJSON();

    // Asks the OLED utility to release (enable false) or take back (enable true) I2C bus
    // `bus`. Blocks up to 1.5 s waiting for the release. Does nothing when the utility's
    // shared block does not exist or is too small.
    static void enableOledScreen(int bus, bool enable);
    // Tests point the shared block elsewhere (a shm_open name, with the leading '/').
    static void setOledBlockName(const std::string& name);

    static const std::string& consumerName();
};

// The placeholder returned when nothing matches: does nothing, reads false.
class NoPinCapabilities : public PinCapabilities {
public:
    NoPinCapabilities() : PinCapabilities("-none-", -1) {}
    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override { return false; }
    bool getValue() const override { return false; }
    void setValue(bool value) const override {}
    bool supportPWM() const override { return false; }
    const PinCapabilities* ptr() const override { return nullptr; }
    static const NoPinCapabilities INSTANCE;
};
