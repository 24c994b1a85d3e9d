/*
 * Keeps the process-wide pin tables and answers pin lookups from them. InitGPIO installs the
 * provider, records the consumer name for chip line requests, enumerates the chip-derived pins and
 * then runs the provider's Init. Lookups by name or GPIO search chip pins before the provider and
 * fall back to the NoPinCapabilities placeholder, so callers never get a null reference. The file
 * also signals the separate OLED utility, through a named shared-memory block, to give up or take
 * back an I2C bus.
 */
#include "gpio/PinCapabilities.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "gpio/GPIODCapabilities.h"
#include "log.h"

const NoPinCapabilities NoPinCapabilities::INSTANCE;

namespace {
// Created empty on demand by currentProvider, so lookups before InitGPIO find nothing.
std::unique_ptr<PinCapabilitiesProvider> provider;
std::vector<GPIODCapabilities> chipPins;
// Used as the consumer until InitGPIO replaces it.
std::string consumer = "KIVD";
std::string oledBlock = "/kivoled";

// The words the OLED utility and other processes share at the start of the block.
struct OledBlock {
    int32_t bus;
    int32_t inUse;
    int32_t releaseRequested;
};
constexpr size_t OLED_BLOCK_SIZE = 1024;

PinCapabilitiesProvider& currentProvider() {
    if (!provider) {
        provider = std::make_unique<NoPinCapabilitiesProvider>();
    }
    return *provider;
}
} // namespace

const std::string& PinCapabilities::consumerName() { return consumer; }

// Fields still at their defaults (negative channels, empty uart) are left out of the JSON.
Json::Value PinCapabilities::toJSON() const {
    if (name.empty() || name == "-none-") {
        return Json::Value();
    }
    Json::Value r;
    r["pin"] = name;
    r["gpio"] = kernelGpio;
    r["gpioChip"] = gpioChip;
    r["gpioLine"] = gpioLine;
    if (pru >= 0) {
        r["pru"] = pru;
        r["pruPin"] = pruPin;
    }
    if (pwm >= 0) {
        r["pwm"] = pwm;
        r["subPwm"] = subPwm;
    }
    if (i2cBus >= 0) {
        r["i2c"] = i2cBus;
    }
    if (!uart.empty()) {
        r["uart"] = uart;
    }
    r["supportsPullUp"] = supportsPullUp();
    r["supportsPullDown"] = supportsPullDown();
    return r;
}

void PinCapabilities::InitGPIO(const std::string& processName, PinCapabilitiesProvider* p) {
    provider.reset(p ? p : new NoPinCapabilitiesProvider());
    // The consumer name is set before enumeration and provider Init, so requests made during
    // either carry the new name.
    consumer = processName;
    chipPins = EnumerateGPIOChipPins();
    provider->Init();
}

// Chip pins are searched first, so on a name clash the chip pin wins.
const PinCapabilities& PinCapabilities::getPinByName(const std::string& name) {
    for (auto& p : chipPins) {
        if (p.name == name) {
            return p;
        }
    }
    const PinCapabilities* found = currentProvider().getPinByName(name);
    return found ? *found : NoPinCapabilities::INSTANCE;
}

const PinCapabilities& PinCapabilities::getPinByGPIO(int gpio) {
    for (auto& p : chipPins) {
        if (p.kernelGpio == gpio) {
            return p;
        }
    }
    const PinCapabilities* found = currentProvider().getPinByGPIO(gpio);
    return found ? *found : NoPinCapabilities::INSTANCE;
}

const PinCapabilities& PinCapabilities::getPinByUART(const std::string& name) {
    const PinCapabilities* found = currentProvider().getPinByUART(name);
    return found ? *found : NoPinCapabilities::INSTANCE;
}

// Provider names come first, then chip pins. If a name appears in both lists, getPinByName returns
// the chip pin for both entries.
std::vector<std::string> PinCapabilities::getPinNames() {
    std::vector<std::string> names = currentProvider().getPinNames();
    for (auto& p : chipPins) {
        names.push_back(p.name);
    }
    return names;
}

Json::Value PinCapabilities::getPinsJSON() {
    Json::Value result(Json::arrayValue);
    for (const auto& n : getPinNames()) {
        Json::Value v = getPinByName(n).toJSON();
        // The placeholder and unnamed pins give null JSON and are skipped.
        if (!v.isNull()) {
            result.append(v);
        }
    }
    return result;
}

void PinCapabilities::setOledBlockName(const std::string& name) { oledBlock = name; }

void PinCapabilities::enableOledScreen(int bus, bool enable) {
    // Only the OLED utility creates the block: a block created here would be empty, and
    // touching an empty mapping kills the process with SIGBUS.
    int fd = shm_open(oledBlock.c_str(), O_RDWR, 0);
    if (fd < 0) {
        return;
    }
    struct stat st;
    // A block smaller than the three shared words is refused before mapping.
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < sizeof(OledBlock)) {
        close(fd);
        return;
    }
    // Maps at most 1024 bytes, or the whole block when it is smaller; munmap uses the same length.
    void* m = mmap(nullptr, OLED_BLOCK_SIZE < (size_t)st.st_size ? OLED_BLOCK_SIZE : (size_t)st.st_size,
                   PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Closing the descriptor does not undo the mapping.
    close(fd);
    if (m == MAP_FAILED) {
        return;
    }
    volatile OledBlock* block = (volatile OledBlock*)m;
    // The request is only written when the block's bus matches; otherwise nothing changes.
    if (block->bus == bus) {
        printf("Signal to kivoled to enable/disable I2C:   Bus: %d   Enable: %d\n", bus, enable ? 1 : 0);
        if (enable) {
            block->releaseRequested = 0;
        } else {
            block->releaseRequested = 1;
            // Waits in 10 ms steps while inUse stays set, up to 149 steps (about 1.49 s). It stops
            // as soon as inUse clears and reports nothing either way.
            for (int i = 0; i < 149 && block->inUse; i++) {
                usleep(10000);
            }
        }
    }
    munmap(m, OLED_BLOCK_SIZE < (size_t)st.st_size ? OLED_BLOCK_SIZE : (size_t)st.st_size);
}
