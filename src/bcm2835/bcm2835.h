#pragma once

#include <cstdint>

// Direct register access to the Broadcom SoC peripherals of a Raspberry Pi: GPIO function
// select, set/clear/level, pull resistors (both the legacy clocked sequence and the BCM2711
// pull registers), the PWM block and its clock, and the system timer.
//
// C-style module: all state is process-wide. bcm2835_init() maps the block, bcm2835_close()
// unmaps it. No locking: callers serialise access (the daemon configures pins on the main
// thread; PWM data writes come from one output thread). Every call on a block that is not
// mapped does nothing (reads return 0), so a non-Pi or a non-root process is safe to call.
//
// Unlike a bare register library this one refuses to map anything unless the device tree
// names a Broadcom SoC: on another board the fixed physical base would be foreign memory.

// Mode values for bcm2835_gpio_fsel.
#define BCM2835_GPIO_FSEL_INPT 0
#define BCM2835_GPIO_FSEL_OUTP 1
#define BCM2835_GPIO_FSEL_ALT0 4
#define BCM2835_GPIO_FSEL_ALT1 5
#define BCM2835_GPIO_FSEL_ALT2 6
#define BCM2835_GPIO_FSEL_ALT3 7
#define BCM2835_GPIO_FSEL_ALT4 3
#define BCM2835_GPIO_FSEL_ALT5 2

// Pull modes.
#define BCM2835_GPIO_PUD_OFF 0
#define BCM2835_GPIO_PUD_DOWN 1
#define BCM2835_GPIO_PUD_UP 2
#define BCM2835_GPIO_PUD_ERROR 8

// Pins that exist in the GPIO block (two 32-bit level/set/clear words, 54 on BCM2835/2711
// headers plus the internal lines up to 57 on BCM2711).
#define BCM2835_GPIO_PIN_COUNT 58

// Block offsets from the peripheral base.
#define BCM2835_ST_BASE 0x003000
#define BCM2835_GPIO_PADS 0x100000
#define BCM2835_CLOCK_BASE 0x101000
#define BCM2835_GPIO_BASE 0x200000
#define BCM2835_SPI0_BASE 0x204000
#define BCM2835_BSC0_BASE 0x205000
#define BCM2835_GPIO_PWM 0x20C000
#define BCM2835_AUX_BASE 0x215000
#define BCM2835_SPI1_BASE 0x215080
#define BCM2835_BSC1_BASE 0x804000

// GPIO register byte offsets.
#define BCM2835_GPFSEL0 0x0000
#define BCM2835_GPSET0 0x001c
#define BCM2835_GPCLR0 0x0028
#define BCM2835_GPLEV0 0x0034
#define BCM2835_GPPUD 0x0094
#define BCM2835_GPPUDCLK0 0x0098
#define BCM2835_GPPUPPDN0 0x00e4

// PWM and clock-manager byte offsets.
#define BCM2835_PWM_CONTROL 0x00
#define BCM2835_PWM0_RANGE 0x10
#define BCM2835_PWM0_DATA 0x14
#define BCM2835_PWM1_RANGE 0x20
#define BCM2835_PWM1_DATA 0x24
#define BCM2835_PWMCLK_CNTL 0xa0
#define BCM2835_PWMCLK_DIV 0xa4
#define BCM2835_PWM_PASSWRD 0x5a000000

#define BCM2835_PWM0_MS_MODE 0x0080
#define BCM2835_PWM0_ENABLE 0x0001
#define BCM2835_PWM1_MS_MODE 0x8000
#define BCM2835_PWM1_ENABLE 0x0100

extern uint32_t bcm2835_peripherals_base;
extern uint32_t bcm2835_peripherals_size;
extern volatile uint32_t* bcm2835_peripherals;
extern volatile uint32_t* bcm2835_st;
extern volatile uint32_t* bcm2835_pads;
extern volatile uint32_t* bcm2835_clk;
extern volatile uint32_t* bcm2835_gpio;
extern volatile uint32_t* bcm2835_spi0;
extern volatile uint32_t* bcm2835_bsc0;
extern volatile uint32_t* bcm2835_pwm;
extern volatile uint32_t* bcm2835_aux;
extern volatile uint32_t* bcm2835_spi1;
extern volatile uint32_t* bcm2835_bsc1;
extern uint8_t debug;
extern uint8_t pud_type_rpi4;
extern uint8_t pud_compat_setting;

// Where init looks. Defaults: "/proc/device-tree" (its "soc/ranges" and "compatible"),
// "/dev/mem" as root, "/dev/gpiomem" otherwise. Tests point these at files; a null keeps
// the current value. Call before bcm2835_init, from one thread.
void bcm2835_set_paths(const char* deviceTreeDir, const char* memDevice, const char* gpiomemDevice);
// Milliseconds bcm2835_pwm_set_clock waits for the clock's busy bit before giving up.
#define BCM2835_PWM_CLOCK_BUSY_LIMIT_MS 100

// 1 on success; 0 (after a line on standard error and bcm2835_close) when the device tree
// names no Broadcom SoC ("not a Pi"), or the device cannot be opened or mapped.
int bcm2835_init(void);
// Unmaps; returns 1.
int bcm2835_close(void);
// Why the last bcm2835_init failed; empty after a success.
const char* bcm2835_init_problem(void);
// Debug mode: register reads return 0, writes and delays are printed instead of done.
void bcm2835_set_debug(uint8_t d);

uint32_t bcm2835_peri_read(volatile uint32_t* paddr);
uint32_t bcm2835_peri_read_nb(volatile uint32_t* paddr);
void bcm2835_peri_write(volatile uint32_t* paddr, uint32_t value);
void bcm2835_peri_write_nb(volatile uint32_t* paddr, uint32_t value);
void bcm2835_peri_set_bits(volatile uint32_t* paddr, uint32_t value, uint32_t mask);

// Pins at or above BCM2835_GPIO_PIN_COUNT are ignored (lev returns 0, get_pud 8).
void bcm2835_gpio_fsel(uint8_t pin, uint8_t mode);
void bcm2835_gpio_set(uint8_t pin);
void bcm2835_gpio_clr(uint8_t pin);
void bcm2835_gpio_write(uint8_t pin, uint8_t on);
uint8_t bcm2835_gpio_lev(uint8_t pin);
void bcm2835_gpio_pud(uint8_t pud);
void bcm2835_gpio_pudclk(uint8_t pin, uint8_t on);
void bcm2835_gpio_set_pud(uint8_t pin, uint8_t pud);
uint8_t bcm2835_gpio_get_pud(uint8_t pin);

// Returns 0 when the clock did not go idle within BCM2835_PWM_CLOCK_BUSY_LIMIT_MS after
// the 110 ms settle (the divisor is then left unchanged), 1 otherwise (also when unmapped).
int bcm2835_pwm_set_clock(uint32_t divisor);
void bcm2835_pwm_set_mode(uint8_t channel, uint8_t markspace, uint8_t enabled);
void bcm2835_pwm_set_range(uint8_t channel, uint32_t range);
void bcm2835_pwm_set_data(uint8_t channel, uint32_t data);

uint64_t bcm2835_st_read(void);
void bcm2835_delay(unsigned int millis);
void bcm2835_delayMicroseconds(uint64_t micros);
