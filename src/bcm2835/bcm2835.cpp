/*
 * Gives direct register access to the Broadcom peripherals by mapping physical memory after the
 * device tree confirms the SoC and its peripheral base. bcm2835_init picks the base and size, maps
 * either /dev/mem (as root, at the base offset) or /dev/gpiomem (GPIO only, offset 0), and fills
 * the process-wide block pointers. The GPIO, PWM, clock and timer functions check those pointers
 * against a sentinel and do nothing while a block is unmapped. bcm2835_close unmaps and resets
 * every pointer. In debug mode, init sets the pointers to raw physical addresses and the access
 * functions print instead of touching memory.
 */
#include "bcm2835/bcm2835.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Sentinel for an unmapped block; mapped() compares against it, so every pointer must be reset to
// this value and never to null.
#define MAP_UNAVAILABLE ((volatile uint32_t*)MAP_FAILED)

uint32_t bcm2835_peripherals_base = 0x20000000;
uint32_t bcm2835_peripherals_size = 0x01000000;
volatile uint32_t* bcm2835_peripherals = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_st = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_pads = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_clk = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_gpio = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_spi0 = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_bsc0 = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_pwm = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_aux = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_spi1 = MAP_UNAVAILABLE;
volatile uint32_t* bcm2835_bsc1 = MAP_UNAVAILABLE;
uint8_t debug = 0;
uint8_t pud_type_rpi4 = 0;
uint8_t pud_compat_setting = BCM2835_GPIO_PUD_OFF;

namespace {

std::string deviceTreeDir = "/proc/device-tree";
std::string memDevice = "/dev/mem";
std::string gpiomemDevice = "/dev/gpiomem";
// Holds the message from the last failed init; bcm2835_init_problem returns a pointer into it,
// which stays valid only until the next init.
std::string initProblem;

// Offsets are bytes; the block pointers are words.
inline volatile uint32_t* reg(volatile uint32_t* block, uint32_t offset) { return block + offset / 4; }

inline bool mapped(volatile uint32_t* block) { return block != MAP_UNAVAILABLE; }

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// Returns the number of bytes read, and 0 when the file cannot be opened, so callers cannot tell a
// missing file from an empty one.
size_t readFile(const std::string& path, unsigned char* buf, size_t len) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) {
        return 0;
    }
    size_t n = fread(buf, 1, len, fp);
    fclose(fp);
    return n;
}

// The SoC's bus-to-physical range names its base; a known base is the surest sign that
// this is a Broadcom board. "compatible" covers early kernels whose ranges carry another
// layout: those boards use the legacy base.
bool detectBroadcom() {
    unsigned char buf[16];
    size_t n = readFile(deviceTreeDir + "/soc/ranges", buf, sizeof(buf));
    // The first cell must be the bus address with top byte 0x7E; fewer than 8 bytes skips straight
    // to the "compatible" check.
    if (n >= 8 && buf[0] == 0x7E && buf[1] == 0 && buf[2] == 0 && buf[3] == 0) {
        uint32_t base = bigEndian32(buf + 4);
        uint32_t size = n >= 12 ? bigEndian32(buf + 8) : 0;
        // Two layouts are handled: base at byte 4 and size at byte 8, or, when the word at 4 is
        // zero, base at 8 and size at 12. Example: 7E000000 00000000 FE000000 01800000 gives base
        // 0xFE000000 and size 0x01800000.
        if (base == 0 && n >= 16) {
            base = bigEndian32(buf + 8);
            size = bigEndian32(buf + 12);
        }
        if (base == 0x3F000000 || base == 0x20000000 || base == 0xFE000000) {
            bcm2835_peripherals_base = base;
            bcm2835_peripherals_size = size;
            // Only this base switches the pull-resistor functions to the per-pin pull register
            // path.
            pud_type_rpi4 = base == 0xFE000000;
            return true;
        }
    }
    unsigned char compat[256];
    size_t c = readFile(deviceTreeDir + "/compatible", compat, sizeof(compat) - 1);
    // At most 255 bytes are read into 256, so the terminator always fits and the last strlen below
    // stops there.
    compat[c] = 0;
    // "compatible" is a list of NUL-separated strings.
    for (size_t i = 0; i < c; i += strlen((char*)compat + i) + 1) {
        // The BCM2712 (Pi 5) has no GPIO or PWM block at these offsets: its pins are on the RP1.
        if (strncmp((char*)compat + i, "brcm,bcm2712", 12) == 0) {
            return false;
        }
        // This test comes after the bcm2712 one because "brcm,bcm2712" also starts with
        // "brcm,bcm27".
        if (strncmp((char*)compat + i, "brcm,bcm27", 10) == 0 || strncmp((char*)compat + i, "brcm,bcm28", 10) == 0) {
            return true;
        }
    }
    return false;
}

