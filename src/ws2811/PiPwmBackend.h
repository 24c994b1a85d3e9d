#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ws2811/PwmRegisters.h"
#include "ws2811/Ws2811Backend.h"

// The board's PWM block as a serialiser fed from the CPU, no DMA.
//
// The PWM clock runs at three times the pixel rate (2.4 MHz for 800 kHz strings), so three
// serialiser bits make one WS281x bit: 1 -> 110 (833 ns high), 0 -> 100 (417 ns high) in a
// 1.25 us bit. Each channel's bytes become 32-bit FIFO words, most significant bit first;
// when both channels are driven the block takes FIFO words in turn, channel 0 then
// channel 1, so the words are interleaved and the shorter channel is padded with zeros.
// After the data every channel gets at least kResetMicros of zero bits, in the FIFO itself,
// so the next frame can never follow too closely.
//
// send() writes the words as the FIFO drains: it returns when the last word is in the
// FIFO, i.e. after about the frame's wire time (24 ms for 800 RGB pixels at 800 kHz), and
// keeps one core busy for that time. It allocates nothing. A FIFO that stays full for
// kFifoTimeoutMicros (a stopped clock) ends the frame with WS2811_ERR_PWM_TIMEOUT and an
// emptied FIFO; the next frame tries again. The FIFO holds 16 words (213 us of one
// channel): if the thread is held off longer than that mid-frame the line idles low and
// the pixels latch early; that frame is shown torn, the next one is whole.
//
// Off a Raspberry Pi open() refuses with WS2811_ERR_NOT_A_PI; on a Pi 5 (PWM in its RP1
// chip) with WS2811_ERR_HW_NOT_SUPPORTED; on a Pi without access to the PWM registers (not
// root, debug mode) with WS2811_ERR_MMAP. The PWM block also drives
// the Pi's analogue audio: the two cannot be used at once.
//
// Calls come from the thread that owns the ws2811_strings (see ws2811.h).
class PiPwmBackend : public Ws2811Backend {
public:
    static constexpr uint32_t kResetMicros = 300;
    static constexpr uint64_t kFifoTimeoutMicros = 10000;
    static constexpr uint32_t kBitsPerWord = 32;

    // `registers` (not owned) must outlive the backend; null means the board's.
    explicit PiPwmBackend(PwmRegisters* registers = nullptr);
    ~PiPwmBackend() override;

    ws2811_status open(const ws2811_strings& config, std::string& problem) override;
    ws2811_status send(const ws2811_strings& config, const uint8_t* const bytes[WS2811_CHANNELS],
                       const size_t lengths[WS2811_CHANNELS]) override;
    void close() override;

    // The PWM clock divisor and the zero words after each frame, as set by the last open().
    uint32_t clockDivisor() const { return m_divisor; }
    uint32_t resetWords() const { return m_resetWords; }

    // The file whose text names the board ("/proc/device-tree/model"); tests move it.
    static void setModelPath(const std::string& path);

private:
    bool waitForRoom();

    PwmRegisters* m_regs;
    bool m_open = false;
    bool m_used[WS2811_CHANNELS] = {};
    int m_gpio[WS2811_CHANNELS] = {};
    bool m_inverted[WS2811_CHANNELS] = {};
    size_t m_capacity[WS2811_CHANNELS] = {}; // bytes a frame may carry per channel
    std::vector<uint32_t> m_words[WS2811_CHANNELS];
    uint32_t m_control = 0;
    uint32_t m_divisor = 0;
    uint32_t m_resetWords = 0;
};
