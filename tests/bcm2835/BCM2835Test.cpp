// The register layer against files standing in for the device tree and the memory devices:
// each write is read back from the file at the offset the SoC's data sheet gives.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bcm2835/bcm2835.h"

namespace {

// Offsets in the mem file are these physical bases plus the block offsets from bcm2835.h, because
// the root mapping is placed at the physical base.
constexpr uint32_t kPi3Base = 0x3F000000;
constexpr uint32_t kPi4Base = 0xFE000000;

// "soc/ranges" as the kernel writes it: bus address 0x7E000000, then base and size.
std::vector<unsigned char> ranges3(uint32_t base, uint32_t size) {
    // Device-tree cells are big-endian, so base and size are split most significant byte first.
    return {0x7E, 0, 0, 0, (unsigned char)(base >> 24), (unsigned char)(base >> 16), (unsigned char)(base >> 8),
            (unsigned char)base, (unsigned char)(size >> 24), (unsigned char)(size >> 16), (unsigned char)(size >> 8),
            (unsigned char)size};
}
// The four-cell layout of BCM2711 trees: a zero word, then base and size.
std::vector<unsigned char> ranges4(uint32_t base, uint32_t size) {
    // Keeps the last eight bytes of ranges3's twelve, base and size, after the eight-byte prefix,
    // giving sixteen bytes in all.
    std::vector<unsigned char> r = {0x7E, 0, 0, 0, 0, 0, 0, 0};
    auto tail = ranges3(base, size);
    r.insert(r.end(), tail.begin() + 4, tail.end());
    return r;
}

class BCM2835Test : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-bcm2835-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // mkdtemp creates the folder 0700; 0755 lets the unprivileged child in the gpiomem tests
        // reach the files inside.
        chmod(dir.c_str(), 0755);
        std::filesystem::create_directories(dir + "/dt/soc");
        mem = dir + "/mem";
        gpiomem = dir + "/gpiomem";
        // Sparse: the root path maps at the physical base, up to 4 GiB into the file.
        makeFile(mem, (off_t)kPi4Base + 0x01800000);
        makeFile(gpiomem, 0x01000000);
        bcm2835_set_paths((dir + "/dt").c_str(), mem.c_str(), gpiomem.c_str());
        bcm2835_set_debug(0);
    }
    void TearDown() override {
        // Paths go back to the real device names and debug is cleared, so nothing later in the
        // process uses this test's deleted files or its settings.
        bcm2835_close();
        bcm2835_set_debug(0);
        bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
        std::filesystem::remove_all(dir);
    }
    static void makeFile(const std::string& path, off_t size) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0);
        // fchmod after open, because the umask can strip bits from 0666, and the unprivileged
        // child needs to write these files.
        fchmod(fd, 0666);
        // ftruncate extends the file without writing to it, so the multi-gigabyte mem file stays
        // sparse.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    void writeDT(const std::string& name, const std::vector<unsigned char>& bytes) {
        FILE* f = fopen((dir + "/dt/" + name).c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    static uint32_t word(const std::string& path, off_t at) {
        // Reads a host-order word straight from the backing file, so it shows what the library
        // wrote through its mapping.
        uint32_t v = 0;
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &v, 4, at), 4);
        close(fd);
        return v;
    }
    static void putWord(const std::string& path, off_t at, uint32_t v) {
        int fd = open(path.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, &v, 4, at), 4);
        close(fd);
    }
    // A GPIO register of the root mapping at a Pi 3 base.
    uint32_t gpio(uint32_t offset) const { return word(mem, (off_t)kPi3Base + BCM2835_GPIO_BASE + offset); }
    void initPi3() {
        writeDT("soc/ranges", ranges3(kPi3Base, 0x01000000));
        // A failed init prints bcm2835_init_problem's text as the failure message.
        ASSERT_EQ(bcm2835_init(), 1) << bcm2835_init_problem();
    }

    std::string dir, mem, gpiomem;
};