// Output longer than 511 characters is cut off by snprintf; the same text is stored for
// bcm2835_init_problem and written to standard error.
void fail(const char* fmt, const char* a, const char* b) {
    char line[512];
    snprintf(line, sizeof(line), fmt, a, b);
    initProblem = line;
    fputs(line, stderr);
}

} // namespace

void bcm2835_set_paths(const char* dt, const char* mem, const char* gpiomem) {
    if (dt) {
        deviceTreeDir = dt;
    }
    if (mem) {
        memDevice = mem;
    }
    if (gpiomem) {
        gpiomemDevice = gpiomem;
    }
}

void bcm2835_set_debug(uint8_t d) { debug = d; }

const char* bcm2835_init_problem(void) { return initProblem.c_str(); }

// In debug mode the current base is used as it stands, without detection or mapping, and every
// pointer counts as mapped.
int bcm2835_init(void) {
    initProblem.clear();
    if (debug) {
        bcm2835_peripherals = (volatile uint32_t*)(uintptr_t)bcm2835_peripherals_base;
        bcm2835_st = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_ST_BASE);
        bcm2835_pads = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_GPIO_PADS);
        bcm2835_clk = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_CLOCK_BASE);
        bcm2835_gpio = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_GPIO_BASE);
        bcm2835_spi0 = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_SPI0_BASE);
        bcm2835_bsc0 = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_BSC0_BASE);
        bcm2835_pwm = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_GPIO_PWM);
        bcm2835_aux = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_AUX_BASE);
        bcm2835_spi1 = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_SPI1_BASE);
        bcm2835_bsc1 = (volatile uint32_t*)(uintptr_t)(bcm2835_peripherals_base + BCM2835_BSC1_BASE);
        return 1;
    }
    // The defaults are restored first so that a repeated init does not carry over the base, size
    // or pull type from an earlier detection.
    bcm2835_peripherals_base = 0x20000000;
    bcm2835_peripherals_size = 0x01000000;
    pud_type_rpi4 = 0;
    if (!detectBroadcom()) {
        fail("bcm2835_init: not a Pi: %s names no Broadcom SoC%s\n", deviceTreeDir.c_str(), "");
        bcm2835_close();
        return 0;
    }
    // The mapping covers at least every block this unit addresses.
    if (bcm2835_peripherals_size < BCM2835_BSC1_BASE + 0x1000) {
        // For example, when the ranges held no size (fewer than 12 bytes, size 0), this falls back
        // to 16 MiB so the mapping reaches BSC1 at 0x804000.
        bcm2835_peripherals_size = 0x01000000;
    }

    bool root = geteuid() == 0;
    const std::string& path = root ? memDevice : gpiomemDevice;
    int fd = open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        fail(root ? "bcm2835_init: Unable to open /dev/mem: %s%s\n" : "bcm2835_init: Unable to open /dev/gpiomem: %s%s\n",
             strerror(errno), "");
        bcm2835_close();
        return 0;
    }
    void* map = mmap(nullptr, bcm2835_peripherals_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     root ? (off_t)bcm2835_peripherals_base : 0);
    // errno is saved before close(), which could overwrite it.
    int err = errno;
    close(fd);
    if (map == MAP_FAILED) {
        fail("bcm2835_init: %s mmap failed: %s\n", "gpio", strerror(err));
        bcm2835_close();
        return 0;
    }
    bcm2835_peripherals = (volatile uint32_t*)map;
    if (!root) {
        // /dev/gpiomem exposes only the GPIO block, at offset 0.
        bcm2835_gpio = bcm2835_peripherals;
        return 1;
    }
    // The pointers are word pointers, so byte offsets are divided by 4; for example, GPIO at
    // 0x200000 becomes word 0x80000.
    bcm2835_st = bcm2835_peripherals + BCM2835_ST_BASE / 4;
    bcm2835_pads = bcm2835_peripherals + BCM2835_GPIO_PADS / 4;
    bcm2835_clk = bcm2835_peripherals + BCM2835_CLOCK_BASE / 4;
    bcm2835_gpio = bcm2835_peripherals + BCM2835_GPIO_BASE / 4;
    bcm2835_spi0 = bcm2835_peripherals + BCM2835_SPI0_BASE / 4;
    bcm2835_bsc0 = bcm2835_peripherals + BCM2835_BSC0_BASE / 4;
    bcm2835_pwm = bcm2835_peripherals + BCM2835_GPIO_PWM / 4;
    bcm2835_aux = bcm2835_peripherals + BCM2835_AUX_BASE / 4;
    bcm2835_spi1 = bcm2835_peripherals + BCM2835_SPI1_BASE / 4;
    bcm2835_bsc1 = bcm2835_peripherals + BCM2835_BSC1_BASE / 4;
    return 1;
}

