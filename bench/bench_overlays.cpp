// Overlay pass figures: 10 Enabled and 10 TransparentRGB (and Transparent) models of 50,000
// channels each, 1,000,000 channels in all, drawn over a playing show (something below, so
// the transparent rules apply), against memcpy of the same bytes measured in the same
// iterations, alternately. Counters: microseconds per pass and the ratio to memcpy.
//
// Picture: a mix of black pixels, saturated colours (zeros inside a lit pixel) and random
// values, so neither a "nothing lit" nor an "all lit" shortcut decides the figure.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayManager.h"

namespace {

constexpr int MODELS = 10;               // per state
constexpr int CHANNELS_PER_MODEL = 50000; // 20 models: 1,000,000 channels

struct Setup {
    std::vector<std::unique_ptr<OverlayModel>> enabled, transparentRGB, transparent;
    std::vector<uint8_t> channels = std::vector<uint8_t>(8388608 + 8, 0);

    Setup() {
        std::mt19937 rng(7);
        auto make = [&](int i, const char* kind, PixelOverlayState st) {
            Json::Value d;
            d["Name"] = "bench" + std::to_string(getpid()) + kind + std::to_string(i);
            d["Type"] = "Channel";
            d["StartChannel"] = 1 + i * CHANNELS_PER_MODEL;
            d["ChannelCount"] = CHANNELS_PER_MODEL;
            d["StringCount"] = 10;
            d["StrandsPerString"] = 1;
            d["Orientation"] = "horizontal";
            d["StartCorner"] = "TL";
            auto m = std::make_unique<OverlayModel>(d);
            uint8_t* p = m->getChannelData();
            for (int c = 0; c + 2 < CHANNELS_PER_MODEL; c += 3) {
                switch (rng() % 4) {
                case 0: p[c] = p[c + 1] = p[c + 2] = 0; break;                // black
                case 1: p[c] = 255; p[c + 1] = p[c + 2] = 0; break;           // red
                case 2: p[c] = 0; p[c + 1] = 0; p[c + 2] = uint8_t(rng()); break; // blue-ish
                default: p[c] = uint8_t(rng()); p[c + 1] = uint8_t(rng()); p[c + 2] = uint8_t(rng());
                }
            }
            m->setState(st);
            return m;
        };
        for (int i = 0; i < MODELS; i++) {
            enabled.push_back(make(i, "E", PixelOverlayState::Enabled));
            transparentRGB.push_back(make(MODELS + i, "R", PixelOverlayState::TransparentRGB));
            transparent.push_back(make(MODELS + i, "T", PixelOverlayState::Transparent));
        }
        for (size_t i = 0; i < channels.size(); i++) channels[i] = uint8_t(i * 13);
        PixelOverlayManager::INSTANCE.setContentBelow(true);
    }
};

double passUS(std::vector<std::unique_ptr<OverlayModel>>& models, uint8_t* channels) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto& m : models) m->doOverlay(channels);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// memcpy of exactly the bytes the models cover, model by model.
double memcpyUS(std::vector<std::unique_ptr<OverlayModel>>& models, uint8_t* channels) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto& m : models) memcpy(channels + m->getStartChannel(), m->getChannelData(), size_t(m->getChannelCount()));
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OverlayPassVsMemcpy(benchmark::State& state) {
    static Setup s;
    double mEnabled = 0, enabled = 0, mRGB = 0, rgb = 0, mT = 0, t = 0;
    bool memcpyFirst = true;
    uint8_t* ch = s.channels.data();
    // Same source and destination for both; which goes first alternates, so neither gets
    // the other's warm cache for free.
    auto pair = [&](std::vector<std::unique_ptr<OverlayModel>>& models, double& m, double& p) {
        if (memcpyFirst) {
            m += memcpyUS(models, ch);
            p += passUS(models, ch);
        } else {
            p += passUS(models, ch);
            m += memcpyUS(models, ch);
        }
    };
    for (auto _ : state) {
        pair(s.enabled, mEnabled, enabled);
        pair(s.transparentRGB, mRGB, rgb);
        pair(s.transparent, mT, t);
        memcpyFirst = !memcpyFirst;
        benchmark::DoNotOptimize(ch);
    }
    const double n = double(state.iterations());
    state.counters["memcpy_us"] = mEnabled / n;
    state.counters["enabled_us"] = enabled / n;
    state.counters["enabled_x"] = enabled / mEnabled;
    state.counters["trgb_us"] = rgb / n;
    state.counters["trgb_x"] = rgb / mRGB;
    state.counters["transp_us"] = t / n;
    state.counters["transp_x"] = t / mT;
}

} // namespace

BENCHMARK(BM_OverlayPassVsMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
