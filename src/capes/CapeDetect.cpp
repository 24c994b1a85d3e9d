/*
 * Finds a board EEPROM, either at the given path or at the first of several I2C EEPROM paths that
 * exists, reads it whole with a size cap, parses it with parseCapeEeprom and installs the
 * described board with installCape. The result tells apart no board, a bad or uninstallable
 * description, and a successful install; message always gets text suited to a log line.
 */
#include "capes/CapeDetect.h"

#include <fstream>
#include <iterator>

#include "capes/CapeEeprom.h"
#include "capes/CapeInstaller.h"
#include "common.h"

namespace {
// Board EEPROMs are 4 to 64 KiB; anything larger is not one.
constexpr size_t MAX_EEPROM_BYTES = 1 << 20;
}  // namespace

std::vector<std::string> defaultCapeEepromPaths() {
    return {"/sys/bus/i2c/devices/1-0050/eeprom", "/sys/bus/i2c/devices/2-0050/eeprom",
            "/sys/bus/i2c/devices/2-0054/eeprom"};
}

CapeDetectResult detectAndInstallCape(const std::string& eepromPath, const std::string& mediaDir,
                                      std::string& message) {
    std::string path = eepromPath;
    if (path.empty()) {
        for (const std::string& p : defaultCapeEepromPaths()) {
            if (FileExists(p)) {
                path = p;
                break;
            }
        }
        if (path.empty()) {
            message = "No board EEPROM found";
            return CapeDetectResult::NONE;
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        message = path + ": cannot be read";
        // An auto-found file that cannot be read counts as no board, but a path the caller named
        // counts as invalid.
        return eepromPath.empty() ? CapeDetectResult::NONE : CapeDetectResult::INVALID;
    }
    std::vector<uint8_t> bytes;
    char buf[4096];
    // Reading in 4 KiB chunks stops once the total passes the cap, so at most the cap plus 4096
    // bytes are read before the rejection below.
    while (in && bytes.size() <= MAX_EEPROM_BYTES) {
        in.read(buf, sizeof(buf));
        bytes.insert(bytes.end(), buf, buf + in.gcount());
    }
    if (bytes.size() > MAX_EEPROM_BYTES) {
        message = path + ": larger than any board EEPROM";
        return CapeDetectResult::INVALID;
    }
    CapeDescription d;
    std::string error;
    switch (parseCapeEeprom(bytes, d, error)) {
    case CapeParse::ABSENT:
        message = path + ": blank, no board description";
        return CapeDetectResult::NONE;
    case CapeParse::INVALID:
        message = path + ": invalid board description: " + error;
        return CapeDetectResult::INVALID;
    case CapeParse::VALID:
        break;
    }
    // The installer reuses the parse error string for its own failure text.
    if (!installCape(d, mediaDir, error)) {
        message = "Could not install " + d.name + ": " + error;
        return CapeDetectResult::INVALID;
    }
    message = "Installed " + d.name + " " + d.version + " (serial " + d.serial + ")";
    return CapeDetectResult::INSTALLED;
}
