/*
 * Implements test pins whose level is whether a regular file named "GPIO-" plus the pin name
 * exists in a settable directory. It also provides a provider that holds twenty such pins. Each
 * pin's path is fixed when the pin is constructed, so setDirectory must run before the provider's
 * Init to take effect. Reading uses lstat, and writing refuses to follow a symbolic link.
 */
#include "gpio/TmpFilePinCapabilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace {
std::string pinDirectory = "/tmp";
}

void TmpFilePinCapabilities::setDirectory(const std::string& dir) { pinDirectory = dir; }
const std::string& TmpFilePinCapabilities::directory() { return pinDirectory; }

TmpFilePinCapabilities::TmpFilePinCapabilities(const std::string& n, int gpio)
    : PinCapabilities(n, gpio, 0, (uint8_t)gpio), file(pinDirectory + "/GPIO-" + n) {}

bool TmpFilePinCapabilities::configPin(const std::string& mode, bool directionOut) const {
    setValue(false);
    return true;
}

bool TmpFilePinCapabilities::getValue() const {
    struct stat st;
    // lstat does not follow links, so a symbolic link, a directory or a missing file all read low.
    return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TmpFilePinCapabilities::setValue(bool value) const {
    if (!value) {
        // unlink removes a link itself, never its target.
        unlink(file.c_str());
        return;
    }
    // O_NOFOLLOW makes open fail with ELOOP when the path is a link. O_CREAT without O_TRUNC
    // leaves an existing file untouched, since only its existence matters.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        LogWarn(kivlog::GPIO, "Test pin %s: cannot create %s: %s\n", name.c_str(), file.c_str(),
                errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return;
    }
    close(fd);
}

void TmpFilePinProvider::Init() {
    // Clearing first lets Init run again without duplicating pins. Reserving exactly 20 prevents
    // reallocation, so pointers returned by the lookups stay valid until the next Init.
    m_pins.clear();
    m_pins.reserve(20);
    for (int i = 1; i <= 20; i++) {
        m_pins.emplace_back("TF-" + std::to_string(i), i);
    }
}

const PinCapabilities* TmpFilePinProvider::getPinByName(const std::string& name) {
    for (auto& p : m_pins) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const PinCapabilities* TmpFilePinProvider::getPinByGPIO(int gpio) {
    for (auto& p : m_pins) {
        if (p.kernelGpio == gpio) {
            return &p;
        }
    }
    return nullptr;
}

std::vector<std::string> TmpFilePinProvider::getPinNames() {
    std::vector<std::string> names;
    for (auto& p : m_pins) {
        names.push_back(p.name);
    }
    return names;
}