TEST_F(BCM2835Test, DeviceTreeDecidesBaseOrRefuses) {
    struct Case {
        const char* what;
        std::vector<unsigned char> ranges; // empty: no file
        std::string compatible;            // empty: no file
        int result;
        uint32_t base, size;
        uint8_t rpi4;
    };
    // The length 33 keeps the embedded NULs: 19 + 1 for the board name plus 12 + 1 for the chip
    // name. compatible is a list of NUL-terminated strings.
    std::string bcm2835Compat("raspberrypi,model-b\0brcm,bcm2835\0", 33);
    // Known bases are taken from ranges alone. An unknown base is accepted only when compatible
    // names brcm,bcm2835, and base and size then keep the Pi 1 values. A missing tree, a wrong bus
    // prefix, another SoC or a bcm2712 is refused with those same values left in place.
    const Case cases[] = {
        {"Pi 3 ranges", ranges3(kPi3Base, 0x01000000), "", 1, kPi3Base, 0x01000000, 0},
        {"Pi 4 four-cell ranges", ranges4(kPi4Base, 0x01800000), "", 1, kPi4Base, 0x01800000, 1},
        {"Pi 1 ranges", ranges3(0x20000000, 0x01000000), "", 1, 0x20000000, 0x01000000, 0},
        {"wrong bus prefix, no compatible", {0x7F, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 1}, "", 0, 0x20000000, 0x01000000, 0},
        {"unknown base, no compatible", ranges3(0x40000000, 0x01000000), "", 0, 0x20000000, 0x01000000, 0},
        {"no device tree", {}, "", 0, 0x20000000, 0x01000000, 0},
        {"other SoC", {}, std::string("acme,board\0rockchip,rk3399\0", 27), 0, 0x20000000, 0x01000000, 0},
        {"Broadcom named, unknown ranges", ranges3(0x40000000, 0x01000000), bcm2835Compat, 1, 0x20000000, 0x01000000,
         0},
        // The Pi 5's pins sit behind another chip; the legacy base would be foreign memory.
        {"Pi 5", ranges3(0x40000000, 0x01000000), std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35), 0,
         0x20000000, 0x01000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first, so a row never inherits the previous row's tree.
        std::filesystem::remove(dir + "/dt/soc/ranges");
        std::filesystem::remove(dir + "/dt/compatible");
        if (!c.ranges.empty()) {
            writeDT("soc/ranges", c.ranges);
        }
        if (!c.compatible.empty()) {
            writeDT("compatible", std::vector<unsigned char>(c.compatible.begin(), c.compatible.end()));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(bcm2835_init(), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bcm2835_peripherals_base, c.base);
        EXPECT_EQ(bcm2835_peripherals_size, c.size);
        EXPECT_EQ(pud_type_rpi4, c.rpi4);
        if (c.result) {
            EXPECT_NE(bcm2835_gpio, (volatile uint32_t*)MAP_FAILED);
        } else {
            EXPECT_NE(err.find("not a Pi"), std::string::npos) << err;
            EXPECT_EQ(bcm2835_gpio, (volatile uint32_t*)MAP_FAILED);
            // Refused: nothing mapped, so the calls are harmless.
            bcm2835_gpio_set(4);
        }
        // Closed after every row, so the next init maps afresh.
        bcm2835_close();
    }
    // After all rows, GPSET0 at the Pi 1 base is still zero, so the gpio_set calls made on refused
    // rows wrote nothing.
    EXPECT_EQ(word(mem, (off_t)0x20000000 + BCM2835_GPIO_BASE + BCM2835_GPSET0), 0u);
}

TEST_F(BCM2835Test, OpenFailureIsReportedAndNothingMapped) {
    bcm2835_set_paths(nullptr, (dir + "/missing").c_str(), nullptr);
    writeDT("soc/ranges", ranges3(kPi3Base, 0x01000000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(bcm2835_init(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The message names /dev/mem even though the configured path is the missing test file.
    EXPECT_NE(err.find("bcm2835_init: Unable to open /dev/mem: No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(bcm2835_gpio, (volatile uint32_t*)MAP_FAILED);
}

TEST_F(BCM2835Test, GpioWordsLandAtTheirOffsets) {
    initPi3();
    bcm2835_gpio_fsel(17, BCM2835_GPIO_FSEL_OUTP); // GPFSEL1, bits 21-23
    bcm2835_gpio_fsel(18, BCM2835_GPIO_FSEL_ALT5); // GPFSEL1, bits 24-26
    bcm2835_gpio_fsel(17, BCM2835_GPIO_FSEL_ALT0); // replaces, keeps pin 18
    // GPFSEL1 holds pins 10 to 19 at three bits each. Pin 17 starts at (17 - 10) * 3 = 21 and now
    // holds ALT0's code 4; pin 18 starts at 24 with ALT5's code 2, untouched by the rewrite of pin
    // 17.
    EXPECT_EQ(gpio(BCM2835_GPFSEL0 + 4), (4u << 21) | (2u << 24));
    bcm2835_gpio_set(4);
    EXPECT_EQ(gpio(BCM2835_GPSET0), 1u << 4);
    bcm2835_gpio_set(40); // second word
    // Pin 40 is bit 40 - 32 = 8 of the second word.
    EXPECT_EQ(gpio(BCM2835_GPSET0 + 4), 1u << 8);
    bcm2835_gpio_write(27, 0);
    EXPECT_EQ(gpio(BCM2835_GPCLR0), 1u << 27);
    bcm2835_gpio_clr(33);
    // Pin 33 is bit 33 - 32 = 1 of GPCLR1.
    EXPECT_EQ(gpio(BCM2835_GPCLR0 + 4), 1u << 1);

    // Levels are planted in the file: pin 22 in the first word and pin 32 + 3 = 35 in the second,
    // which gpio_lev then reads back.
    putWord(mem, (off_t)kPi3Base + BCM2835_GPIO_BASE + BCM2835_GPLEV0, 1u << 22);
    putWord(mem, (off_t)kPi3Base + BCM2835_GPIO_BASE + BCM2835_GPLEV0 + 4, 1u << 3);
    EXPECT_EQ(bcm2835_gpio_lev(22), 1);
    EXPECT_EQ(bcm2835_gpio_lev(21), 0);
    EXPECT_EQ(bcm2835_gpio_lev(35), 1);
    EXPECT_EQ(bcm2835_gpio_get_pud(22), BCM2835_GPIO_PUD_ERROR); // not readable before BCM2711
}

TEST_F(BCM2835Test, PinNumbersPastTheBlockAreIgnored) {
    initPi3();
    std::vector<uint32_t> before;
    // The first 0x100 bytes of the GPIO block are recorded before and compared after, so any write
    // made for one of the pin numbers below would show.
    for (uint32_t off = 0; off < 0x100; off += 4) {
        before.push_back(gpio(off));
    }
    for (uint8_t pin : {58, 64, 200, 255}) {
        bcm2835_gpio_fsel(pin, BCM2835_GPIO_FSEL_OUTP);
        bcm2835_gpio_set(pin);
        bcm2835_gpio_clr(pin);
        bcm2835_gpio_set_pud(pin, BCM2835_GPIO_PUD_UP);
        EXPECT_EQ(bcm2835_gpio_lev(pin), 0);
    }
    for (uint32_t off = 0; off < 0x100; off += 4) {
        EXPECT_EQ(gpio(off), before[off / 4]) << "offset " << off;
    }
}

TEST_F(BCM2835Test, Bcm2711PullFieldsForBothSequences) {
    writeDT("soc/ranges", ranges4(kPi4Base, 0x01800000));
    ASSERT_EQ(bcm2835_init(), 1);
    // Two bits per pin and sixteen pins per register: pin 18 is register 18 / 16 = 1 at shift (18
    // % 16) * 2 = 4, and pin 3 is register 0 at shift 6.
    auto pull = [&](int regIndex) {
        return word(mem, (off_t)kPi4Base + BCM2835_GPIO_BASE + BCM2835_GPPUPPDN0 + regIndex * 4);
    };
    bcm2835_gpio_set_pud(18, BCM2835_GPIO_PUD_UP); // register 1, shift 4, code 1
    EXPECT_EQ(pull(1), 1u << 4);
    EXPECT_EQ(bcm2835_gpio_get_pud(18), BCM2835_GPIO_PUD_UP);
    bcm2835_gpio_set_pud(3, BCM2835_GPIO_PUD_DOWN); // register 0, shift 6, code 2
    EXPECT_EQ(pull(0), 2u << 6);
    EXPECT_EQ(bcm2835_gpio_get_pud(3), BCM2835_GPIO_PUD_DOWN);
    bcm2835_gpio_set_pud(3, 7); // out of range: ignored
    EXPECT_EQ(pull(0), 2u << 6);

    // The legacy two-step sequence: the mode is remembered, the clock applies it.
    bcm2835_gpio_pud(BCM2835_GPIO_PUD_DOWN);
    bcm2835_gpio_pudclk(18, 1);
    bcm2835_gpio_pud(BCM2835_GPIO_PUD_OFF);
    bcm2835_gpio_pudclk(18, 0);
    // The mode written before the clock pulse is the one that takes effect; the later pud(OFF)
    // with clock 0 does not undo it.
    EXPECT_EQ(bcm2835_gpio_get_pud(18), BCM2835_GPIO_PUD_DOWN);
    EXPECT_EQ(pull(1), 2u << 4);
    // Nothing reached the legacy registers.
    EXPECT_EQ(word(mem, (off_t)kPi4Base + BCM2835_GPIO_BASE + BCM2835_GPPUD), 0u);
}

TEST_F(BCM2835Test, PwmRegistersAndChannelCheck) {
    initPi3();
    auto pwm = [&](uint32_t off) { return word(mem, (off_t)kPi3Base + BCM2835_GPIO_PWM + off); };
    bcm2835_pwm_set_mode(0, 1, 1);
    bcm2835_pwm_set_mode(1, 0, 1);
    // Channel 0 set to mode 1 and enabled gives 0x81, and channel 1 enabled adds 0x100. Turning
    // channel 0 off then leaves only 0x100.
    EXPECT_EQ(pwm(BCM2835_PWM_CONTROL), 0x81u | 0x100u);
    bcm2835_pwm_set_mode(0, 0, 0);
    EXPECT_EQ(pwm(BCM2835_PWM_CONTROL), 0x100u);
    bcm2835_pwm_set_range(0, 1000);
    bcm2835_pwm_set_data(0, 250);
    bcm2835_pwm_set_range(1, 2000);
    bcm2835_pwm_set_data(1, 7);
    bcm2835_pwm_set_range(2, 99); // no such channel
    bcm2835_pwm_set_data(2, 99);
    EXPECT_EQ(pwm(BCM2835_PWM0_RANGE), 1000u);
    EXPECT_EQ(pwm(BCM2835_PWM0_DATA), 250u);
    EXPECT_EQ(pwm(BCM2835_PWM1_RANGE), 2000u);
    EXPECT_EQ(pwm(BCM2835_PWM1_DATA), 7u);
    EXPECT_EQ(pwm(0x30), 0u);

    EXPECT_EQ(bcm2835_pwm_set_clock(8), 1);
    auto clk = [&](uint32_t off) { return word(mem, (off_t)kPi3Base + BCM2835_CLOCK_BASE + off); };
    // Divisor 8 lands at bit 12 of the divider word, and both clock words carry 0x5A in their top
    // byte.
    EXPECT_EQ(clk(BCM2835_PWMCLK_DIV), 0x5A000000u | (8u << 12));
    EXPECT_EQ(clk(BCM2835_PWMCLK_CNTL), 0x5A000011u);
}

TEST_F(BCM2835Test, PwmClockThatStaysBusyGivesUp) {
    initPi3();
    // The "hardware" keeps the busy bit up whatever is written.
    std::atomic<bool> stop{false};
    // bcm2835_clk points to words, so the byte offset is divided by 4.
    volatile uint32_t* cntl = bcm2835_clk + BCM2835_PWMCLK_CNTL / 4;
    // Rewrites the control word through the library's own mapping every 200 microseconds, so the
    // library never sees the busy bit clear. set_clock must give up within two seconds, report it
    // and leave the divider unwritten.
    std::thread busy([&] {
        while (!stop) {
            *cntl = 0x5A000081;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    int result = bcm2835_pwm_set_clock(8);
    std::string err = testing::internal::GetCapturedStderr();
    auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    busy.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_NE(err.find("stayed busy"), std::string::npos);
    EXPECT_EQ(word(mem, (off_t)kPi3Base + BCM2835_CLOCK_BASE + BCM2835_PWMCLK_DIV), 0u);
}

TEST_F(BCM2835Test, SystemTimerPairsHighAndLowWords) {
    initPi3();
    putWord(mem, (off_t)kPi3Base + BCM2835_ST_BASE + 4, 0x89ABCDEF);
    putWord(mem, (off_t)kPi3Base + BCM2835_ST_BASE + 8, 0x00000012);
    // The low word sits at offset 4 and the high word at 8. The read combines them as high << 32 |
    // low, so 0x12 and 0x89ABCDEF give 0x1289ABCDEF.
    EXPECT_EQ(bcm2835_st_read(), 0x1289ABCDEFull);
    // A stopped timer does not make a busy-wait spin forever.
    auto start = std::chrono::steady_clock::now();
    bcm2835_delayMicroseconds(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// /dev/gpiomem gives an unprivileged process only the GPIO block, at offset 0.
TEST_F(BCM2835Test, NonRootMapsOnlyGpioFromGpiomem) {
    writeDT("soc/ranges", ranges3(kPi3Base, 0x01000000));
    // Forked so that dropping privileges affects only the child. The child reports each failure as
    // its own exit code, and the parent requires 0.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only a root run switches user; a run that is not root is already unprivileged.
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
            _exit(10);
        }
        if (bcm2835_init() != 1) {
            _exit(11);
        }
        // Without privileges, init must leave the PWM and clock blocks unmapped.
        if (bcm2835_pwm != (volatile uint32_t*)MAP_FAILED || bcm2835_clk != (volatile uint32_t*)MAP_FAILED) {
            _exit(12);
        }
        bcm2835_gpio_set(5);
        bcm2835_gpio_fsel(9, BCM2835_GPIO_FSEL_OUTP);
        bcm2835_pwm_set_range(0, 1234); // nothing mapped: nothing written
        // With no timer mapped, st_read gives 0.
        if (bcm2835_st_read() != 0) {
            _exit(13);
        }
        bcm2835_delayMicroseconds(600); // falls back to sleeping
        bcm2835_close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // gpiomem holds the GPIO block at offset 0, so the bare register offsets apply: pin 5 is set,
    // and pin 9's output code 1 sits at bit 9 * 3 = 27 of GPFSEL0.
    EXPECT_EQ(word(gpiomem, BCM2835_GPSET0), 1u << 5);
    EXPECT_EQ(word(gpiomem, BCM2835_GPFSEL0), 1u << 27);
    // This offset lies past the GPIO registers in the gpiomem file, and nothing was written there.
    EXPECT_EQ(word(gpiomem, BCM2835_GPIO_PWM + BCM2835_PWM0_RANGE), 0u);
}

// The real device name, in a mount namespace of the child's own: a tmpfs over /dev there
// holds only the test's file bound at /dev/gpiomem, so no real device can be reached.
TEST_F(BCM2835Test, DevGpiomemBoundInAPrivateMountNamespace) {
    writeDT("soc/ranges", ranges3(kPi3Base, 0x01000000));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A private, recursive remount keeps the tmpfs and the bind below out of the parent's
        // view.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(20); // no mount namespaces here
        }
        if (mount("kivtest", "/dev", "tmpfs", 0, "size=64k") != 0) {
            _exit(21);
        }
        // The bind mount needs an existing file as its mount point.
        int fd = open("/dev/gpiomem", O_CREAT | O_WRONLY, 0666);
        if (fd < 0) {
            _exit(22);
        }
        close(fd);
        if (mount(gpiomem.c_str(), "/dev/gpiomem", nullptr, MS_BIND, nullptr) != 0) {
            _exit(23);
        }
        bcm2835_set_paths(nullptr, "/dev/mem", "/dev/gpiomem");
        // Privileges are dropped only after the mounts, which need them.
        if (setresuid(65534, 65534, 65534) != 0) {
            _exit(24);
        }
        if (bcm2835_init() != 1) {
            _exit(25);
        }
        bcm2835_gpio_fsel(12, BCM2835_GPIO_FSEL_ALT0); // GPFSEL1, bits 6-8
        bcm2835_gpio_clr(45);                          // GPCLR1, bit 13
        bcm2835_close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 20 means mount namespaces are not available to this process, so the test is skipped
    // rather than failed.
    if (WEXITSTATUS(status) == 20) {
        GTEST_SKIP() << "no private mount namespace available";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Pin 12 starts at (12 - 10) * 3 = 6 of GPFSEL1 with ALT0's code 4; pin 45 is bit 45 - 32 = 13
    // of GPCLR1.
    EXPECT_EQ(word(gpiomem, BCM2835_GPFSEL0 + 4), 4u << 6);
    EXPECT_EQ(word(gpiomem, BCM2835_GPCLR0 + 4), 1u << 13);
}

TEST_F(BCM2835Test, DebugModePrintsWritesInsteadOfMakingThem) {
    bcm2835_set_debug(1);
    // Debug mode prints each register write with its physical address instead of making it. The
    // expected text shows set_pud on this layout as write, delay, clock write, delay, then both
    // words cleared.
    EXPECT_EQ(bcm2835_init(), 1); // opens nothing
    testing::internal::CaptureStdout();
    bcm2835_gpio_set(17);
    bcm2835_gpio_set_pud(4, BCM2835_GPIO_PUD_UP);
    // Flushes buffered output into the captured stream before it is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "bcm2835_peri_write paddr 0x2020001c, value 00020000\n"
                   "bcm2835_peri_write paddr 0x20200094, value 00000002\n"
                   "bcm2835_delayMicroseconds 10\n"
                   "bcm2835_peri_write paddr 0x20200098, value 00000010\n"
                   "bcm2835_delayMicroseconds 10\n"
                   "bcm2835_peri_write paddr 0x20200094, value 00000000\n"
                   "bcm2835_peri_write paddr 0x20200098, value 00000000\n");
}

} // namespace
