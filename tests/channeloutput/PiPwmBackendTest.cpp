// The CPU-fed PWM backend of the ws2811 layer over the project's register access, with a
// sparse file in place of /dev/mem (never a real device). The registers land in the file at
// their data-sheet offsets; the FIFO, one address written over and over, is recorded by a
// thin layer over the real register access, and its words are read back as a pixel line
// would see the serialiser's output.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bcm2835/bcm2835.h"
#include "channeloutput/WS281xDecode.h"
#include "ws2811/PiPwmBackend.h"
#include "ws2811/ws2811.h"

namespace {

constexpr uint32_t kPi3Base = 0x3F000000;
constexpr uint32_t kPi4Base = 0xFE000000;

// The real register access, with every FIFO word kept, a FIFO that can be held full and a
// clock that jumps a millisecond per reading while it is.
class RecordingRegisters : public Bcm2835PwmRegisters {
public:
    void write(uint32_t offset, uint32_t value) override {
        if (offset == PWM_FIF1) {
            fifo.push_back(value);
        }
        if (offset == BCM2835_PWM_CONTROL) {
            controls.push_back(value);
        }
        Bcm2835PwmRegisters::write(offset, value);
    }
    uint32_t read(uint32_t offset) override {
        if (offset == PWM_STA && holdFull) {
            return PWM_STA_FULL;
        }
        return Bcm2835PwmRegisters::read(offset);
    }
    uint64_t nowMicros() override { return holdFull ? (fakeMicros += 1000) : Bcm2835PwmRegisters::nowMicros(); }

    std::vector<uint32_t> fifo, controls;
    bool holdFull = false;
    uint64_t fakeMicros = 0;
};

class PiPwmBackendTest : public ::testing::Test {
public:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the register files stand in for /dev/mem, which only root maps";
        }
        char tmpl[] = "/tmp/kiv-pwm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0755); // an unprivileged child reads the tree and the model too
        std::filesystem::create_directories(dir + "/dt/soc");
        mem = dir + "/mem";
        int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sparse: the mapping sits at the SoC's physical base.
        ASSERT_EQ(ftruncate(fd, (off_t)kPi4Base + 0x01800000), 0);
        close(fd);
        bcm2835_set_paths((dir + "/dt").c_str(), mem.c_str(), (dir + "/gpiomem").c_str());
        std::ofstream(dir + "/model") << "Raspberry Pi 3 Model B Plus Rev 1.3" << '\0';
        PiPwmBackend::setModelPath(dir + "/model");
        board(kPi3Base);
        Ws2811Backend::setInstance(&backend);
    }
    void TearDown() override {
        if (dir.empty()) {
            return;
        }
        ws2811_fini(&ws);
        Ws2811Backend::setInstance(nullptr);
        PiPwmBackend::setModelPath("/proc/device-tree/model");
        bcm2835_close();
        bcm2835_set_debug(0);
        bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
        std::filesystem::remove_all(dir);
    }
    // A device tree naming the SoC at `base` (0: none); the next init maps it.
    void board(uint32_t base) {
        bcm2835_close();
        std::filesystem::remove(dir + "/dt/soc/ranges");
        if (base == 0) {
            return;
        }
        const unsigned char r[] = {0x7E, 0, 0, 0, (unsigned char)(base >> 24), (unsigned char)(base >> 16), 0, 0,
                                   0x01, 0, 0, 0};
        std::ofstream(dir + "/dt/soc/ranges", std::ios::binary).write((const char*)r, sizeof(r));
        this->base = base;
    }
    uint32_t word(uint32_t block, uint32_t offset) const {
        uint32_t v = 0;
        int fd = open(mem.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &v, 4, (off_t)base + block + offset), 4);
        close(fd);
        return v;
    }
    // 3-bit function of a pin in GPFSELn.
    uint32_t function(int gpio) const { return (word(BCM2835_GPIO_BASE, (gpio / 10) * 4) >> ((gpio % 10) * 3)) & 7; }
    void channel(int c, int gpio, int leds) {
        ws.channel[c].gpio = gpio;
        ws.channel[c].led_count = leds;
    }
    // The FIFO words meant for one channel, as the bytes of a bit stream.
    std::vector<uint8_t> stream(int c, int channelsUsed) const {
        std::vector<uint8_t> out;
        for (size_t i = (size_t)(channelsUsed == 2 ? c : 0); i < regs.fifo.size(); i += (size_t)channelsUsed) {
            for (int s = 24; s >= 0; s -= 8) {
                out.push_back((uint8_t)(regs.fifo[i] >> s));
            }
        }
        return out;
    }

    std::string dir, mem;
    uint32_t base = kPi3Base;
    RecordingRegisters regs;
    PiPwmBackend backend{&regs};
    ws2811_strings ws;
};

