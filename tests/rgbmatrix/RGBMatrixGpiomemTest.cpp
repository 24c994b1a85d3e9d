// The driver on the real register path: the project's bcm2835 layer maps a 16 MiB file
// bound at /dev/gpiomem inside a private mount namespace (a tmpfs over /dev there holds
// nothing else), with a device tree of the test's own naming a BCM2837. The matrix claims
// its pins in the function-select registers and scans a known frame through GPSET0/GPCLR0,
// where a sampling thread sees its colour words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Framebuffer.h"
#include "HardwareMapping.h"
#include "RGBMatrix.h"
#include "bcm2835/bcm2835.h"

using rgb_matrix::gpio_bits_t;
using rgb_matrix::RGBMatrix;

namespace {

constexpr off_t kGpiomemSize = 16 << 20;

uint32_t Word(const std::string& path, off_t at) {
    uint32_t v = 0;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &v, 4, at), 4);
    close(fd);
    return v;
}

// Runs in the forked child; the exit code names the step that failed.
int DriveMatrixInNamespace(const std::string& dir, const std::string& gpiomem, gpio_bits_t colour_word) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 20;
    if (mount("kivtest", "/dev", "tmpfs", 0, "size=64k") != 0) return 21;
    const int fd = open("/dev/gpiomem", O_CREAT | O_WRONLY, 0666);
    if (fd < 0) return 22;
    close(fd);
    if (mount(gpiomem.c_str(), "/dev/gpiomem", nullptr, MS_BIND, nullptr) != 0) return 23;
    bcm2835_set_paths((dir + "/dt").c_str(), "/dev/mem", "/dev/gpiomem");
    // Not root: the layer maps /dev/gpiomem (the GPIO block at offset 0), as a panel
    // program without privileges does.
    if (setresuid(65534, 65534, 65534) != 0) return 24;

    RGBMatrix::Options o;
    o.rows = 16;
    o.cols = 32;
    o.pwm_bits = 1;
    o.pwm_lsb_nanoseconds = 50;
    rgb_matrix::RuntimeOptions r;
    r.gpio_slowdown = 0;
    RGBMatrix* m = RGBMatrix::CreateFromOptions(o, r);
    if (!m) return 25;
    rgb_matrix::FrameCanvas* c = m->CreateFrameCanvas();
    // Upper half red, lower half blue: every column word of the scan is r1 | b2.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) c->SetPixel(x, y, y < 8 ? 255 : 0, 0, y < 8 ? 0 : 255);
    m->SwapOnVSync(c, 1);

    volatile uint32_t* set = bcm2835_gpio + BCM2835_GPSET0 / 4;
    volatile uint32_t* clear = bcm2835_gpio + BCM2835_GPCLR0 / 4;
    const auto& h = *rgb_matrix::internal::FindHardwareMapping("regular");
    const gpio_bits_t colours = rgb_matrix::internal::ColorPins(h, 1);
    // A column clears the clock and the colours it does not light; after a row all colours
    // and the clock are cleared.
    const gpio_bits_t column_clear = h.clock | (colours & ~colour_word);
    const gpio_bits_t row_clear = h.clock | colours;
    int seen = 0, seen_clear = 0, wrong = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((seen < 100 || seen_clear < 100) && std::chrono::steady_clock::now() < end) {
        const uint32_t w = *set;
        if (w & colours) {
            if (w == colour_word) seen++;
            else wrong++;
        }
        const uint32_t cw = *clear;
        if (cw & colours) {
            if (cw == column_clear) seen_clear++;
            else if (cw != row_clear) wrong++;
        }
    }
    delete m;
    bcm2835_close();
    if (wrong) return 26;
    if (!seen || !seen_clear) return 27;
    return 0;
}

TEST(RGBMatrixGpiomemTest, KnownFrameThroughTheSetAndClearRegisters) {
    char tmpl[] = "/tmp/kiv-rgbmatrix-gpiomem-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    chmod(dir.c_str(), 0755);
    std::filesystem::create_directories(dir + "/dt/soc");
    const std::string gpiomem = dir + "/gpiomem";
    {
        int fd = open(gpiomem.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0);
        fchmod(fd, 0666);
        ASSERT_EQ(ftruncate(fd, kGpiomemSize), 0);
        close(fd);
        // "soc/ranges": bus address 0x7E000000 at physical 0x3F000000, 16 MiB.
        const unsigned char ranges[] = {0x7E, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0, 0, 0};
        FILE* f = fopen((dir + "/dt/soc/ranges").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(ranges, 1, sizeof(ranges), f);
        fclose(f);
    }
    ASSERT_TRUE(rgb_matrix::internal::Framebuffer::InitHardwareMapping("regular"));
    const auto& h = *rgb_matrix::internal::FindHardwareMapping("regular");
    const gpio_bits_t colour_word = h.p[0].r1 | h.p[0].b2;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(DriveMatrixInNamespace(dir, gpiomem, colour_word));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == 20) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no private mount namespace available";
    }
    EXPECT_EQ(code, 0) << "26: a colour word other than the frame's; 27: no colour word seen";

    // Every pin the wiring uses for one chain with 1/8 scan is an output (function 001),
    // every other pin is left alone; stopping left output-enable high (panels dark).
    const gpio_bits_t used = h.output_enable | h.clock | h.strobe | h.a | h.b | h.c |
                             rgb_matrix::internal::ColorPins(h, 1);
    for (int pin = 0; pin < 28; ++pin) {
        const uint32_t fsel = (Word(gpiomem, BCM2835_GPFSEL0 + 4 * (pin / 10)) >> (3 * (pin % 10))) & 7;
        EXPECT_EQ(fsel, (used >> pin) & 1 ? 1u : 0u) << "GPIO " << pin;
    }
    EXPECT_EQ(Word(gpiomem, BCM2835_GPSET0), h.output_enable);
    std::filesystem::remove_all(dir);
}

}  // namespace
