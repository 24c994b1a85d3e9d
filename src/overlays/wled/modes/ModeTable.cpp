// The mode table: every family's modes by number, "RSVD" where none is defined.

#include <cstdio>

#include "overlays/wled/modes/ModeSupport.h"

namespace {

// Every slot starts as mode_static with "RSVD"; the families are then applied in the listed order,
// each walked until its entry with a null function.
ModeTable buildTable() {
    using namespace wledmodes;
    ModeTable t;
    for (int i = 0; i < MODE_COUNT; i++) {
        t.fn[i] = mode_static;
        t.data[i] = "RSVD";
    }
    const ModeEntry* families[] = {kClassicModes, kChaseModes, kSparkleModes, kNatureModes,
                                   kWaveModes, kMatrixModes, kMatrixModes2, kSoundModes};
    for (const ModeEntry* f : families) {
        for (const ModeEntry* e = f; e->fn; e++) {
            // A slot counts as taken when its metadata does not start with 'R'; entries for number
            // 0 skip this check, so the last one listed wins.
            if (t.data[e->id][0] != 'R' && e->id != 0) {
                // Two families claiming one number is a programming error; keep the first.
                fprintf(stderr, "mode %d defined twice (%s)\n", e->id, e->data);
                continue;
            }
            t.fn[e->id] = e->fn;
            t.data[e->id] = e->data;
        }
    }
    return t;
}

} // namespace

const ModeTable& modeTable() {
    // Built once on first use.
    static const ModeTable table = buildTable();
    return table;
}

const std::string& JSON_mode_names() {
    static const std::string names = [] {
        const ModeTable& t = modeTable();
        std::string out = "[";
        for (int i = 0; i < t.count; i++) {
            if (i) out += ',';
            out += '"';
            out += modeName((uint8_t)i);
            out += '"';
        }
        return out + "]";
    }();
    return names;
}

std::string modeName(uint8_t mode) {
    if (mode >= MODE_COUNT) return "";
    std::string d = modeTable().data[mode];
    // Without an '@' the whole metadata is returned, so reserved numbers are named "RSVD".
    return d.substr(0, d.find('@'));
}

bool modeIs2D(uint8_t mode) {
    if (mode >= MODE_COUNT) return false;
    std::string d = modeTable().data[mode];
    size_t p = d.find('@');
    // From the '@', three ';' are skipped; in "Name@sx;!,!;!;2" the flags are "2", so 2-D, while
    // "12" would not be.
    for (int semis = 0; semis < 3 && p != std::string::npos; semis++) p = d.find(';', p + 1);
    if (p == std::string::npos) return false;
    std::string flags = d.substr(p + 1, d.find(';', p + 1) - p - 1);
    return flags.find('2') != std::string::npos && flags.find('1') == std::string::npos;
}

std::vector<uint8_t> definedModes() {
    std::vector<uint8_t> out;
    const ModeTable& t = modeTable();
    for (int m = 0; m < t.count; m++)
        if (std::string(t.data[m]) != "RSVD") out.push_back((uint8_t)m);
    return out;
}
