#pragma once

#include <cstdint>

// Small helpers over the Linux I2C character device (/dev/i2c-N). Every helper returns -1
// on failure and prints the failing call with the system's error text. Used from one
// thread; the device record below is process-wide.

struct I2C_DeviceT {
    const char* path;  // not owned; must outlive the record (a literal or a static string)
    int fd;
    uint8_t address;  // 7-bit slave address
};

// The display's device, filled by init_i2c_dev2 and open for the life of the process.
extern I2C_DeviceT I2C_DEV_2;

int Open_device(const char* path, int* fd);
int Close_device(int fd);
int Set_slave_addr(int fd, uint8_t address);
int i2c_write(int fd, uint8_t byte);
int i2c_read(int fd, uint8_t* byte);
int i2c_read_register(int fd, uint8_t reg, uint8_t* byte);
int i2c_read_registers(int fd, int count, uint8_t reg, uint8_t* buffer);
// One transfer of count bytes: count, or -1 on a short or failed write.
int i2c_multiple_writes(int fd, int count, const uint8_t* buffer);
// Two bytes (register, value) in one transfer: 2 or -1.
int i2c_write_register(int fd, uint8_t reg, uint8_t value);
int config_i2c_struct(const char* path, uint8_t address, I2C_DeviceT* device);
// Fills I2C_DEV_2, opens path and sets the slave address: 0 on success.
int init_i2c_dev2(const char* path, uint8_t address);

// "/dev/i2c-" + bus, kept in static storage so the device record may point at it.
const char* i2cBusPath(int bus);
