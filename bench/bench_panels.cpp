// Panel walls: mapping about a million channels (a 9x9 wall of 64x64 panels, mixed
// orientations and colour orders) through the panel maps into per-panel scan order with a
// gamma table, as the panel outputs do each frame, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PanelMatrix.h"

namespace {

constexpr int PANEL = 64;
constexpr int GRID = 9;

struct Wall {
    PanelMatrix matrix{PANEL, PANEL};
    std::vector<unsigned char> channels;
    std::vector<unsigned char> out;
    unsigned char gamma[256];

    Wall() {
        const char turns[] = {'N', 'U', 'L', 'R'};
        for (int y = 0; y < GRID; y++) {
            for (int x = 0; x < GRID; x++) {
                matrix.AddPanel(y, x, turns[(x + y) % 4], x * PANEL, y * PANEL, (KIVColorOrder)((x * 3 + y) % 6));
            }
        }
        channels.resize(3u * matrix.width * matrix.height);
        for (size_t i = 0; i < channels.size(); i++) {
            channels[i] = (unsigned char)(i * 7);
        }
        out.resize(channels.size());
        for (int i = 0; i < 256; i++) {
            gamma[i] = (unsigned char)(255 - i);
        }
    }
};

void BM_PanelMap(benchmark::State& state) {
    Wall wall;
    for (auto _ : state) {
        unsigned char* dst = wall.out.data();
        const unsigned char* src = wall.channels.data();
        for (int o = 0; o < PanelMatrix::MAX_OUTPUTS; o++) {
            for (int index : wall.matrix.outputPanels[o]) {
                const std::vector<int>& map = wall.matrix.panels[index].pixelMap;
                for (size_t i = 0; i < map.size(); i++) {
                    *dst++ = wall.gamma[src[map[i]]];
                }
            }
        }
        benchmark::DoNotOptimize(wall.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)wall.channels.size());
    state.counters["channels"] = (double)wall.channels.size();
}
BENCHMARK(BM_PanelMap)->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
    Wall wall;
    for (auto _ : state) {
        memcpy(wall.out.data(), wall.channels.data(), wall.channels.size());
        benchmark::DoNotOptimize(wall.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)wall.channels.size());
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
