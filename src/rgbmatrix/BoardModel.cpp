/*
 * Tells whether the board is a Raspberry Pi 4 (including Compute Module 4 and Pi 400) by searching
 * the device-tree model text for those names.
 */
#include "BoardModel.h"

#include <fstream>
#include <iterator>

namespace rgb_matrix {

bool IsPi4Model(const std::string& model) {
    return model.find("Raspberry Pi 4") != std::string::npos ||
           model.find("Raspberry Pi Compute Module 4") != std::string::npos ||
           model.find("Raspberry Pi 400") != std::string::npos;
}

bool IsPi4() {
    std::ifstream in("/proc/device-tree/model", std::ios::binary);
    if (!in) {
        return false;
    }
    // The whole file is read. Substring search ignores any bytes that follow the name.
    std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return IsPi4Model(model);
}

}  // namespace rgb_matrix
