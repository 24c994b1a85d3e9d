// Board descriptions to data lines and banks: which line each string drives, where the
// latch banks start, and the positions each bank takes in a frame.
#include <gtest/gtest.h>

#include "DPIPinLayout.h"
#include "common.h"

namespace {

TEST(DPIPinLayoutTest, PinNamesToBitPositions) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"P1-23", 0}, {"P1-7", 7}, {"P1-35", 8}, {"P1-8", 13}, {"P1-13", 16}, {"P1-38", 23},
        {"P1-3", -1}, {"P1-230", -1}, {"", -1}, {"p1-23", -1}};
    for (auto [pin, position] : cases) {
        EXPECT_EQ(DPIPinBitPosition(pin), position) << pin;
    }
    EXPECT_EQ(DPILineMask(0), 0x800000u);
    EXPECT_EQ(DPILineMask(23), 0x000001u);
}

TEST(DPIPinLayoutTest, SharingOutputsStartTheBanks) {
    // Lines 0-2 of their own, 3 and 4 share 0 and 1 (bank 1), 5 shares 0 a second time (bank 2).
    Json::Value board = LoadJsonFromString(R"({"outputs": [{"pin": "P1-23"}, {"pin": "P1-19"}, {"pin": "GPIO5"},
        {"sharedOutput": 0}, {"sharedOutput": 1}, {"sharedOutput": 0}, {}],
        "latches": ["P1-15", "", "P1-38"]})");
    DPIPinLayout layout;
    std::string error;
    ASSERT_TRUE(layout.Read(board, 8, error)) << error;
    EXPECT_EQ(layout.pinNames, (std::vector<std::string>{"P1-23", "P1-19", "", "P1-23", "P1-19", "P1-23", "", ""}));
    EXPECT_EQ(layout.pinBitPositions[0], 0);
    EXPECT_EQ(layout.pinBitPositions[1], 1);
    EXPECT_EQ(layout.pinBitPositions[2], -1);
    EXPECT_EQ(layout.pinBitPositions[3], -1);
    EXPECT_EQ(layout.firstStringInBank1, 3);
    EXPECT_EQ(layout.firstStringInBank2, 5);
    EXPECT_TRUE(layout.latchMode);
    // An empty latch name leaves its mask 0.
    EXPECT_EQ(layout.latchMasks[0], DPILineMask(21));
    EXPECT_EQ(layout.latchMasks[1], 0u);
    EXPECT_EQ(layout.latchMasks[2], DPILineMask(23));
}

struct BankCase {
    const char* name;
    bool latches;
    std::vector<int> channels; // of the strings kept
    int bankCount;
    std::vector<std::pair<int, int>> banks; // first string, strings
    std::vector<int> positions;
    int longest;
};

void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class DPIBankTest : public ::testing::TestWithParam<BankCase> {};

TEST_P(DPIBankTest, Banks) {
    const BankCase& c = GetParam();
    // Outputs 0-2 own lines, 3-5 bank 1, 6-8 bank 2.
    Json::Value board = LoadJsonFromString(R"({"outputs": [{"pin": "P1-23"}, {"pin": "P1-19"}, {"pin": "P1-21"},
        {"sharedOutput": 0}, {"sharedOutput": 1}, {"sharedOutput": 2},
        {"sharedOutput": 0}, {"sharedOutput": 1}, {"sharedOutput": 2}]})");
    if (c.latches) {
        board["latches"] = LoadJsonFromString(R"(["P1-15", "P1-40", "P1-38"])");
    }
    DPIPinLayout layout;
    std::string error;
    ASSERT_TRUE(layout.Read(board, 9, error)) << error;
    DPIBank banks[DPI_MAX_BANKS];
    int bankCount = 0, longest = 0;
    ASSERT_TRUE(layout.MakeBanks(c.channels, banks, bankCount, longest, error)) << error;
    ASSERT_EQ(bankCount, c.bankCount);
    for (int b = 0; b < bankCount; b++) {
        EXPECT_EQ(std::make_pair(banks[b].firstString, banks[b].stringCount), c.banks[(size_t)b]) << "bank " << b;
        EXPECT_EQ(banks[b].positions, c.positions[(size_t)b]) << "bank " << b;
    }
    EXPECT_EQ(longest, c.longest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DPIBankTest,
    ::testing::Values(
        BankCase{"NoLatchesOneBank", false, {30, 0, 90, 3}, 1, {{0, 4}}, {90}, 90},
        // One position of padding after banks 0 and 1; after bank 1 only when bank 2 has data.
        BankCase{"ThreeBanks", true, {30, 0, 9, 60, 0, 0, 3, 0, 21}, 3, {{0, 3}, {3, 3}, {6, 3}}, {31, 61, 21}, 113},
        BankCase{"BankTwoEmpty", true, {30, 0, 9, 60, 0, 0, 0}, 3, {{0, 3}, {3, 3}, {6, 1}}, {31, 60, 0}, 91},
        BankCase{"OnlyBankZero", true, {12, 6}, 3, {{0, 2}, {2, 0}, {2, 0}}, {13, 0, 0}, 13}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
