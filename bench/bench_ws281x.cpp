// WS281x on SPI, per frame: 4 strings of 800 RGB pixels (9,600 bytes) turned into SPI bit
// patterns (three SPI bits per pixel bit at 2.4 MHz, 28,800 SPI bytes plus the reset gaps),
// as the output's own thread does before each transfer. Reported against the time those
// bits take on the wire (800 pixels x 24 bits x 1.25 us = 24 ms per port, the ports in
// parallel) and against a memcpy of the same encoded size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "channeloutput/WS281xSPIEncoder.h"

namespace {

constexpr int STRINGS = 4;
constexpr int PIXELS = 800;
constexpr size_t BYTES = PIXELS * 3;

struct Frame {
    Frame() {
        std::mt19937 rng(7);
        for (auto& d : data) {
            d.resize(BYTES);
            for (auto& b : d) b = uint8_t(rng());
        }
        for (auto& w : wire) w.resize(WS281xSPIEncoder::encodedSize(BYTES));
    }
    std::vector<uint8_t> data[STRINGS];
    std::vector<uint8_t> wire[STRINGS];
};

void BM_SpiEncode4x800(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        for (int s = 0; s < STRINGS; s++) {
            WS281xSPIEncoder::encode(f.data[s].data(), BYTES, f.wire[s].data());
            benchmark::DoNotOptimize(f.wire[s].data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * STRINGS * int64_t(BYTES));
    // Wire time of one port's frame, in microseconds, to read the figure against.
    state.counters["wire_us_per_port"] = double(PIXELS) * 24 * 1.25;
}
BENCHMARK(BM_SpiEncode4x800)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheEncodedSize(benchmark::State& state) {
    Frame f;
    std::vector<uint8_t> src(WS281xSPIEncoder::encodedSize(BYTES), 1);
    for (auto _ : state) {
        for (int s = 0; s < STRINGS; s++) {
            benchmark::DoNotOptimize(src.data());
            memcpy(f.wire[s].data(), src.data(), src.size());
            benchmark::DoNotOptimize(f.wire[s].data());
            benchmark::ClobberMemory();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfTheEncodedSize)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