int bcm2835_close(void) {
    // In debug mode the pointers were never mapped, so only the pointers are reset; munmap uses
    // the current size, which matches the mapping as long as nothing changed it in between.
    if (!debug && mapped(bcm2835_peripherals)) {
        munmap((void*)bcm2835_peripherals, bcm2835_peripherals_size);
    }
    bcm2835_peripherals = MAP_UNAVAILABLE;
    bcm2835_st = MAP_UNAVAILABLE;
    bcm2835_pads = MAP_UNAVAILABLE;
    bcm2835_clk = MAP_UNAVAILABLE;
    bcm2835_gpio = MAP_UNAVAILABLE;
    bcm2835_spi0 = MAP_UNAVAILABLE;
    bcm2835_bsc0 = MAP_UNAVAILABLE;
    bcm2835_pwm = MAP_UNAVAILABLE;
    bcm2835_aux = MAP_UNAVAILABLE;
    bcm2835_spi1 = MAP_UNAVAILABLE;
    bcm2835_bsc1 = MAP_UNAVAILABLE;
    return 1;
}

uint32_t bcm2835_peri_read(volatile uint32_t* paddr) {
    if (debug) {
        printf("bcm2835_peri_read  paddr %p\n", (void*)paddr);
        return 0;
    }
    // The barriers before and after the access keep it ordered against other memory accesses; the
    // _nb variants omit them and are used for the pull-register and PWM range, data and control
    // writes.
    __sync_synchronize();
    uint32_t v = *paddr;
    __sync_synchronize();
    return v;
}

uint32_t bcm2835_peri_read_nb(volatile uint32_t* paddr) {
    if (debug) {
        printf("bcm2835_peri_read  paddr %p\n", (void*)paddr);
        return 0;
    }
    return *paddr;
}

void bcm2835_peri_write(volatile uint32_t* paddr, uint32_t value) {
    if (debug) {
        printf("bcm2835_peri_write paddr %p, value %08X\n", (void*)paddr, value);
        return;
    }
    __sync_synchronize();
    *paddr = value;
    __sync_synchronize();
}

void bcm2835_peri_write_nb(volatile uint32_t* paddr, uint32_t value) {
    if (debug) {
        printf("bcm2835_peri_write paddr %p, value %08X\n", (void*)paddr, value);
        return;
    }
    *paddr = value;
}

