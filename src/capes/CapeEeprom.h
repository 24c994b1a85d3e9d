#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The description an add-on board carries in its EEPROM (format in docs/cape-eeprom.md):
//   0   magic "KCAP"
//   4   format version, 1
//   5   reserved, 0
//   6   record count, uint16 little-endian
//   8   board name, 32 bytes, NUL-padded
//   40  board version, 16 bytes, NUL-padded
//   56  serial number, 16 bytes, NUL-padded
//   72  records: type (uint8: 1 file, 2 default setting), name length (uint8, 1..200),
//       data length (uint32 little-endian), name, data
//   then CRC-32 (zlib's, little-endian) of every byte before it.
// Bytes after the checksum (the rest of the chip, usually 0xFF) are ignored.

struct CapeRecord {
    enum Type : uint8_t { FILE = 1, SETTING = 2 };
    Type type;
    std::string name;  // a path below the media directory, or a setting's name
    std::string data;  // the file's bytes, or the setting's value
};

struct CapeDescription {
    std::string name;
    std::string version;
    std::string serial;
    std::vector<CapeRecord> records;
};

enum class CapeParse { VALID, ABSENT, INVALID };

constexpr size_t CAPE_HEADER_SIZE = 72;
constexpr size_t CAPE_MAX_NAME = 200;

// Checks everything (checksum, lengths, names) before anything is used; `error` says what
// is wrong for INVALID. A blank chip (all 0xFF or all 0) is ABSENT.
CapeParse parseCapeEeprom(const std::vector<uint8_t>& bytes, CapeDescription& out, std::string& error);

// The bytes of a description, checksum included (tests and board makers build images).
std::vector<uint8_t> buildCapeEeprom(const CapeDescription& d);

// A file record's path is accepted when it is relative, has no "." or ".." component, no
// empty component, and no backslash or control character.
bool isSafeCapePath(const std::string& path);
// A setting name: letters, digits and '_', 1 to 64 of them.
bool isSafeSettingName(const std::string& name);
