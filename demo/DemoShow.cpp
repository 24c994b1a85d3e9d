// Writes the demo show into a media directory: three sequences drawn by code, a playlist
// that loops them, a schedule that plays it all day, E1.31 unicast to 127.0.0.1, settings;
// with --preview also the browser preview output and its pixel map.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TAVOFile.h"

namespace {

// Three channels per pixel, so a universe carries 510 of its 512 slots.
constexpr int PIXELS = 170;             // one E1.31 universe of RGB pixels holds 170
constexpr int UNIVERSES = 3;
// 170 × 3 × 3 = 1530, the channelCount given to both outputs in channeloutputs.json; the universe
// entry's 510 channels times universeCount 3 come to the same.
constexpr int CHANNELS = PIXELS * 3 * UNIVERSES;
constexpr int STEP_MS = 25;             // 40 frames per second
// 400 frames of 25 ms make ten seconds per sequence.
constexpr int FRAMES = 40 * 10;         // ten seconds each

using Painter = void (*)(std::vector<uint8_t>& frame, int f);

// Hue h in [0, 1) at full saturation and brightness; each channel is a triangle wave of h × 6
// clamped to [0, 1]. For h = 0, r = |0 − 3| − 1 = 2 clamps to 255, g = 0 and b = −2 clamps to 0,
// so red; h = 1/3 gives pure green.
void hsvToRgb(double h, uint8_t* rgb) {
    double r = std::fabs(std::fmod(h * 6.0, 6.0) - 3.0) - 1.0;
    double g = 2.0 - std::fabs(std::fmod(h * 6.0, 6.0) - 2.0);
    double b = 2.0 - std::fabs(std::fmod(h * 6.0, 6.0) - 4.0);
    auto clamp = [](double v) { return (uint8_t)(255.0 * std::fmin(1.0, std::fmax(0.0, v))); };
    rgb[0] = clamp(r);
    rgb[1] = clamp(g);
    rgb[2] = clamp(b);
}

void rainbow(std::vector<uint8_t>& frame, int f) {
    for (int p = 0; p < CHANNELS / 3; p++) {
        // Hue steps 1/120 per pixel, so the wheel repeats every 120 pixels, and 1/200 per frame,
        // one turn every 200 frames (5 s). All three bytes of every pixel are written, so the
        // reused buffer needs no clearing.
        hsvToRgb(std::fmod(p / 120.0 + f / 200.0, 1.0), &frame[p * 3]);
    }
}

void chase(std::vector<uint8_t>& frame, int f) {
    std::fill(frame.begin(), frame.end(), 0);
    for (int p = 0; p < CHANNELS / 3; p++) {
        // Adding the pixel count keeps the left side non-negative while the head moves two pixels
        // per frame. At f = 0, pixel 10 gets (10 + 510) % 20 = 0, full brightness, and pixel 14
        // gets d = 4.
        int d = (p + CHANNELS / 3 - (f * 2) % (CHANNELS / 3)) % 20;
        // d of 0 to 4 gives 255, 205, 155, 105, 55: a five-pixel fading tail repeated every 20
        // pixels.
        uint8_t v = d < 5 ? (uint8_t)(255 - d * 50) : 0;
        frame[p * 3] = v;
        frame[p * 3 + 1] = v / 2;
    }
}

void fade(std::vector<uint8_t>& frame, int f) {
    // White breathing on the first universe, steady blue on the rest.
    uint8_t level = (uint8_t)(127.5 + 127.5 * std::sin(f * 2 * M_PI / 80.0));
    // The sine has an 80-frame period, two seconds at 25 ms, and the level swings from 0 to 255;
    // past the first universe only every third byte, each pixel's blue, is lit.
    for (int c = 0; c < CHANNELS; c++) {
        frame[c] = c < PIXELS * 3 ? level : ((c % 3) == 2 ? 180 : 0);
    }
}

bool writeSequence(const std::string& path, Painter paint) {
    // The unique_ptr frees the file on every return; header fields are set before writeHeader,
    // frames go in order, and finalize's result is the function's result.
    std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(path, 2, TAVOFile::zstd));
    if (!f) {
        return false;
    }
    f->channelCount = CHANNELS;
    f->numFrames = FRAMES;
    f->stepTime = STEP_MS;
    if (!f->writeHeader()) {
        return false;
    }
    std::vector<uint8_t> frame(CHANNELS);
    for (int i = 0; i < FRAMES; i++) {
        paint(frame, i);
        f->addFrame(i, frame.data());
    }
    return f->finalize();
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return (bool)out;
}

