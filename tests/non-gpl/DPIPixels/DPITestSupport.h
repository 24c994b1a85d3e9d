#pragma once

// A regular file standing in for a framebuffer device, and a WS281x receiver's view of the
// DPI data lines: pulses measured on each line, bits by their high time, bytes by eight.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dpitest {

// "<dir>/fb" of `pages` pages and "<dir>/fb.mode" describing it; removed by the destructor.
class FileFrameBuffer {
public:
    FileFrameBuffer(int width, int height, int pages = 3, int padding = 2, int bpp = 24) {
        char tmpl[] = "/tmp/kiv-dpi-fb-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/fb";
        this->width = width;
        this->height = height;
        lineLength = width * (bpp / 8) + padding;
        pageSize = (size_t)lineLength * (size_t)height;
        std::ofstream(path + ".mode") << "{\"width\": " << width << ", \"height\": " << height
                                      << ", \"bitsPerPixel\": " << bpp << ", \"lineLength\": " << lineLength << "}";
        std::ofstream(path).close();
        std::filesystem::resize_file(path, pageSize * (size_t)pages);
    }
    ~FileFrameBuffer() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The whole file as another process sees it.
    std::vector<uint8_t> read() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<uint8_t> page(int n) const {
        std::vector<uint8_t> all = read();
        return std::vector<uint8_t>(all.begin() + (long)(pageSize * (size_t)n),
                                    all.begin() + (long)(pageSize * (size_t)(n + 1)));
    }

    std::string dir, path;
    int width = 0, height = 0, lineLength = 0;
    size_t pageSize = 0;
};

// One high pulse on a data line: its first pixel (counted line after line over the visible
// pixels; blanking and padding carry no pixels) and its length in pixels.
struct Pulse {
    long start;
    int width;
};

inline bool lineHigh(const std::vector<uint8_t>& page, int lineLength, int y, int x, int line) {
    const uint8_t* px = page.data() + (size_t)y * (size_t)lineLength + (size_t)x * 3;
    const uint32_t m = (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2];
    return m & (0x800000u >> line);
}

// The high pulses of DPI data line `line` (bit position 0-23). The line is low in the
// blanking, so a pulse never runs on into the next line.
inline std::vector<Pulse> pulses(const std::vector<uint8_t>& page, int width, int height, int lineLength, int line) {
    std::vector<Pulse> out;
    for (int y = 0; y < height; y++) {
        int run = 0;
        for (int x = 0; x <= width; x++) {
            const bool high = x < width && lineHigh(page, lineLength, y, x, line);
            if (high) {
                run++;
            } else if (run) {
                out.push_back({(long)y * width + x - run, run});
                run = 0;
            }
        }
    }
    return out;
}

struct Decoded {
    std::vector<int> bytes;
    std::vector<long> byteStarts; // pixel of each byte's first pulse
    int badPulses = 0;            // as long as a whole bit or longer
};

// A WS281x receiver samples the line about half a bit period after the rising edge: a pulse
// shorter than half a cell is a 0, a longer one a 1 (cells are 3 pixels at width 362, 9 at
// 1084). `keep` picks the pulses that belong to one string (all when empty).
inline Decoded decodeWS281x(const std::vector<Pulse>& ps, int cellPixels,
                            const std::vector<bool>& keep = {}) {
    Decoded d;
    int bit = 0, value = 0;
    for (size_t i = 0; i < ps.size(); i++) {
        if (!keep.empty() && !keep[i]) {
            continue;
        }
        if (ps[i].width >= cellPixels) {
            d.badPulses++;
            continue;
        }
        if (bit == 0) {
            d.byteStarts.push_back(ps[i].start);
        }
        value = value << 1 | (2 * ps[i].width > cellPixels ? 1 : 0);
        if (++bit == 8) {
            d.bytes.push_back(value);
            bit = value = 0;
        }
    }
    return d;
}

inline int cellPixelsFor(int width) { return width == 362 ? 3 : 9; }

} // namespace dpitest
