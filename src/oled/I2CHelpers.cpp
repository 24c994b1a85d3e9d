/*
 * Wraps open, ioctl, read and write on /dev/i2c-N descriptors, turning each result into -1 on
 * failure or a byte count. It also keeps the one process-wide device record, which init_i2c_dev2
 * fills and opens for the display.
 */
#include "oled/I2CHelpers.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

// The record starts with no path and fd -1 until init_i2c_dev2 runs.
I2C_DeviceT I2C_DEV_2 = {nullptr, -1, 0};

int Open_device(const char* path, int* fd) {
    *fd = open(path, O_RDWR | O_CLOEXEC);
    return *fd < 0 ? -1 : 0;
}

int Close_device(int fd) {
    // A negative fd is reported as a failure without calling close.
    return fd >= 0 && close(fd) == 0 ? 0 : -1;
}

int Set_slave_addr(int fd, uint8_t address) {
    return ioctl(fd, I2C_SLAVE, (unsigned long)address) < 0 ? -1 : 0;
}

int i2c_write(int fd, uint8_t byte) {
    return write(fd, &byte, 1) == 1 ? 1 : -1;
}

namespace {

// A read that reports a failure or an empty answer the way every read helper does.
int readReporting(int fd, uint8_t* buffer, int count) {
    ssize_t n = read(fd, buffer, count);
    if (n < 0) {
        perror("I2C: Failed to read |");
        return -1;
    }
    // End of file is reported but still returns 0, so callers must check for a zero count
    // themselves.
    if (n == 0) {
        perror("I2C: End of FILE |");
    }
    return int(n);
}

}  // namespace

int i2c_read(int fd, uint8_t* byte) {
    return readReporting(fd, byte, 1);
}

int i2c_read_registers(int fd, int count, uint8_t reg, uint8_t* buffer) {
    // A non-positive count fails before anything is sent, under the same message as a failed
    // register write.
    if (count <= 0 || write(fd, &reg, 1) != 1) {
        perror("I2C: Failed to write |");
        return -1;
    }
    return readReporting(fd, buffer, count);
}

int i2c_read_register(int fd, uint8_t reg, uint8_t* byte) {
    return i2c_read_registers(fd, 1, reg, byte);
}

int i2c_multiple_writes(int fd, int count, const uint8_t* buffer) {
    if (count <= 0) {
        return -1;
    }
    ssize_t n = write(fd, buffer, count);
    return n == count ? count : -1;
}

int i2c_write_register(int fd, uint8_t reg, uint8_t value) {
    uint8_t pair[2] = {reg, value};
    return write(fd, pair, 2) == 2 ? 2 : -1;
}

int config_i2c_struct(const char* path, uint8_t address, I2C_DeviceT* device) {
    device->path = path;
    device->address = address;
    device->fd = 0;
    return 0;
}

int init_i2c_dev2(const char* path, uint8_t address) {
    config_i2c_struct(path, address, &I2C_DEV_2);
    // Opening writes the new descriptor straight into the record, replacing the value that
    // config_i2c_struct set.
    if (Open_device(path, &I2C_DEV_2.fd) < 0) {
        perror("I2C: Failed to open device |");
        return -1;
    }
    if (Set_slave_addr(I2C_DEV_2.fd, address) < 0) {
        perror("I2C: Failed to connect to slave device |");
        return -1;
    }
    return 0;
}

const char* i2cBusPath(int bus) {
    // Map nodes never move, so every path handed out stays valid.
    static std::map<int, std::string> paths;
    // The first call for a bus inserts an empty string, which is filled once; later calls for that
    // bus return the same buffer.
    std::string& path = paths[bus];
    if (path.empty()) {
        path = "/dev/i2c-" + std::to_string(bus);
    }
    return path.c_str();
}
