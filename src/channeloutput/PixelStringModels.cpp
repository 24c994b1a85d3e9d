// Automatic overlay models over the configured pixel strings, one per string name.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelString.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// sizeof(STR_MARK)-1 is the marker's length without its terminating nul, used to find the text
// after it.
const char STR_MARK[] = "-str-";
// A "-str-" position above this is a typing error, not a model of that many strings.
constexpr long MAX_STRING_SLOTS = 1024;

// slots[n-1] holds the string given position n.
struct Group {
    std::vector<const VirtualString*> slots; // null: a position nobody filled
};

// The position after "-str-": 1-based, digits only, within MAX_STRING_SLOTS; 0 when unusable.
long stringPosition(const std::string& text) {
    // "7" gives 7, while "7a" (end not at the nul), "0" and "2000" all give 0.
    if (text.empty() || text.size() > 6) {
        return 0;
    }
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > MAX_STRING_SLOTS) {
        return 0;
    }
    return n;
}

// Matches anywhere in the name, so "MegaTree" counts as vertical.
bool isVerticalName(const std::string& name) {
    for (const char* word : {"Tree", "TREE", "tree", "Vert", "vert"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// Groups strings by name. The name is the description, or "String-p", with "-v" added when the
// port has more than one string; p and v are 1-based. "X-str-N" puts the string at slot N of group
// "X", and a bad N appends it instead. Each group with no existing model becomes one model.
void PixelString::AutoCreateOverlayModels(const std::vector<PixelString*>& strings) {
    if (!PixelOverlayManager::INSTANCE.isAutoCreatePixelOverlayModels()) {
        return;
    }
    std::map<std::string, Group> groups;
    int p = 0;
    for (const PixelString* ps : strings) {
        p++;
        int v = 0;
        // The size counts pseudo-strings too, so a single real string behind a pseudo-string still
        // gets the "-v" suffix.
        const bool several = ps->m_virtualStrings.size() > 1;
        for (const VirtualString& vs : ps->m_virtualStrings) {
            v++;
            // Pseudo-strings, null pixels and empty strings carry no channels of a model.
            if (vs.isPseudoString() || vs.pixelCount <= 0 || vs.startChannel >= (int)KIV_MAX_CHANNELS) {
                continue;
            }
            std::string name = vs.description;
            if (name.empty()) {
                name = "String-" + std::to_string(p);
                if (several) {
                    name += "-" + std::to_string(v);
                }
            }
            size_t mark = name.find(STR_MARK);
            if (mark != std::string::npos) {
                std::string base = name.substr(0, mark);
                long pos = stringPosition(name.substr(mark + sizeof(STR_MARK) - 1));
                if (pos > 0) {
                    auto& slots = groups[base].slots;
                    // Slots only ever grow; a repeated position overwrites the string stored there
                    // earlier.
                    if ((long)slots.size() < pos) {
                        slots.resize((size_t)pos, nullptr);
                    }
                    slots[(size_t)pos - 1] = &vs;
                    continue;
                }
                LogWarn(kivlog::ChannelOut,
                        "String '%s': the number after \"-str-\" is not a position 1-%ld; string added at the end\n",
                        name.c_str(), MAX_STRING_SLOTS);
                groups[base].slots.push_back(&vs);
                continue;
            }
            groups[name].slots.push_back(&vs);
        }
    }

    for (auto& [name, group] : groups) {
        if (PixelOverlayManager::INSTANCE.getModel(name)) {
            continue;
        }
        int start = (int)KIV_MAX_CHANNELS;
        int cpn = 0;
        unsigned filled = 0;
        // last is the highest filled position, not the string with the highest channel, and the
        // model's end is taken from it.
        const VirtualString* last = nullptr;
        for (const VirtualString* vs : group.slots) {
            if (!vs) {
                continue;
            }
            filled++;
            start = std::min(start, vs->startChannel);
            cpn = std::max(cpn, vs->channelsPerNode());
            last = vs;
        }
        if (!last) {
            continue;
        }
        // A grouped string reads one node per group, so the model ends after those nodes.
        const int end = last->startChannel + last->channelsRead();
        // When the last slot ends at or before the lowest start, no model is made.
        if (end - start <= 0) {
            continue;
        }
        // Width is end − start channels, channels per node is the largest among the strings, the
        // string count is the number of filled slots, and the orientation is V for tree-like names
        // and H otherwise.
        PixelOverlayManager::INSTANCE.addAutoOverlayModel(name, (unsigned)start, (unsigned)(end - start),
                                                          (unsigned)cpn, isVerticalName(name) ? "V" : "H", "BL",
                                                          filled, 1);
    }
}
