#include "mediaoutput/MediaDecodeState.h"

#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "log.h"
#include "overlays/OverlayModel.h"

namespace {

// Decoding stops this many sample frames before the audio buffer is full: a decoded mp3 or
// aac frame is at most a few thousand samples.
constexpr size_t kAudioHeadroomFrames = 16384;
// A packet the audio decoder keeps refusing is dropped after this many tries without a frame.
constexpr int kMaxRefusals = 1000;
// Video packets read ahead while the frame list is full. The audio runs up to about four
// seconds ahead of what is heard, the frames one second; beyond this the output thread is not
// taking frames, and frames are decoded and dropped so the audio never waits for the picture.
constexpr size_t kMaxVideoPackets = 600;

void freePackets(std::deque<AVPacket*>& q) {
    for (AVPacket* p : q) {
        av_packet_free(&p);
    }
    q.clear();
}

bool audioWanted(SDLDecodeState* d) {
    if (d->audioStream < 0 || d->audioDone) {
        return false;
    }
    std::lock_guard<std::mutex> lk(d->bufferLock);
    return d->audioBuffer.size() - d->audioFill >= d->audioFrameBytes * kAudioHeadroomFrames;
}

bool videoWanted(SDLDecodeState* d) {
    return d->videoCtx && !d->videoDone && d->frames.queued() < d->frames.capacity();
}

// Resamples `in` (null: the resampler's tail) onto the end of the audio buffer.
void appendAudio(SDLDecodeState* d, const AVFrame* in) {
    std::lock_guard<std::mutex> lk(d->bufferLock);
    int outMax = swr_get_out_samples(d->swr, in ? in->nb_samples : 0);
    if (outMax <= 0) {
        return;
    }
    size_t need = (size_t)outMax * d->audioFrameBytes;
    if (d->audioFill + need > d->audioBuffer.size()) {
        d->audioBuffer.resize(d->audioFill + need);
    }
    uint8_t* out = d->audioBuffer.data() + d->audioFill;
    int got = in ? swr_convert(d->swr, &out, outMax, (const uint8_t**)in->extended_data, in->nb_samples)
                 : swr_convert(d->swr, &out, outMax, nullptr, 0);
    if (got > 0) {
        d->audioFill += (size_t)got * d->audioFrameBytes;
    }
}

void setDone(SDLDecodeState* d) {
    bool done = d->audioStream >= 0 ? d->audioDone : d->videoDone || !d->videoCtx;
    std::lock_guard<std::mutex> lk(d->bufferLock);
    d->decodeDone = done && d->demuxDone;
}

// Takes one decoded audio frame, feeding the decoder a packet when it needs one. True when
// it made progress; false when it needs packets that have not been read yet.
bool audioStep(SDLDecodeState* d) {
    for (;;) {
        int r = avcodec_receive_frame(d->audioCtx, d->frame);
        if (r == 0) {
            d->audioRefusals = 0;
            appendAudio(d, d->frame);
            av_frame_unref(d->frame);
            return true;
        }
        if (r != AVERROR(EAGAIN)) {
            // End of the stream (or a decoder that gave up): the resampler's tail, then done.
            appendAudio(d, nullptr);
            d->audioDone = true;
            return true;
        }
        if (!d->audioPackets.empty()) {
            AVPacket* p = d->audioPackets.front();
            int s = avcodec_send_packet(d->audioCtx, p);
            if (s == AVERROR(EAGAIN) && ++d->audioRefusals < kMaxRefusals) {
                continue; // retried after the frames it holds are taken
            }
            d->audioPackets.pop_front();
            av_packet_free(&p);
            continue;
        }
        if (d->demuxDone && !d->audioFlushed) {
            avcodec_send_packet(d->audioCtx, nullptr);
            d->audioFlushed = true;
            continue;
        }
        return false;
    }
}

// Scales the decoded video frame into `buf` and queues it by its time.
void queueVideoFrame(SDLDecodeState* d, uint8_t* buf) {
    AVFrame* f = d->videoFrame;
    OverlayModel& m = *d->videoModel;
    d->sws = sws_getCachedContext(d->sws, f->width, f->height, (AVPixelFormat)f->format, m.getWidth(),
                                  m.getHeight(), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->sws) {
        d->frames.release(buf);
        return;
    }
    uint8_t* dst[4] = {buf, nullptr, nullptr, nullptr};
    int dstStride[4] = {m.getWidth() * 3, 0, 0, 0};
    sws_scale(d->sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    AVStream* st = d->fmt->streams[d->videoStream];
    int64_t ts = f->best_effort_timestamp;
    int64_t ms = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, st->time_base, AVRational{1, 1000}) - d->startUS / 1000;
    d->frames.push(buf, ms, d->videoKeepFrom.load());
}

// Like audioStep, for one video frame; without a free frame buffer, no progress unless
// `drop` asks to decode and throw frames away.
bool videoStep(SDLDecodeState* d, bool drop) {
    uint8_t* buf = d->frames.acquire();
    if (!buf && !drop) {
        return false;
    }
    for (;;) {
        int r = avcodec_receive_frame(d->videoCtx, d->videoFrame);
        if (r == 0) {
            if (buf) {
                queueVideoFrame(d, buf);
            }
            av_frame_unref(d->videoFrame);
            return true;
        }
        if (r != AVERROR(EAGAIN)) {
            d->videoDone = true;
            break;
        }
        if (!d->videoPackets.empty()) {
            AVPacket* p = d->videoPackets.front();
            d->videoPackets.pop_front();
            avcodec_send_packet(d->videoCtx, p); // a damaged packet is skipped; the library logs it
            av_packet_free(&p);
            continue;
        }
        if (d->demuxDone && !d->videoFlushed) {
            avcodec_send_packet(d->videoCtx, nullptr);
            d->videoFlushed = true;
            continue;
        }
        if (buf) {
            d->frames.release(buf);
        }
        return false;
    }
    if (buf) {
        d->frames.release(buf);
    }
    return true;
}

void readPacket(SDLDecodeState* d) {
    AVPacket* p = av_packet_alloc();
    if (!p || av_read_frame(d->fmt, p) < 0) {
        av_packet_free(&p);
        d->demuxDone = true;
        return;
    }
    if (p->stream_index == d->audioStream && d->audioStream >= 0) {
        d->audioPackets.push_back(p);
    } else if (p->stream_index == d->videoStream && d->videoCtx) {
        d->videoPackets.push_back(p);
    } else {
        av_packet_free(&p);
    }
}

} // namespace

