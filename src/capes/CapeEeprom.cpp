/*
 * Parses and builds the board-description EEPROM image whose layout CapeEeprom.h gives.
 * parseCapeEeprom reads the header and then each record. It checks every bound against the bytes
 * still remaining and checks each record name with isSafeCapePath or isSafeSettingName. Only after
 * the last record does it compare the trailing CRC, taken over every byte before it.
 * buildCapeEeprom writes the same layout with putText and put32 and appends that CRC, so a built
 * image parses back to the same description. le32 and put32 are inverses of each other.
 */
#include "capes/CapeEeprom.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Byte 4 of the image must equal this value; any other value makes the image INVALID.
constexpr uint8_t FORMAT_VERSION = 1;

// Assembles a little-endian uint32, low byte first: the bytes 0x10 0x00 0x00 0x00 give 16.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends v low byte first, the inverse of le32: 0x01020304 is pushed as 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

// A NUL-padded text field; printable ASCII only.
bool textField(const uint8_t* p, size_t len, std::string& out) {
    out.clear();
    size_t i = 0;
    for (; i < len && p[i]; i++) {
        if (p[i] < 0x20 || p[i] > 0x7E) {
            return false;
        }
        out += char(p[i]);
    }
    // Only NUL padding may follow the first NUL: "AB\0C" in a 4-byte field fails, while "AB\0\0"
    // gives "AB". A field filled with text and no NUL yields all len characters.
    for (; i < len; i++) {
        if (p[i]) {
            return false;
        }
    }
    return true;
}

// Writes exactly len bytes, either s cut to len or s padded with NULs. A name of exactly len
// characters gets no terminating NUL, which textField accepts.
void putText(std::vector<uint8_t>& out, const std::string& s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        out.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    }
}

// zlib's CRC-32, started from crc32(0, Z_NULL, 0), so the result matches a single crc32 call over
// the n bytes.
uint32_t crc(const uint8_t* p, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)));
}

}  // namespace

bool isSafeCapePath(const std::string& path) {
    // An empty path, one longer than CAPE_MAX_NAME (200) or an absolute one is refused before the
    // components are walked.
    if (path.empty() || path.size() > CAPE_MAX_NAME || path[0] == '/') {
        return false;
    }
    size_t start = 0;
    // Because the test is <=, the text after a trailing slash counts as an empty component. So
    // "a/" fails, and so do "a//b", "./a" and "a/../b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    // Refuses backslashes and control bytes (below 0x20, and 0x7F); bytes of 0x80 and above pass.
    return std::none_of(path.begin(), path.end(),
                        [](char c) { return c == '\\' || (unsigned char)c < 0x20 || c == 0x7F; });
}

bool isSafeSettingName(const std::string& name) {
    // 1 to 64 characters, each isalnum or '_'. The cast to unsigned char keeps high bytes from
    // reaching isalnum as negative values.
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return isalnum((unsigned char)c) || c == '_'; });
}

