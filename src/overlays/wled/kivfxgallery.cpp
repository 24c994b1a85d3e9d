// kivfxgallery OUTDIR: renders every light-effect mode with its default sliders and writes
// one PNG per mode plus OUTDIR/index.html, so users can choose an effect by looking.
// Strip modes: a 60-pixel strip for 4 s, time running down the picture, pixels across.
// Matrix modes: a 32 × 16 matrix, 12 frames a third of a second apart side by side.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "overlays/wled/PngWriter.h"
#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WS2812FX.h"

namespace {

// 160 strip frames at this step cover 4000 ms (4 s); 13 matrix frames cover 325 ms, about a third
// of a second between shots.
constexpr int kStep = 25; // ms per frame, as at 40 frames per second
constexpr int kScale = 4; // picture pixels per light

// Repeats each light as a kScale × kScale block.
std::vector<uint8_t> upscale(const std::vector<uint8_t>& img, int w, int h) {
    // The output is (w × kScale) by (h × kScale) RGB pixels, and each one copies the source light
    // at (x / kScale, y / kScale); a 60 × 160 strip render becomes a 240 × 640 picture.
    std::vector<uint8_t> out((size_t)w * kScale * h * kScale * 3);
    for (int y = 0; y < h * kScale; y++)
        for (int x = 0; x < w * kScale; x++)
            for (int c = 0; c < 3; c++) out[((size_t)y * w * kScale + x) * 3 + c] = img[((size_t)(y / kScale) * w + x / kScale) * 3 + c];
    return out;
}

// Packed row-major RGB, three bytes per pixel, w × h pixels.
struct Rendered {
    std::vector<uint8_t> rgb;
    int w, h;
};

// Each frame's single 60-pixel row is copied into picture row f, so the picture's vertical axis is
// time. The arguments give mapping 0, brightness 128 (unity in Bus), speed and intensity 128,
// palette 0 and red / black / green.
Rendered renderStrip(uint8_t mode) {
    const int n = 60, frames = 160;
    std::vector<uint8_t> canvas((size_t)n * 3);
    Rendered r{std::vector<uint8_t>((size_t)n * frames * 3), n, frames};
    WS2812FXExt s(canvas.data(), n, 1, 0, 128, 0, 128, 128, 0, 0xFF0000, 0x000000, 0x00FF00);
    EngineLock lock(engineMutex());
    // Makes s the thread's current strip so mode code reaching strip() draws into this canvas;
    // popped again before returning.
    WS2812FXExt::pushCurrent(&s);
    s.getSegment(0).setMode(mode, true);
    s.getSegment(0).stopTransition();
    for (int f = 0; f < frames; f++) {
        // A fixed clock advancing kStep per frame, together with the seed set in main, keeps the
        // picture independent of wall time.
        s.serviceAt(100000u + (uint32_t)f * kStep);
        std::copy(canvas.begin(), canvas.end(), r.rgb.begin() + (size_t)f * n * 3);
    }
    WS2812FXExt::popCurrent();
    return r;
}

// Shots sit side by side with a one-column gap: outW = 12 × 33 − 1 = 395; the gaps keep the
// initial fill value 40.
Rendered renderMatrix(uint8_t mode) {
    const int w = 32, h = 16, shots = 12, every = 13; // frames between shots
    std::vector<uint8_t> canvas((size_t)w * h * 3);
    const int outW = shots * (w + 1) - 1;
    Rendered r{std::vector<uint8_t>((size_t)outW * h * 3, 40), outW, h};
    WS2812FXExt s(canvas.data(), w, h, 0, 128, 0, 128, 128, 0, 0xFF0000, 0x000000, 0x00FF00);
    EngineLock lock(engineMutex());
    WS2812FXExt::pushCurrent(&s);
    s.getSegment(0).setMode(mode, true);
    s.getSegment(0).stopTransition();
    for (int f = 0; f < shots * every; f++) {
        s.serviceAt(100000u + (uint32_t)f * kStep);
        // Only the last frame of each 13-frame group is kept: f = 12, 25, … 155, giving shot = f /
        // 13 from 0 to 11, placed at column shot × 33.
        if (f % every != every - 1) continue;
        int shot = f / every;
        for (int y = 0; y < h; y++)
            std::copy(canvas.begin() + (size_t)y * w * 3, canvas.begin() + (size_t)(y + 1) * w * 3,
                      r.rgb.begin() + ((size_t)y * outW + shot * (w + 1)) * 3);
    }
    WS2812FXExt::popCurrent();
    return r;
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

} // namespace

// Exits 2 on wrong usage and 1 when a picture or the index cannot be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The result is ignored, so an existing directory is accepted; a directory that cannot be used
    // shows up as a failed writePng.
    mkdir(dir.c_str(), 0755);
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Light effects</title>\n"
                       "<style>body{background:#111;color:#ddd;font-family:sans-serif}td{padding:6px;vertical-align:top}"
                       "img{image-rendering:pixelated}</style></head><body>\n<h1>Light effects</h1>\n"
                       "<p>Strip effects: 60 pixels across, 4 seconds running down. Matrix effects: 32 x 16, "
                       "twelve frames a third of a second apart. Default sliders, colours red / black / green.</p>\n"
                       "<table>\n";
    int written = 0;
    for (uint8_t m : definedModes()) {
        // Reseeding before every mode makes each picture independent of the random draws of
        // earlier modes and of run order.
        wled::random16_set_seed(1234);
        bool matrix = modeIs2D(m);
        Rendered r = matrix ? renderMatrix(m) : renderStrip(m);
        std::vector<uint8_t> big = upscale(r.rgb, r.w, r.h);
        char file[32];
        // Mode 7 gives "mode007.png".
        snprintf(file, sizeof(file), "mode%03d.png", m);
        if (!writePng(dir + "/" + file, big.data(), r.w * kScale, r.h * kScale)) {
            fprintf(stderr, "could not write %s/%s\n", dir.c_str(), file);
            return 1;
        }
        // The effect's name as the effect list gives it ("+" spelt "-Plus").
        std::string label = (m >= FIRST_SOUND_MODE ? "WLED\u266A - " : "WLED - ") + modeName(m);
        // "A+B" becomes "A-PlusB"; stepping p by 5 resumes the search after the inserted text.
        for (size_t p = 0; (p = label.find('+', p)) != std::string::npos; p += 5) label.replace(p, 1, "-Plus");
        if (m == 0) label = "Solid (mode 0)";
        if (m == 1) label = "Blink";
        html += "<tr><td>" + htmlEscape(label) + (matrix ? "<br><small>matrix</small>" : "") + "</td><td><img src=\"" +
                file + "\" alt=\"" + htmlEscape(label) + "\"></td></tr>\n";
        written++;
    }
    html += "</table></body></html>\n";
    // The index is written to a .tmp file and renamed, so index.html is only replaced once fully
    // written; the || chain stops at the first failing step.
    const std::string index = dir + "/index.html", tmp = index + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f || fwrite(html.data(), 1, html.size(), f) != html.size() || fclose(f) != 0 || rename(tmp.c_str(), index.c_str()) != 0) {
        fprintf(stderr, "could not write %s\n", index.c_str());
        return 1;
    }
    printf("%d effects written to %s/index.html\n", written, dir.c_str());
    return 0;
}
