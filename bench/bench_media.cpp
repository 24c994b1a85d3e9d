// Media figures, under SDL's "dummy" audio driver (which drains the queue in real time):
//  - SongSync60s: a 60 s song (320 kbit/s mp3) with a 40 fps sequence. For every frame the
//    output sent, the drift between the frame's time and the song's position at that moment
//    (interpolated from the positions the main loop saw), mean and p99 of its magnitude per
//    10 s and over the whole song, in ms; and the decode thread's CPU share.
//  - Video1080p: a 20 s 1920x1080 H.264 video with sound (testsrc, made at bench time) on a
//    64x32 overlay model, as a "media" entry plays it: the decode thread's CPU share, the
//    whole process's (the decoder's own worker threads included), the distinct pictures that
//    reached the output, and allocations per frame on the output thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "AllocationCounter.h"
#include "MonotonicClock.h"
#include "RecorderRig.h"
#include "Sequence.h"
#include "SequenceTestFiles.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/ChannelOutputThread.h"
#include "channeloutput/FrameRecorder.h"
#include "channeloutput/TestMediaDir.h"
#include "log.h"
#include "media/MediaTestFiles.h"
#include "mediaoutput/SDLOutput.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {

// CPU seconds (user + system) of this process's thread named `name`; -1 when none.
double threadCpuSeconds(const std::string& name) {
    for (auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(t.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        std::vector<std::string> f;
        std::string cur;
        for (char c : line.substr(close + 2)) {
            if (c == ' ') { f.push_back(cur); cur.clear(); } else cur += c;
        }
        // Fields after the name: state is 0, utime 11, stime 12.
        return (std::stod(f[11]) + std::stod(f[12])) / (double)sysconf(_SC_CLK_TCK);
    }
    return -1;
}

// CPU seconds (user + system) of the whole process so far.
double processCpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::vector<std::string> f;
    std::string cur;
    for (char c : line.substr(line.rfind(')') + 2)) {
        if (c == ' ') { f.push_back(cur); cur.clear(); } else cur += c;
    }
    return (std::stod(f[11]) + std::stod(f[12])) / (double)sysconf(_SC_CLK_TCK);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)v.size()))];
}

