/*
 * Produces the per-frame sound record for the sound-reactive modes and the audio palettes.
 * simulateSound first asks the installed sample source for the newest kSoundFFTSize samples; when
 * it delivers, soundBandsFromSamples runs a real FFT into gReal, otherwise a time-driven pattern
 * fills gSim. Both records and the FFT buffers are static, so every call overwrites the previous
 * result. getCRGBForBand and getAudioPalette turn band values into four gradient key points for
 * palettes 71 and 72.
 */
#include "overlays/wled/WLEDSound.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WS2812FX.h"

using namespace wled;

namespace {
// Null until setAudioSampleSource installs a source; while null, every call simulates.
AudioSampleSource gSource = nullptr;
// gReal holds results from real samples and gSim the simulated ones; callers get a pointer to one
// of them.
UM_Exchange_Data gReal, gSim;

// A beat about 1 time in 51.
uint8_t randomPeak() { return random8() < 5 ? 1 : 0; }

// MIDI note number to Hz with note 69 at 440 Hz and twelve notes per octave; note 81 is 880 Hz.
double noteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }
} // namespace

void setAudioSampleSource(AudioSampleSource source) { gSource = source; }

// Band b begins at MIDI note 16 + 8b, converted to a bin as frequency × FFT size / rate, floored
// and capped at the Nyquist bin. Example at 48000 Hz: notes 16 and 24 (about 20.6 and 32.7 Hz)
// both fall in bin 0, so the walk makes band 0 [0, 1); note 32 (about 51.9 Hz) is bin 1, so band 1
// becomes [1, 2).
void soundBandBins(int band, int rate, int& first, int& last) {
    first = last = 0;
    // Invalid input leaves the empty range [0, 0).
    if (rate <= 0 || band < 0 || band >= kSoundBands) return;
    const int nyquistBins = kSoundFFTSize / 2;
    auto edge = [&](int b) {
        double bin = noteHz(16 + 8 * b) * kSoundFFTSize / rate;
        return (int)std::min<double>(std::floor(bin), nyquistBins);
    };
    // Walk from the bottom so every band gets at least one bin of its own.
    int lo = edge(0), hi = 0;
    for (int b = 0; b <= band; b++) {
        // Each band starts no lower than the previous band's end and ends at least one bin after
        // its own start, so bands never overlap.
        lo = std::max(edge(b), b == 0 ? lo : hi);
        hi = std::max(edge(b + 1), lo + 1);
    }
    // Forced one-bin bands can push past the Nyquist bin near the top; clipping then leaves such
    // bands empty.
    first = std::min(lo, nyquistBins);
    last = std::min(hi, nyquistBins);
}

void soundBandsFromSamples(const float* samples, int rate, UM_Exchange_Data& out) {
    // The FFT plan and buffers are created on the first call and reused; the samples must number
    // exactly kSoundFFTSize.
    static kiss_fftr_cfg cfg = kiss_fftr_alloc(kSoundFFTSize, 0, nullptr, nullptr);
    static kiss_fft_cpx spectrum[kSoundFFTSize / 2 + 1];
    static float mags[kSoundFFTSize / 2];
    // A failed allocation or a non-positive rate leaves out unchanged.
    if (!cfg || rate <= 0) return;
    kiss_fftr(cfg, samples, spectrum);
    int peakBin = 0;
    // Magnitudes of bins 0..511; the peak is the first bin holding the largest value.
    for (int i = 0; i < kSoundFFTSize / 2; i++) {
        mags[i] = std::sqrt(spectrum[i].r * spectrum[i].r + spectrum[i].i * spectrum[i].i);
        if (mags[i] > mags[peakBin]) peakBin = i;
    }
    float largest = 0;
    uint8_t maxBand = 0, peakBand = 0;
    for (int b = 0; b < kSoundBands; b++) {
        int first, last;
        soundBandBins(b, rate, first, last);
        float m = 0;
        for (int i = first; i < last; i++) m = std::max(m, mags[i]);
        // log10(0) is -inf: the level is clamped as a float before it becomes a byte.
        float level = m > 0 ? std::round(std::log10(m) * 120.0f) : 0.0f;
        out.fftResult[b] = (uint8_t)std::clamp(level, 0.0f, 255.0f);
        largest = std::max(largest, m);
        maxBand = std::max(maxBand, out.fftResult[b]);
        // Bands do not overlap, so at most one band holds the peak bin; if none does, band 0
        // stays.
        if (peakBin >= first && peakBin < last) peakBand = (uint8_t)b;
    }
    // Level: RMS of the block on 0..255, smoothed over calls.
    double sumSq = 0;
    for (int i = 0; i < kSoundFFTSize; i++) sumSq += (double)samples[i] * samples[i];
    float rms = (float)std::sqrt(sumSq / kSoundFFTSize);
    // A full-scale sine has an RMS of 1/√2, so the √2 factor maps it to 255.
    float level = std::clamp(rms * 255.0f * 1.41421356f, 0.0f, 255.0f);
    out.volumeRaw = (uint16_t)level;
    // Exponential smoothing weighting each new block by 0.25: from 0, a steady 100 reads 25, then
    // 43.75, then about 57.8.
    out.volumeSmth = out.volumeSmth * 0.75f + level * 0.25f;
    // The beat flag is random here too, even with real samples.
    out.samplePeak = randomPeak();
    // Centre of the peak bin in Hz: at 48000 Hz each bin is 46.875 Hz wide, so bin 10 gives about
    // 492 Hz.
    out.FFT_MajorPeak = (float)rate / kSoundFFTSize * (peakBin + 0.5f);
    out.FFT_Magnitude = out.FFT_MajorPeak < 1.0f ? 0.001f : largest;
    out.maxVol = maxBand;
    out.binNum = peakBand;
}

