#include "mediaoutput/SDLOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include <SDL2/SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "WarningHolder.h"
#include "channeloutput/ChannelOutputThread.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDecodeState.h"
#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

constexpr int kDeviceBufferSamples = 2048;
constexpr int kStallPasses = 50;
constexpr int kHistorySeconds = 4;

long long nowMS() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits (yielding) until done() holds or timeoutMS passed; returns done().
template <typename F>
bool waitBounded(F done, int timeoutMS) {
    long long end = nowMS() + timeoutMS;
    while (!done()) {
        if (nowMS() > end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace


// The shared audio device and decode thread.
class SDL {
public:
    enum State { NOT_INIT = 0, INIT = 1, OPEN = 2, PLAYING = 3, STOPPING = 4, THREAD_ENDED = 5 };

    std::atomic<int> state{NOT_INIT};
    SDL_AudioDeviceID dev = 0;
    int rate = 44100;
    int bytesPerSample = 2;
    int deviceChannels = 2;
    bool isFloat = false;
    SDL_AudioFormat format = AUDIO_S16SYS;
    std::string openError;
    std::atomic<SDLDecodeState*> current{nullptr};
    std::atomic<bool> decoding{false};
    // Raised by the output thread while it draws a video frame of current: a stopping
    // output waits for it to fall, as for `decoding`.
    std::atomic<int> drawingVideo{0};
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> endThread{false}; // the decode thread runs, with or without audio, until this
    std::atomic<bool> videoPlaying{false}; // current shows video on a model
    std::atomic<int> volume{70};
    std::thread decodeThread;
    std::mutex lock; // main-loop operations on the device and thread
    std::mutex samplesLock; // GetAudioSamples against current being cleared

    int frameBytes() const { return bytesPerSample * deviceChannels; }

    bool initSDL() {
        if (state != NOT_INIT) {
            return true;
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            openError = std::string("Could not initialize SDL - ") + SDL_GetError();
            LogErr(kivlog::MediaOut, "Could not initialize SDL - %s\n", SDL_GetError());
            return false;
        }
        state = INIT;
        return true;
    }

    bool openAudio();
    void closeAudio() {
        if (dev) {
            SDL_CloseAudioDevice(dev);
            dev = 0;
        }
        if (state >= OPEN) {
            state = INIT;
        }
    }
    void startThread();
    void decodeLoop();
    void queueLocked(SDLDecodeState* d);
    void shutdown();
};

SDL sdlManager;

namespace {

int channelsForLayout(int layout) {
    if (layout <= 0 || layout > 15) {
        return layout == 15 ? 8 : 2;
    }
    if (layout <= 3) return 3;
    if (layout <= 7) return 4;
    if (layout <= 10) return 5;
    if (layout <= 12) return 6;
    if (layout <= 14) return 7;
    return 8;
}

std::string cardName() {
    std::ifstream in("/sys/class/sound/card" + getSetting("AudioOutput", "0") + "/id");
    std::string id;
    std::getline(in, id);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r')) {
        id.pop_back();
    }
    return id;
}

// Repeated library messages (a damaged stream repeats one per packet) are logged once.
std::mutex ffmpegLogLock;
std::string ffmpegLastLine;
std::string ffmpegMediaName;

void ffmpegLogCallback(void* ptr, int level, const char* fmt, va_list vl) {
    if (level > av_log_get_level() && level > AV_LOG_DEBUG) {
        return;
    }
    char line[256];
    vsnprintf(line, sizeof(line), fmt, vl);
    std::lock_guard<std::mutex> lk(ffmpegLogLock);
    if (ffmpegLastLine == line) {
        return;
    }
    ffmpegLastLine = line;
    const char* name = ffmpegMediaName.c_str();
    if (level > 47) {
        LogExcess(kivlog::MediaOut, "Debug: \"%s\" - %s", name, line);
    } else if (level > 39) {
        LogDebug(kivlog::MediaOut, "Verbose: \"%s\" - %s", name, line);
    } else if (level > 31) {
        LogInfo(kivlog::MediaOut, "Info: \"%s\" - %s", name, line);
    } else if (level < 24) {
        LogErr(kivlog::MediaOut, "\"%s\" - %s", name, line);
    } else if (strstr(line, "Could not update timestamps") || strstr(line, "Estimating duration from bitrate")) {
        LogDebug(kivlog::MediaOut, "Verbose: \"%s\" - %s", name, line);
    } else {
        LogWarn(kivlog::MediaOut, "Warn: \"%s\" - %s", name, line);
    }
}

// Scales samples in place by volume/100 (100 leaves them as they are).
void applyVolume(uint8_t* data, size_t len, int volume, int bytesPerSample, bool isFloat) {
    if (volume >= 100) {
        return;
    }
    if (isFloat) {
        float f = volume / 100.0f;
        for (size_t i = 0; i + 4 <= len; i += 4) {
            float s;
            memcpy(&s, data + i, 4);
            s *= f;
            memcpy(data + i, &s, 4);
        }
    } else if (bytesPerSample == 2) {
        for (size_t i = 0; i + 2 <= len; i += 2) {
            int16_t s;
            memcpy(&s, data + i, 2);
            s = (int16_t)((int32_t)s * volume / 100);
            memcpy(data + i, &s, 2);
        }
    } else {
        for (size_t i = 0; i + 4 <= len; i += 4) {
            int32_t s;
            memcpy(&s, data + i, 4);
            s = (int32_t)((int64_t)s * volume / 100);
            memcpy(data + i, &s, 4);
        }
    }
}

} // namespace

bool SDL::openAudio() {
    if (dev) {
        return true;
    }
    if (!initSDL()) {
        return false;
    }
    int fmtSetting = getSettingInt("AudioFormat", 0);
    SDL_AudioSpec want{}, have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    if (fmtSetting == 0) {
        if (getSettingInt("AudioOutput", 0) == 0 && getSetting("AudioCard0Type", "").find("bcm") != std::string::npos) {
            want.freq = 48000;
        }
    } else if (fmtSetting >= 1 && fmtSetting <= 9) {
        want.freq = fmtSetting <= 3 ? 44100 : (fmtSetting <= 6 ? 48000 : 96000);
        int kind = (fmtSetting - 1) % 3;
        want.format = kind == 0 ? AUDIO_S16SYS : (kind == 1 ? AUDIO_S32SYS : AUDIO_F32SYS);
    }
    want.channels = (Uint8)channelsForLayout(getSettingInt("AudioLayout", 0));
    want.samples = kDeviceBufferSamples;
    want.callback = nullptr; // queued audio

    std::string card = cardName();
    std::string devName;
    int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n && !card.empty(); i++) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && strncmp(name, card.c_str(), card.size()) == 0) {
            devName = name;
            break;
        }
    }
    LogDebug(kivlog::MediaOut, "Using output device: %s\n", devName.empty() ? "default" : devName.c_str());
    dev = SDL_OpenAudioDevice(devName.empty() ? nullptr : devName.c_str(), 0, &want, &have,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE |
                                  SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (dev) {
        LogDebug(kivlog::MediaOut,
                 "Opened Audio Device -  Rates:  %d -> %d     AudioFormat:  %X -> %X    Channels: %d -> %d\n",
                 want.freq, have.freq, want.format, have.format, want.channels, have.channels);
        if (have.format != AUDIO_S16SYS && have.format != AUDIO_S32SYS && have.format != AUDIO_F32SYS) {
            LogDebug(kivlog::MediaOut, "    Format not supported, will reopen\n");
            SDL_CloseAudioDevice(dev);
            want.channels = have.channels;
            dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
            if (dev) {
                LogDebug(kivlog::MediaOut, "Repened Audio Device -  Rates:  %d -> %d     AudioFormat:  %X -> %X \n",
                         want.freq, have.freq, want.format, have.format);
            }
        }
    }
    if (!dev) {
        openError = std::string("Could not open audio device - ") + SDL_GetError();
        LogErr(kivlog::MediaOut, "%s\n", openError.c_str());
        return false;
    }
    rate = have.freq;
    format = have.format;
    isFloat = SDL_AUDIO_ISFLOAT(have.format);
    bytesPerSample = SDL_AUDIO_BITSIZE(have.format) / 8;
    deviceChannels = have.channels;
    openError.clear();
    state = OPEN;
    if (getSetting("AudioCardType", "").rfind("Dummy", 0) == 0) {
        WarningHolder::AddWarningTimeout("Outputting Audio to Dummy device.", 60);
    }
    return true;
}

