// The mode table: every family's modes by number, "RSVD" where none is defined.

#include <cstdio>

#include "overlays/wled/modes/ModeSupport.h"

namespace {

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
    static const ModeTable table = buildTable();
    return table;
}

const std::string& JSON_mode_names() {
    static const std::string names = [] {
        const ModeTable& t = modeTable();
        std::string out = "[";
        for (int i = 0; i < t.count; i++) {
            std::string d = t.data[i];
            size_t at = d.find('@');
            if (i) out += ",";
            out += "\"" + d.substr(0, at) + "\"";
        }
        return out + "]";
    }();
    return names;
}
