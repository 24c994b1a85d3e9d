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

namespace {

std::mutex lock;
std::set<int> devices;
long writesSeen = 0;

void logLine(const std::string& line) {
    const char* path = getenv("KIV_I2C_SHIM_LOG");
    if (!path || !*path) {
        return;
    }
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string l = line + "\n";
        syscall(SYS_write, fd, l.data(), l.size());
        syscall(SYS_close, fd);
    }
}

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

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int realOpen(const char* path, int flags, mode_t mode) {
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn fn = next<OpenFn>("open");
    return fn(path, flags, mode);
}

}  // namespace

extern "C" {

// Tests look this up to make sure they run under the shim before touching a bus.
int kiv_i2c_shim_present = 1;

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return isI2CPath(path) ? fakeOpen(path) : realOpen(path, flags, mode);
}

// The same entry under its large-file name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char* path, int flags) {
    return isI2CPath(path) ? fakeOpen(path) : realOpen(path, flags, 0);
}

int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));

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
    static IoctlFn fn = next<IoctlFn>("ioctl");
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