TEST_F(PiPwmBackendTest, ClockRangeControlAndPins) {
    struct Case {
        const char* what;
        uint32_t base, frequency;
        int gpio0, gpio1, inverted1;
        uint32_t divisor, resetWords, control;
    };
    // Serialiser, FIFO and enable per channel (0x23), channel 1's bits shifted by 8; POLA
    // (0x10) inverts. Reset: 300 us of zero bits in whole words at the real bit clock.
    const Case cases[] = {
        {"Pi 3, both channels, 800 kHz", kPi3Base, 800000, 18, 13, 0, 8, 23, 0x2323},
        {"Pi 3, 400 kHz, channel 1 inverted", kPi3Base, 400000, 12, 19, 1, 16, 12, 0x3323},
        {"Pi 4 (54 MHz), channel 0 only", kPi4Base, 800000, 18, 0, 0, 23, 23, 0x0023},
        {"channel 1 only", kPi3Base, 800000, 0, 19, 0, 8, 23, 0x2300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board(c.base);
        ws = ws2811_strings();
        ws.frequency = c.frequency;
        channel(0, c.gpio0, 4);
        channel(1, c.gpio1, 4);
        ws.channel[1].inverted = c.inverted1;
        ASSERT_EQ(ws2811_init(&ws), WS2811_OK) << ws2811_init_problem();
        EXPECT_EQ(backend.clockDivisor(), c.divisor);
        EXPECT_EQ(backend.resetWords(), c.resetWords);
        EXPECT_EQ(word(BCM2835_CLOCK_BASE, BCM2835_PWMCLK_DIV), 0x5A000000u | (c.divisor << 12));
        EXPECT_EQ(word(BCM2835_CLOCK_BASE, BCM2835_PWMCLK_CNTL), 0x5A000011u);
        EXPECT_EQ(word(BCM2835_GPIO_PWM, BCM2835_PWM_CONTROL), c.control);
        EXPECT_EQ(word(BCM2835_GPIO_PWM, PWM_DMAC), 0u);
        // The FIFO was cleared before the channels started.
        ASSERT_GE(regs.controls.size(), 2u);
        EXPECT_EQ(regs.controls[regs.controls.size() - 2], PWM_CTL_CLRF);
        for (int ch = 0; ch < 2; ch++) {
            const int gpio = ch == 0 ? c.gpio0 : c.gpio1;
            EXPECT_EQ(word(BCM2835_GPIO_PWM, ch == 0 ? BCM2835_PWM0_RANGE : BCM2835_PWM1_RANGE), gpio ? 32u : 0u);
            if (gpio) {
                EXPECT_EQ(function(gpio),
                          (uint32_t)(gpio == 12 || gpio == 13 ? BCM2835_GPIO_FSEL_ALT0 : BCM2835_GPIO_FSEL_ALT5))
                    << "GPIO " << gpio;
            }
        }
        // Stopped, and the pins left as outputs at the level the string reads as low.
        ws2811_fini(&ws);
        EXPECT_EQ(word(BCM2835_GPIO_PWM, BCM2835_PWM_CONTROL), 0u);
        const int last = c.gpio1 ? c.gpio1 : c.gpio0;
        EXPECT_EQ(function(last), (uint32_t)BCM2835_GPIO_FSEL_OUTP);
        EXPECT_EQ(word(BCM2835_GPIO_BASE, c.inverted1 ? BCM2835_GPSET0 : BCM2835_GPCLR0), 1u << last);
        bcm2835_close(); // fresh registers for the next case
        std::filesystem::resize_file(mem, 0);
        std::filesystem::resize_file(mem, (off_t)kPi4Base + 0x01800000);
    }
}

TEST_F(PiPwmBackendTest, FifoWordsReadBackAsEachChannelsBytes) {
    struct Case {
        const char* what;
        int gpio0, leds0, gpio1, leds1;
    };
    const Case cases[] = {
        {"both channels, channel 1 longer", 18, 3, 13, 7},
        {"both channels, channel 0 longer", 12, 11, 19, 2},
        {"channel 0 alone", 18, 5, 0, 0},
        {"channel 1 alone", 0, 0, 19, 6},
        {"one pixel", 18, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ws = ws2811_strings();
        channel(0, c.gpio0, c.leds0);
        channel(1, c.gpio1, c.leds1);
        ASSERT_EQ(ws2811_init(&ws), WS2811_OK) << ws2811_init_problem();
        std::vector<uint8_t> expected[2];
        for (int ch = 0; ch < 2; ch++) {
            for (int i = 0; i < ws.channel[ch].led_count; i++) {
                // Every byte value pattern shows up somewhere: 0x00, 0xff, alternating bits.
                const uint8_t r = (uint8_t)(i * 53 + ch), g = (uint8_t)(0xff - i * 7), b = (uint8_t)(i & 1 ? 0xaa : 0x55);
                ws.channel[ch].leds[i] = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
                expected[ch].insert(expected[ch].end(), {r, g, b});
            }
        }
        const int used = (c.gpio0 != 0) + (c.gpio1 != 0);
        for (int frame = 0; frame < 2; frame++) {
            regs.fifo.clear();
            ASSERT_EQ(ws2811_render(&ws), WS2811_OK);
            // Interleaved: equal shares, and no channel runs out before the reset gap ends.
            ASSERT_EQ(regs.fifo.size() % (size_t)used, 0u);
            for (int ch = 0; ch < 2; ch++) {
                if (ws.channel[ch].gpio == 0) {
                    continue;
                }
                const WS281xDecoded d = decodeWS281xSPI(stream(ch, used), 2400000.0);
                EXPECT_EQ(d.error, "") << "channel " << ch;
                EXPECT_EQ(d.bytes, expected[ch]) << "channel " << ch;
                EXPECT_GE(d.latchUS, 300.0) << "channel " << ch;
            }
        }
        ws2811_fini(&ws);
    }
}

TEST_F(PiPwmBackendTest, FifoThatStaysFullTimesOut) {
    channel(0, 18, 10);
    channel(1, 19, 10);
    ASSERT_EQ(ws2811_init(&ws), WS2811_OK) << ws2811_init_problem();
    regs.holdFull = true;
    EXPECT_EQ(ws2811_render(&ws), WS2811_ERR_PWM_TIMEOUT);
    EXPECT_TRUE(regs.fifo.empty());
    // Gave up after the limit, not before, and emptied the FIFO of the half frame.
    EXPECT_GT(regs.fakeMicros, PiPwmBackend::kFifoTimeoutMicros);
    EXPECT_LE(regs.fakeMicros, PiPwmBackend::kFifoTimeoutMicros + 2000);
    EXPECT_EQ(regs.controls.back(), 0x2323u | PWM_CTL_CLRF);

    // A FIFO that drains again takes the next frame whole.
    regs.holdFull = false;
    EXPECT_EQ(ws2811_render(&ws), WS2811_OK);
    EXPECT_FALSE(regs.fifo.empty());
}

TEST_F(PiPwmBackendTest, RefusesWithoutThePwmRegisters) {
    struct Case {
        const char* what;
        void (*arrange)(PiPwmBackendTest&);
        ws2811_status rc;
        const char* says;
    };
    const Case cases[] = {
        {"not a Pi by its model", [](PiPwmBackendTest& t) { PiPwmBackend::setModelPath(t.dir + "/none"); },
         WS2811_ERR_NOT_A_PI, "not a Raspberry Pi"},
        {"Pi 5: PWM in the RP1 chip",
         [](PiPwmBackendTest& t) {
             std::ofstream(t.dir + "/model") << "Raspberry Pi 5 Model B Rev 1.0" << '\0';
         },
         WS2811_ERR_HW_NOT_SUPPORTED, "RP1"},
        {"Compute Module 5",
         [](PiPwmBackendTest& t) {
             std::ofstream(t.dir + "/model") << "Raspberry Pi Compute Module 5 Rev 1.0" << '\0';
         },
         WS2811_ERR_HW_NOT_SUPPORTED, "RP1"},
        {"a Pi model, but no Broadcom SoC in the device tree", [](PiPwmBackendTest& t) { t.board(0); },
         WS2811_ERR_MMAP, "names no Broadcom SoC"},
        {"register access in debug mode", [](PiPwmBackendTest&) { bcm2835_set_debug(1); }, WS2811_ERR_MMAP,
         "debug mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        ws = ws2811_strings();
        channel(0, 18, 4);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ws2811_init(&ws), c.rc);
        testing::internal::GetCapturedStderr();
        const std::string problem = ws2811_init_problem();
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        EXPECT_NE(problem.find("spidev0.0"), std::string::npos) << problem;
        EXPECT_EQ(ws.state, nullptr);
        bcm2835_set_debug(0);
        std::ofstream(dir + "/model") << "Raspberry Pi 3 Model B Plus Rev 1.3" << '\0';
        PiPwmBackend::setModelPath(dir + "/model");
        board(kPi3Base);
    }
    EXPECT_TRUE(regs.fifo.empty());
}

// Run as a plain user, the register access maps /dev/gpiomem, which holds the GPIO block
// alone: the PWM strings are refused with the reason, and no pin changes function.
TEST_F(PiPwmBackendTest, WithoutRootThePwmIsRefusedAndNoPinChanges) {
    const std::string gpiomem = dir + "/gpiomem";
    int fd = open(gpiomem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    ASSERT_EQ(ftruncate(fd, 0x01000000), 0);
    close(fd);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresuid(65534, 65534, 65534) != 0) {
            _exit(10);
        }
        ws2811_strings w;
        w.channel[0].gpio = 18;
        w.channel[0].led_count = 4;
        if (ws2811_init(&w) != WS2811_ERR_MMAP) {
            _exit(11);
        }
        _exit(std::string(ws2811_init_problem()).find("need kivd to run as root") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    uint32_t fsel1 = 1;
    fd = open(gpiomem.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &fsel1, 4, BCM2835_GPFSEL0 + 4), 4);
    close(fd);
    EXPECT_EQ(fsel1, 0u);
}

} // namespace
