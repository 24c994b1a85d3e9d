/*
 * Builds a PNG in memory from packed RGB rows and writes it to disk through a temporary file. Each
 * row gets a filter byte of 0, the rows are zlib-compressed into a single IDAT chunk, and chunk()
 * frames IHDR, IDAT and IEND with their length and CRC.
 */
#include "overlays/wled/PngWriter.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back((uint8_t)(v >> s));
}

// The CRC covers the type and the data but not the length field, so `start` marks the byte right
// after the length.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, (uint32_t)data.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, (uint32_t)crc32(0, out.data() + start, (uInt)(out.size() - start)));
}

} // namespace

bool writePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    std::vector<uint8_t> raw;
    // Each row is width × 3 bytes plus one filter byte; width 10 gives 31 bytes a row.
    raw.reserve((size_t)height * (width * 3 + 1));
    for (int y = 0; y < height; y++) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rgb + (size_t)y * width * 3, rgb + (size_t)(y + 1) * width * 3);
    }
    uLongf packedLen = compressBound((uLong)raw.size());
    std::vector<uint8_t> packed(packedLen);
    // Compression level 6. compress2 writes the real packed size back into packedLen.
    if (compress2(packed.data(), &packedLen, raw.data(), (uLong)raw.size(), 6) != Z_OK) return false;
    packed.resize(packedLen);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, (uint32_t)width);
    put32(ihdr, (uint32_t)height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter set, no interlace
    chunk(file, "IHDR", ihdr);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});

    const std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose can fail when it flushes buffered data, so its result counts too. On any failure the
    // temporary file is removed and the file at `path` is left as it was.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}
