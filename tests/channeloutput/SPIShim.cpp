// LD_PRELOAD shim standing in for /dev/spidevB.C: opening such a path (or any path whose
// last part starts with "spidev") gives an anonymous memory file instead of the device.
// The spidev ioctls on it are answered like the driver does and appended as lines to the
// file named by KIV_SPI_SHIM_LOG:
//   open /dev/spidev0.0
//   mode 0 | bits 8 | speed 2400000
//   xfer /dev/spidev0.0 2400000 <hex bytes of one transfer>
//   refused /dev/spidev0.0 5000        (longer than the driver's buffer: EMSGSIZE)
// The driver's buffer is KIV_SPI_SHIM_BUFSIZ bytes (default 4096, spidev's own default).
// No real device is ever opened.
#include <linux/spi/spidev.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "DeviceShim.h"

namespace {

std::mutex lock;
std::map<int, std::string> devices; // fd -> path

void logLine(const std::string& line) { deviceshim::appendLine("KIV_SPI_SHIM_LOG", line); }

bool isSpiPath(const char* path) {
    if (!path) {
        return false;
    }
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "spidev", 6) == 0;
}

int fakeOpen(const char* path) {
    int fd = memfd_create("spi-shim", MFD_CLOEXEC);
    if (fd >= 0) {
        std::lock_guard<std::mutex> l(lock);
        devices[fd] = path;
        logLine(std::string("open ") + path);
    }
    return fd;
}

size_t bufsiz() {
    const char* v = getenv("KIV_SPI_SHIM_BUFSIZ");
    return v && atol(v) > 0 ? (size_t)atol(v) : 4096;
}

} // namespace

extern "C" {

// Tests look this up to make sure they run under the shim before touching a port.
int kiv_spi_shim_present = 1;

KIV_DEVICE_SHIM_OPEN(isSpiPath, fakeOpen)

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    std::string path;
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = devices.find(fd);
        if (it == devices.end()) {
            using IoctlFn = int (*)(int, unsigned long, ...);
            static IoctlFn fn = deviceshim::next<IoctlFn>("ioctl");
            return fn(fd, request, arg);
        }
        path = it->second;
    }
    if (request == SPI_IOC_WR_MODE) {
        logLine("mode " + std::to_string(*static_cast<uint8_t*>(arg)));
        return 0;
    }
    if (request == SPI_IOC_WR_BITS_PER_WORD) {
        logLine("bits " + std::to_string(*static_cast<uint8_t*>(arg)));
        return 0;
    }
    if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        logLine("speed " + std::to_string(*static_cast<uint32_t*>(arg)));
        return 0;
    }
    if (request == SPI_IOC_MESSAGE(1)) {
        const auto* t = static_cast<const spi_ioc_transfer*>(arg);
        if (t->len > bufsiz()) {
            logLine("refused " + path + " " + std::to_string(t->len));
            errno = EMSGSIZE;
            return -1;
        }
        std::string line = "xfer " + path + " " + std::to_string(t->speed_hz) + " ";
        static const char* hex = "0123456789abcdef";
        const auto* tx = reinterpret_cast<const uint8_t*>((uintptr_t)t->tx_buf);
        for (uint32_t i = 0; tx && i < t->len; i++) {
            line += hex[tx[i] >> 4];
            line += hex[tx[i] & 15];
        }
        if (t->rx_buf) {
            memset(reinterpret_cast<void*>((uintptr_t)t->rx_buf), 0, t->len);
        }
        logLine(line);
        return (int)t->len;
    }
    errno = ENOTTY;
    return -1;
}

int close(int fd) {
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = devices.find(fd);
        if (it != devices.end()) {
            logLine("close " + it->second);
            devices.erase(it);
        }
    }
    return (int)syscall(SYS_close, fd);
}

} // extern "C"