// This read-modify-write is not atomic. Example: value 1<<21, mask 7<<21 replaces bits 21 to 23
// and keeps the rest.
void bcm2835_peri_set_bits(volatile uint32_t* paddr, uint32_t value, uint32_t mask) {
    uint32_t v = bcm2835_peri_read(paddr);
    bcm2835_peri_write(paddr, (v & ~mask) | (value & mask));
}

void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode) {
    if (!mapped(bcm2835_gpio) || pin >= BCM2835_GPIO_PIN_COUNT) {
        return;
    }
    // Ten pins per function-select word, three bits each. Example: pin 17 is in word GPFSEL0+1 at
    // shift 21.
    uint8_t shift = (pin % 10) * 3;
    bcm2835_peri_set_bits(reg(bcm2835_gpio, BCM2835_GPFSEL0) + pin / 10, (uint32_t)mode << shift, 7u << shift);
}

void bcm2835_gpio_set(uint8_t pin) {
    if (mapped(bcm2835_gpio) && pin < BCM2835_GPIO_PIN_COUNT) {
        // Thirty-two pins per word, one bit per pin, written without a read. Example: pin 40
        // writes 1<<8 to the second GPSET word.
        bcm2835_peri_write(reg(bcm2835_gpio, BCM2835_GPSET0) + pin / 32, 1u << (pin % 32));
    }
}

void bcm2835_gpio_clr(uint8_t pin) {
    if (mapped(bcm2835_gpio) && pin < BCM2835_GPIO_PIN_COUNT) {
        bcm2835_peri_write(reg(bcm2835_gpio, BCM2835_GPCLR0) + pin / 32, 1u << (pin % 32));
    }
}

void bcm2835_gpio_write(uint8_t pin, uint8_t on) {
    if (on) {
        bcm2835_gpio_set(pin);
    } else {
        bcm2835_gpio_clr(pin);
    }
}

uint8_t bcm2835_gpio_lev(uint8_t pin) {
    if (!mapped(bcm2835_gpio) || pin >= BCM2835_GPIO_PIN_COUNT) {
        return 0;
    }
    uint32_t v = bcm2835_peri_read(reg(bcm2835_gpio, BCM2835_GPLEV0) + pin / 32);
    return (v & (1u << (pin % 32))) ? 1 : 0;
}

namespace {
// Callers check the mapping and pin range. Sixteen pins per word, two bits each: pin 20 is word
// +1, shift 8. A pull value above UP is ignored.
void setPudBcm2711(uint8_t pin, uint8_t pud) {
    if (pud > BCM2835_GPIO_PUD_UP) {
        return;
    }
    // The BCM2711 field swaps the codes of up and down.
    static const uint32_t code[] = {0, 2, 1};
    volatile uint32_t* r = reg(bcm2835_gpio, BCM2835_GPPUPPDN0) + pin / 16;
    uint8_t shift = (pin % 16) * 2;
    uint32_t v = bcm2835_peri_read_nb(r);
    v = (v & ~(3u << shift)) | (code[pud] << shift);
    bcm2835_peri_write_nb(r, v);
}
} // namespace

void bcm2835_gpio_pud(uint8_t pud) {
    if (!mapped(bcm2835_gpio)) {
        return;
    }
    // On the per-pin pull path the mode is only stored here and applied by the next
    // bcm2835_gpio_pudclk(pin, 1).
    if (pud_type_rpi4) {
        pud_compat_setting = pud;
    } else {
        bcm2835_peri_write(reg(bcm2835_gpio, BCM2835_GPPUD), pud);
    }
}

