/*
 * Turns a board description's JSON into the DPI pin layout, and the layout plus string lengths
 * into latch banks. Read maps each configured output to a header pin name and, for the first 24
 * outputs, a data-line bit position. A later output must reuse an earlier one's pin through
 * "sharedOutput", and where that reuse happens marks the first string of banks 1 and 2. "latches"
 * gives up to three latch pins, stored as line masks. MakeBanks, which needs Read first, cuts the
 * kept strings at those boundaries, checks each bank fits the 24 lines and adds up positions and
 * padding into the frame length.
 */
#include "DPIPinLayout.h"

#include <algorithm>

namespace {

// Header pin of each data line, by bit position (the display's red bits first).
const char* const DPI_PIN_NAMES[DPI_DATA_LINES] = {
    "P1-23", "P1-19", "P1-21", "P1-24", "P1-26", "P1-31", "P1-29", "P1-7",
    "P1-35", "P1-12", "P1-11", "P1-36", "P1-10", "P1-8",  "P1-33", "P1-32",
    "P1-13", "P1-37", "P1-22", "P1-18", "P1-16", "P1-15", "P1-40", "P1-38",
};

// Half-open range [first, end); an empty range gives 0, and end must not pass channels.size().
int longestOf(const std::vector<int>& channels, int first, int end) {
    int longest = 0;
    for (int i = first; i < end; i++) {
        longest = std::max(longest, channels[(size_t)i]);
    }
    return longest;
}

} // namespace

// Linear search; the table index is the bit position, so "P1-19" gives 1 and a name not in the
// table gives -1.
int DPIPinBitPosition(const std::string& pin) {
    for (int p = 0; p < DPI_DATA_LINES; p++) {
        if (pin == DPI_PIN_NAMES[p]) {
            return p;
        }
    }
    return -1;
}

// -1 marks a slot with no data line, so an output that names no pin leaves its slot dark.
DPIPinLayout::DPIPinLayout() { std::fill(std::begin(pinBitPositions), std::end(pinBitPositions), -1); }

bool DPIPinLayout::Read(const Json::Value& description, int outputCount, std::string& error) {
    const Json::Value& outputs = description["outputs"];
    pinNames.clear();
    for (int i = 0; i < outputCount; i++) {
        // A null value stands in for a missing or non-object entry, so such outputs fall through
        // to the empty-name branch.
        const Json::Value none;
        const Json::Value& entry = outputs.isArray() && i < (int)outputs.size() ? outputs[(Json::ArrayIndex)i] : none;
        const Json::Value& pin = entry.isObject() ? entry["pin"] : none;
        const Json::Value& shared = entry.isObject() ? entry["sharedOutput"] : none;
        if (pin.isString()) {
            const std::string name = pin.asString();
            // A name not starting with 'P' counts as no pin, but an empty name is still pushed so
            // pinNames stays indexed by output.
            if (name.empty() || name[0] != 'P') {
                pinNames.emplace_back();
                continue;
            }
            // One slot per data line: later outputs reach a line only through a latch.
            if (i >= DPI_DATA_LINES) {
                error = "output " + std::to_string(i + 1) + " names pin " + name + " of its own; only the first " +
                        std::to_string(DPI_DATA_LINES) + " outputs may, later ones must use \"sharedOutput\"";
                return false;
            }
            // Here i is both output index and bank-0 slot; a 'P' name outside the table stores -1.
            pinBitPositions[i] = DPIPinBitPosition(name);
            pinNames.push_back(name);
        } else if (shared.isIntegral()) {
            const int k = shared.asInt();
            // k must be strictly earlier, so pinNames already holds its name.
            if (k < 0 || k >= i) {
                error = "output " + std::to_string(i + 1) + ": \"sharedOutput\" " + std::to_string(k) +
                        " does not name an earlier output (counted from 0)";
                return false;
            }
            const std::string name = pinNames[(size_t)k];
            // 0 can mean "unset" because a sharing output has i > k >= 0. The first sharing output
            // opens bank 1. Bank 2 opens at a sharing output whose name already appears twice:
            // with outputs 0..23 on their own pins, output 24 sharing 0 sets bank 1 = 24, and
            // output 48 sharing 0 (name at 0 and 24) sets bank 2 = 48.
            if (firstStringInBank1 == 0) {
                firstStringInBank1 = i;
            } else if (firstStringInBank2 == 0 && !name.empty() &&
                       std::count(pinNames.begin(), pinNames.end(), name) >= 2) {
                firstStringInBank2 = i;
            }
            pinNames.push_back(name);
        } else {
            pinNames.emplace_back();
        }
    }

    const Json::Value& latches = description["latches"];
    latchPins.clear();
    // Latch mode needs a non-empty "latches" array; otherwise the bank starts stay as the sharing
    // loop left them.
    latchMode = latches.isArray() && !latches.empty();
    if (!latchMode) {
        return true;
    }
    if (latches.size() > DPI_MAX_BANKS) {
        error = "\"latches\" lists " + std::to_string(latches.size()) + " pins; at most " +
                std::to_string(DPI_MAX_BANKS);
        return false;
    }
    // Entry j sets bank j's mask; a skipped entry leaves that bank's mask 0 and does not shift
    // later entries, though latchPins then holds fewer names.
    for (Json::ArrayIndex j = 0; j < latches.size(); j++) {
        const std::string name = latches[j].isString() ? latches[j].asString() : "";
        if (name.empty() || name[0] != 'P') {
            continue;
        }
        const int p = DPIPinBitPosition(name);
        if (p < 0) {
            error = "latch pin " + name + " is no DPI data line";
            return false;
        }
        // DPILineMask shifts 0x800000 right by p: p = 0 gives 0x800000, p = 23 gives 0x000001.
        latchMasks[j] = DPILineMask(p);
        latchPins.push_back(name);
    }
    // An unset start becomes 52, which MakeBanks clamps to the string count, leaving that bank
    // empty.
    if (firstStringInBank1 == 0) {
        firstStringInBank1 = DPI_MAX_STRINGS;
    }
    if (firstStringInBank2 == 0) {
        firstStringInBank2 = DPI_MAX_STRINGS;
    }
    return true;
}

