// Pixel strings and output processors, per frame.
//
// BM_PixelStringsVsTableLoop: 100,000 RGB pixels on 100 ports of 1,000, in groups of 2 with
// gamma 2.2 at 80 %, mapped by PixelString::prepareOutput, against a plain loop
// out[k] = table[buffer[map[k]]] over the same map and the same number of bytes, in the same
// iterations, alternately first. Goal: ratio (strings_x) at most 1.2.
//
// BM_ProcessorChainVsMemcpy: five output processors (Remap, Brightness, Hold Value,
// Reorder Colors, Set Value), each over 1,000,000 channels, against one memcpy of
// 1,000,000 channels.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "common.h"

namespace {

constexpr int PORTS = 100;
constexpr int PIXELS_PER_PORT = 1000;

using Clock = std::chrono::steady_clock;
// Returns the microseconds elapsed on the steady clock since t0, as a double, so sub-microsecond
// parts are kept.
double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// Fixed seed 11, so both setups get the same bytes on every run; only the first KIV_MAX_CHANNELS
// bytes are random, and the byte at KIV_FIXED_FULL_INDEX is set to 255.
std::vector<uint8_t> randomBuffer() {
    std::vector<uint8_t> b(KIV_CHANNEL_BUFFER_SIZE, 0);
    std::mt19937 rng(11);
    for (size_t i = 0; i < KIV_MAX_CHANNELS; i++) b[i] = uint8_t(rng());
    b[KIV_FIXED_FULL_INDEX] = 255;
    return b;
}

struct StringsSetup {
    std::vector<std::unique_ptr<PixelString>> ports;
    std::vector<int> map;       // every port's map, end to end
    std::vector<uint8_t> out;   // the plain loop's output
    uint8_t table[256];
    std::vector<uint8_t> buffer = randomBuffer();

    StringsSetup() {
        for (int p = 0; p < PORTS; p++) {
            Json::Value cfg;
            cfg["portNumber"] = p;
            Json::Value vs;
            // Start channel is p * 1500, so port 0 starts at 0, port 1 at 1500 and port 99 at
            // 148,500.
            vs["startChannel"] = p * PIXELS_PER_PORT * 3 / 2;
            vs["pixelCount"] = PIXELS_PER_PORT;
            vs["groupCount"] = 2;
            vs["gamma"] = 2.2;
            vs["brightness"] = 80;
            cfg["virtualStrings"].append(vs);
            auto ps = std::make_unique<PixelString>();
            // A port that fails Init stops the run, so no figure is reported for a wrong setup.
            if (!ps->Init(cfg)) abort();
            // Each port's map is appended in port order, so the plain loop reads the same source
            // bytes in the same order as the ports do.
            map.insert(map.end(), ps->m_outputMap.begin(), ps->m_outputMap.end());
            // Every port overwrites the table, so the last port's brightness map is the one the
            // plain loop uses.
            memcpy(table, ps->m_virtualStrings[0].brightnessMap, 256);
            ports.push_back(std::move(ps));
        }
        // One output byte per map entry, the same byte count prepareOutput covers.
        out.resize(map.size());
    }
};

double stringsUS(StringsSetup& s) {
    auto t0 = Clock::now();
    // DoNotOptimize on the result keeps each prepareOutput call from being dropped as unused.
    for (auto& p : s.ports) benchmark::DoNotOptimize(p->prepareOutput(s.buffer.data()));
    benchmark::ClobberMemory();
    return since(t0);
}

double tableLoopUS(StringsSetup& s) {
    auto t0 = Clock::now();
    const int* map = s.map.data();
    const uint8_t* in = s.buffer.data();
    uint8_t* out = s.out.data();
    const size_t n = s.map.size();
    for (size_t k = 0; k < n; k++) out[k] = s.table[in[map[k]]];
    benchmark::ClobberMemory();
    return since(t0);
}

void BM_PixelStringsVsTableLoop(benchmark::State& state) {
    // Static, so the 100 ports are built once, even though the benchmark function is called
    // several times.
    static StringsSetup s;
    double strings = 0, plain = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        // The plain loop goes first on odd iterations, the strings on even ones, so neither always
        // runs on the other's warm cache.
        if (plainFirst) {
            plain += tableLoopUS(s);
            strings += stringsUS(s);
        } else {
            strings += stringsUS(s);
            plain += tableLoopUS(s);
        }
        plainFirst = !plainFirst;
    }
    const double n = double(state.iterations());
    state.counters["bytes"] = double(s.map.size());
    state.counters["table_us"] = plain / n;
    state.counters["strings_us"] = strings / n;
    // Ratio of the totals, e.g. 120 us of strings against 100 us of plain loop gives 1.2.
    state.counters["strings_x"] = strings / plain;
}

constexpr int CHAIN_CHANNELS = 1000000;

struct ChainSetup {
    OutputProcessors chain;
    std::vector<uint8_t> buffer = randomBuffer();
    std::vector<uint8_t> copy = std::vector<uint8_t>(CHAIN_CHANNELS);

    ChainSetup() {
        Json::Value root;
        LoadJsonFromString(R"({"outputProcessors": [
            {"type": "Remap", "source": 1, "destination": 2000001, "count": 1000000, "reverse": 2},
            {"type": "Brightness", "start": 1, "count": 1000000, "brightness": 70, "gamma": 2.2},
            {"type": "Hold Value", "start": 1, "count": 1000000},
            {"type": "Reorder Colors", "start": 1, "pixelCount": 333333, "colorOrder": "GRB"},
            {"type": "Set Value", "start": 4000001, "count": 1000000, "value": 128}]})",
                           root);
        // Stops unless loadFromJSON returns 5, the number of entries in the list above.
        if (chain.loadFromJSON(root) != 5) abort();
    }
};

void BM_ProcessorChainVsMemcpy(benchmark::State& state) {
    static ChainSetup s;
    double chain = 0, copy = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The copy is always timed before the chain, and the chain works in place on the same
        // buffer, so each iteration starts from the previous one's output.
        memcpy(s.copy.data(), s.buffer.data() + 1000000, CHAIN_CHANNELS);
        benchmark::ClobberMemory();
        copy += since(t0);
        t0 = Clock::now();
        s.chain.ProcessData(s.buffer.data());
        benchmark::ClobberMemory();
        chain += since(t0);
    }
    const double n = double(state.iterations());
    state.counters["memcpy_us"] = copy / n;
    state.counters["chain_us"] = chain / n;
    state.counters["chain_x"] = chain / copy;
}

} // namespace

// Each benchmark runs for at least 2 seconds, so the per-iteration averages cover many passes.
BENCHMARK(BM_PixelStringsVsTableLoop)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ProcessorChainVsMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
