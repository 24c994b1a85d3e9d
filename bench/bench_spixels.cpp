// Multi-SPI frame cost: 16 strings of 1,600 APA102 pixels (the largest "Spixels" output).
// Encoding: SetPixel of every pixel into the line buffers, which the output's thread does
// each frame. Pass: the walk over the bit words into a writer that only counts, so the
// figure is the layer's own cost; "writes" times the board's write time (about 25 ns, times
// the pacing repeats) is the time on the wire.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "spixels/LEDStrip.h"
#include "spixels/MultiSPI.h"

namespace {

constexpr int STRINGS = 16;
constexpr int PIXELS = 1600;

class CountingWriter : public spixels::GPIOWriter {
public:
    explicit CountingWriter(size_t* writes) : m_writes(writes) {}
    bool ConfigureOutputs(uint32_t) override { return true; }
    void SetBits(uint32_t m) override { ++*m_writes, m_sink ^= m; }
    void ClearBits(uint32_t m) override { ++*m_writes, m_sink ^= m; }
    void Pause(unsigned) override {}

private:
    size_t* m_writes;
    volatile uint32_t m_sink = 0;
};

struct Rig {
    size_t writes = 0;
    std::unique_ptr<spixels::MultiSPI> spi{spixels::CreateMultiSPI(new CountingWriter(&writes), 27)};
    std::vector<std::unique_ptr<spixels::LEDStrip>> strips;
    Rig() {
        std::string problem;
        for (int s = 0; s < STRINGS; s++)
            strips.emplace_back(spixels::CreateAPA102Strip(spi.get(), spixels::MultiSPI::ConnectorGPIO(s), PIXELS, problem));
    }
};

void BM_EncodeFrame(benchmark::State& state) {
    Rig rig;
    uint8_t v = 0;
    for (auto _ : state) {
        for (auto& s : rig.strips)
            for (int p = 0; p < PIXELS; p++) s->SetPixel(p, {v, uint8_t(v + 1), uint8_t(v + 2)});
        v++;
    }
    state.counters["pixels"] = STRINGS * PIXELS;
}
BENCHMARK(BM_EncodeFrame)->Unit(benchmark::kMillisecond);

void BM_SendPass(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.writes = 0;
        rig.spi->SendBuffers();
    }
    state.counters["clock_edges"] = double(rig.spi->BitsPerPass());
    state.counters["writes"] = double(rig.writes);
}
BENCHMARK(BM_SendPass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
