// LD_PRELOAD shim standing in for /dev/i2c-N: opening such a path gives an anonymous memory
// file instead of the device, and open, ioctl(I2C_SLAVE), write and close on it are appended
// as lines to the file named by KIV_I2C_SHIM_LOG:
//   open /dev/i2c-3
//   slave 3c
//   write 00ae          (the bytes of one write, in hex)
// KIV_I2C_SHIM_SHORT_WRITE=N makes the N-th write after an open (1-based) come up one byte
// short, as a bus without an answering panel would. No real device is ever opened.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "DeviceShim.h"

namespace {

std::mutex lock;
std::set<int> devices;
long writesSeen = 0;

void logLine(const std::string& line) { deviceshim::appendLine("KIV_I2C_SHIM_LOG", line); }

bool isI2CPath(const char* path) {
    return path && strncmp(path, "/dev/i2c-", 9) == 0;
}

int fakeOpen(const char* path) {
    int fd = memfd_create("i2c-shim", MFD_CLOEXEC);
    if (fd >= 0) {
        std::lock_guard<std::mutex> l(lock);
        devices.insert(fd);
        writesSeen = 0;
        logLine(std::string("open ") + path);
    }
    return fd;
}

bool isDevice(int fd) {
    std::lock_guard<std::mutex> l(lock);
    return devices.count(fd) > 0;
}

}  // namespace

extern "C" {

// Tests look this up to make sure they run under the shim before touching a bus.
int kiv_i2c_shim_present = 1;

KIV_DEVICE_SHIM_OPEN(isI2CPath, fakeOpen)

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (isDevice(fd)) {
        if (request == I2C_SLAVE) {
            char buf[32];
            snprintf(buf, sizeof(buf), "slave %lx", (unsigned long)arg);
            std::lock_guard<std::mutex> l(lock);
            logLine(buf);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn fn = deviceshim::next<IoctlFn>("ioctl");
    return fn(fd, request, arg);
}

ssize_t write(int fd, const void* data, size_t count) {
    if (!isDevice(fd)) {
        return syscall(SYS_write, fd, data, count);
    }
    std::lock_guard<std::mutex> l(lock);
    writesSeen++;
    const char* shortAt = getenv("KIV_I2C_SHIM_SHORT_WRITE");
    bool shortWrite = shortAt && atol(shortAt) == writesSeen && count > 0;
    size_t n = shortWrite ? count - 1 : count;
    std::string line = "write ";
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<const unsigned char*>(data)[i];
        line += hex[b >> 4];
        line += hex[b & 15];
    }
    logLine(line);
    return ssize_t(n);
}

int close(int fd) {
    {
        std::lock_guard<std::mutex> l(lock);
        if (devices.erase(fd)) {
            logLine("close");
        }
    }
    return (int)syscall(SYS_close, fd);
}

}  // extern "C"
