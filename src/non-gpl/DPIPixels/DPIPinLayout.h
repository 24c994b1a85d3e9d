#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

// The 24 DPI data lines: one colour bit of the display's 24-bit pixels each.
constexpr int DPI_DATA_LINES = 24;
// The data lines carry one string each per bank; three banks at most, 52 strings in all.
constexpr int DPI_STRINGS_PER_BANK = DPI_DATA_LINES;
constexpr int DPI_MAX_BANKS = 3;
constexpr int DPI_MAX_STRINGS = 52;

// Bit position 0..23 of a header pin that carries a DPI data line ("P1-23" is 0), or -1.
int DPIPinBitPosition(const std::string& pin);
// The 24-bit pixel mask of a data line.
inline uint32_t DPILineMask(int position) { return 0x800000u >> position; }

// One bank of strings: the ones that share the data lines while its latch pin is high
// (outside latch mode the one bank holds every string).
struct DPIBank {
    int firstString = 0;
    int stringCount = 0;
    // Channel positions of the bank in each frame, padding included.
    int positions = 0;
    uint32_t latchMask = 0;
};

// What a board description says about the DPI pins of an output's strings: which data
// line each string drives, which strings share a line behind latches, the latch pins.
// Plain value; built on the start-up thread by the output that owns it.
struct DPIPinLayout {
    // Data line of the k-th string of a bank, -1 for none.
    int pinBitPositions[DPI_DATA_LINES];
    // Per configured output: its pin name ("" for none); shared lines repeat the name.
    std::vector<std::string> pinNames;
    bool latchMode = false;
    std::vector<std::string> latchPins; // A, B, C in that order, only names of data lines
    uint32_t latchMasks[DPI_MAX_BANKS] = {0, 0, 0};
    // First output of banks 1 and 2 (DPI_MAX_STRINGS when the bank has none in latch mode,
    // 0 when unset outside it).
    int firstStringInBank1 = 0;
    int firstStringInBank2 = 0;

    DPIPinLayout();

    // Reads `description` (its "outputs" and "latches") for `outputCount` configured
    // outputs. False with `error` naming what to fix in the board description.
    bool Read(const Json::Value& description, int outputCount, std::string& error);

    // The banks for strings of these channel counts (the strings kept after trimming);
    // bankCount is 1 outside latch mode. longest = channel positions per frame. False with
    // `error` when a bank would hold more strings than there are data lines or there are
    // more than DPI_MAX_STRINGS strings.
    bool MakeBanks(const std::vector<int>& outputChannels, DPIBank banks[DPI_MAX_BANKS], int& bankCount,
                   int& longest, std::string& error) const;
};