// Hands the decoded audio to the device and keeps the newest bytes for GetAudioSamples.
// Caller holds d->bufferLock.
void SDL::queueLocked(SDLDecodeState* d) {
    if (!d->audioFill || !dev) {
        return;
    }
    size_t len = d->audioFill - d->audioFill % (size_t)frameBytes();
    if (!len) {
        return;
    }
    // History first: it holds what is heard, before the volume.
    d->sampleHistory.append(d->audioBuffer.data(), len);
    applyVolume(d->audioBuffer.data(), len, volume, bytesPerSample, isFloat);
    SDL_QueueAudio(dev, d->audioBuffer.data(), (Uint32)len);
    d->bytesQueued += len;
    memmove(d->audioBuffer.data(), d->audioBuffer.data() + len, d->audioFill - len);
    d->audioFill -= len;
}

void SDL::startThread() {
    if (threadRunning || decodeThread.joinable()) {
        return;
    }
    threadRunning = true;
    endThread = false;
    decodeThread = std::thread([this] { decodeLoop(); });
}

void SDL::shutdown() {
    std::lock_guard<std::mutex> lk(lock);
    {
        std::lock_guard<std::mutex> sl(samplesLock);
        current = nullptr;
    }
    if (dev) {
        SDL_PauseAudioDevice(dev, 1);
        SDL_ClearQueuedAudio(dev);
    }
    waitBounded([this] { return !decoding && !drawingVideo; }, 2000);
    videoPlaying = false;
    endThread = true;
    closeAudio();
    int was = state.exchange(NOT_INIT);
    if (was != NOT_INIT) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // The thread exists only after the first playback; it notices the state within 25 ms.
    if (decodeThread.joinable()) {
        if (waitBounded([this] { return !threadRunning; }, 2000)) {
            decodeThread.join();
        } else {
            LogErr(kivlog::MediaOut, "Media decode thread did not end, leaving it\n");
            decodeThread.detach();
        }
    }
    // The ended thread has set THREAD_ENDED; a later playback starts from scratch.
    state = NOT_INIT;
}

