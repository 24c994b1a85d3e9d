#pragma once

// The decoding of one media file for SDLOutput: its demuxer, audio decoder and resampler,
// and the video decoder with its scaler onto an overlay model. decodeAhead() reads packets
// and decodes until the audio buffer and the video frame list are full, so one call serves
// both streams of an interleaved file.
//
// Ownership: made and deleted by SDLOutput. Threads: decodeAhead runs on one thread at a
// time (the main loop before the output starts, the shared decode thread while it plays);
// the audio buffers are guarded by bufferLock, the video frames by their list's own lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediaoutput/AudioSampleHistory.h"
#include "mediaoutput/VideoFrameList.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct SwsContext;
class OverlayModel;

struct SDLDecodeState {
    ~SDLDecodeState();

    // Opens the decoder of the best stream of `type` (an AVMediaType); its index, or -1 with
    // the failure printed. threads: decoder threads, 0 for the library's choice.
    int openDecoder(int type, AVCodecContext** ctx, int threads);
    // Sets up scaling of the video stream onto `model`; false (logged) when it cannot.
    bool openVideo(const std::shared_ptr<OverlayModel>& model, const std::string& mediaName);

    AVFormatContext* fmt = nullptr;
    AVCodecContext* audioCtx = nullptr;
    int audioStream = -1; // -1 when the audio is not played
    int videoStream = -1; // the file's video stream, decoded only with a model
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    size_t audioFrameBytes = 4; // one sample frame at the device's format

    std::mutex bufferLock;
    std::vector<uint8_t> audioBuffer; // decoded, not yet queued; two seconds, grows if needed
    size_t audioFill = 0;
    AudioSampleHistory sampleHistory; // the newest queued bytes
    uint64_t bytesQueued = 0;
    bool decodeDone = false; // the played stream (audio, else video) has ended

    // Video onto an overlay model (videoCtx null: none).
    AVCodecContext* videoCtx = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* videoFrame = nullptr;
    std::shared_ptr<OverlayModel> videoModel;
    VideoFrameList frames;
    // Frames before this time (ms) keep only their newest: set at a start at an offset.
    std::atomic<int64_t> videoKeepFrom{0};
    std::atomic<bool> videoShown{false}; // a frame has reached the model

    int durationMS = 0;
    long long startTimeMS = 0;
    std::atomic<int> stopping{0};

    // Packets read but not yet decoded, per stream (the file interleaves them).
    std::deque<AVPacket*> audioPackets;
    std::deque<AVPacket*> videoPackets;
    bool demuxDone = false;
    bool audioDone = false;
    bool audioFlushed = false;
    bool videoDone = false;
    bool videoFlushed = false;
    int audioRefusals = 0;
    int64_t startUS = 0; // the container's start time: the zero of the frames' times
    bool lateLogged = false;
};

// Decodes until the audio buffer is nearly full and the video frame list is full, or the
// input has ended. Returns false once the played stream has ended.
bool decodeAhead(SDLDecodeState* d);

// Queued video frames at most: a second at 30 frames per second.
constexpr int kMaxVideoFrames = 30;