void BM_SongSync60s(benchmark::State& state) {
    const int seconds = (int)state.range(0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (auto _ : state) {
        RecorderRig rig(512, false);
        const std::string& dir = rig.media.path;
        std::filesystem::create_directories(dir + "/music");
        auto args = SineArgs(440, seconds);
        args.insert(args.end(), {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k"});
        if (!MakeMedia(dir + "/music/song.mp3", args)) {
            state.SkipWithError("ffmpeg could not make the song");
            return;
        }
        WriteTestSequence(dir + "/sequences/show.tavo", 512, (uint32_t)seconds * 40, 25);
        SDLOutput::SetVolume(100);

        mediaOutputStatus status;
        {
            SDLOutput song("song.mp3", &status, "");
            sequence->StartSequence("show.tavo", 0);
            song.Start(0);
            double cpuStart = std::max(0.0, threadCpuSeconds("kiv-decode"));
            int64_t t0 = MonotonicNs();
            std::vector<std::pair<int64_t, double>> positions; // (time, song seconds)
            while (song.Process()) {
                positions.emplace_back(MonotonicNs(), status.mediaSeconds);
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the main loop's pace
            }
            double wall = (double)(MonotonicNs() - t0) / 1e9;
            double cpu = threadCpuSeconds("kiv-decode") - cpuStart;
            song.Close();
            sequence->CloseIfOpen("show.tavo");

            // Drift of every frame sent while the song played.
            std::vector<std::vector<double>> windows((size_t)seconds / 10 + 1);
            std::vector<double> all;
            size_t k = 0;
            double signedSum = 0; // sequence ahead of the song: positive
            for (auto& r : rig.rec().Snapshot()) {
                while (k + 1 < positions.size() && positions[k + 1].first <= r.timeNs) k++;
                if (k + 1 >= positions.size() || r.timeNs < positions[k].first) continue;
                auto [ta, pa] = positions[k];
                auto [tb, pb] = positions[k + 1];
                double pos = pa + (pb - pa) * (double)(r.timeNs - ta) / (double)(tb - ta);
                if (pos <= 0.1) continue; // before the song is heard
                double signedDrift = r.frame * 25.0 - pos * 1000.0;
                double drift = std::fabs(signedDrift);
                signedSum += signedDrift;
                all.push_back(drift);
                windows[std::min(windows.size() - 1, (size_t)(pos / 10))].push_back(drift);
            }
            double sum = 0;
            for (double d : all) sum += d;
            state.counters["frames"] = (double)all.size();
            state.counters["drift_mean_ms"] = all.empty() ? 0 : sum / (double)all.size();
            state.counters["drift_p99_ms"] = percentile(all, 0.99);
            state.counters["drift_signed_mean_ms"] = all.empty() ? 0 : signedSum / (double)all.size();
            for (size_t w = 0; w < windows.size(); w++) {
                if (windows[w].empty()) continue;
                double s = 0;
                for (double d : windows[w]) s += d;
                std::string at = std::to_string(w * 10) + "s";
                state.counters["mean_ms_" + at] = s / (double)windows[w].size();
                state.counters["p99_ms_" + at] = percentile(windows[w], 0.99);
            }
            state.counters["decode_cpu_pct_mp3_320k"] = wall > 0 ? cpu / wall * 100.0 : 0;
        }
        SDLOutput::ShutdownSDLMedia();
    }
}
BENCHMARK(BM_SongSync60s)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Video1080p(benchmark::State& state) {
    const int seconds = (int)state.range(0);
    constexpr int W = 64, H = 32;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (auto _ : state) {
        RecorderRig rig(W * H * 3, true);
        const std::string& dir = rig.media.path;
        std::filesystem::create_directories(dir + "/videos");
        std::string d = std::to_string(seconds);
        if (!MakeMedia(dir + "/videos/clip.mp4",
                       {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "libx264", "-preset",
                        "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"})) {
            state.SkipWithError("ffmpeg could not make the video");
            return;
        }
        FrameRecorder::INSTANCE.allocationCounter = &threadAllocations;
        const std::string model = "bench1080-" + std::to_string(getpid());
        std::string err;
        if (!PixelOverlayManager::INSTANCE.addModel(VideoModelDefinition(model, W, H), false, err)) {
            state.SkipWithError(err.c_str());
            return;
        }

        mediaOutputStatus status;
        {
            double processStart = processCpuSeconds();
            SDLOutput video("clip.mp4", &status, model);
            video.Start(0);
            double cpuStart = std::max(0.0, threadCpuSeconds("kiv-decode"));
            int64_t t0 = MonotonicNs();
            while (video.Process()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            double wall = (double)(MonotonicNs() - t0) / 1e9;
            double cpu = threadCpuSeconds("kiv-decode") - cpuStart;
            // Opening decodes ahead on this thread: counted in the process's share.
            double processCpu = processCpuSeconds() - processStart;
            video.Close();

            auto recs = rig.rec().Snapshot();
            uint64_t last = 0;
            int pictures = 0;
            int64_t allocFrames = 0;
            uint64_t allocs = 0;
            for (size_t i = 0; i < recs.size(); i++) {
                if (recs[i].checksum != last) pictures++;
                last = recs[i].checksum;
                // Per frame sent while the video played, on the output thread.
                if (i > 0 && recs[i].timeNs > t0 && recs[i].timeNs < t0 + (int64_t)(wall * 1e9)) {
                    allocs += recs[i].allocs - recs[i - 1].allocs;
                    allocFrames++;
                }
            }
            state.counters["decode_cpu_pct_1080p"] = wall > 0 ? cpu / wall * 100.0 : 0;
            state.counters["process_cpu_pct_1080p"] = wall > 0 ? processCpu / wall * 100.0 : 0;
            state.counters["pictures_shown"] = pictures;
            state.counters["video_frames"] = seconds * 25;
            state.counters["frames_sent"] = (double)recs.size();
            state.counters["allocs_per_frame"] = allocFrames ? (double)allocs / (double)allocFrames : -1;
        }
        PixelOverlayManager::INSTANCE.removeModel(model, false, err);
        SDLOutput::ShutdownSDLMedia();
    }
}
BENCHMARK(BM_Video1080p)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
