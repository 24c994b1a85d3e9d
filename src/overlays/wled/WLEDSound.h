#pragma once

// Sound input of the sound-reactive modes: 16 frequency bands and a few level figures,
// computed from the newest samples the media output played (a real FFT), or simulated when
// nothing plays. The two records and the FFT state are process-wide and unlocked: call
// only under the engine mutex (WS2812FX.h).

#include <cstdint>

#include "overlays/wled/WLEDColor.h"

struct UM_Exchange_Data {
    float volumeSmth = 0;     // 0..255, smoothed level
    uint16_t volumeRaw = 0;   // 0..255, level of the last block
    uint8_t fftResult[16] = {}; // band values 0..255, low to high
    uint8_t samplePeak = 0;   // 1 on a detected beat (1 in about 51 when simulated)
    float FFT_MajorPeak = 0;  // Hz
    float FFT_Magnitude = 0;  // largest band magnitude
    uint8_t maxVol = 0;       // largest band value
    uint8_t binNum = 0;       // band holding the peak bin
};

// Fills `count` samples with the newest played ones (mono, -1..1, silence where there is no
// history yet) and sets rate; non-zero when it did, 0 when nothing plays. The daemon installs the media output's; null (the
// default) means silence and simulation.
using AudioSampleSource = int (*)(float* samples, int count, int& rate);
void setAudioSampleSource(AudioSampleSource source);

constexpr int kSoundFFTSize = 1024;
constexpr int kSoundBands = 16;

// Real bands when the source has samples, else the simulation of `type` (0-3 and above) at
// time `nowMS`. The pointer stays valid for the process; its contents change on each call.
UM_Exchange_Data* simulateSound(uint8_t type, uint32_t nowMS);
// As above at the current strip's time.
UM_Exchange_Data* simulateSound(uint8_t type);

// FFT bins [first, last) of band `band` at `rate` (edges at MIDI notes 16 + 8·band; each
// band at least one bin, clipped to the bins below the Nyquist frequency). Empty above it.
void soundBandBins(int band, int rate, int& first, int& last);
// Bands from the magnitudes of bins 0..511 at `rate` into `out`.
void soundBandsFromSamples(const float* samples, int rate, UM_Exchange_Data& out);

CRGB getCRGBForBand(int x, const uint8_t* bands, int palette);
// 16 bytes of gradient data for palette 71 or 72 from the bands of `soundType`.
void getAudioPalette(int palette, uint8_t soundType, uint8_t* out16);
