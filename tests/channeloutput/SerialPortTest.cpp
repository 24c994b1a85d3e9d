// The serial functions on a pseudo-terminal; the attributes are read back by Python through
// the kernel's own ioctls, independent of the code under test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "channeloutput/SerialPort.h"
#include "common.h"
#include "gpio/FakeGPIOChipLayer.h"
#include "gpio/PinCapabilities.h"

namespace {

// Attribute writes (TCSETS2) the code under test makes while `recording`, as the kernel
// would receive them: c_cflag and the output speed of the termios2 (x86-64/ARM layout).
struct AttributeWrite {
    unsigned cflag;
    unsigned ospeed;
};
bool recording = false;
std::vector<AttributeWrite> attributeWrites;
constexpr unsigned long TCSETS2_ = 0x402C542B;

} // namespace

// This binary's ioctl stands in front of libc's, so the test sees each round trip the
// serial functions make to the port; every call goes on to the kernel unchanged.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (recording && request == TCSETS2_ && arg) {
        uint32_t words[11];
        memcpy(words, arg, sizeof(words));
        attributeWrites.push_back({words[2], words[10]});
    }
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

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

TEST_F(SerialPortTest, ACustomSpeedIsSetInOneWriteWithTheFraming) {
    struct Case {
        int baud;
        const char* mode;
        unsigned speedBits;
        unsigned stop;
    };
    // 38400 is a standard speed with a constant of its own, though other speeds fall back to it.
    const Case cases[] = {
        {250000, "8N2", BOTHER_, CSTOPB_}, {500000, "8N1", BOTHER_, 0}, {115200, "8N1", 0010002, 0},
        {38400, "8N2", 0000017, CSTOPB_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        attributeWrites.clear();
        recording = true;
        const int port = SerialOpen(slave.c_str(), c.baud, c.mode);
        recording = false;
        ASSERT_GE(port, 0);
        SerialClose(port);
        // A second write would leave the port at a stand-in speed in between.
        ASSERT_EQ(attributeWrites.size(), 1u);
        EXPECT_EQ(attributeWrites[0].cflag & CBAUD_, c.speedBits);
        EXPECT_EQ(attributeWrites[0].ospeed, (unsigned)c.baud);
        EXPECT_EQ(attributeWrites[0].cflag & CSTOPB_, c.stop);
    }
}

// A UART whose transmit pin the test watches.
class UartPins : public PinCapabilitiesProvider {
public:
    struct Pin : PinCapabilities {
        Pin(UartPins* owner, const std::string& name) : PinCapabilities(name, 14), owner(owner) {}
        bool configPin(const std::string& mode, bool out) const override {
            owner->configured.push_back(name + " " + mode + (out ? " out" : " in"));
            return true;
        }
        bool getValue() const override { return false; }
        void setValue(bool) const override {}
        UartPins* owner;
    };
    const PinCapabilities* getPinByUART(const std::string& name) override {
        pins.push_back(std::make_unique<Pin>(this, name));
        return pins.back().get();
    }
    std::vector<std::unique_ptr<Pin>> pins;
    std::vector<std::string> configured;
};

// The pin table over in-memory chips and the given provider, put back afterwards.
class PinTable {
public:
    explicit PinTable(PinCapabilitiesProvider* provider) {
        GPIOChipLayer::setInstance(&chips);
        PinCapabilities::InitGPIO("KIVD", provider);
    }
    ~PinTable() {
        PinCapabilities::InitGPIO("KIVD", nullptr);
        GPIOChipLayer::setInstance(nullptr);
    }

private:
    FakeGPIOChipLayer chips;
};

TEST_F(SerialPortTest, ThePinGoesToTheUartOnlyForAPortThatOpened) {
    auto* pins = new UartPins();
    PinTable table(pins);
    struct Case {
        const char* what;
        std::string device;
        int baud;
        const char* mode;
    };
    const Case refused[] = {
        {"two-character mode", slave, 9600, "8N"},
        {"no mode", slave, 9600, nullptr},
        {"no speed", slave, 0, "8N1"},
        {"negative speed", slave, -9600, "8N1"},
        {"no such device", "/dev/kiv-no-such-tty", 9600, "8N1"},
        {"not a serial port", "/dev/null", 9600, "8N1"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SerialOpen(c.device.c_str(), c.baud, c.mode), -1);
        EXPECT_TRUE(pins->configured.empty()) << pins->configured.front();
    }
    fd = SerialOpen(slave.c_str(), 250000, "8N1");
    ASSERT_GE(fd, 0);
    // "/dev/pts/N" names the pin "pts/N-tx".
    EXPECT_EQ(pins->configured, std::vector<std::string>{slave.substr(5) + "-tx uart out"});
}

TEST(SerialBaudRateTest, KnownRatesHaveConstantsOthersGet38400) {
    EXPECT_NE(SerialGetBaudRate(9600), SerialGetBaudRate(115200));
    EXPECT_EQ(SerialGetBaudRate(250000), SerialGetBaudRate(38400));
    EXPECT_NE(SerialGetBaudRate(1000000), SerialGetBaudRate(38400));
}

} // namespace