bool SDLOutput::NamesNoVideoModel(const std::string& videoOutput) {
    static const char* kNoModel[] = {"", "--Disabled--", "--HDMI--", "HDMI"};
    return std::find(std::begin(kNoModel), std::end(kNoModel), videoOutput) != std::end(kNoModel);
}

SDLOutput::SDLOutput(const std::string& mediaFilename, mediaOutputStatus* status, const std::string& videoOutput)
    : m_status(status) {
    LogDebug(kivlog::MediaOut, "SDLOutput::SDLOutput(%s)\n", mediaFilename.c_str());
    m_mediaFilename = mediaFilename;
    *m_status = mediaOutputStatus();
    std::string path = FindMediaFile(mediaFilename);
    if (path.empty()) {
        LogErr(kivlog::MediaOut, "%s does not exist!\n", mediaFilename.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lk(ffmpegLogLock);
        ffmpegMediaName = mediaFilename;
        ffmpegLastLine.clear();
    }
    av_log_set_callback(ffmpegLogCallback);

    std::lock_guard<std::mutex> lk(sdlManager.lock);
    sdlManager.openAudio(); // without a device the file still opens; Start reports it

    auto d = std::make_unique<SDLDecodeState>();
    if (avformat_open_input(&d->fmt, path.c_str(), nullptr, nullptr) != 0 ||
        avformat_find_stream_info(d->fmt, nullptr) < 0) {
        LogErr(kivlog::MediaOut, "Could not find suitable input stream!\n");
        return;
    }
    d->audioStream = d->openDecoder(AVMEDIA_TYPE_AUDIO, &d->audioCtx, (int)std::thread::hardware_concurrency() + 1);
    d->videoStream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d->videoStream >= 0 && (d->fmt->streams[d->videoStream]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        d->videoStream = -1; // a song's cover picture, not a video
    }
    if (d->videoStream >= 0) {
        const bool none = NamesNoVideoModel(videoOutput);
        std::shared_ptr<OverlayModel> model = none ? nullptr : PixelOverlayManager::INSTANCE.findModel(videoOutput);
        if (none) {
            LogDebug(kivlog::MediaOut, "%s has video but no overlay model is named for it: audio only\n",
                     mediaFilename.c_str());
        } else if (!model) {
            LogWarn(kivlog::MediaOut, "Overlay model \"%s\" for the video of %s does not exist: audio only\n",
                    videoOutput.c_str(), mediaFilename.c_str());
        } else {
            d->openVideo(model, mediaFilename);
        }
    }
    d->startUS = d->fmt->start_time == AV_NOPTS_VALUE ? 0 : d->fmt->start_time;

    if (d->audioStream < 0 && d->videoStream < 0) {
        LogErr(kivlog::MediaOut, "Could not find suitable input stream!\n");
        return;
    }
    int64_t dur = d->fmt->duration == AV_NOPTS_VALUE ? 0 : d->fmt->duration;
    d->durationMS = (int)(dur / 1000) + 5;
    int totalSeconds = (d->durationMS + 500) / 1000;
    m_status->secondsRemaining = totalSeconds;
    m_status->minutesTotal = totalSeconds / 60;
    m_status->secondsTotal = totalSeconds % 60;

    if (d->audioStream >= 0 && sdlManager.state >= SDL::OPEN) {
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, sdlManager.deviceChannels);
        AVSampleFormat outFmt = sdlManager.isFloat ? AV_SAMPLE_FMT_FLT
                                                   : (sdlManager.bytesPerSample == 2 ? AV_SAMPLE_FMT_S16
                                                                                     : AV_SAMPLE_FMT_S32);
        AVChannelLayout inLayout{}; // zeroed: the copy frees what the destination holds
        if (d->audioCtx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, d->audioCtx->ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&inLayout, &d->audioCtx->ch_layout);
        }
        int rc = swr_alloc_set_opts2(&d->swr, &outLayout, outFmt, sdlManager.rate, &inLayout,
                                     d->audioCtx->sample_fmt, d->audioCtx->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(d->swr) < 0) {
            LogErr(kivlog::MediaOut, "Could not set up audio conversion for %s\n", mediaFilename.c_str());
            return;
        }
        d->audioFrameBytes = (size_t)sdlManager.frameBytes();
        d->audioBuffer.resize((size_t)sdlManager.rate * sdlManager.frameBytes() * 2);
    } else if (d->audioStream >= 0) {
        // No device: nothing to decode into. Start reports the device error (a video still
        // shows, timed by the clock).
        d->audioStream = -1;
        m_audioLost = true;
    }
    d->frame = av_frame_alloc();
    m_data = d.release();
    decodeAhead(m_data);
}