void bcm2835_gpio_pudclk(uint8_t pin, uint8_t on) {
    if (!mapped(bcm2835_gpio) || pin >= BCM2835_GPIO_PIN_COUNT) {
        return;
    }
    if (pud_type_rpi4) {
        // Clocking off does nothing on this path, because the stored setting has already been
        // written.
        if (on) {
            setPudBcm2711(pin, pud_compat_setting);
        }
    } else {
        bcm2835_peri_write(reg(bcm2835_gpio, BCM2835_GPPUDCLK0) + pin / 32, on ? 1u << (pin % 32) : 0);
    }
}

void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud) {
    if (!mapped(bcm2835_gpio) || pin >= BCM2835_GPIO_PIN_COUNT) {
        return;
    }
    if (pud_type_rpi4) {
        setPudBcm2711(pin, pud);
        return;
    }
    // On the legacy path the order matters: set the mode, wait, clock the pin, wait, then clear
    // both the mode and the pin clock.
    bcm2835_gpio_pud(pud);
    bcm2835_delayMicroseconds(10);
    bcm2835_gpio_pudclk(pin, 1);
    bcm2835_delayMicroseconds(10);
    bcm2835_gpio_pud(BCM2835_GPIO_PUD_OFF);
    bcm2835_gpio_pudclk(pin, 0);
}

uint8_t bcm2835_gpio_get_pud(uint8_t pin) {
    // The pull state can only be read back on the per-pin pull path; field values are the reverse
    // of code[] in setPudBcm2711, and 3 is reported as an error.
    if (!pud_type_rpi4 || !mapped(bcm2835_gpio) || pin >= BCM2835_GPIO_PIN_COUNT) {
        return BCM2835_GPIO_PUD_ERROR;
    }
    uint32_t v = bcm2835_peri_read_nb(reg(bcm2835_gpio, BCM2835_GPPUPPDN0) + pin / 16);
    switch ((v >> ((pin % 16) * 2)) & 3) {
    case 0:
        return BCM2835_GPIO_PUD_OFF;
    case 1:
        return BCM2835_GPIO_PUD_UP;
    case 2:
        return BCM2835_GPIO_PUD_DOWN;
    default:
        return BCM2835_GPIO_PUD_ERROR;
    }
}

// Writes the control word, waits 110 ms, then polls the busy bit once per millisecond, up to the
// limit, before setting the divisor. The divisor keeps only 12 bits in bits 12 to 23: 5000 becomes
// 5000 & 4095 = 904.
int bcm2835_pwm_set_clock(uint32_t divisor) {
    if (!mapped(bcm2835_clk) || !mapped(bcm2835_pwm)) {
        return 1;
    }
    volatile uint32_t* cntl = reg(bcm2835_clk, BCM2835_PWMCLK_CNTL);
    bcm2835_peri_write(cntl, BCM2835_PWM_PASSWRD | 0x01);
    bcm2835_delay(110);
    // A clock that never goes idle must not hang the caller (the daemon's start-up).
    int waited = 0;
    while (bcm2835_peri_read(cntl) & 0x80) {
        if (waited++ >= BCM2835_PWM_CLOCK_BUSY_LIMIT_MS) {
            fprintf(stderr, "bcm2835_pwm_set_clock: the PWM clock stayed busy; divisor not set\n");
            return 0;
        }
        bcm2835_delay(1);
    }
    bcm2835_peri_write(reg(bcm2835_clk, BCM2835_PWMCLK_DIV), BCM2835_PWM_PASSWRD | ((divisor & 0xfff) << 12));
    bcm2835_peri_write(cntl, BCM2835_PWM_PASSWRD | 0x11);
    return 1;
}

void bcm2835_pwm_set_mode(uint8_t channel, uint8_t markspace, uint8_t enabled) {
    if (!mapped(bcm2835_clk) || !mapped(bcm2835_pwm) || channel > 1) {
        return;
    }
    uint32_t msBit = channel == 0 ? BCM2835_PWM0_MS_MODE : BCM2835_PWM1_MS_MODE;
    uint32_t enBit = channel == 0 ? BCM2835_PWM0_ENABLE : BCM2835_PWM1_ENABLE;
    volatile uint32_t* ctl = reg(bcm2835_pwm, BCM2835_PWM_CONTROL);
    uint32_t v = bcm2835_peri_read(ctl);
    // Each channel has its own mode and enable bits, so changing one channel leaves the other
    // channel's bits as read.
    v = markspace ? (v | msBit) : (v & ~msBit);
    v = enabled ? (v | enBit) : (v & ~enBit);
    bcm2835_peri_write_nb(ctl, v);
}