bool DPIPinLayout::MakeBanks(const std::vector<int>& outputChannels, DPIBank banks[DPI_MAX_BANKS], int& bankCount,
                             int& longest, std::string& error) const {
    const int strings = (int)outputChannels.size();
    // Every bank is reset first, so an unused one reads as zero strings, positions and mask.
    for (int b = 0; b < DPI_MAX_BANKS; b++) {
        banks[b] = DPIBank();
    }
    if (strings > DPI_MAX_STRINGS) {
        error = std::to_string(strings) + " strings have pixels; at most " + std::to_string(DPI_MAX_STRINGS) +
                " can be driven";
        return false;
    }
    if (!latchMode) {
        if (strings > DPI_STRINGS_PER_BANK) {
            error = std::to_string(strings) + " strings have pixels; without latches the " +
                    std::to_string(DPI_DATA_LINES) + " data lines drive at most " +
                    std::to_string(DPI_STRINGS_PER_BANK);
            return false;
        }
        bankCount = 1;
        banks[0].stringCount = strings;
        // Outside latch mode the frame is as long as the longest string.
        banks[0].positions = longestOf(outputChannels, 0, strings);
        longest = banks[0].positions;
        return true;
    }

    bankCount = DPI_MAX_BANKS;
    // Boundaries are clamped to the string count, and bank 2 cannot start before bank 1. With 30
    // strings, bank 1 at 24 and bank 2 at 52, starts are {0, 24, 30, 30}: 24, 6 and 0 strings.
    const int starts[DPI_MAX_BANKS + 1] = {0, std::min(firstStringInBank1, strings),
                                           std::min(std::max(firstStringInBank2, firstStringInBank1), strings),
                                           strings};
    for (int b = 0; b < DPI_MAX_BANKS; b++) {
        banks[b].firstString = starts[b];
        banks[b].stringCount = std::max(0, starts[b + 1] - starts[b]);
        banks[b].latchMask = latchMasks[b];
        if (banks[b].stringCount > DPI_STRINGS_PER_BANK) {
            error = "bank " + std::to_string(b + 1) + " holds " + std::to_string(banks[b].stringCount) +
                    " strings; a latch bank drives at most " + std::to_string(DPI_STRINGS_PER_BANK);
            return false;
        }
    }
    // One position of padding after a bank lets its latch settle before the next bank's data.
    const int longest2 = longestOf(outputChannels, starts[2], starts[3]);
    banks[0].positions = longestOf(outputChannels, starts[0], starts[1]) + 1;
    banks[1].positions = longestOf(outputChannels, starts[1], starts[2]) + (longest2 > 0 ? 1 : 0);
    banks[2].positions = longest2;
    longest = banks[0].positions + banks[1].positions + banks[2].positions;
    return true;
}
