/*
 * Assigns each WS281x string to a PWM channel or an SPI port in string order, first come first
 * served. A string is refused if it has no pin, its GPIO has no PWM, or an earlier string already
 * holds its channel or port. Refused strings get a sentence naming the cause and keep target -1.
 */
#include "channeloutput/WS281xChannelPlan.h"

namespace {

// Maps a kernel GPIO to its PWM unit, or -1 for pins without PWM.
int pwmUnit(int gpio) {
    switch (gpio) {
    case 12:
    case 18:
        return 0;
    case 13:
    case 19:
        return 1;
    default:
        return -1;
    }
}

// Uses the 1-based string number, as in "string 3 (P1-33, GPIO 13)"; the GPIO is added only for
// pins the board has.
std::string describe(size_t i, const WS281xStringPin& p) {
    std::string s = "string " + std::to_string(i + 1) + " (" + p.name;
    if (p.kind == WS281xStringPin::PIN && p.gpio >= 0) {
        s += ", GPIO " + std::to_string(p.gpio);
    }
    return s + ")";
}

} // namespace

WS281xChannelPlan planWS281xChannels(const std::vector<WS281xStringPin>& pins) {
    WS281xChannelPlan plan;
    // Every string starts undriven; only accepted strings get a target.
    plan.target.assign(pins.size(), -1);
    bool spiTaken[2] = {false, false};
    for (size_t i = 0; i < pins.size(); i++) {
        const WS281xStringPin& p = pins[i];
        switch (p.kind) {
        case WS281xStringPin::NONE:
            plan.refused.emplace_back((int)i, describe(i, p) + ": no pin for this string in the pin description");
            break;
        case WS281xStringPin::SPI0:
        case WS281xStringPin::SPI1: {
            const int port = p.kind == WS281xStringPin::SPI0 ? 0 : 1;
            if (spiTaken[port]) {
                plan.refused.emplace_back((int)i, describe(i, p) + ": the SPI port already drives an earlier string");
            } else {
                spiTaken[port] = true;
                // Targets 2 and 3 stand for SPI ports 0 and 1.
                plan.target[i] = 2 + port;
            }
            break;
        }
        case WS281xStringPin::PIN: {
            if (p.gpio < 0) {
                plan.refused.emplace_back((int)i, describe(i, p) +
                                       ": no such pin on this board (PWM strings need a Raspberry Pi header)");
                break;
            }
            const int unit = pwmUnit(p.gpio);
            if (unit < 0) {
                plan.refused.emplace_back((int)i, describe(i, p) + ": the pin has no PWM; use GPIO 12 or 18 "
                                                                   "(channel 0) or GPIO 13 or 19 (channel 1)");
            } else if (plan.channelString[unit] >= 0) {
                const int other = plan.channelString[unit];
                plan.refused.emplace_back((int)i, describe(i, p) + ": PWM channel " + std::to_string(unit) +
                                       " already drives " + describe((size_t)other, pins[(size_t)other]) +
                                       "; only one string per PWM channel");
            } else {
                plan.channelString[unit] = (int)i;
                plan.channelGpio[unit] = p.gpio;
                plan.target[i] = unit;
            }
            break;
        }
        }
    }
    return plan;
}
