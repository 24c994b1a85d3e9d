#pragma once

#include <cstddef>
#include <cstdint>

// WS281x pixel strings on the two PWM channels of a Raspberry Pi, C style: fill a
// ws2811_strings, ws2811_init() it, write the LED words of each channel and call
// ws2811_render() once per frame, ws2811_fini() at the end.
//
// The caller owns the ws2811_strings; ws2811_init allocates each channel's `leds`
// (led_count words, zeroed) and the layer's private state, ws2811_fini frees both. Nothing
// else allocates: ws2811_render builds the wire bytes into buffers made by ws2811_init. One
// thread at a time per ws2811_strings (the output's own thread renders; init and fini come
// from start-up and shutdown while that thread is stopped).
//
// The waveform goes out through a backend (Ws2811Backend.h): the board's PWM by default
// (PiPwmBackend.h: the serialiser fed from the CPU, so ws2811_render takes about the
// frame's wire time), a recording one in tests. The board backend refuses off a Raspberry
// Pi, and ws2811_init then fails with WS2811_ERR_NOT_A_PI and a readable reason
// (ws2811_init_problem).

constexpr int WS2811_CHANNELS = 2;
constexpr uint32_t WS2811_FREQ_800KHZ = 800000;
constexpr uint32_t WS2811_FREQ_400KHZ = 400000;
constexpr int WS2811_MAX_LEDS = 65536;

// Byte layout: where each component sits in an LED word, as bit shifts, one byte each:
// white (bits 24-31), red (16-23), green (8-15), blue (0-7). Components leave in the order
// red, green, blue, then white when the strip has one (a non-zero white shift).
constexpr int WS2811_LAYOUT_RGB = 0x00000810; // red 0, green 8, blue 16: 3 bytes in memory order
// Red 0, green 8, blue 16, white 24: four bytes per LED sent in memory order, so any byte
// stream can be copied into the LED words as it is.
constexpr int WS2811_LAYOUT_RGBW_MEMORY_ORDER = 0x18000810;

typedef uint32_t ws2811_led;

struct ws2811_channel {
    int gpio = 0;                         // BCM GPIO number; 0 = channel unused
    int inverted = 0;                     // 1 when an inverting level shifter follows the pin
    int led_count = 0;                    // LEDs
    int byte_layout = WS2811_LAYOUT_RGB;  // see above
    ws2811_led* leds = nullptr;           // `led_count` words, made by ws2811_init
    uint8_t brightness = 255;             // applied to every component; 255 leaves it as is
};

struct ws2811_state;

struct ws2811_strings {
    uint32_t frequency = WS2811_FREQ_800KHZ;
    int dma_channel = 10; // checked, not used: the board backend feeds the PWM FIFO from the CPU
    ws2811_channel channel[WS2811_CHANNELS];
    ws2811_state* state = nullptr; // the layer's own, between init and fini
};

enum ws2811_status {
    WS2811_OK = 0,
    WS2811_ERR_GENERIC = -1,
    WS2811_ERR_OUT_OF_MEMORY = -2,
    WS2811_ERR_ILLEGAL_GPIO = -3,  // channel 0 takes GPIO 12 or 18, channel 1 GPIO 13 or 19
    WS2811_ERR_BAD_ARGUMENT = -4,  // frequency, DMA channel, LED count or byte layout
    WS2811_ERR_NOT_A_PI = -5,
    WS2811_ERR_HW_NOT_SUPPORTED = -6,
    WS2811_ERR_NOT_INITIALISED = -7,
    WS2811_ERR_TRANSFER = -8,
    WS2811_ERR_MMAP = -9,         // the PWM registers cannot be reached (not root, debug mode)
    WS2811_ERR_PWM_TIMEOUT = -10, // the PWM FIFO or clock did not respond in time
};

ws2811_status ws2811_init(ws2811_strings* ws);
ws2811_status ws2811_render(ws2811_strings* ws);
void ws2811_fini(ws2811_strings* ws);

// A short text for a return code.
const char* ws2811_strerror(ws2811_status code);
// Why the last ws2811_init on this thread failed, in a sentence for the log; empty after success.
const char* ws2811_init_problem();

// Wire bytes per LED of a byte layout: 3, or 4 when it has white.
inline int ws2811_bytes_per_led(int layout) { return (layout >> 24) & 0xff ? 4 : 3; }
