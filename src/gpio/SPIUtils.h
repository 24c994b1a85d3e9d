#pragma once

#include <cstdint>
#include <string>

// Full-duplex transfers on one spidev channel ("/dev/spidev0." + channel). isOk() is false
// when the device is missing; transfers then fail without touching anything. Used from
// the thread that owns the device (the pin table's expander on the main thread).
class SPIUtils {
public:
    SPIUtils(int channel, int speedHz);
    virtual ~SPIUtils();
    virtual bool isOk() const { return m_fd >= 0; }
    // length bytes out of tx, the same number into rx (may be null); false on failure.
    // Longer than the driver's buffer (spidev's "bufsiz", 4096 by default) goes out in
    // several transfers of at most that size, back to back.
    virtual bool xfer(const uint8_t* tx, uint8_t* rx, int length);
    // The largest single transfer: /sys/module/spidev/parameters/bufsiz, else 4096.
    static int transferLimit();

    // Tests move the device directory (default "/dev"): never the real spidev.
    static void setDevicePrefix(const std::string& prefix);
    // Tests fix the transfer limit (0: read it from the driver again).
    static void setTransferLimit(int bytes);

protected:
    SPIUtils() = default;
    int m_fd = -1;
    int m_speed = 0;
};
