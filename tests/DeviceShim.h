#pragma once

// What the LD_PRELOAD device shims (tests/oled/I2CShim.cpp, tests/channeloutput/SPIShim.cpp)
// share: the real libc calls behind the ones they replace, their log file, and the family
// of open() entries that hands a device path to the shim's fake instead of the kernel.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace deviceshim {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

inline int realOpen(const char* path, int flags, mode_t mode) {
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn fn = next<OpenFn>("open");
    return fn(path, flags, mode);
}

// Appends `line` to the file named by the environment variable `logVariable`, if set; by
// system calls, so the shim never re-enters its own entries.
inline void appendLine(const char* logVariable, const std::string& line) {
    const char* path = getenv(logVariable);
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

} // namespace deviceshim

// Defines open, open64, __open_2 and __open64_2 (inside extern "C"): a path for which
// IS_DEVICE(path) holds goes to FAKE_OPEN(path), any other to libc.
#define KIV_DEVICE_SHIM_OPEN(IS_DEVICE, FAKE_OPEN)                                                   \
    int open(const char* path, int flags, ...) {                                                     \
        mode_t mode = 0;                                                                             \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                         \
            va_list ap;                                                                              \
            va_start(ap, flags);                                                                     \
            mode = va_arg(ap, mode_t);                                                               \
            va_end(ap);                                                                              \
        }                                                                                            \
        return IS_DEVICE(path) ? FAKE_OPEN(path) : deviceshim::realOpen(path, flags, mode);          \
    }                                                                                                \
    int open64(const char* path, int flags, ...) __attribute__((alias("open")));                     \
    int __open_2(const char* path, int flags) {                                                      \
        return IS_DEVICE(path) ? FAKE_OPEN(path) : deviceshim::realOpen(path, flags, 0);             \
    }                                                                                                \
    int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