SDLOutput::~SDLOutput() {
    Close();
    SDLDecodeState* d = m_data;
    m_data = nullptr;
    if (d && m_threadMayHold) {
        // Stop could not take it from the decode thread in time: leaking beats a crash.
        LogErr(kivlog::MediaOut, "Media decode state of %s still in use, not freed\n", m_mediaFilename.c_str());
    } else {
        delete d;
    }
}

void SDL::decodeLoop() {
    pthread_setname_np(pthread_self(), "kiv-decode");
    while (!endThread) {
        bool worked = false;
        // The flag goes up before current is read, so a Stop that has cleared current and
        // then sees the flag down knows the thread has left the state.
        decoding = true;
        SDLDecodeState* d = current.load();
        if (d && !d->stopping) {
            bool needAudio = false;
            {
                std::lock_guard<std::mutex> lk(d->bufferLock);
                Uint32 queued = dev ? SDL_GetQueuedAudioSize(dev) : 0;
                if (d->audioStream >= 0 && queued < (Uint32)(rate * frameBytes() * 2)) {
                    queueLocked(d);
                    needAudio = !d->decodeDone;
                }
            }
            bool needVideo = d->videoCtx && !d->videoDone && d->frames.queued() < d->frames.capacity();
            if (needAudio || needVideo) {
                decodeAhead(d);
                worked = true;
            }
        }
        decoding = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(worked ? 10 : 25));
    }
    state = THREAD_ENDED;
    threadRunning = false;
}

