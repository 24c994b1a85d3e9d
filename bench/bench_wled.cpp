// Every light-effect mode on a 100,000-pixel model: nanoseconds per drawn pixel per frame.
// Strip modes run on 100,000 × 1, matrix modes on 400 × 250. Segment lengths are 16-bit and
// a matrix is at most 255 × 255, so the engine draws the first 65,535 pixels of the strip
// and 255 × 250 of the matrix; the figures are per pixel drawn.
// Prints the table, then its median, 90th percentile and the five slowest modes.
// Goal: median under 15 ns, none over 100 ns.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WS2812FX.h"

namespace {

struct Result {
    uint8_t mode;
    std::string name;
    double nsPerPixel;
};

double measure(uint8_t mode, bool matrix) {
    const int w = matrix ? 400 : 100000, h = matrix ? 250 : 1;
    std::vector<uint8_t> canvas((size_t)w * h * 3);
    WS2812FXExt s(canvas.data(), w, h, 0, 128, 0, 128, 128, 0, 0xFF0000, 0x000000, 0x00FF00);
    EngineLock lock(engineMutex());
    WS2812FXExt::pushCurrent(&s);
    s.getSegment(0).setMode(mode, true);
    s.getSegment(0).stopTransition();
    const size_t drawn = (size_t)s.getSegment(0).width() * s.getSegment(0).height();
    uint32_t t = 1000000;
    for (int f = 0; f < 5; f++, t += 25) s.serviceAt(t); // first frames allocate and seed
    const int frames = 20;
    int ran = 0;
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++, t += 25) {
        // A segment that ran has a new next time (the call count skips some modes).
        uint32_t before = s.getSegment(0).nextTime;
        s.serviceAt(t);
        ran += s.getSegment(0).nextTime != before;
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    WS2812FXExt::popCurrent();
    return ns / std::max(ran, 1) / (double)drawn;
}

} // namespace

int main() {
    std::vector<Result> results;
    for (uint8_t m : definedModes()) {
        wled::random16_set_seed(77);
        results.push_back({m, modeName(m), measure(m, modeIs2D(m))});
        printf("%3d  %-28s %8.2f ns/pixel%s\n", m, results.back().name.c_str(), results.back().nsPerPixel,
               modeIs2D(m) ? "  (matrix)" : "");
        fflush(stdout);
    }
    std::vector<Result> sorted = results;
    std::sort(sorted.begin(), sorted.end(), [](const Result& a, const Result& b) { return a.nsPerPixel < b.nsPerPixel; });
    auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, (size_t)(q * (sorted.size() - 1) + 0.5))].nsPerPixel; };
    printf("\nmodes: %zu  median: %.2f ns/pixel  p90: %.2f ns/pixel\nslowest five:\n", sorted.size(), at(0.5), at(0.9));
    for (size_t i = 0; i < 5 && i < sorted.size(); i++) {
        const Result& r = sorted[sorted.size() - 1 - i];
        printf("  %3d %-28s %8.2f ns/pixel\n", r.mode, r.name.c_str(), r.nsPerPixel);
    }
    return 0;
}