// The browser preview's pixel map: the 510 pixels as a 34 × 15 panel, rows zig-zagging
// as strings are hung.
std::string previewMap() {
    constexpr int WIDTH = 34;
    std::string map = "{\"width\": " + std::to_string(WIDTH) + ", \"height\": " + std::to_string(PIXELS * UNIVERSES / WIDTH) +
                      ", \"pixels\": [";
    for (int p = 0; p < PIXELS * UNIVERSES; p++) {
        const int row = p / WIDTH;
        // Odd rows run right to left: pixel 34 sits at x = 33 of row 1, pixel 35 at x = 32.
        const int x = row % 2 ? WIDTH - 1 - p % WIDTH : p % WIDTH;
        // Channels are 1-based and name each pixel's first byte: pixel 0 is channel 1, pixel 1 is
        // channel 4.
        map += (p ? ",\n  " : "\n  ") + std::string("{\"x\": ") + std::to_string(x) + ", \"y\": " + std::to_string(row) +
               ", \"channel\": " + std::to_string(p * 3 + 1) + "}";
    }
    return map + "]}\n";
}

} // namespace

int main(int argc, char** argv) {
    // A second argument is accepted only when it is --preview; anything else gets the usage line.
    const bool preview = argc == 3 && std::string(argv[2]) == "--preview";
    if (argc != 2 && !preview) {
        fprintf(stderr, "Usage: %s MEDIA_DIR [--preview]\n", argv[0]);
        return 1;
    }
    std::string media = argv[1];
    for (auto sub : {"sequences", "playlists", "config", "logs", "tmp", "scripts"}) {
        // Existing directories are left as they are, so a rerun over the same media directory
        // works.
        std::filesystem::create_directories(media + "/" + sub);
    }
    struct {
        const char* name;
        Painter paint;
    } shows[] = {{"Rainbow.tavo", rainbow}, {"Chase.tavo", chase}, {"Fade.tavo", fade}};
    for (auto& s : shows) {
        if (!writeSequence(media + "/sequences/" + s.name, s.paint)) {
            fprintf(stderr, "Could not write %s\n", s.name);
            return 1;
        }
    }
    bool ok = writeText(media + "/playlists/Demo.json",
                        R"({"name": "Demo", "repeat": 1, "leadIn": [], "mainPlaylist": [
  {"type": "sequence", "sequenceName": "Rainbow.tavo"},
  {"type": "sequence", "sequenceName": "Chase.tavo"},
  {"type": "pause", "duration": 1},
  {"type": "sequence", "sequenceName": "Fade.tavo"}
], "leadOut": []}
)");
    // With --preview, the browser output is spliced into the same array before its closing bracket
    // and covers the same 1530 channels.
    ok = ok && writeText(media + "/config/channeloutputs.json",
                         R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "startChannel": 0, "channelCount": 1530,
  "interface": "lo", "threaded": 0,
  "universes": [{"type": 1, "address": "127.0.0.1", "startChannel": 1, "channelCount": 510,
                 "id": 1, "universeCount": 3, "description": "demo receiver on loopback"}]})" +
                             std::string(preview ? R"(,
  {"type": "HTTPVirtualDisplay", "enabled": 1, "startChannel": 0, "channelCount": 1530, "port": 32328})"
                                                 : "") +
                             "]}\n");
    if (preview) ok = ok && writeText(media + "/config/virtualdisplaymap.json", previewMap());
    ok = ok && writeText(media + "/config/schedule.json",
                         R"([{"enabled": 1, "sequence": 0, "playlist": "Demo", "dayIndex": 7,
  "startTime": "00:00:00", "endTime": "23:59:59", "repeat": 1, "stopType": 0,
  "startDate": "0000-01-01", "endDate": "0000-12-31"}]
)");
    // The receiver is this machine itself, so the loop guard must let it through.
    ok = ok && writeText(media + "/settings", "DisableFakeNetworkBridges = \"1\"\n");
    // The writes are chained with &&, so the first failure skips the rest and one message covers
    // them all.
    if (!ok) {
        fprintf(stderr, "Could not write the demo configuration in %s\n", media.c_str());
        return 1;
    }
    printf("Demo show written to %s\n", media.c_str());
    return 0;
}