UM_Exchange_Data* simulateSound(uint8_t type) { return simulateSound(type, strip().now); }

UM_Exchange_Data* simulateSound(uint8_t type, uint32_t ms) {
    if (gSource) {
        static float samples[kSoundFFTSize];
        int rate = 0;
        // The source pads a short history with silence itself.
        if (gSource(samples, kSoundFFTSize, rate) > 0 && rate > 0) {
            soundBandsFromSamples(samples, rate, gReal);
            return &gReal;
        }
    }
    UM_Exchange_Data& d = gSim;
    float volume = 0;
    switch (type) {
    // Type 0 lights three band groups in turn over a 2 s cycle: bands 0–4 for the first 200 ms,
    // 5–10 from 400 to 599 ms and 11–15 from 800 to 999 ms, with random values and volume; all
    // bands are 0 otherwise.
    case 0: {
        uint32_t phase = ms % 2000;
        std::fill(d.fftResult, d.fftResult + kSoundBands, 0);
        int from = -1, to = -1;
        if (phase < 200) { from = 0; to = 4; }
        else if (phase >= 400 && phase < 600) { from = 5; to = 10; }
        else if (phase >= 800 && phase < 1000) { from = 11; to = 15; }
        if (from >= 0) {
            for (int i = from; i <= to; i++) d.fftResult[i] = random8();
            volume = random8();
        }
        break;
    }
    // Types 1 and 2 drive noise with a per-band beat whose rate falls with the band number; volume
    // follows band 8 or band 4.
    case 1:
        for (int i = 0; i < kSoundBands; i++) {
            uint8_t beat = beatsin8((uint16_t)(90 / (i + 1)), 0, 255, ms);
            d.fftResult[i] = inoise8((uint16_t)(beat * 4 + ms / 1024 * 64), (uint16_t)(ms / 8));
        }
        volume = d.fftResult[8];
        break;
    case 2:
        for (int i = 0; i < kSoundBands; i++) {
            uint8_t beat = beatsin8((uint16_t)(120 / (i + 1)), 0, 255, ms);
            d.fftResult[i] = inoise8((uint16_t)(beat * 4 + ms / 16384 * 256 + 100), (uint16_t)(ms / 8));
        }
        volume = d.fftResult[4];
        break;
    default:
        for (int i = 0; i < kSoundBands; i++) d.fftResult[i] = beatsin8((uint16_t)std::max(120 / (i + 1), 1), 0, 255, ms);
        volume = d.fftResult[0];
        break;
    }
    d.volumeSmth = volume;
    d.volumeRaw = (uint16_t)volume;
    d.samplePeak = randomPeak();
    // A frequency that belongs to the peak band, not a volume.
    d.FFT_MajorPeak = (float)noteHz(16 + 8 * 8 + 4);
    d.FFT_Magnitude = volume < 1.0f ? 0.001f : 1250.0f;
    d.maxVol = 10;
    d.binNum = 8;
    return &d;
}

// Palette 71 arranges halved values of bands 0, 4 and 10 as RGB, with other channel orders at x 1
// and 255. Palette 72 takes band x·8/255 (0..8 for a byte x) as hue and sets value 30..255 from
// it. Any other palette gives black.
CRGB getCRGBForBand(int x, const uint8_t* bands, int palette) {
    if (palette == 71) {
        uint8_t a = bands[0] / 2, b = bands[4] / 2, c = bands[10] / 2;
        if (x == 1) return CRGB(c, b, a);
        if (x == 255) return CRGB(c, a, b);
        return CRGB(a, b, c);
    }
    if (palette == 72) {
        uint8_t v = bands[std::clamp(x * 8 / 255, 0, 15)];
        return hsv2rgb_rainbow(CHSV(v, 255, (uint8_t)(v * 225 / 255 + 30)));
    }
    return CRGB();
}

// Writes four key points at positions 0, 1, 128 and 255, black first, then colours for x = 1, 4
// and 8; out must hold 16 bytes.
void getAudioPalette(int palette, uint8_t soundType, uint8_t* out) {
    const uint8_t* bands = simulateSound(soundType)->fftResult;
    const int pos[4] = {0, 1, 128, 255};
    const int band[4] = {0, 1, 4, 8};
    for (int k = 0; k < 4; k++) {
        CRGB c = k == 0 ? CRGB() : getCRGBForBand(band[k], bands, palette);
        out[4 * k] = (uint8_t)pos[k];
        out[4 * k + 1] = c.r;
        out[4 * k + 2] = c.g;
        out[4 * k + 3] = c.b;
    }
}
