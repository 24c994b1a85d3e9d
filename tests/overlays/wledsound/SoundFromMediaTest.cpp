// The sound bands from real playback: a 440 Hz sine played through SDL's "disk" audio
// driver puts the peak in the band that holds 440 Hz.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "channeloutput/TestMediaDir.h"
#include "commands/VolumeCommands.h"
#include "media/MediaTestFiles.h"
#include "mediaoutput/MediaOutput.h"
#include "mediaoutput/SDLOutput.h"
#include "overlays/wled/WLEDSound.h"
#include "settings.h"

// Plays a 440 Hz sine file through SDLOutput, with SDL's disk driver writing the audio to a file,
// and routes the player's samples to the sound bands with setAudioSampleSource. For up to 10
// seconds it polls simulateSound every 20 ms while output processes. A poll with sound counts as a
// hit when its peak is within 50 Hz of 440 and in the expected band; five hits pass. The sample
// source, media output, environment and volume are reset afterwards.
TEST(WLEDSoundFromMedia, SineOf440HzPeaksInItsBand) {
    TestMediaDir media;
    std::filesystem::create_directories(media.path + "/music");
    const std::string pcm = media.path + "/out.raw", song = media.path + "/music/sine.wav";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", pcm.c_str(), 1);
    SetSetting("AudioFormat", "0");
    SetSetting("AudioLayout", "0");
    InitMediaOutput();
    VolumeStore::INSTANCE.Set(100);
    ASSERT_TRUE(MakeMedia(song, SineArgs(440, 2)));
    setAudioSampleSource(&SDLOutput::GetAudioSamples);

    // (69 − 16) / 8 = 6.625, floored to band 6.
    const int expectedBand = (int)std::floor((69 - 16) / 8.0); // MIDI 69 in bands of 8 from note 16
    int hits = 0, polls = 0;
    {
        mediaOutputStatus status;
        SDLOutput out(song, &status, "");
        ASSERT_TRUE(out.IsValid());
        ASSERT_EQ(out.Start(0), 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.Process() && std::chrono::steady_clock::now() < end && hits < 5) {
            UM_Exchange_Data* d = simulateSound(0, 0);
            if (d->FFT_MajorPeak > 1.0f && d->volumeRaw > 0) {
                polls++;
                if (d->binNum == expectedBand && std::fabs(d->FFT_MajorPeak - 440.0f) < 50.0f) hits++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out.Close();
    }
    setAudioSampleSource(nullptr);
    CleanupMediaOutput();
    unsetenv("SDL_DISKAUDIOFILE");
    VolumeStore::INSTANCE.Set(70);
    EXPECT_GE(hits, 5) << "of " << polls << " polls with sound";
}