SDLDecodeState::~SDLDecodeState() {
    freePackets(audioPackets);
    freePackets(videoPackets);
    av_frame_free(&frame);
    av_frame_free(&videoFrame);
    swr_free(&swr);
    sws_freeContext(sws);
    avcodec_free_context(&audioCtx);
    avcodec_free_context(&videoCtx);
    avformat_close_input(&fmt);
}

int SDLDecodeState::openDecoder(int type, AVCodecContext** ctx, int threads) {
    const AVCodec* codec = nullptr;
    const char* what = type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";
    int index = av_find_best_stream(fmt, (AVMediaType)type, -1, -1, &codec, 0);
    if (index < 0) {
        return -1;
    }
    if (!codec) {
        fprintf(stderr, "Failed to find %s codec\n", what);
        return -1;
    }
    if (!(*ctx = avcodec_alloc_context3(codec))) {
        fprintf(stderr, "Failed to allocate the %s codec context\n", what);
        return -1;
    }
    if (avcodec_parameters_to_context(*ctx, fmt->streams[index]->codecpar) < 0) {
        fprintf(stderr, "Failed to copy %s codec parameters to decoder context\n", what);
        avcodec_free_context(ctx);
        return -1;
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "refcounted_frames", "0", 0);
    (*ctx)->thread_count = threads;
    int rc = avcodec_open2(*ctx, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        fprintf(stderr, "Failed to open %s codec\n", what);
        avcodec_free_context(ctx);
        return -1;
    }
    return index;
}

bool SDLDecodeState::openVideo(const std::shared_ptr<OverlayModel>& model, const std::string& mediaName) {
    int index = openDecoder(AVMEDIA_TYPE_VIDEO, &videoCtx, (int)std::thread::hardware_concurrency());
    if (index < 0 || !(videoFrame = av_frame_alloc())) {
        LogWarn(kivlog::MediaOut, "Could not decode the video of %s, playing its audio only\n", mediaName.c_str());
        avcodec_free_context(&videoCtx);
        return false;
    }
    videoStream = index;
    videoModel = model;
    frames.reset(kMaxVideoFrames, (size_t)model->getWidth() * (size_t)model->getHeight() * 3);
    LogDebug(kivlog::MediaOut, "Video of %s: %dx%d scaled onto model %s (%dx%d)\n", mediaName.c_str(),
             videoCtx->width, videoCtx->height, model->getName().c_str(), model->getWidth(), model->getHeight());
    return true;
}

bool decodeAhead(SDLDecodeState* d) {
    if (!d || !d->fmt) {
        return false;
    }
    for (;;) {
        bool wantAudio = audioWanted(d);
        bool wantVideo = videoWanted(d);
        if (!wantAudio && !wantVideo) {
            break;
        }
        if (wantVideo && videoStep(d, false)) {
            continue;
        }
        if (wantAudio && audioStep(d)) {
            continue;
        }
        if (d->demuxDone) {
            // Neither stream can move: whatever is wanted has ended.
            d->audioDone = d->audioDone || wantAudio;
            d->videoDone = d->videoDone || wantVideo;
            break;
        }
        readPacket(d);
        if (d->videoPackets.size() > kMaxVideoPackets) {
            if (!d->lateLogged) {
                LogWarn(kivlog::MediaOut, "Video frames are not taken in time, dropping some\n");
                d->lateLogged = true;
            }
            videoStep(d, true);
        }
    }
    setDone(d);
    return !d->decodeDone;
}
