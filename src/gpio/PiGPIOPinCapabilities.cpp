/*
 * Describes the Pi's header pins from a fixed table and drives each one through bcm2835 register
 * calls. PiGPIOPinProvider::Init maps the registers and fills m_pins from the table only if that
 * succeeds, then probes for a PiFace either way. Lookups search the header first and fall back to
 * the PiFace board. Each header pin's chip is 0 and its line is its GPIO number.
 */
#include "gpio/PiGPIOPinCapabilities.h"

#include "bcm2835/bcm2835.h"
#include "gpio/MCP23x17PinCapabilities.h"
#include "log.h"

namespace {
// pwm is the PWM channel and i2c the I2C bus; -1 in either means none.
struct HeaderPin {
    const char* name;
    int gpio;
    int8_t pwm;
    int8_t i2c;
};
const HeaderPin header[] = {
    {"P1-3", 2, -1, 1},   {"P1-5", 3, -1, 1},   {"P1-7", 4, -1, -1},  {"P1-8", 14, -1, -1}, {"P1-10", 15, -1, -1},
    {"P1-11", 17, -1, -1}, {"P1-12", 18, 0, -1}, {"P1-13", 27, 1, -1}, {"P1-15", 22, -1, -1}, {"P1-16", 23, -1, -1},
    {"P1-18", 24, -1, -1}, {"P1-19", 10, -1, -1}, {"P1-21", 9, -1, -1}, {"P1-22", 25, -1, -1}, {"P1-23", 11, -1, -1},
    {"P1-24", 8, -1, -1},  {"P1-26", 7, -1, -1},  {"P1-27", 0, -1, 0},  {"P1-28", 1, -1, 0},  {"P1-29", 5, -1, -1},
    {"P1-31", 6, -1, -1},  {"P1-32", 12, 0, -1}, {"P1-33", 13, -1, -1}, {"P1-35", 19, 1, -1}, {"P1-36", 16, -1, -1},
    {"P1-37", 26, -1, -1}, {"P1-38", 20, -1, -1}, {"P1-40", 21, -1, -1},
};
} // namespace

PiGPIOPinCapabilities::PiGPIOPinCapabilities(const std::string& n, int gpio, int8_t pwmChannel, int8_t i2c)
    : PinCapabilities(n, gpio, 0, (uint8_t)gpio) {
    pwm = pwmChannel;
    i2cBus = i2c;
}

// "uart" leaves the pin's function untouched. Any unrecognised mode is treated as plain GPIO with
// the pull off, and still returns true.
bool PiGPIOPinCapabilities::configPin(const std::string& mode, bool directionOut) const {
    if (mode == "pwm") {
        if (pwm < 0) {
            return false;
        }
        bcm2835_gpio_fsel(kernelGpio, BCM2835_GPIO_FSEL_ALT5);
    } else if (mode == "dpi") {
        bcm2835_gpio_fsel(kernelGpio, BCM2835_GPIO_FSEL_ALT2);
    } else if (mode != "uart") {
        bcm2835_gpio_fsel(kernelGpio, directionOut ? BCM2835_GPIO_FSEL_OUTP : BCM2835_GPIO_FSEL_INPT);
        bcm2835_gpio_set_pud(kernelGpio, mode == "gpio_pu"   ? BCM2835_GPIO_PUD_UP
                                         : mode == "gpio_pd" ? BCM2835_GPIO_PUD_DOWN
                                                             : BCM2835_GPIO_PUD_OFF);
    }
    return true;
}

bool PiGPIOPinCapabilities::getValue() const { return bcm2835_gpio_lev(kernelGpio) != 0; }

void PiGPIOPinCapabilities::setValue(bool value) const {
    if (value) {
        bcm2835_gpio_set(kernelGpio);
    } else {
        bcm2835_gpio_clr(kernelGpio);
    }
}

bool PiGPIOPinCapabilities::setupPWM(int maxValue) const {
    if (pwm < 0) {
        return false;
    }
    // PWM setup stops with a warning if the clock does not start, before any range or data is
    // written.
    bcm2835_pwm_set_mode(pwm, 1, 1);
    if (!bcm2835_pwm_set_clock(8)) {
        LogWarn(kivlog::GPIO, "PWM on %s: the PWM clock did not start\n", name.c_str());
        return false;
    }
    // The range is maxValue and the data starts at 0, so the output begins off. Later values are
    // out of maxValue; for example, 12750 of 25500 is half duty.
    bcm2835_pwm_set_range(pwm, maxValue);
    bcm2835_pwm_set_data(pwm, 0);
    return true;
}

void PiGPIOPinCapabilities::setPWMValue(int value) const {
    if (pwm >= 0) {
        bcm2835_pwm_set_data(pwm, value);
    }
}

uint32_t PiGPIOPinCapabilities::getPWMRegisterAddress() const {
    if (pwm < 0) {
        return 0;
    }
    // The DMA engine addresses peripherals at their bus address 0x7E000000.
    return 0x7E000000 + BCM2835_GPIO_PWM + (pwm == 0 ? BCM2835_PWM0_DATA : BCM2835_PWM1_DATA);
}

void PiGPIOPinProvider::Init() {
    // Clearing first means a repeated Init does not duplicate header pins.
    m_pins.clear();
    if (bcm2835_init()) {
        m_problem.clear();
        for (const auto& h : header) {
            m_pins.emplace_back(h.name, h.gpio, h.pwm, h.i2c);
        }
    } else {
        m_problem = bcm2835_init_problem();
        // Trailing newlines are stripped so the reason fits the one-line log and problem().
        while (!m_problem.empty() && m_problem.back() == '\n') {
            m_problem.pop_back();
        }
        LogInfo(kivlog::GPIO, "Raspberry Pi header pins unavailable: %s\n", m_problem.c_str());
    }
    // The PiFace is probed even when the register map failed, since it is reached over SPI.
    PiFacePinCapabilities::Init();
}

const PinCapabilities* PiGPIOPinProvider::getPinByName(const std::string& name) {
    for (auto& p : m_pins) {
        if (p.name == name) {
            return &p;
        }
    }
    return PiFacePinCapabilities::getPinByName(name);
}

const PinCapabilities* PiGPIOPinProvider::getPinByGPIO(int gpio) {
    for (auto& p : m_pins) {
        if (p.kernelGpio == gpio) {
            return &p;
        }
    }
    return PiFacePinCapabilities::getPinByGPIO(gpio);
}

// Only header pins are searched, so PiFace pins never match a UART. A pin with an empty uart never
// matches, even for an empty name.
const PinCapabilities* PiGPIOPinProvider::getPinByUART(const std::string& name) {
    for (auto& p : m_pins) {
        if (!p.uart.empty() && p.uart == name) {
            return &p;
        }
    }
    return nullptr;
}

// Header names come first, then the PiFace names.
std::vector<std::string> PiGPIOPinProvider::getPinNames() {
    std::vector<std::string> names;
    for (auto& p : m_pins) {
        names.push_back(p.name);
    }
    for (auto& n : PiFacePinCapabilities::getPinNames()) {
        names.push_back(n);
    }
    return names;
}
