// The serial functions on a pseudo-terminal; the attributes are read back by Python through
// the kernel's own ioctls, independent of the code under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <json/json.h>

#include "channeloutput/SerialPort.h"
#include "common.h"

namespace {

// termios2 and the exclusive flag of `path`, as Python sees them (x86-64/ARM ioctl numbers).
Json::Value attributes(const std::string& path) {
    const std::string script =
        "import fcntl, json, os, struct\n"
        "fd = os.open('" + path + "', os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)\n"
        "t = fcntl.ioctl(fd, 0x802C542A, bytes(44))\n"
        "i, o, c, l, line, cc, ispeed, ospeed = struct.unpack('=IIIIB19sII', t)\n"
        "excl = struct.unpack('=i', fcntl.ioctl(fd, 0x80045440, bytes(4)))[0]\n"
        "print(json.dumps({'cflag': c, 'oflag': o, 'lflag': l, 'ispeed': ispeed, 'ospeed': ospeed, 'excl': excl}))\n";
    std::string out;
    if (FILE* p = popen(("python3 -c \"" + script + "\" 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString(out, v)) << out;
    return v;
}

// Kernel c_cflag bits (asm-generic termbits).
constexpr unsigned CBAUD_ = 0010017, BOTHER_ = 0010000, CSTOPB_ = 0000100, PARODD_ = 0001000;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    void TearDown() override {
        SerialClose(fd);
        close(master);
    }
    int master = -1, fd = -1;
    std::string slave;
};

struct SpeedCase {
    int baud;
    bool custom;
};

class SerialSpeedTest : public SerialPortTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SerialSpeedTest, OpensAtTheSpeed) {
    fd = SerialOpen(slave.c_str(), GetParam().baud, "8N1");
    ASSERT_GE(fd, 0);
    Json::Value a = attributes(slave);
    EXPECT_EQ(a["ospeed"].asInt(), GetParam().baud);
    EXPECT_EQ(a["ispeed"].asInt(), GetParam().baud);
    EXPECT_EQ((a["cflag"].asUInt() & CBAUD_) == BOTHER_, GetParam().custom);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialSpeedTest,
                         ::testing::Values(SpeedCase{9600, false}, SpeedCase{38400, false}, SpeedCase{115200, false},
                                           SpeedCase{1000000, false}, SpeedCase{250000, true},
                                           SpeedCase{500000, true}));

// The pseudo-terminal driver forces 8 data bits and clears PARENB whatever is set, so only
// the stop bits and the odd-parity flag can be read back here.
struct FramingCase {
    const char* mode;
    unsigned odd, stop;
};

class SerialFramingTest : public SerialPortTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(SerialFramingTest, SetsTheFraming) {
    fd = SerialOpen(slave.c_str(), 250000, GetParam().mode);
    ASSERT_GE(fd, 0);
    const unsigned c = attributes(slave)["cflag"].asUInt();
    EXPECT_EQ(c & PARODD_, GetParam().odd);
    EXPECT_EQ(c & CSTOPB_, GetParam().stop);
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialFramingTest,
                         ::testing::Values(FramingCase{"8N1", 0, 0}, FramingCase{"8N2", 0, CSTOPB_},
                                           FramingCase{"7E1", 0, 0}, FramingCase{"7O2", PARODD_, CSTOPB_}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(SerialPortTest, ExclusiveAndRaw) {
    fd = SerialOpen(slave.c_str(), 115200, "8N1");
    ASSERT_GE(fd, 0);
    Json::Value a = attributes(slave);
    EXPECT_EQ(a["excl"].asInt(), 1) << "claimed exclusively";
    EXPECT_EQ(a["oflag"].asUInt() & 1u, 0u) << "no output processing";
    // Bytes pass unchanged: no newline translation.
    ASSERT_EQ(write(fd, "a\nb\0", 4), 4);
    char buf[16] = {};
    usleep(20000);
    EXPECT_EQ(read(master, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("a\nb\0", 4));
}

TEST_F(SerialPortTest, RefusesAndReportsErrors) {
    EXPECT_EQ(SerialOpen(slave.c_str(), 9600, "8N"), -1) << "two-character mode";
    EXPECT_EQ(SerialOpen(slave.c_str(), 9600, "8N1x"), -1);
    EXPECT_EQ(SerialOpen("/nonexistent/ttyX", 9600, "8N1"), -1);
    EXPECT_EQ(SerialOpen(slave.c_str(), 0, "8N1"), -1);
    EXPECT_EQ(SerialClose(-1), -1);
    // Not a serial port: the break and RTS ioctls fail and say so.
    const int notTty = open("/dev/null", O_RDWR);
    ASSERT_GE(notTty, 0);
    EXPECT_EQ(SerialSendBreak(notTty, 100), -1);
    EXPECT_EQ(SerialResetRTS(notTty), -1);
    close(notTty);
    // A pseudo-terminal takes a break but has no modem lines.
    fd = SerialOpen(slave.c_str(), 250000, "8N1");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SerialSendBreak(fd, 100), 0);
    EXPECT_EQ(SerialResetRTS(fd), -1);
}

TEST(SerialBaudRateTest, KnownRatesHaveConstantsOthersGet38400) {
    EXPECT_NE(SerialGetBaudRate(9600), SerialGetBaudRate(115200));
    EXPECT_EQ(SerialGetBaudRate(250000), SerialGetBaudRate(38400));
    EXPECT_NE(SerialGetBaudRate(1000000), SerialGetBaudRate(38400));
}

} // namespace