int SDLOutput::Start(int msOffset) {
    LogDebug(kivlog::MediaOut, "SDLOutput::Start() %X\n", msOffset);
    SDLDecodeState* d = m_data;
    if (!d) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(sdlManager.lock);
    if (d->videoCtx && msOffset > 0) {
        // Of the frames before the offset only the one showing at it is kept.
        d->videoKeepFrom = msOffset;
        d->frames.collapseBefore(msOffset);
    }
    if (d->audioStream >= 0 && msOffset > 0) {
        // Whole sample frames, in 64 bits: an offset of minutes overflows 32.
        uint64_t skip = (uint64_t)sdlManager.rate * (uint64_t)msOffset / 1000 * (uint64_t)sdlManager.frameBytes();
        while (skip > 0) {
            size_t drop;
            {
                std::lock_guard<std::mutex> bl(d->bufferLock);
                drop = (size_t)std::min<uint64_t>(skip, d->audioFill);
                memmove(d->audioBuffer.data(), d->audioBuffer.data() + drop, d->audioFill - drop);
                d->audioFill -= drop;
            }
            skip -= drop;
            if (skip > 0 && (d->decodeDone || !decodeAhead(d))) {
                std::lock_guard<std::mutex> bl(d->bufferLock);
                if (d->audioFill == 0) {
                    break;
                }
            }
        }
        decodeAhead(d);
    } else if (d->videoCtx && msOffset > 0) {
        decodeAhead(d);
    }
    if (d->audioStream < 0 && d->videoStream >= 0) {
        // Video alone runs on the clock.
        if (m_audioLost) {
            WarningHolder::AddWarningTimeout("No audio output, " + m_mediaFilename + " plays without sound: " +
                                                 sdlManager.openError, 60);
        }
        d->startTimeMS = nowMS() - msOffset;
        m_status->status = 1;
        m_paused = false;
        startVideo(d);
        StartMediaSync();
        return 1;
    }
    if (!sdlManager.openAudio()) {
        WarningHolder::AddWarningTimeout("No audio output, media does not play: " + sdlManager.openError, 60);
        m_status->status = 0;
        return 0;
    }
    if (d->audioStream < 0) {
        // Opened while there was no device: the audio was not set up for one.
        WarningHolder::AddWarningTimeout("Could not play " + m_mediaFilename + ": no audio device when it was opened", 60);
        return 0;
    }
    sdlManager.startThread();
    {
        std::lock_guard<std::mutex> bl(d->bufferLock);
        SDL_ClearQueuedAudio(sdlManager.dev);
        d->bytesQueued = 0;
        // Sized here, so queueing on the decode thread never allocates.
        d->sampleHistory.reset((size_t)sdlManager.rate * sdlManager.frameBytes() * kHistorySeconds);
        sdlManager.queueLocked(d);
        // The position counts from the offset.
        d->bytesQueued += (uint64_t)sdlManager.rate * (uint64_t)msOffset / 1000 * (uint64_t)sdlManager.frameBytes();
    }
    sdlManager.current = d;
    SDL_PauseAudioDevice(sdlManager.dev, 0);
    sdlManager.state = SDL::PLAYING;
    d->startTimeMS = nowMS() - msOffset;
    m_status->status = 1;
    m_sameCount = 0;
    m_stalled = false;
    m_lastPosition = -1.0f;
    m_paused = false;
    m_anchorPlayed = UINT64_MAX;
    m_moved = false;
    startVideo(d);
    // The show takes its frame from the song's position at the first report, not after the
    // usual interval: until then it would run on its own start, up to a fifth of a second off.
    StartMediaSync();
    return 1;
}

