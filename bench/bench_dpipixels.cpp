// DPI pixel output, per frame: 24 strings x 800 RGB pixels (2,400 channel positions, the
// most a 40 fps display mode of 162 lines carries) encoded into a framebuffer page.
//
// BM_DPIEncode/<width>: the waveform encoding alone, from 24 ready byte arrays into a page
// in memory.
// BM_DPIPrepData/<width>: the output's whole PrepData (24 strings mapped from the channel
// buffer, then encoded) into a file framebuffer, plus SendData.
//
// Counters: ms_per_frame, the frame period of the mode (25 ms at 162 lines), the share of
// the period used, and allocations per frame (goal: 0).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "FrameBuffer.h"
#include "capes/CapeUtils.h"
#include "channeloutput/ChannelOutput.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"
#include "non-gpl/DPIPixels/DPITestSupport.h"
#include "non-gpl/DPIPixels/DPIWaveform.h"

namespace {

constexpr int STRINGS = 24;
constexpr int PIXELS = 800;
constexpr int POSITIONS = PIXELS * 3;
constexpr int HEIGHT = 162;
constexpr double PERIOD_MS = 25.0; // 162 lines scan out 40 times a second

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, Clock::time_point start, uint64_t allocations) {
    const double frames = (double)state.iterations();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
    state.counters["ms_per_frame"] = ms;
    state.counters["period_ms"] = PERIOD_MS;
    state.counters["period_pct"] = 100.0 * ms / PERIOD_MS;
    state.counters["allocs_per_frame"] = (double)allocations / frames;
}

void BM_DPIEncode(benchmark::State& state) {
    const int width = (int)state.range(0);
    const int lineLength = width * 3 + 2;
    DPIWaveform::Config c;
    c.width = width;
    c.height = HEIGHT;
    c.lineLength = lineLength;
    for (int k = 0; k < DPI_DATA_LINES; k++) c.pinBitPositions[k] = k;
    c.banks[0].stringCount = STRINGS;
    c.banks[0].positions = POSITIONS;
    c.longestString = POSITIONS;
    c.stringCount = STRINGS;
    DPIWaveform wave;
    if (!wave.Setup(c)) {
        state.SkipWithError("waveform set-up refused the layout");
        return;
    }
    std::vector<uint8_t> page((size_t)lineLength * HEIGHT, 0);
    wave.Prefill(page.data());
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> strings(STRINGS, std::vector<uint8_t>(POSITIONS));
    const uint8_t* bytes[STRINGS];
    int lengths[STRINGS];
    for (int s = 0; s < STRINGS; s++) {
        for (auto& b : strings[(size_t)s]) b = (uint8_t)rng();
        bytes[s] = strings[(size_t)s].data();
        lengths[s] = POSITIONS;
    }
    const uint64_t before = threadAllocations();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        wave.Encode(page.data(), bytes, lengths);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    report(state, start, threadAllocations() - before);
}

void BM_DPIPrepData(benchmark::State& state) {
    const int width = (int)state.range(0);
    char tmpl[] = "/tmp/kiv-dpi-bench-XXXXXX";
    const std::string media = mkdtemp(tmpl);
    setenv("KIV_MEDIA_DIR", media.c_str(), 1);
    CapeUtils::INSTANCE.setShippedDir(KIV_BUILD_DIR "/capes");
    {
        dpitest::FileFrameBuffer file(width, HEIGHT);
        Json::Value config;
        config["type"] = "DPIPixels";
        config["device"] = file.path;
        for (int s = 0; s < STRINGS; s++) {
            Json::Value port, vs;
            port["portNumber"] = s;
            vs["startChannel"] = s * POSITIONS;
            vs["pixelCount"] = PIXELS;
            vs["gamma"] = 2.2;
            port["virtualStrings"].append(vs);
            config["outputs"].append(port);
        }
        std::vector<uint8_t> buffer(KIV_CHANNEL_BUFFER_SIZE, 0);
        std::mt19937 rng(7);
        for (size_t i = 0; i < (size_t)STRINGS * POSITIONS; i++) buffer[i] = (uint8_t)rng();
        DPIPixelsOutput out(0, 0);
        if (!out.Init(config)) {
            state.SkipWithError("the output refused the configuration (board files built?)");
        } else {
            const uint64_t before = threadAllocations();
            const Clock::time_point start = Clock::now();
            for (auto _ : state) {
                out.PrepData(buffer.data());
                out.SendData(buffer.data());
            }
            report(state, start, threadAllocations() - before);
        }
    }
    CapeUtils::INSTANCE.setShippedDir("");
    unsetenv("KIV_MEDIA_DIR");
    std::filesystem::remove_all(media);
}

BENCHMARK(BM_DPIEncode)->Arg(362)->Arg(1084)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DPIPrepData)->Arg(362)->Arg(1084)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