CapeParse parseCapeEeprom(const std::vector<uint8_t>& bytes, CapeDescription& out, std::string& error) {
    // out is reset first, so nothing from an earlier call survives. On INVALID it may still hold
    // the header fields and the records parsed before the failure.
    out = CapeDescription();
    // An empty buffer, or a chip that is all 0xFF or all 0, is ABSENT, and error is left
    // untouched.
    if (bytes.empty() || std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }) ||
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) {
        return CapeParse::ABSENT;
    }
    // The header is 72 bytes and the CRC 4 more, so even an image with no records needs at least
    // 76 bytes.
    if (bytes.size() < CAPE_HEADER_SIZE + 4) {
        error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the header";
        return CapeParse::INVALID;
    }
    if (bytes[0] != 'K' || bytes[1] != 'C' || bytes[2] != 'A' || bytes[3] != 'P') {
        error = "not a board description (no KCAP magic)";
        return CapeParse::INVALID;
    }
    if (bytes[4] != FORMAT_VERSION) {
        error = "unknown format version " + std::to_string(bytes[4]);
        return CapeParse::INVALID;
    }
    // Record count, read little-endian from bytes 6 and 7.
    unsigned count = bytes[6] | bytes[7] << 8;
    // All three text fields must pass textField, and the board name must also be non-empty.
    if (!textField(&bytes[8], 32, out.name) || !textField(&bytes[40], 16, out.version) ||
        !textField(&bytes[56], 16, out.serial) || out.name.empty()) {
        error = "bad name, version or serial field";
        return CapeParse::INVALID;
    }
    size_t pos = CAPE_HEADER_SIZE;
    for (unsigned i = 0; i < count; i++) {
        // Bounds are tested as bytes.size() - pos, which cannot underflow because pos never passes
        // bytes.size(). A 32-bit dataLen is never added to pos before it is known to fit.
        if (bytes.size() - pos < 6) {
            error = "truncated in record " + std::to_string(i + 1);
            return CapeParse::INVALID;
        }
        uint8_t type = bytes[pos];
        size_t nameLen = bytes[pos + 1];
        uint32_t dataLen = le32(&bytes[pos + 2]);
        pos += 6;
        if (nameLen == 0 || nameLen > CAPE_MAX_NAME) {
            error = "record " + std::to_string(i + 1) + " has a name length of " + std::to_string(nameLen);
            return CapeParse::INVALID;
        }
        // The second test runs only once nameLen fits, so bytes.size() - pos - nameLen stays
        // non-negative.
        if (bytes.size() - pos < nameLen || bytes.size() - pos - nameLen < dataLen) {
            error = "truncated in record " + std::to_string(i + 1);
            return CapeParse::INVALID;
        }
        CapeRecord r;
        r.name.assign((const char*)&bytes[pos], nameLen);
        r.data.assign((const char*)&bytes[pos + nameLen], dataLen);
        pos += nameLen + dataLen;
        if (type == CapeRecord::FILE) {
            if (!isSafeCapePath(r.name)) {
                error = "file record " + std::to_string(i + 1) + " names a path outside the media directory";
                return CapeParse::INVALID;
            }
        } else if (type == CapeRecord::SETTING) {
            // A setting's value may not hold a double quote, CR or LF, because the installer
            // writes it as name = "value" on one line of the settings file.
            if (!isSafeSettingName(r.name) || r.data.find_first_of("\"\r\n", 0) != std::string::npos) {
                error = "setting record " + std::to_string(i + 1) + " has a bad name or value";
                return CapeParse::INVALID;
            }
        } else {
            error = "record " + std::to_string(i + 1) + " has unknown type " + std::to_string(type);
            return CapeParse::INVALID;
        }
        // The type is cast only after it has matched FILE or SETTING.
        r.type = CapeRecord::Type(type);
        out.records.push_back(std::move(r));
    }
    // The CRC follows the last record; any bytes after it are not read.
    if (bytes.size() - pos < 4) {
        error = "truncated before the checksum";
        return CapeParse::INVALID;
    }
    // The CRC covers bytes [0, pos), from the magic to the end of the last record.
    if (le32(&bytes[pos]) != crc(bytes.data(), pos)) {
        error = "checksum mismatch";
        return CapeParse::INVALID;
    }
    return CapeParse::VALID;
}

std::vector<uint8_t> buildCapeEeprom(const CapeDescription& d) {
    // Header bytes in order: the magic, the version, a reserved 0, and the record count, low byte
    // then high.
    std::vector<uint8_t> out = {'K', 'C', 'A', 'P', FORMAT_VERSION, 0, uint8_t(d.records.size()),
                                uint8_t(d.records.size() >> 8)};
    putText(out, d.name, 32);
    putText(out, d.version, 16);
    putText(out, d.serial, 16);
    for (const CapeRecord& r : d.records) {
        out.push_back(r.type);
        out.push_back(uint8_t(r.name.size()));
        put32(out, uint32_t(r.data.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    // The CRC is computed over everything appended so far, which is the same span the parser
    // checks.
    put32(out, crc(out.data(), out.size()));
    return out;
}
