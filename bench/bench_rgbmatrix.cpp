// HUB75 panel driver, per frame, on a 128 x 64 wall (64 x 32 panels, two on a chain, two
// chains in parallel) with 11 PWM bits.
//
// BM_ScanOut: Framebuffer::DumpToMatrix, one full scan (16 row pairs x 11 planes x 128
// columns), into a GPIO backend that only stores the last word (the refresh thread's work
// without the pulse wait). Reports scans/s and seconds per register write.
// BM_DrawFrame: SetPixel of all 8,192 pixels, the RGB matrix output's PrepData cost.
// BM_PlainStores: the same number of register writes as one scan, as a bare loop of volatile
// stores: the floor the scan-out can approach.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "Framebuffer.h"
#include "GPIO.h"

namespace {

using rgb_matrix::gpio_bits_t;
using rgb_matrix::internal::Framebuffer;
using rgb_matrix::internal::PixelDesignatorMap;

constexpr int kRows = 32;
constexpr int kColumns = 128;
constexpr int kParallel = 2;

class SinkRegisters : public rgb_matrix::GPIORegisters {
public:
    void ConfigurePin(int, bool) override {}
    void WriteSet(gpio_bits_t bits) override {
        sink = bits;
        writes++;
    }
    void WriteClear(gpio_bits_t bits) override {
        sink = bits;
        writes++;
    }
    volatile gpio_bits_t sink = 0;
    uint64_t writes = 0;
};

struct Wall {
    Wall() {
        Framebuffer::InitHardwareMapping("regular");
        fb = new Framebuffer(kRows, kColumns, kParallel, 0, "RGB", false, &map);
        io.Init(0, &regs);
        Draw(0);
    }
    ~Wall() {
        delete fb;
        delete map;
    }
    void Draw(int t) {
        for (int y = 0; y < fb->height(); ++y)
            for (int x = 0; x < fb->width(); ++x)
                fb->SetPixel(x, y, (uint8_t)(x * 2 + t), (uint8_t)(y * 4 + t), (uint8_t)(x + y + t));
    }
    SinkRegisters regs;
    rgb_matrix::GPIO io;
    PixelDesignatorMap* map = nullptr;
    Framebuffer* fb = nullptr;
};

void BM_ScanOut(benchmark::State& state) {
    Wall wall;
    for (auto _ : state) {
        wall.fb->DumpToMatrix(&wall.io, 0);
    }
    const double writes_per_scan = (double)wall.regs.writes / state.iterations();
    state.counters["writes_per_scan"] = writes_per_scan;
    state.counters["scans_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // Seconds per write, printed with an SI prefix ("1.3n" is 1.3 ns).
    state.counters["s_per_write"] = benchmark::Counter((double)wall.regs.writes,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanOut)->Unit(benchmark::kMicrosecond);

void BM_DrawFrame(benchmark::State& state) {
    Wall wall;
    int t = 0;
    for (auto _ : state) {
        wall.Draw(t++);
    }
    state.counters["pixels_per_s"] =
        benchmark::Counter((double)state.iterations() * kColumns * kRows * kParallel, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainStores(benchmark::State& state) {
    Wall wall;
    wall.fb->DumpToMatrix(&wall.io, 0);
    const uint64_t writes = wall.regs.writes;
    volatile gpio_bits_t sink = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < writes; ++i) sink = (gpio_bits_t)i;
    }
    state.counters["writes_per_scan"] = (double)writes;
}
BENCHMARK(BM_PlainStores)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
