// WS281x on SPI, per frame: 4 strings of 800 RGB pixels (9,600 bytes) turned into SPI bit
// patterns (three SPI bits per pixel bit at 2.4 MHz, 28,800 SPI bytes plus the reset gaps),
// as the output's own thread does before each transfer. Reported against the time those
// bits take on the wire (800 pixels x 24 bits x 1.25 us = 24 ms per port, the ports in
// parallel) and against a memcpy of the same encoded size.
// WS281x on PWM, per frame: 2 channels of 800 RGB pixels rendered by the ws2811 layer into
// FIFO words and written to a register stand-in whose FIFO never fills, i.e. the CPU's
// share of a frame without the wait for the wire; with the allocations it made.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "channeloutput/WS281xSPIEncoder.h"
#include "ws2811/PiPwmBackend.h"
#include "ws2811/ws2811.h"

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

// A PWM block that takes every word at once.
class InstantRegisters : public PwmRegisters {
public:
    bool map(std::string&) override { return true; }
    uint32_t oscillatorHz() const override { return 19200000; }
    bool setClock(uint32_t) override { return true; }
    void setRange(int, uint32_t) override {}
    uint32_t read(uint32_t) override { return 0; }
    void write(uint32_t, uint32_t value) override { sink = value; }
    void setPin(int, int, bool) override {}
    uint64_t nowMicros() override { return 0; }
    volatile uint32_t sink = 0;
};

void BM_PwmRender2x800(benchmark::State& state) {
    InstantRegisters regs;
    PiPwmBackend backend(&regs);
    Ws2811Backend::setInstance(&backend);
    ws2811_strings ws;
    ws.channel[0].gpio = 18;
    ws.channel[1].gpio = 13;
    std::string model = "/tmp/kiv-bench-model-XXXXXX";
    int fd = mkstemp(model.data());
    const char text[] = "Raspberry Pi 3 Model B";
    benchmark::DoNotOptimize(write(fd, text, sizeof(text)));
    close(fd);
    PiPwmBackend::setModelPath(model);
    for (auto& ch : ws.channel) {
        ch.led_count = PIXELS;
    }
    if (ws2811_init(&ws) != WS2811_OK) {
        state.SkipWithError(ws2811_init_problem());
    } else {
        std::mt19937 rng(7);
        for (auto& ch : ws.channel) {
            for (int i = 0; i < PIXELS; i++) ch.leds[i] = rng() & 0xffffff;
        }
        const uint64_t before = threadAllocations();
        for (auto _ : state) {
            benchmark::DoNotOptimize(ws2811_render(&ws));
        }
        state.counters["allocs_per_frame"] =
            double(threadAllocations() - before) / double(state.iterations() ? state.iterations() : 1);
        state.counters["wire_us_per_frame"] = double(PIXELS) * 24 * 1.25 + PiPwmBackend::kResetMicros;
    }
    ws2811_fini(&ws);
    Ws2811Backend::setInstance(nullptr);
    PiPwmBackend::setModelPath("/proc/device-tree/model");
    unlink(model.c_str());
}
BENCHMARK(BM_PwmRender2x800)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
