#include "gpio/SPIUtils.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace {
std::string devicePrefix = "/dev/spidev0.";
}

void SPIUtils::setDevicePrefix(const std::string& prefix) { devicePrefix = prefix; }

SPIUtils::SPIUtils(int channel, int speedHz) : m_speed(speedHz) {
    std::string path = devicePrefix + std::to_string(channel);
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    uint8_t mode = SPI_MODE_0;
    uint8_t bits = 8;
    uint32_t speed = (uint32_t)speedHz;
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
    spi_ioc_transfer t;
    memset(&t, 0, sizeof(t));
    t.tx_buf = (unsigned long)tx;
    t.rx_buf = (unsigned long)rx;
    t.len = (uint32_t)length;
    t.speed_hz = (uint32_t)m_speed;
    t.bits_per_word = 8;
    return ioctl(m_fd, SPI_IOC_MESSAGE(1), &t) >= 0;
}
