/*
 * Validates a ws2811_strings configuration, allocates its LED words and per-channel wire buffers,
 * and drives the backend chosen at init. ws2811_init checks every field before allocating
 * anything, then allocates, then opens the backend; on any failure it frees what it made, leaves
 * `state` null and keeps a reason in a thread-local string. ws2811_render repacks each used
 * channel's LED words into its wire buffer, scaled by brightness, and hands all channels to the
 * backend in one send. ws2811_fini closes the backend and frees both allocations; because the
 * backend pointer is stored at init, a later setInstance does not reach an initialised strings
 * object.
 */
#include "ws2811/ws2811.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ws2811/Ws2811Backend.h"

// Created by ws2811_init and deleted by ws2811_fini; a channel with GPIO 0 keeps an empty wire
// buffer and zero count and layout.
struct ws2811_state {
    Ws2811Backend* backend = nullptr;
    std::vector<uint8_t> wire[WS2811_CHANNELS]; // each channel's bytes, sized at init
    // The LED count and byte layout the buffers were sized for: render trusts these, not
    // the caller's fields, which it could change after init.
    int ledCount[WS2811_CHANNELS] = {};
    int byteLayout[WS2811_CHANNELS] = {};
};

namespace {

// Thread-local so each thread's ws2811_init_problem reports its own last failure; the pointer it
// returns stays valid until the next ws2811_init on that thread changes the string.
thread_local std::string initProblem;

// The PWM unit each channel drives decides its pins (function ALT0 or ALT5).
bool gpioFitsChannel(int channel, int gpio) {
    // GPIO 0 marks an unused channel, so it fits either channel.
    if (gpio == 0) {
        return true;
    }
    return channel == 0 ? (gpio == 12 || gpio == 18) : (gpio == 13 || gpio == 19);
}

// Each of the four bytes must be a shift of 0, 8, 16 or 24; for example 0x00000810 splits into 16,
// 8, 0 and 0 and passes, while any byte of 4 fails.
bool layoutValid(int type) {
    for (int shift = 0; shift < 32; shift += 8) {
        int s = (type >> shift) & 0xff;
        if (s != 0 && s != 8 && s != 16 && s != 24) {
            return false;
        }
    }
    return true;
}

// Stores the reason for ws2811_init_problem and passes the code through, so each refusal is a
// single return.
ws2811_status refuse(ws2811_status code, const std::string& why) {
    initProblem = why;
    return code;
}

// Nulls each pointer after freeing it, so running it on a struct whose later channels were never
// allocated, or running it twice, frees nothing twice.
void freeChannels(ws2811_strings* ws) {
    for (auto& ch : ws->channel) {
        free(ch.leds);
        ch.leds = nullptr;
    }
}

} // namespace

const char* ws2811_init_problem() { return initProblem.c_str(); }

// All checks come before any allocation, and refusing a struct that already has state keeps its
// existing state and LED words from being replaced.
ws2811_status ws2811_init(ws2811_strings* ws) {
    // Cleared first so that a success leaves ws2811_init_problem empty.
    initProblem.clear();
    if (!ws) {
        return refuse(WS2811_ERR_BAD_ARGUMENT, "no configuration given");
    }
    if (ws->state) {
        return refuse(WS2811_ERR_GENERIC, "already initialised; call ws2811_fini first");
    }
    if (ws->frequency != WS2811_FREQ_800KHZ && ws->frequency != WS2811_FREQ_400KHZ) {
        return refuse(WS2811_ERR_BAD_ARGUMENT,
                      "frequency " + std::to_string(ws->frequency) + " Hz: only 800000 and 400000 are pixel rates");
    }
    if (ws->dma_channel < 0 || ws->dma_channel > 14) {
        return refuse(WS2811_ERR_BAD_ARGUMENT, "DMA channel " + std::to_string(ws->dma_channel) + " is not 0..14");
    }
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        const ws2811_channel& ch = ws->channel[c];
        if (!gpioFitsChannel(c, ch.gpio)) {
            return refuse(WS2811_ERR_ILLEGAL_GPIO,
                          "GPIO " + std::to_string(ch.gpio) + " cannot carry PWM channel " + std::to_string(c) +
                              (c == 0 ? " (GPIO 12 or 18)" : " (GPIO 13 or 19)"));
        }
        // Counts from 0 to WS2811_MAX_LEDS inclusive are accepted; 0 yields a channel with no wire
        // bytes, which render skips.
        if (ch.led_count < 0 || ch.led_count > WS2811_MAX_LEDS) {
            return refuse(WS2811_ERR_BAD_ARGUMENT, "channel " + std::to_string(c) + ": LED count " +
                                                         std::to_string(ch.led_count) + " is not 0.." +
                                                         std::to_string(WS2811_MAX_LEDS));
        }
        if (!layoutValid(ch.byte_layout)) {
            return refuse(WS2811_ERR_BAD_ARGUMENT, "channel " + std::to_string(c) + ": byte layout is not made of "
                                                                                      "byte shifts (0, 8, 16, 24)");
        }
    }

    // nothrow new turns an allocation failure into a status code instead of an exception crossing
    // this C-style interface.
    auto* st = new (std::nothrow) ws2811_state();
    if (!st) {
        return refuse(WS2811_ERR_OUT_OF_MEMORY, "out of memory");
    }
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        ws2811_channel& ch = ws->channel[c];
        // One word even for an empty channel, so callers never see a null array.
        ch.leds = static_cast<ws2811_led*>(calloc((size_t)std::max(ch.led_count, 1), sizeof(ws2811_led)));
        // On failure the words of earlier channels are freed too; freeChannels skips those still
        // null.
        if (!ch.leds) {
            freeChannels(ws);
            delete st;
            return refuse(WS2811_ERR_OUT_OF_MEMORY, "out of memory for the LED words");
        }
        // Only channels with a GPIO get a wire buffer, for example 100 LEDs give 300 bytes with
        // RGB and 400 with a white layout; unused channels keep count 0, so render skips them even
        // if the caller sets a GPIO after init.
        if (ch.gpio != 0) {
            st->wire[c].assign((size_t)ch.led_count * (size_t)ws2811_bytes_per_led(ch.byte_layout), 0);
            st->ledCount[c] = ch.led_count;
            st->byteLayout[c] = ch.byte_layout;
        }
    }
    // The backend is fixed here for the life of this state, and fini closes this same one.
    st->backend = &Ws2811Backend::instance();
    std::string problem;
    // The backend sees the caller's struct with the LED words already allocated.
    ws2811_status rc = st->backend->open(*ws, problem);
    if (rc != WS2811_OK) {
        freeChannels(ws);
        delete st;
        // A backend that gives no reason falls back to the code's short text.
        return refuse(rc, problem.empty() ? ws2811_strerror(rc) : problem);
    }
    ws->state = st;
    return WS2811_OK;
}

