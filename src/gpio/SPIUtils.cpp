/*
 * Opens one spidev channel in mode 0 with 8-bit words and runs full-duplex transfers, splitting
 * long ones to fit the driver's buffer. Two process-wide values shape every instance. The first is
 * the device prefix, read when a constructor runs. The second is the transfer limit, which is
 * either a test override or the driver's bufsiz, read once and cached.
 */
#include "gpio/SPIUtils.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::string devicePrefix = "/dev/spidev0.";
// Zero or a negative value means no override, so the driver's size is used.
std::atomic<int> limitOverride{0};

// spidev refuses a message longer than its buffer (EMSGSIZE); the size is a module
// parameter, 4096 unless the board raised it.
int driverBufferSize() {
    // The function-local static is initialised once, so sysfs is read at most once per process. A
    // missing file, or one without a number, falls back to 4096.
    static const int size = [] {
        int v = 0;
        if (FILE* f = fopen("/sys/module/spidev/parameters/bufsiz", "re")) {
            if (fscanf(f, "%d", &v) != 1) {
                v = 0;
            }
            fclose(f);
        }
        return v > 0 ? v : 4096;
    }();
    return size;
}
} // namespace

void SPIUtils::setTransferLimit(int bytes) { limitOverride = bytes; }

int SPIUtils::transferLimit() {
    int o = limitOverride;
    return o > 0 ? o : driverBufferSize();
}

void SPIUtils::setDevicePrefix(const std::string& prefix) { devicePrefix = prefix; }

SPIUtils::SPIUtils(int channel, int speedHz) : m_speed(speedHz) {
    // With the default prefix, channel 1 opens "/dev/spidev0.1". Changing the prefix later does
    // not affect an instance that is already open.
    std::string path = devicePrefix + std::to_string(channel);
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    uint8_t mode = SPI_MODE_0;
    uint8_t bits = 8;
    uint32_t speed = (uint32_t)speedHz;
    // Any failed setup step closes the descriptor and leaves m_fd at -1, so isOk() is false and
    // xfer refuses every call.
    if (ioctl(m_fd, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(m_fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
        ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

SPIUtils::~SPIUtils() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool SPIUtils::xfer(const uint8_t* tx, uint8_t* rx, int length) {
    if (m_fd < 0 || length <= 0) {
        return false;
    }
    const int limit = transferLimit();
    // Example: length 10000 with a limit of 4096 sends chunks of 4096, 4096 and 1808 bytes,
    // advancing both buffers by the same offset. A failing chunk returns false after the earlier
    // chunks have already gone out.
    for (int done = 0; done < length;) {
        const int n = std::min(limit, length - done);
        spi_ioc_transfer t;
        memset(&t, 0, sizeof(t));
        // A null buffer is passed as address 0, so that direction carries no caller memory.
        t.tx_buf = tx ? (unsigned long)(tx + done) : 0;
        t.rx_buf = rx ? (unsigned long)(rx + done) : 0;
        t.len = (uint32_t)n;
        t.speed_hz = (uint32_t)m_speed;
        t.bits_per_word = 8;
        if (ioctl(m_fd, SPI_IOC_MESSAGE(1), &t) < 0) {
            return false;
        }
        done += n;
    }
    return true;
}
