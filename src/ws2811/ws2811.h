#pragma once

#include <cstddef>
#include <cstdint>

// WS281x pixel strings on the two PWM channels of a Raspberry Pi, C style: fill a ws2811_t,
// ws2811_init() it, write the LED words of each channel and call ws2811_render() once per
// frame, ws2811_fini() at the end.
//
// The caller owns the ws2811_t; ws2811_init allocates each channel's `leds` (count words,
// zeroed) and the layer's private state, ws2811_fini frees both. Nothing else allocates:
// ws2811_render builds the wire bytes into buffers made by ws2811_init. One thread at a
// time per ws2811_t (the output's own thread renders; init and fini come from start-up and
// shutdown while that thread is stopped).
//
// The waveform goes out through a backend (Ws2811Backend.h): the board's PWM by default,
// a recording one in tests. The board backend refuses off a Raspberry Pi, and ws2811_init
// then fails with WS2811_ERROR_NOT_A_PI and a readable reason (ws2811_init_problem).

constexpr int WS2811_CHANNELS = 2;
constexpr uint32_t WS2811_FREQ_800KHZ = 800000;
constexpr uint32_t WS2811_FREQ_400KHZ = 400000;
constexpr int WS2811_MAX_LEDS = 65536;

// Strip type: where each component sits in an LED word, as bit shifts, one byte each:
// white (bits 24-31), red (16-23), green (8-15), blue (0-7). Components leave in the order
// red, green, blue, then white when the strip has one (a non-zero white shift).
constexpr int WS2811_STRIP_RGB = 0x00000810;  // red 0, green 8, blue 16: 3 bytes in memory order
// Red 0, green 8, blue 16, white 24: four bytes per LED sent in memory order, so any byte
// stream can be copied into the LED words as it is.
constexpr int WS2811_STRIP_RGBW_MEMORY_ORDER = 0x18000810;

typedef uint32_t ws2811_led_t;

struct ws2811_channel_t {
    int gpionum = 0;          // BCM GPIO number; 0 = channel unused
    int invert = 0;           // 1 when an inverting level shifter follows the pin
    int count = 0;            // LEDs
    int strip_type = WS2811_STRIP_RGB;
    ws2811_led_t* leds = nullptr;  // `count` words, made by ws2811_init
    uint8_t brightness = 255; // applied to every component at render; 255 leaves it as is
};

struct ws2811_state;

struct ws2811_t {
    uint32_t freq = WS2811_FREQ_800KHZ;
    int dmanum = 10;
    ws2811_channel_t channel[WS2811_CHANNELS];
    ws2811_state* state = nullptr; // the layer's own, between init and fini
};

enum ws2811_return_t {
    WS2811_SUCCESS = 0,
    WS2811_ERROR_GENERIC = -1,
    WS2811_ERROR_OUT_OF_MEMORY = -2,
    WS2811_ERROR_ILLEGAL_GPIO = -3,    // channel 0 takes GPIO 12 or 18, channel 1 GPIO 13 or 19
    WS2811_ERROR_BAD_ARGUMENT = -4,    // frequency, DMA channel, LED count or strip type
    WS2811_ERROR_NOT_A_PI = -5,
    WS2811_ERROR_HW_NOT_SUPPORTED = -6,
    WS2811_ERROR_NOT_INITIALISED = -7,
    WS2811_ERROR_TRANSFER = -8,
};

ws2811_return_t ws2811_init(ws2811_t* ws);
ws2811_return_t ws2811_render(ws2811_t* ws);
void ws2811_fini(ws2811_t* ws);

// A short text for a return code.
const char* ws2811_strerror(ws2811_return_t code);
// Why the last ws2811_init on this thread failed, in a sentence for the log; empty after success.
const char* ws2811_init_problem();

// Wire bytes per LED of a strip type: 3, or 4 when it has white.
inline int ws2811_bytes_per_led(int stripType) { return (stripType >> 24) & 0xff ? 4 : 3; }
