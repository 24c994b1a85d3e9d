/*
 * Turns the kernel's GPIO chip lines into pins that drive themselves through
 * GPIOChipLayer::instance(). EnumerateGPIOChipPins parses the library version into the shared
 * gpiodVersion, which configPin and the pull-support checks later read. It then builds one pin for
 * each line of every chip whose label is not in the platform list. Reads and writes pass the
 * stored chip and line numbers to the layer, so they take effect only after configPin has
 * requested the line.
 */
#include "gpio/GPIODCapabilities.h"

#include <cstdio>
#include <map>

#include "gpio/GPIOChipLayer.h"

// Stays 0 until enumeration has run, so no bias is requested before then.
int GPIODCapabilities::gpiodVersion = 0;

bool GPIODCapabilities::configPin(const std::string& mode, bool directionOut) const {
    GPIOChipLayer::Bias bias = GPIOChipLayer::Bias::AS_IS;
    // Bias is set only for inputs, and only with a library newer than 1.4; for example, "1.6.3"
    // gives 106. Any input mode other than "gpio_pu" or "gpio_pd", including plain "gpio",
    // disables bias.
    if (!directionOut && gpiodVersion > 104) {
        bias = mode == "gpio_pu"   ? GPIOChipLayer::Bias::PULL_UP
               : mode == "gpio_pd" ? GPIOChipLayer::Bias::PULL_DOWN
                                   : GPIOChipLayer::Bias::DISABLE;
    }
    // Outputs start high (initial value 1). The edge stays NONE, so chip inputs never get an event
    // descriptor from here.
    return GPIOChipLayer::instance().request(gpioChip, gpioLine, consumerName(), directionOut, 1, bias);
}

// A failed or unrequested read (-1) reads as false.
bool GPIODCapabilities::getValue() const { return GPIOChipLayer::instance().getValue(gpioChip, gpioLine) == 1; }

void GPIODCapabilities::setValue(bool value) const {
    GPIOChipLayer::instance().setValue(gpioChip, gpioLine, value ? 1 : 0);
}

std::vector<GPIODCapabilities> EnumerateGPIOChipPins() {
    // The SoC's own chips are the platform provider's pins (the Pi header).
    static const char* const platformLabels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "raspberrypi-exp-gpio",
                                                 "brcmvirt-gpio",   "gpio-0-31",       "gpio-32-63",
                                                 "gpio-64-95",      "gpio-96-127"};
    GPIOChipLayer& layer = GPIOChipLayer::instance();
    int major = 0, minor = 0, patch = 0;
    // Fields that sscanf cannot parse stay 0, so "2.1" gives 201 and an unparsable string gives 0.
    sscanf(layer.version().c_str(), "%d.%d.%d", &major, &minor, &patch);
    GPIODCapabilities::gpiodVersion = major * 100 + minor;

    std::vector<GPIODCapabilities> pins;
    std::map<std::string, int> seen;
    int running = 0;
    int chipIndex = 0;
    for (const auto& chip : layer.chips()) {
        bool platform = false;
        for (const char* l : platformLabels) {
            platform |= chip.label == l;
        }
        if (!platform) {
            std::string label = chip.label;
            // Repeated labels get a letter suffix: the first "foo" keeps its label, the second
            // becomes "foob" (count 1 gives 'b') and the third "fooc".
            int count = seen[chip.label]++;
            if (count > 0) {
                label += (char)('a' + count);
            }
            for (unsigned i = 0; i < chip.lines; i++) {
                // The kernel GPIO number is the running total of lines over all earlier chips,
                // platform chips included. For example, a skipped 54-line chip followed by an
                // 8-line chip gives 54 to 61. chipIndex also counts skipped chips, so it stays
                // each chip's position in chips().
                pins.emplace_back(label + "-" + std::to_string(i), running + (int)i, (uint8_t)chipIndex, (uint8_t)i);
            }
        }
        running += (int)chip.lines;
        chipIndex++;
    }
    return pins;
}