void bcm2835_pwm_set_range(uint8_t channel, uint32_t range) {
    if (!mapped(bcm2835_clk) || !mapped(bcm2835_pwm) || channel > 1) {
        return;
    }
    bcm2835_peri_write_nb(reg(bcm2835_pwm, channel == 0 ? BCM2835_PWM0_RANGE : BCM2835_PWM1_RANGE), range);
}

void bcm2835_pwm_set_data(uint8_t channel, uint32_t data) {
    if (!mapped(bcm2835_clk) || !mapped(bcm2835_pwm) || channel > 1) {
        return;
    }
    bcm2835_peri_write_nb(reg(bcm2835_pwm, channel == 0 ? BCM2835_PWM0_DATA : BCM2835_PWM1_DATA), data);
}

uint64_t bcm2835_st_read(void) {
    if (!mapped(bcm2835_st)) {
        return 0;
    }
    // The 64-bit counter is split across two words at byte offsets 4 (low) and 8 (high).
    volatile uint32_t* hiReg = reg(bcm2835_st, 0x08);
    volatile uint32_t* loReg = reg(bcm2835_st, 0x04);
    uint32_t hi = bcm2835_peri_read(hiReg);
    uint32_t lo = bcm2835_peri_read(loReg);
    uint32_t hi2 = bcm2835_peri_read(hiReg);
    // If the high word changed, the low word wrapped between the reads and is read again. Example:
    // hi=5, lo=0xFFFFFFFF, hi2=6, so lo is re-read (say 3) and the result is 6<<32|3.
    if (hi != hi2) {
        lo = bcm2835_peri_read(loReg);
    }
    return (uint64_t)hi2 << 32 | lo;
}

void bcm2835_delay(unsigned int millis) {
    // Example: 1500 ms becomes {1 s, 500000000 ns}; unlike the microsecond delay, this sleeps in
    // debug mode too.
    struct timespec t = {(time_t)(millis / 1000), (long)(millis % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void bcm2835_delayMicroseconds(uint64_t micros) {
    if (debug) {
        printf("bcm2835_delayMicroseconds %lld\n", (long long)micros);
        return;
    }
    uint64_t start = bcm2835_st_read();
    // A zero reading means the timer is unmapped, so the whole delay is a plain sleep.
    if (start == 0) {
        struct timespec t = {(time_t)(micros / 1000000), (long)(micros % 1000000) * 1000L};
        nanosleep(&t, nullptr);
        return;
    }
    // Long delays sleep all but the last 200 µs and spin on the timer for the rest. Example: 1000
    // µs sleeps 800000 ns and then busy-waits.
    if (micros > 450) {
        uint64_t ns = micros * 1000 - 200000;
        struct timespec t = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
        nanosleep(&t, nullptr);
    }
    // A timer that stops (a file in a test, a dead block) must not spin forever: give up
    // at twice the delay by the wall clock.
    struct timespec wall;
    clock_gettime(CLOCK_MONOTONIC, &wall);
    // Example: micros=1000 gives a deadline 3000 µs from now on the monotonic clock.
    uint64_t deadline = (uint64_t)wall.tv_sec * 1000000 + wall.tv_nsec / 1000 + micros * 2 + 1000;
    while (bcm2835_st_read() < start + micros) {
        clock_gettime(CLOCK_MONOTONIC, &wall);
        if ((uint64_t)wall.tv_sec * 1000000 + wall.tv_nsec / 1000 > deadline) {
            break;
        }
    }
}
