/*
 * Sets up or drives a pin chosen by its GPIO number for control requests. findPin logs and returns
 * null for an unknown pin or for a mode other than "Input" or "Output", and both entry points turn
 * that null into -1.
 */
#include "ExtGPIO.h"

#include "gpio/PinCapabilities.h"
#include "log.h"

namespace {
const PinCapabilities* findPin(int pin, const std::string& mode, const char* action) {
    const PinCapabilities* p = PinCapabilities::getPinByGPIO(pin).ptr();
    if (!p) {
        LogWarn(kivlog::GPIO, "GPIO %d cannot be %s ('%s'): no such pin on this board\n", pin, action, mode.c_str());
    } else if (mode != "Input" && mode != "Output") {
        LogWarn(kivlog::GPIO, "GPIO %d cannot be %s: mode '%s' is not available (Input, Output)\n", pin, action,
                mode.c_str());
        p = nullptr;
    }
    return p;
}
} // namespace

int SetupExtGPIO(int pin, const std::string& mode) {
    const PinCapabilities* p = findPin(pin, mode, "set up");
    if (!p) {
        return -1;
    }
    // "Input" configures the pin as "gpio_pu" and passes false; "Output" configures it as "gpio"
    // and passes true.
    bool input = mode == "Input";
    return p->configPin(input ? "gpio_pu" : "gpio", !input) ? 0 : -1;
}

int ExtGPIO(int pin, const std::string& mode, int value) {
    const PinCapabilities* p = findPin(pin, mode, "set");
    if (!p) {
        return -1;
    }
    if (mode == "Input") {
        return p->getValue() ? 1 : 0;
    }
    // Any nonzero value drives the pin high and is reported back as 1.
    p->setValue(value != 0);
    return value != 0 ? 1 : 0;
}