// Makes d current for the decode thread and the output thread when it shows video.
// Caller holds the manager lock.
void SDLOutput::startVideo(SDLDecodeState* d) {
    if (!d->videoCtx) {
        return;
    }
    sdlManager.startThread();
    sdlManager.current = d;
    sdlManager.videoPlaying = true;
    m_videoStarted = true;
    // Nothing else may be running to carry the frames to the model.
    StartChannelOutputThread();
}

int SDLOutput::Process() {
    SDLDecodeState* d = m_data;
    if (!d || m_status->status != 1) {
        return 0;
    }
    double position;
    bool ended = false;
    if (d->audioStream >= 0) {
        uint64_t queued = 0, bytesQueued = 0;
        bool done;
        size_t fill;
        {
            std::lock_guard<std::mutex> bl(d->bufferLock);
            queued = SDL_GetQueuedAudioSize(sdlManager.dev);
            bytesQueued = d->bytesQueued;
            done = d->decodeDone;
            fill = d->audioFill;
        }
        // Bytes on both sides: what the device still holds in its own buffer is not heard yet.
        uint64_t notPlayed = queued + (uint64_t)kDeviceBufferSamples * sdlManager.frameBytes();
        uint64_t played = bytesQueued > notPlayed ? bytesQueued - notPlayed : 0;
        // The device takes its buffer from the queue in one step, so the count moves in
        // steps of a buffer (46 ms at 44.1 kHz). Between steps the clock carries the
        // position on, up to one buffer, so the output thread follows a smooth clock.
        // Until the count first moves the device may not have started at all: the position
        // stays where the count is, and the first step (a whole buffer heard) is exact.
        long long now = nowMS();
        if (played != m_anchorPlayed) {
            m_moved = m_anchorPlayed != UINT64_MAX;
            m_anchorPlayed = played;
            m_anchorMS = now;
        }
        double bufferSeconds = (double)kDeviceBufferSamples / sdlManager.rate;
        double since = m_paused || queued == 0 || !m_moved ? 0.0
                                                          : std::min((now - m_anchorMS) / 1000.0, bufferSeconds);
        position = (double)played / sdlManager.rate / sdlManager.frameBytes() + since;
        ended = done && fill == 0 && queued == 0;
        if (!m_paused) {
            if (played == m_stallPlayed) {
                if (++m_sameCount >= kStallPasses) {
                    LogWarn(kivlog::MediaOut, "Audio has stalled   %d\n", (int)done);
                    m_stalled = true;
                    m_sameCount = 0;
                }
            } else {
                m_sameCount = 0;
                m_stalled = false;
            }
            m_stallPlayed = played;
        }
        m_lastPosition = (float)position;
    } else {
        long long now = m_paused ? m_pausedAtMS : nowMS();
        position = (now - d->startTimeMS) / 1000.0;
        ended = position * 1000.0 > d->durationMS;
    }
    int posCS = (int)(position * 100.0);
    int remainCS = std::max(0, d->durationMS / 10 - posCS); // never below 0 past the end
    m_status->mediaSeconds = (float)position;
    m_status->secondsElapsed = posCS / 100;
    m_status->subSecondsElapsed = posCS % 100;
    m_status->secondsRemaining = remainCS / 100;
    m_status->subSecondsRemaining = remainCS % 100;
    if (ended) {
        m_status->status = 0;
    }
    LogExcess(kivlog::MediaOut, "Elapsed: %.2d.%.3d  Remaining: %.2d Total %.2d:%.2d.\n", m_status->secondsElapsed,
              m_status->subSecondsElapsed, m_status->secondsRemaining, m_status->minutesTotal,
              m_status->secondsTotal);
    if (!ended && !m_paused) {
        CalculateNewChannelOutputDelay((float)position);
    }
    return m_status->status == 1;
}

