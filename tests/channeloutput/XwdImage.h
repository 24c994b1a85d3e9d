#pragma once

// A window screenshot taken with `xwd` and decoded here: the XWD file's header (25
// big-endian 32-bit fields, then the window name), its colour table, then the pixels.
// Only what 24-bit true-colour servers write (32 bits per pixel, ZPixmap) is decoded.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kivtest {

struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row

    // (r, g, b) of pixel (x, y); 0 outside.
    uint32_t at(int x, int y) const {
        return (x < 0 || y < 0 || x >= width || y >= height) ? 0 : pixels[(size_t)y * width + x];
    }

    // Decodes `data`; false when it is not an XWD image this decoder reads.
    bool decode(const std::string& data) {
        auto field = [&](int i) -> uint32_t {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
            return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        };
        if (data.size() < 100) {
            return false;
        }
        const uint32_t headerSize = field(0);
        const uint32_t version = field(1);
        const uint32_t format = field(2);
        const uint32_t w = field(4);
        const uint32_t h = field(5);
        const uint32_t byteOrder = field(7);
        const uint32_t bitsPerPixel = field(11);
        const uint32_t bytesPerLine = field(12);
        const uint32_t redMask = field(14);
        const uint32_t greenMask = field(15);
        const uint32_t blueMask = field(16);
        const uint32_t colours = field(19);
        if (version != 7 || format != 2 || bitsPerPixel != 32 || redMask != 0xff0000 || greenMask != 0xff00 ||
            blueMask != 0xff || w > 10000 || h > 10000 || bytesPerLine < 4 * w) {
            return false;
        }
        const size_t offset = (size_t)headerSize + 12u * colours;
        if (data.size() < offset + (size_t)bytesPerLine * h) {
            return false;
        }
        width = (int)w;
        height = (int)h;
        pixels.assign((size_t)w * h, 0);
        for (uint32_t y = 0; y < h; y++) {
            const unsigned char* row = reinterpret_cast<const unsigned char*>(data.data()) + offset + (size_t)y * bytesPerLine;
            for (uint32_t x = 0; x < w; x++) {
                const unsigned char* p = row + 4 * x;
                const uint32_t v = byteOrder == 0
                                       ? ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0])
                                       : ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
                pixels[(size_t)y * w + x] = v & 0xffffff;
            }
        }
        return true;
    }

    // Screenshot of the window named `title` on `display`; false when xwd finds none.
    bool capture(const std::string& display, const std::string& title) {
        const std::string command = "xwd -silent -nobdrs -display " + display + " -name '" + title + "' 2>/dev/null";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
                out.append(buf, n);
            }
            pclose(p);
        }
        return decode(out);
    }
};

} // namespace kivtest
