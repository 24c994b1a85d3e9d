#pragma once

#include <string>
#include <utility>
#include <vector>

// Which hardware drives each string of the WS281x output. A pin string goes to the PWM
// channel of the unit its GPIO belongs to: GPIO 12 and 18 are PWM unit 0 (channel 0),
// GPIO 13 and 19 unit 1 (channel 1). So a first string on GPIO 13 takes channel 1 and
// channel 0 stays unused; two strings on one unit, a third pin string, or a pin without
// PWM cannot be driven and are refused with a reason. "spidev0.0"/"spidev0.1" strings go
// to the SPI ports, one string each. Pure; start-up thread.
struct WS281xStringPin {
    enum Kind { NONE, PIN, SPI0, SPI1 };
    Kind kind = NONE;
    int gpio = -1;    // kernel GPIO of a PIN; -1 when the board has no such pin
    std::string name; // as the pin description gives it, for messages
};

struct WS281xChannelPlan {
    // Per string: 0 or 1 = PWM channel, 2 = "spidev0.0", 3 = "spidev0.1", -1 = not driven.
    std::vector<int> target;
    int channelGpio[2] = {0, 0};      // 0 = channel unused
    int channelString[2] = {-1, -1};  // string index on each PWM channel
    // Refused strings: index and a sentence ("string 3 (P1-33, GPIO 13): ..."), for warnings.
    std::vector<std::pair<int, std::string>> refused;

    bool usesPwm() const { return channelString[0] >= 0 || channelString[1] >= 0; }
};

WS281xChannelPlan planWS281xChannels(const std::vector<WS281xStringPin>& pins);
