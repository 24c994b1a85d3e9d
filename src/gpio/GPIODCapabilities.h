#pragma once

#include "gpio/PinCapabilities.h"

// One line of a kernel GPIO chip, reached through GPIOChipLayer. Values read false and
// writes do nothing until configPin has requested the line.
class GPIODCapabilities : public PinCapabilities {
public:
    GPIODCapabilities(const std::string& n, int kg, uint8_t chip, uint8_t line) : PinCapabilities(n, kg, chip, line) {}

    // major * 100 + minor of the library; bias flags need more than 104.
    static int gpiodVersion;

    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override;
    bool supportsPullUp() const override { return gpiodVersion > 104; }
    bool supportsPullDown() const override { return gpiodVersion > 104; }
    bool supportsGpiod() const override { return true; }
    bool getValue() const override;
    void setValue(bool value) const override;
};

// Builds the chip-derived pins: every line of every chip except the platform's own.
std::vector<GPIODCapabilities> EnumerateGPIOChipPins();
