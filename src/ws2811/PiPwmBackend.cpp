#include "ws2811/PiPwmBackend.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <new>

#include "bcm2835/bcm2835.h"
#include "ws2811/Ws281xBitPatterns.h"

namespace {

std::string modelPath = "/proc/device-tree/model";

// Packs the patterns of `n` bytes into whole FIFO words (the last one zero-filled).
size_t encodeWords(const uint8_t* bytes, size_t n, uint32_t* out) {
    uint64_t pending = 0;
    unsigned bits = 0;
    size_t w = 0;
    for (size_t i = 0; i < n; i++) {
        pending = (pending << 24) | WS281X_BYTE_BITS[bytes[i]];
        bits += 24;
        if (bits >= 32) {
            bits -= 32;
            out[w++] = (uint32_t)(pending >> bits);
            pending &= (1ull << bits) - 1;
        }
    }
    if (bits) {
        out[w++] = (uint32_t)(pending << (32 - bits));
    }
    return w;
}

// GPIO 12 and 13 carry PWM0/PWM1 as function ALT0, GPIO 18 and 19 as ALT5.
int pwmFunction(int gpio) { return gpio == 12 || gpio == 13 ? BCM2835_GPIO_FSEL_ALT0 : BCM2835_GPIO_FSEL_ALT5; }

Bcm2835PwmRegisters boardRegisters;

} // namespace

PiPwmBackend::PiPwmBackend(PwmRegisters* registers) : m_regs(registers ? registers : &boardRegisters) {}

PiPwmBackend::~PiPwmBackend() { close(); }

void PiPwmBackend::setModelPath(const std::string& path) { modelPath = path; }

ws2811_status PiPwmBackend::open(const ws2811_strings& config, std::string& problem) {
    close();
    std::ifstream in(modelPath);
    std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (model.find("Raspberry Pi") == std::string::npos) {
        problem = "not a Raspberry Pi (" + modelPath + " does not name one): PWM pixel strings need the Pi's PWM "
                  "unit; use spidev0.0/spidev0.1 strings instead";
        return WS2811_ERR_NOT_A_PI;
    }
    // The Pi 5 family moved PWM and GPIO into its RP1 chip: the BCM2835 addresses are other
    // memory there, so nothing may be written to them.
    if (model.find("Raspberry Pi 5") != std::string::npos || model.find("Compute Module 5") != std::string::npos) {
        problem = "the PWM of " + model.substr(0, model.find('\0')) +
                  " sits in its RP1 chip, which this build does not drive; use spidev0.0/spidev0.1 strings instead";
        return WS2811_ERR_HW_NOT_SUPPORTED;
    }
    if (!m_regs->map(problem)) {
        problem += "; use spidev0.0/spidev0.1 strings instead";
        return WS2811_ERR_MMAP;
    }

    const uint64_t serialHz = (uint64_t)config.frequency * 3;
    const uint64_t osc = m_regs->oscillatorHz();
    // Integer divisors only: exact on 19.2 MHz boards (8 for 800 kHz); on 54 MHz boards 23
    // gives 2.35 MHz, a 1.28 us pixel bit, well inside the strings' tolerance.
    const uint32_t divisor = (uint32_t)((osc + serialHz / 2) / serialHz);
    if (divisor < 2 || divisor > 0xfff) {
        problem = "a PWM clock of " + std::to_string(serialHz) + " Hz cannot be divided from " + std::to_string(osc) +
                  " Hz";
        return WS2811_ERR_HW_NOT_SUPPORTED;
    }
    const uint64_t bitHz = osc / divisor;
    // Whole words of zeros lasting at least kResetMicros at the real bit clock.
    const uint64_t bitMicrosPerWord = (uint64_t)kBitsPerWord * 1000000u;
    const uint32_t resetWords = (uint32_t)((kResetMicros * bitHz + bitMicrosPerWord - 1) / bitMicrosPerWord);

    try {
        for (int c = 0; c < WS2811_CHANNELS; c++) {
            const ws2811_channel& ch = config.channel[c];
            m_used[c] = ch.gpio != 0;
            m_gpio[c] = ch.gpio;
            m_inverted[c] = ch.inverted != 0;
            m_capacity[c] = m_used[c] ? (size_t)ch.led_count * (size_t)ws2811_bytes_per_led(ch.byte_layout) : 0;
            m_words[c].assign((m_capacity[c] * 24 + kBitsPerWord - 1) / kBitsPerWord, 0);
        }
    } catch (const std::bad_alloc&) {
        problem = "out of memory for the PWM words";
        return WS2811_ERR_OUT_OF_MEMORY;
    }

    // Stopped, no DMA requests, old error flags cleared before the clock changes.
    m_regs->write(BCM2835_PWM_CONTROL, 0);
    m_regs->write(PWM_DMAC, 0);
    m_regs->write(PWM_STA, PWM_STA_CLEAR);
    if (!m_regs->setClock(divisor)) {
        problem = "the PWM clock did not stop to take its divisor";
        return WS2811_ERR_PWM_TIMEOUT;
    }
    m_control = 0;
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        if (m_used[c]) {
            m_regs->setRange(c, kBitsPerWord);
            m_control |= (PWM_CTL_PWEN | PWM_CTL_MODE | PWM_CTL_USEF | (m_inverted[c] ? PWM_CTL_POLA : 0)) << (8 * c);
        }
    }
    m_regs->write(BCM2835_PWM_CONTROL, PWM_CTL_CLRF);
    m_regs->write(BCM2835_PWM_CONTROL, m_control);
    // Pins last: by now the serialiser idles at the silence level.
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        if (m_used[c]) {
            m_regs->setPin(m_gpio[c], pwmFunction(m_gpio[c]), false);
        }
    }
    m_divisor = divisor;
    m_resetWords = resetWords;
    m_open = true;
    return WS2811_OK;
}

