#pragma once

#include <cstdint>
#include <string>

#include "mediaoutput/MediaOutputBase.h"

struct SDLDecodeState;

// Plays one media file: FFmpeg decodes it, its audio is queued to the one SDL2 audio device
// that all outputs share, and its position drives the channel output thread's media
// synchronisation. One shared decode thread (started with the first playback, ended by
// ShutdownSDLMedia) refills the device queue of the output that plays; only one output plays
// at a time.
//
// Threads: construction, Start, Process, Stop, Close, Pause and Resume run on the main loop;
// the decode thread works on the playing output's decode state; GetAudioSamples may run on
// any thread and the video calls on the channel output thread. Without an audio device
// (no sound hardware, or SDL_AUDIODRIVER names nothing usable) audio files do not start and
// the failure becomes a user warning; the daemon keeps running.
class SDLOutput : public MediaOutputBase {
public:
    // Opens the file (a full path, or a name in the media directory's "music"/"videos") and
    // decodes ahead. status is written by this output and must outlive it. videoOutput names
    // the overlay model for the video frames ("", "--Disabled--", "--HDMI--", "HDMI": none).
    SDLOutput(const std::string& mediaFilename, mediaOutputStatus* status, const std::string& videoOutput);
    // Whether a "videoOutput" value names no overlay model (the list above).
    static bool NamesNoVideoModel(const std::string& videoOutput);
    ~SDLOutput() override;

    int Start(int msOffset = 0) override;
    int Process() override;
    int Stop() override;
    int Close() override;
    int Pause() override;
    int Resume() override;
    int IsPlaying() override;
    bool IsValid() const override { return m_data != nullptr; }

    // Set while an output plays that has a video stream on an overlay model.
    static int IsOverlayingVideo();
    // Output thread: draws the video frame due at msTimestamp (ms into the media) onto its
    // overlay model and enables the model when it is Disabled; 1 when a frame was drawn.
    // Takes the frame list's lock only to move indices; allocates nothing.
    static int ProcessVideoOverlay(unsigned int msTimestamp);
    // Copies the newest played samples of the first channel as floats (-1..1), count at most;
    // rate gets the device rate. 0 when nothing plays.
    static int GetAudioSamples(float* samples, int count, int& rate);

    // 0..100, applied to the audio queued from now on.
    static void SetVolume(int volume);
    // True while any output plays.
    static bool AnyPlaying();
    // Process end: stops playback, closes the device and ends the decode thread (bounded).
    static void ShutdownSDLMedia();

private:
    mediaOutputStatus* m_status;
    SDLDecodeState* m_data = nullptr;
    bool m_stalled = false;
    int m_sameCount = 0;
    float m_lastPosition = -1.0f;
    uint64_t m_stallPlayed = UINT64_MAX; // bytes played at the previous pass
    uint64_t m_anchorPlayed = UINT64_MAX; // bytes played when the count last moved...
    long long m_anchorMS = 0;             // ...and when
    bool m_moved = false;                 // the count has moved since the start
    bool m_paused = false;
    long long m_pausedAtMS = 0;
    bool m_threadMayHold = false; // the decode thread did not let go of m_data in time
    bool m_audioLost = false;     // the file has audio, but there was no device to open it for
    bool m_videoStarted = false;  // its video went to the model: Stop disables it, Close clears it

    void startVideo(SDLDecodeState* d);
};
