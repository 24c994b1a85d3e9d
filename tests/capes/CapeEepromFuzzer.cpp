// libFuzzer target: any bytes as a board EEPROM must parse to VALID, ABSENT or INVALID
// without a crash or out-of-bounds read; a VALID image has only safe paths and builds back
// to the same bytes up to its checksum.
#include <cstdlib>
#include <vector>

#include "capes/CapeEeprom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    CapeDescription d;
    std::string error;
    if (parseCapeEeprom(bytes, d, error) != CapeParse::VALID) {
        return 0;
    }
    for (const CapeRecord& r : d.records) {
        if (r.type == CapeRecord::FILE && !isSafeCapePath(r.name)) {
            abort();
        }
    }
    std::vector<uint8_t> again = buildCapeEeprom(d);
    if (again.size() > bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) {
        abort();
    }
    return 0;
}
