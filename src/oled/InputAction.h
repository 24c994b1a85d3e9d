#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PinCapabilities;

// One watched input of the OLED utility and the navigation actions it produces. Owned by
// KIVOLEDUtils; used from its single thread.
class InputAction {
public:
    struct Action {
        std::string name;
        int minValue = 0;
        int maxValue = 0;
        int64_t repeatInterval = 100000;  // µs between two firings
        int64_t nextAllowed = 0;          // µs
        // value within [minValue, maxValue] and now past nextAllowed; re-arms the interval.
        bool checkAction(int value, int64_t now);
    };

    virtual ~InputAction() = default;
    // The first action whose own check passes, or "".
    virtual std::string checkAction(int value, int64_t now);

    std::string pin;
    std::string mode;
    std::string type;  // "gpio", "ain", "gpiod"
    int gpio = -1;
    int fd = -1;  // edge events or the analog value file; -1 for polled inputs
    int chip = -1;
    int line = -1;
    std::vector<Action> actions;
};

// A pin without edge events, read on every pass. Only a change of value is checked against
// the actions, so a held button fires once, as an edge-event pin does.
class GPIOQueryPinAction : public InputAction {
public:
    explicit GPIOQueryPinAction(const PinCapabilities* p);
    std::string checkAction(int value, int64_t now) override;

    const PinCapabilities* pinCaps;
    int lastValue = 0;
};

// A line of a GPIO expander chip, requested as an input and polled; released on destruction.
class GPIODExtenderAction : public InputAction {
public:
    ~GPIODExtenderAction() override;
    std::string checkAction(int value, int64_t now) override;
};