int SDLOutput::Pause() {
    if (!m_data || m_status->status != 1 || m_paused) {
        return 0;
    }
    m_paused = true;
    m_pausedAtMS = nowMS();
    if (m_data->audioStream >= 0 && sdlManager.dev) {
        SDL_PauseAudioDevice(sdlManager.dev, 1);
    }
    return 1;
}

int SDLOutput::Resume() {
    if (!m_data || !m_paused) {
        return 0;
    }
    m_paused = false;
    m_data->startTimeMS += nowMS() - m_pausedAtMS;
    m_sameCount = 0;
    if (m_data->audioStream >= 0 && sdlManager.dev) {
        SDL_PauseAudioDevice(sdlManager.dev, 0);
    }
    return 1;
}

int SDLOutput::Stop() {
    LogDebug(kivlog::MediaOut, "SDLOutput::Stop()\n");
    SDLDecodeState* d = m_data;
    if (!d) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(sdlManager.lock);
    if (sdlManager.current == d) {
        if (sdlManager.dev && d->audioStream >= 0) {
            SDL_PauseAudioDevice(sdlManager.dev, 1);
            SDL_ClearQueuedAudio(sdlManager.dev);
        }
        {
            // After this no reader of the samples holds the state.
            std::lock_guard<std::mutex> sl(sdlManager.samplesLock);
            sdlManager.current = nullptr;
            sdlManager.videoPlaying = false;
        }
        bool audio = sdlManager.state >= SDL::OPEN;
        if (audio) {
            sdlManager.state = SDL::STOPPING;
        }
        if (!waitBounded([] { return !sdlManager.decoding; }, 5000)) {
            LogErr(kivlog::MediaOut, "Media decode thread did not leave %s in 5 s\n", m_mediaFilename.c_str());
            m_threadMayHold = true;
        }
        // A frame being drawn finishes within a pass; the output thread then never sees d again.
        if (!waitBounded([] { return sdlManager.drawingVideo == 0; }, 1000)) {
            LogErr(kivlog::MediaOut, "Output thread did not leave the video of %s in 1 s\n", m_mediaFilename.c_str());
            m_threadMayHold = true;
        }
        if (audio) {
            sdlManager.state = SDL::OPEN;
        }
    }
    d->stopping++;
    if (m_videoStarted && d->videoModel) {
        d->videoModel->setState(PixelOverlayState::Disabled);
    }
    m_status->status = 0;
    m_paused = false;
    return 1;
}

int SDLOutput::Close() {
    LogDebug(kivlog::MediaOut, "SDLOutput::Close()\n");
    Stop();
    if (m_videoStarted && m_data && m_data->videoModel) {
        // The last picture does not stay on the model for the next use.
        m_data->videoModel->clear();
        m_videoStarted = false;
    }
    return 1;
}

int SDLOutput::IsPlaying() {
    return m_status->status == 1;
}

int SDLOutput::IsOverlayingVideo() {
    return sdlManager.videoPlaying ? 1 : 0;
}