bool PiPwmBackend::waitForRoom() {
    if (!(m_regs->read(PWM_STA) & PWM_STA_FULL)) {
        return true;
    }
    const uint64_t start = m_regs->nowMicros();
    while (m_regs->read(PWM_STA) & PWM_STA_FULL) {
        if (m_regs->nowMicros() - start > kFifoTimeoutMicros) {
            return false;
        }
    }
    return true;
}

ws2811_status PiPwmBackend::send(const ws2811_strings&, const uint8_t* const bytes[WS2811_CHANNELS],
                                 const size_t lengths[WS2811_CHANNELS]) {
    if (!m_open) {
        return WS2811_ERR_NOT_INITIALISED;
    }
    size_t words[WS2811_CHANNELS] = {};
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        if (!m_used[c] || lengths[c] == 0) {
            continue;
        }
        if (!bytes[c] || lengths[c] > m_capacity[c]) {
            return WS2811_ERR_BAD_ARGUMENT;
        }
        words[c] = encodeWords(bytes[c], lengths[c], m_words[c].data());
    }
    const size_t total = std::max(words[0], words[1]) + m_resetWords;
    for (size_t i = 0; i < total; i++) {
        for (int c = 0; c < WS2811_CHANNELS; c++) {
            if (!m_used[c]) {
                continue;
            }
            if (!waitForRoom()) {
                // Drop the half frame so a recovered clock starts the next one cleanly.
                m_regs->write(BCM2835_PWM_CONTROL, m_control | PWM_CTL_CLRF);
                return WS2811_ERR_PWM_TIMEOUT;
            }
            m_regs->write(PWM_FIF1, i < words[c] ? m_words[c][i] : 0);
        }
    }
    return WS2811_OK;
}

void PiPwmBackend::close() {
    if (!m_open) {
        return;
    }
    m_regs->write(BCM2835_PWM_CONTROL, 0);
    // Plain outputs at the level that reads as low on the string, so it does not float.
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        if (m_used[c]) {
            m_regs->setPin(m_gpio[c], BCM2835_GPIO_FSEL_OUTP, m_inverted[c]);
        }
    }
    m_open = false;
}
