// The browser preview at its worst: 50,000 pixels, every one changing colour every frame, at
// 40 frames a second to 10 browsers on loopback. Reports the CPU time per frame of the output
// thread (PrepData + SendData) and of the preview's connection thread, and the bytes of one
// frame's event against the raw RGB size of the picture.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "HTTPVirtualDisplayOutput.h"
#include "channeloutput/PreviewStream.h"

namespace {

constexpr int W = 250, H = 200, PIXELS = W * H, CHANNELS = PIXELS * 3, CLIENTS = 10;

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds so far of this process's thread named `name` (from /proc, in clock ticks).
double namedThreadCpuSeconds(const std::string& name) {
    double total = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(e.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(e.path() / "stat"), stat);
        // Fields after the command's closing parenthesis: 14 utime and 15 stime overall.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        total += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

void BM_Preview50kPixelsTo10Browsers(benchmark::State& state) {
    char tmpl[] = "/tmp/kiv-bench-preview-XXXXXX";
    const std::string media = mkdtemp(tmpl);
    std::filesystem::create_directories(media + "/config");
    {
        std::ofstream map(media + "/config/virtualdisplaymap.json");
        map << "{\"width\": " << W << ", \"height\": " << H << ", \"pixels\": [";
        for (int i = 0; i < PIXELS; i++)
            map << (i ? "," : "") << "{\"x\":" << i % W << ",\"y\":" << i / W << ",\"channel\":" << i * 3 + 1 << "}";
        map << "]}";
    }
    setenv("KIV_MEDIA_DIR", media.c_str(), 1);
    Json::Value cfg;
    cfg["type"] = "HTTPVirtualDisplay";
    cfg["startChannel"] = 0;
    cfg["channelCount"] = CHANNELS;
    cfg["port"] = 0;
    auto out = std::make_unique<HTTPVirtualDisplayOutput>(0, CHANNELS);
    if (!out->Init(cfg)) {
        state.SkipWithError("the preview output did not start");
        return;
    }
    std::atomic<bool> reading{true};
    std::atomic<long long> received{0};
    std::vector<std::thread> browsers;
    for (int c = 0; c < CLIENTS; c++)
        browsers.emplace_back([&] {
            preview::Client b(out->BoundPort());
            while (reading) {
                char buf[1 << 16];
                pollfd p{b.fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = recv(b.fd, buf, sizeof(buf), 0);
                if (n <= 0) break;
                received += n;
            }
        });
    while (out->ClientCount() < CLIENTS) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<uint8_t> channels(CHANNELS + 8);
    auto paint = [&](int n) {
        // Steps of 4 change the 6-bit colour of every pixel every frame; many colours.
        for (int i = 0; i < PIXELS; i++) {
            channels[i * 3] = uint8_t(i * 4 + n * 4);
            channels[i * 3 + 1] = uint8_t((i >> 6) * 4 + n * 8);
            channels[i * 3 + 2] = uint8_t(255 - n * 4);
        }
    };
    const double connectionStart = namedThreadCpuSeconds("kiv-preview");
    const long long receivedStart = received;
    double outputCpu = 0;
    long long eventBytes = 0;
    int frames = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        paint(frames);
        const double t0 = threadCpuSeconds();
        out->PrepData(channels.data());
        out->SendData(channels.data());
        outputCpu += threadCpuSeconds() - t0;
        frames++;
        next += std::chrono::milliseconds(25);
        std::this_thread::sleep_until(next);
    }
    // Let the connection thread finish the last frames before its CPU time is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double connectionCpu = namedThreadCpuSeconds("kiv-preview") - connectionStart;
    eventBytes = (received - receivedStart) / CLIENTS;
    state.counters["output_us_per_frame"] = outputCpu / frames * 1e6;
    state.counters["connection_us_per_frame"] = connectionCpu / frames * 1e6;
    state.counters["bytes_per_frame"] = double(eventBytes) / frames;
    state.counters["raw_rgb_bytes"] = CHANNELS;
    state.counters["bytes_vs_raw"] = double(eventBytes) / frames / CHANNELS;
    state.counters["dropped_browsers"] = double(out->DroppedClients());
    reading = false;
    for (auto& t : browsers) t.join();
    out.reset();
    std::filesystem::remove_all(media);
}
BENCHMARK(BM_Preview50kPixelsTo10Browsers)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