int SDLOutput::ProcessVideoOverlay(unsigned int msTimestamp) {
    // Raised before current is read: see Stop.
    sdlManager.drawingVideo++;
    int shown = 0;
    SDLDecodeState* d = sdlManager.current.load();
    if (d && d->videoModel && !d->stopping && (int64_t)msTimestamp <= d->durationMS) {
        if (const uint8_t* frame = d->frames.due(msTimestamp)) {
            OverlayModel& model = *d->videoModel;
            model.setData(frame);
            d->videoShown = true;
            shown = 1;
            if (model.getState() == PixelOverlayState::Disabled) {
                // Disabled to Enabled never waits; it only updates the manager's active list.
                model.setState(PixelOverlayState::Enabled);
            }
        }
    }
    sdlManager.drawingVideo--;
    return shown;
}

int SDLOutput::GetAudioSamples(float* samples, int count, int& rate) {
    // Not the manager lock, which Start and Stop hold for long: the caller may be on the
    // frame path.
    std::lock_guard<std::mutex> lk(sdlManager.samplesLock);
    SDLDecodeState* d = sdlManager.current.load();
    if (!d || !samples || count <= 0 || !sdlManager.dev) {
        return 0;
    }
    std::lock_guard<std::mutex> bl(d->bufferLock);
    int fb = sdlManager.frameBytes();
    const AudioSampleHistory& history = d->sampleHistory;
    size_t frames = history.size() / (size_t)fb;
    size_t queuedFrames = SDL_GetQueuedAudioSize(sdlManager.dev) / (size_t)fb;
    // The play position inside the history, kept inside it whatever the device reports.
    size_t pos = frames > queuedFrames ? frames - queuedFrames : 0;
    size_t start = pos >= (size_t)count ? pos - (size_t)count : 0;
    size_t n = std::min<size_t>((size_t)count, frames - start);
    // Only the first channel of each sample frame is read.
    uint8_t p[4] = {};
    const size_t sampleBytes = std::min<size_t>(sdlManager.bytesPerSample, sizeof(p));
    for (size_t i = 0; i < n; i++) {
        history.copy((start + i) * fb, sampleBytes, p);
        if (sdlManager.isFloat) {
            memcpy(&samples[i], p, 4);
        } else if (sdlManager.bytesPerSample == 2) {
            int16_t s;
            memcpy(&s, p, 2);
            samples[i] = s / 32767.0f;
        } else {
            int32_t s;
            memcpy(&s, p, 4);
            samples[i] = (float)(s / 2415919104.0);
        }
    }
    for (size_t i = n; i < (size_t)count; i++) {
        samples[i] = 0.0f;
    }
    rate = sdlManager.rate;
    return 1;
}

void SDLOutput::SetVolume(int volume) {
    sdlManager.volume = std::clamp(volume, 0, 100);
}

bool SDLOutput::AnyPlaying() {
    return sdlManager.current.load() != nullptr;
}

void SDLOutput::ShutdownSDLMedia() {
    sdlManager.shutdown();
}

std::string FindMediaFile(const std::string& name) {
    if (name.empty()) {
        return "";
    }
    if (name[0] == '/' && FileExists(name)) {
        return name;
    }
    for (const char* folder : {"/music", "/videos"}) {
        std::string p = getKIVMediaDir(folder) + "/" + name;
        if (FileExists(p)) {
            return p;
        }
    }
    return "";
}

MediaOutputBase* CreateMediaOutput(const std::string& mediaFilename, mediaOutputStatus* status,
                                   const std::string& videoOutput) {
    std::string ext;
    size_t dot = mediaFilename.rfind('.');
    if (dot != std::string::npos) {
        ext = mediaFilename.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)tolower(c); });
    }
    static const char* kTypes[] = {"mp3", "ogg", "wav", "flac", "m4a", "aac", "mp4", "mkv", "mov", "avi", "m4v"};
    if (std::find_if(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return ext == t; }) ==
        std::end(kTypes)) {
        LogErr(kivlog::MediaOut, "No media output plays \"%s\" files: %s\n", ext.c_str(), mediaFilename.c_str());
        return nullptr;
    }
    return new SDLOutput(mediaFilename, status, videoOutput);
}
