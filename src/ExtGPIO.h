#pragma once

#include <string>

// Pins driven directly by control requests (kiv -G/-g), found by GPIO number in the pin
// table. Modes: "Input" (input with pull-up), "Output", "SoftPWM" (not offered by any pin
// here: refused). Runs on the main thread (control socket).

// 0 on success, -1 (with a log line) for an unknown pin or mode.
int SetupExtGPIO(int pin, const std::string& mode);
// "Input": the level read; "Output": the value written; negative on failure.
int ExtGPIO(int pin, const std::string& mode, int value);
