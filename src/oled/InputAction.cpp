/*
 * Decides which named action an input reading fires. Each action accepts a value range and limits
 * its own repeat rate, and the pin subclasses first turn a hardware read into the value that is
 * checked.
 */
#include "oled/InputAction.h"

#include <cstdio>

#include "gpio/GPIOChipLayer.h"
#include "gpio/PinCapabilities.h"

bool InputAction::Action::checkAction(int value, int64_t now) {
    // The comparison is strict, so a reading at exactly nextAllowed does not fire.
    if (value >= minValue && value <= maxValue && now > nextAllowed) {
        nextAllowed = now + repeatInterval;
        return true;
    }
    return false;
}

std::string InputAction::checkAction(int value, int64_t now) {
    // Only the first matching action fires and re-arms; later actions are not checked, so their
    // timers stay untouched.
    for (auto& a : actions) {
        if (a.checkAction(value, now)) {
            return a.name;
        }
    }
    return "";
}

GPIOQueryPinAction::GPIOQueryPinAction(const PinCapabilities* p) : pinCaps(p) {
    lastValue = p && p->getValue() ? 1 : 0;
}

std::string GPIOQueryPinAction::checkAction(int, int64_t now) {
    int v = pinCaps && pinCaps->getValue() ? 1 : 0;
    if (v == lastValue) {
        return "";
    }
    printf("Val %d     LastVal: %d\n", v, lastValue);
    lastValue = v;
    return InputAction::checkAction(v, now);
}

GPIODExtenderAction::~GPIODExtenderAction() {
    printf("Release %s\n", pin.c_str());
    GPIOChipLayer::instance().release(chip, line);
}

std::string GPIODExtenderAction::checkAction(int, int64_t now) {
    // A negative read means the line could not be read, and produces no action.
    int v = GPIOChipLayer::instance().getValue(chip, line);
    return v < 0 ? "" : InputAction::checkAction(v, now);
}
