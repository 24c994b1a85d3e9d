#include "channeloutput/SerialPort.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "gpio/PinCapabilities.h"
#include "log.h"

namespace {

// Speed bits of c_cflag, as <termios.h> would name them.
constexpr unsigned SPEED_BITS = CBAUD;

void setSpeedBits(struct termios2& t, unsigned constant, int baud) {
    t.c_cflag &= ~SPEED_BITS;
    t.c_cflag |= constant;
    t.c_ispeed = (speed_t)baud;
    t.c_ospeed = (speed_t)baud;
}

// What cfmakeraw does: bytes pass unchanged both ways, no echo, no signals.
void makeRaw(struct termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

int failClose(int fd, const char* message) {
    LogErr(kivlog::ChannelOut, "%s", message);
    close(fd);
    return -1;
}

} // namespace

int SerialGetBaudRate(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 1000000:
        return B1000000;
    default:
        return B38400;
    }
}

int SerialOpen(const char* device, int baud, const char* mode, bool output) {
    // Every argument is checked before anything changes: a refused call leaves the port and
    // its pin as they were.
    if (!device || !*device) {
        LogErr(kivlog::ChannelOut, "Invalid Serial Port: no device\n");
        return -1;
    }
    if (!mode || strlen(mode) != 3) {
        LogErr(kivlog::ChannelOut, "Invalid Serial Port Mode: %s\n", mode ? mode : "(none)");
        return -1;
    }
    if (baud <= 0) {
        LogErr(kivlog::ChannelOut, "Invalid Serial Port speed %d for %s\n", baud, device);
        return -1;
    }
    const int fd = open(device, (output ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LogErr(kivlog::ChannelOut, "Could not open serial port %s: %s\n", device, strerror(errno));
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) < 0) {
        return failClose(fd, "Error setting port to exclusive mode\n");
    }
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) < 0) {
        return failClose(fd, "Error getting port attributes\n");
    }
    const int constant = SerialGetBaudRate(baud);
    const bool custom = constant == B38400 && baud != 38400;
    if (custom) {
        LogInfo(kivlog::ChannelOut, "Using custom baud rate of %d\n", baud);
    }
    // The extended attributes carry any speed, so a custom one goes in with the framing in
    // one write and the port never runs at a stand-in speed.
    setSpeedBits(t, custom ? BOTHER : (unsigned)constant, baud);
    makeRaw(t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CSIZE;
    switch (mode[0]) {
    case '5':
        t.c_cflag |= CS5;
        break;
    case '6':
        t.c_cflag |= CS6;
        break;
    case '7':
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    t.c_cflag &= ~(PARENB | PARODD);
    if (mode[1] == 'O' || mode[1] == 'o') {
        t.c_cflag |= PARENB | PARODD;
    } else if (mode[1] == 'E' || mode[1] == 'e') {
        t.c_cflag |= PARENB;
    }
    if (mode[2] == '2') {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~CSTOPB;
    }
    if (ioctl(fd, TCSETS2, &t) < 0) {
        return failClose(fd, custom ? "Error setting custom baud rate\n" : "Error setting port attributes\n");
    }

    // Only now hand the transmit pin to the UART (it may be a GPIO until told otherwise):
    // the line it gets is already idle at the right speed and framing.
    std::string name = device;
    if (name.rfind("/dev/", 0) == 0) {
        name = name.substr(5);
    }
    PinCapabilities::getPinByUART(name + "-tx").configPin("uart", true);
    return fd;
}

int SerialClose(int fd) {
    if (fd < 0) {
        return -1;
    }
    ioctl(fd, TCFLSH, TCOFLUSH);
    return close(fd);
}

int SerialSendBreak(int fd, int microseconds) {
    if (ioctl(fd, TIOCSBRK) < 0) {
        LogErr(kivlog::ChannelOut, "Error starting a break on the serial port: %s\n", strerror(errno));
        return -1;
    }
    usleep((useconds_t)std::max(microseconds, 0));
    if (ioctl(fd, TIOCCBRK) < 0) {
        LogErr(kivlog::ChannelOut, "Error ending a break on the serial port: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int SerialResetRTS(int fd) {
    int bits = TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &bits) < 0) {
        LogErr(kivlog::ChannelOut, "Error clearing RTS \n");
        return -1;
    }
    return 0;
}
