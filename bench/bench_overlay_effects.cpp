// Overlay effect updates against the frame budget of 25 ms: "Text" scrolling across a
// 512 x 64 model (clear, clipped row copies, flush through the channel map), and "Bars"
// on a 100,000-pixel model (every pixel written through the map). The manager's update
// thread is held; each iteration is one update() as that thread would run it. Counters:
// CPU microseconds per update (thread CPU time) and that as a share of 25 ms.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <memory>

#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/RunningEffect.h"

namespace {

constexpr double FRAME_BUDGET_US = 25000.0;

int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

double threadCpuUS() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

std::unique_ptr<OverlayModel> makeModel(const char* what, int w, int h) {
    Json::Value d;
    d["Name"] = "bench" + std::to_string(getpid()) + what;
    d["Type"] = "FB";
    d["Width"] = w;
    d["Height"] = h;
    return std::make_unique<OverlayModel>(d);
}

void report(benchmark::State& state, double cpuUS) {
    double perUpdate = cpuUS / double(state.iterations());
    state.counters["cpu_us_per_update"] = perUpdate;
    state.counters["pct_of_25ms"] = 100.0 * perUpdate / FRAME_BUDGET_US;
}

void BM_TextScroll512x64(benchmark::State& state) {
    PixelOverlayManager::INSTANCE.holdPeriodicUpdates(true);
    auto m = makeModel("text", 512, 64);
    const std::vector<std::string> args = {"#FFC000", "DejaVu-Sans", "40", "true", "Right to Left", "200", "0",
                                           "Happy holidays from the whole street!"};
    if (!m->applyEffect("Enabled", "Text", args)) {
        state.SkipWithError("Text could not start");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double t0 = threadCpuUS();
        int next = m->updateRunningEffects();
        cpu += threadCpuUS() - t0;
        if (next == RunningEffect::DONE) {
            state.PauseTiming();
            m->applyEffect("Enabled", "Text", args);
            state.ResumeTiming();
        }
    }
    report(state, cpu);
    m.reset();
    PixelOverlayManager::INSTANCE.holdPeriodicUpdates(false);
}
BENCHMARK(BM_TextScroll512x64)->Unit(benchmark::kMicrosecond);

void BM_Bars100000Pixels(benchmark::State& state) {
    PixelOverlayManager::INSTANCE.holdPeriodicUpdates(true);
    RunningEffect::setClockForTesting(fakeClock);
    auto m = makeModel("bars", 1000, 100);
    // A long pass with the most colours, so the bands move every update and never end.
    if (!m->applyEffect("Enabled", "Bars", {"Left", "60000", "30", "5", "5"})) {
        state.SkipWithError("Bars could not start");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        fakeNow = (fakeNow + 25) % 60000;
        double t0 = threadCpuUS();
        benchmark::DoNotOptimize(m->updateRunningEffects());
        cpu += threadCpuUS() - t0;
    }
    report(state, cpu);
    m.reset();
    RunningEffect::setClockForTesting(nullptr);
    PixelOverlayManager::INSTANCE.holdPeriodicUpdates(false);
}
BENCHMARK(BM_Bars100000Pixels)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
