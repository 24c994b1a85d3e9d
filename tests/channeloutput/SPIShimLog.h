#pragma once

// Reading what the spidev shim (SPIShim.cpp) logged, and running a test binary under it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct SPIShimTransfer {
    std::string device;
    uint32_t speed = 0;
    std::vector<uint8_t> bytes;
};

struct SPIShimLog {
    std::vector<std::string> lines;        // every line, for messages
    std::vector<SPIShimTransfer> transfers; // the accepted ones, in order
    int refused = 0;
};

inline SPIShimLog readSPIShimLog(const std::string& path) {
    SPIShimLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        log.lines.push_back(line.size() > 120 ? line.substr(0, 120) + "..." : line);
        if (line.rfind("refused ", 0) == 0) {
            log.refused++;
        }
        if (line.rfind("xfer ", 0) != 0) {
            continue;
        }
        SPIShimTransfer t;
        size_t a = line.find(' ', 5), b = line.find(' ', a + 1);
        t.device = line.substr(5, a - 5);
        t.speed = (uint32_t)std::stoul(line.substr(a + 1, b - a - 1));
        for (size_t i = b + 1; i + 1 < line.size(); i += 2) {
            t.bytes.push_back((uint8_t)std::stoi(line.substr(i, 2), nullptr, 16));
        }
        log.transfers.push_back(std::move(t));
    }
    return log;
}

inline bool spiShimLoaded() { return dlsym(RTLD_DEFAULT, "kiv_spi_shim_present") != nullptr; }

// Called first in main: a test binary started without the shim starts itself again with it,
// so that code under test can never reach a real /dev/spidev.
inline void reexecUnderSPIShim(char** argv, const char* shimPath) {
    if (spiShimLoaded()) {
        return;
    }
    setenv("LD_PRELOAD", shimPath, 1);
    execv("/proc/self/exe", argv);
    _exit(127);
}
