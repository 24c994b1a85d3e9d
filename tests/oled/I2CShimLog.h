#pragma once

// Reading the lines the I2C shim (I2CShim.cpp) logged, and running a test binary under it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct I2CShimEvent {
    std::string kind;  // "open", "slave", "write", "close"
    std::string text;  // the path, the address in hex
    std::vector<uint8_t> bytes;  // a write's bytes
};

inline std::vector<I2CShimEvent> readI2CShimLog(const std::string& path) {
    std::vector<I2CShimEvent> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        I2CShimEvent e;
        size_t sp = line.find(' ');
        e.kind = line.substr(0, sp);
        e.text = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (e.kind == "write") {
            for (size_t i = 0; i + 1 < e.text.size(); i += 2) {
                e.bytes.push_back(uint8_t(std::stoi(e.text.substr(i, 2), nullptr, 16)));
            }
        }
        events.push_back(e);
    }
    return events;
}

inline bool i2cShimLoaded() {
    return dlsym(RTLD_DEFAULT, "kiv_i2c_shim_present") != nullptr;
}

// Called first in main: a test binary started without the shim starts itself again with it,
// so that a driver under test can never reach a real /dev/i2c-N.
inline void reexecUnderI2CShim(char** argv, const char* shimPath) {
    if (i2cShimLoaded()) {
        return;
    }
    setenv("LD_PRELOAD", shimPath, 1);
    execv("/proc/self/exe", argv);
    _exit(127);
}
