#pragma once

#include <string>

// Which Raspberry Pi the process runs on, as far as the driver's defaults care.
// Reads the device-tree model once per call; no state, any thread.

namespace rgb_matrix {

// True when the model text names a Raspberry Pi 4 (or a Compute Module 4 / Pi 400).
bool IsPi4Model(const std::string& model);

// Reads "/proc/device-tree/model"; false on any other board or when it cannot be read.
bool IsPi4();

}  // namespace rgb_matrix