// Needs a successful init; returns the backend's status for the frame.
ws2811_status ws2811_render(ws2811_strings* ws) {
    if (!ws || !ws->state) {
        return WS2811_ERR_NOT_INITIALISED;
    }
    const uint8_t* bytes[WS2811_CHANNELS] = {};
    size_t lengths[WS2811_CHANNELS] = {};
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        const ws2811_channel& ch = ws->channel[c];
        std::vector<uint8_t>& wire = ws->state->wire[c];
        // Unused channels and those sized to zero at init keep a null pointer and length 0, as
        // send expects.
        if (ch.gpio == 0 || wire.empty()) {
            continue;
        }
        // Uses the layout stored at init, not the caller's field, so the bytes written always
        // match the buffer's size.
        const int layout = ws->state->byteLayout[c];
        // With WS2811_LAYOUT_RGB (0x00000810) this gives red shift 0, green 8 and blue 16, so the
        // word's lowest byte leaves first, and a white shift of 0.
        const int rs = (layout >> 16) & 0xff, gs = (layout >> 8) & 0xff, bs = layout & 0xff;
        const int wsh = (layout >> 24) & 0xff;
        // A zero white shift means three bytes per LED, matching ws2811_bytes_per_led; a non-zero
        // one adds the fourth.
        const bool white = wsh != 0;
        // (v * (b + 1)) >> 8 keeps 255 at 255 for full brightness and 0 at 0.
        const unsigned scale = (unsigned)ch.brightness + 1;
        uint8_t* out = wire.data();
        // Example: brightness 128 gives scale 129, so a component of 200 becomes 25800 >> 8 = 100.
        for (int i = 0; i < ws->state->ledCount[c]; i++) {
            const ws2811_led led = ch.leds[i];
            *out++ = (uint8_t)((((led >> rs) & 0xff) * scale) >> 8);
            *out++ = (uint8_t)((((led >> gs) & 0xff) * scale) >> 8);
            *out++ = (uint8_t)((((led >> bs) & 0xff) * scale) >> 8);
            if (white) {
                *out++ = (uint8_t)((((led >> wsh) & 0xff) * scale) >> 8);
            }
        }
        bytes[c] = wire.data();
        lengths[c] = wire.size();
    }
    // Every channel goes out in one send; the buffers stay owned by the state and are overwritten
    // on the next render.
    return ws->state->backend->send(*ws, bytes, lengths);
}

// Does nothing on null; on a struct that was never initialised or whose init failed it only frees
// the LED words, which are already null after a failed init.
void ws2811_fini(ws2811_strings* ws) {
    if (!ws) {
        return;
    }
    if (ws->state) {
        ws->state->backend->close();
        delete ws->state;
        ws->state = nullptr;
    }
    freeChannels(ws);
}

// Each status has its own text; a value outside the enum gets "unknown error".
const char* ws2811_strerror(ws2811_status code) {
    switch (code) {
    case WS2811_OK:
        return "success";
    case WS2811_ERR_GENERIC:
        return "failed";
    case WS2811_ERR_OUT_OF_MEMORY:
        return "out of memory";
    case WS2811_ERR_ILLEGAL_GPIO:
        return "GPIO cannot carry that PWM channel";
    case WS2811_ERR_BAD_ARGUMENT:
        return "bad argument";
    case WS2811_ERR_NOT_A_PI:
        return "not a Raspberry Pi";
    case WS2811_ERR_HW_NOT_SUPPORTED:
        return "PWM output not supported on this hardware";
    case WS2811_ERR_NOT_INITIALISED:
        return "not initialised";
    case WS2811_ERR_TRANSFER:
        return "transfer failed";
    case WS2811_ERR_MMAP:
        return "cannot map the PWM registers";
    case WS2811_ERR_PWM_TIMEOUT:
        return "PWM FIFO or clock time-out";
    }
    return "unknown error";
}
