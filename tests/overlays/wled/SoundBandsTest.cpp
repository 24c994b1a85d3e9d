// Sound bands: band edges, the bands of a pure tone, and the simulation.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "overlays/wled/WLEDSound.h"

namespace {

// The band that holds `hz`: bands start at MIDI note 16 and are 8 semitones wide.
int bandOfFrequency(double hz) {
    // Checks the band analysis. soundBandBins must give rising, non-overlapping bin ranges below
    // Nyquist at common rates, and empty ranges at rate 0. soundBandsFromSamples must put a pure
    // sine in the band bandOfFrequency predicts and give all zeros for silence. simulateSound type
    // 0 must be silent from 200 to 1999 ms of each 2000 ms cycle tested, with sound only in the
    // low bands before that.
    double note = 69 + 12 * std::log2(hz / 440.0);
    // For example, 440 Hz is note 69, and (69 − 16) / 8 = 6.6 floors to band 6.
    return (int)std::floor((note - 16) / 8);
}

std::vector<float> sine(double hz, int rate, float amplitude = 0.5f) {
    std::vector<float> s(kSoundFFTSize);
    for (int i = 0; i < kSoundFFTSize; i++) s[i] = amplitude * (float)std::sin(2 * M_PI * hz * i / rate);
    return s;
}

} // namespace

TEST(WLEDSoundBands, EdgesRiseAndStayBelowNyquist) {
    for (int rate : {8000, 22050, 44100, 48000}) {
        SCOPED_TRACE(rate);
        int prevLast = 0;
        for (int b = 0; b < kSoundBands; b++) {
            int first, last;
            soundBandBins(b, rate, first, last);
            EXPECT_LE(last, kSoundFFTSize / 2);
            EXPECT_GE(first, prevLast);
            EXPECT_LE(first, last);
            // Only a band that starts below Nyquist must be non-empty; bands pushed to the top at
            // low rates may have zero width.
            if (first < kSoundFFTSize / 2) {
                EXPECT_LT(first, last) << b; // no empty band below Nyquist
            }
            prevLast = last;
        }
    }
    int first = 1, last = 1;
    soundBandBins(3, 0, first, last); // rate 0: no bins, no division
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST(WLEDSoundBands, PureToneLandsInItsBand) {
    for (double hz : {220.0, 440.0, 1760.0, 5000.0}) {
        SCOPED_TRACE(hz);
        UM_Exchange_Data d;
        std::vector<float> s = sine(hz, 44100);
        soundBandsFromSamples(s.data(), 44100, d);
        EXPECT_EQ(d.binNum, bandOfFrequency(hz));
        // The peak must lie within one FFT bin width, 44100 / kSoundFFTSize Hz, of the tone.
        EXPECT_NEAR(d.FFT_MajorPeak, hz, 44100.0 / kSoundFFTSize);
        EXPECT_EQ(d.maxVol, d.fftResult[d.binNum]);
        EXPECT_GT(d.volumeRaw, 100);
        EXPECT_LE(d.volumeSmth, 255.0f);
    }
    UM_Exchange_Data silent;
    std::vector<float> zero(kSoundFFTSize, 0.0f);
    soundBandsFromSamples(zero.data(), 44100, silent); // log10(0) must not reach a byte
    for (uint8_t v : silent.fftResult) EXPECT_EQ(v, 0);
    EXPECT_EQ(silent.volumeRaw, 0);
}

TEST(WLEDSoundBands, SimulationType0IsSilentBetweenBursts) {
    for (uint32_t cycle : {0u, 2000u, 40000u}) {
        for (uint32_t ms : {200u, 300u, 399u, 1000u, 1999u}) {
            UM_Exchange_Data* d = simulateSound(0, cycle + ms);
            for (uint8_t v : d->fftResult) EXPECT_EQ(v, 0) << cycle + ms;
            EXPECT_EQ(d->volumeRaw, 0);
        }
    }
    bool any = false;
    for (uint32_t ms = 0; ms < 200; ms += 20) {
        UM_Exchange_Data* d = simulateSound(0, ms);
        // During the burst only bands 0–4 may carry sound, and the rest stay zero.
        for (int b = 0; b < 5; b++) any = any || d->fftResult[b];
        for (int b = 5; b < 16; b++) EXPECT_EQ(d->fftResult[b], 0);
    }
    EXPECT_TRUE(any);
}
