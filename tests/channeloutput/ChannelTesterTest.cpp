/*
 * Tests the single ChannelTester::INSTANCE. SetupTest accepts a JSON test config, and
 * OverlayTestDataAt writes the pattern into a channel buffer for a given elapsed time.
 * GetConfigJson, OutputTestFor and the registered "Test Start" and "Test Stop" commands report on
 * or drive that same instance. The buffer is prefilled with 7, so any channel the pattern leaves
 * alone reads back as 7. TearDown stops the test so a running pattern never reaches the next case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ChannelTester.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "commands/CommandManager.h"

namespace {

using pixeltest::parse;
using Args = std::vector<std::string>;

class ChannelTesterTest : public ::testing::Test {
protected:
    void TearDown() override { ChannelTester::INSTANCE.StopTest(); }
    // Channels 1..n after one pass at `elapsedMS`, over a buffer of 7s.
    std::vector<int> pass(int n, int64_t elapsedMS) {
        std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 7);
        ChannelTester::INSTANCE.OverlayTestDataAt(buf.data(), elapsedMS);
        return std::vector<int>(buf.begin(), buf.begin() + n);
    }
    // Keeps the error text so a failed assertion can print why the config was refused.
    bool start(const std::string& json) {
        std::string error;
        bool ok = ChannelTester::INSTANCE.SetupTest(parse(json), error);
        lastError = error;
        return ok;
    }
    std::string lastError;
};

// One configuration plus the channels expected after a single pass at elapsedMS.
struct PatternCase {
    const char* name;
    const char* config;
    int64_t elapsedMS;
    std::vector<int> expected; // channels 1..
};

// Runs every PatternCase through the fixture's start and pass helpers.
class ChannelTesterPatternTest : public ChannelTesterTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ChannelTesterPatternTest, DrawsThePattern) {
    const PatternCase& c = GetParam();
    ASSERT_TRUE(start(c.config)) << lastError;
    EXPECT_TRUE(ChannelTester::INSTANCE.Testing());
    EXPECT_EQ(pass((int)c.expected.size(), c.elapsedMS), c.expected);
}

// channelSet is 1-based, so "2-3,5" sets the 2nd, 3rd and 5th values. A cycle index is elapsed
// time divided by cycleMS. In a chase, pixel p shows colour (p + cycle) mod the pattern length. At
// 120 ms, cycle 1 puts green, blue, red on pixels 0 to 2. The five-colour chase at 330 ms is cycle
// 3, so pixel 0 shows colour 3, which is white. A cycle gives every pixel colour cycle mod length.
// With four colours, 399 ms gives colour 3 (off) and 510 ms gives 5 mod 4 = 1 (green).
INSTANTIATE_TEST_SUITE_P(
    Modes, ChannelTesterPatternTest,
    ::testing::Values(
        PatternCase{"Fill", R"({"enabled": 1, "mode": "Fill", "value": 128, "channelSet": "2-3,5"})", 0,
                    {7, 128, 128, 7, 128, 7}},
        PatternCase{"RGBChaseFirstCycle", R"({"enabled": 1, "mode": "RGBChase", "channelSet": "1-9", "cycleMS": 100})",
                    50, {255, 0, 0, 0, 255, 0, 0, 0, 255, 7}},
        PatternCase{"RGBChaseMovesOn", R"({"enabled": 1, "mode": "RGBChase", "channelSet": "1-9", "cycleMS": 100})",
                    120, {0, 255, 0, 0, 0, 255, 255, 0, 0, 7}},
        PatternCase{"RGBCycleThirdCycle", R"({"enabled": 1, "mode": "RGBCycle", "channelSet": "1-6", "cycleMS": 100})",
                    250, {0, 0, 255, 0, 0, 255, 7}},
        PatternCase{"SingleColorPerPixel", R"({"enabled": 1, "mode": "SingleColor", "color": "#ff8001", "channelSet": "2-8"})",
                    0, {7, 255, 128, 1, 255, 128, 1, 255, 7}},
        // Red, green, blue, white, off: the pattern walks one pixel per cycle.
        PatternCase{"PatternChaseWhiteAndOff",
                    R"({"enabled": 1, "mode": "RGBChase", "colorPattern": "FF000000FF000000FFFFFFFF000000",
                        "channelSet": "1-18", "cycleMS": 100})",
                    330, {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 7}},
        PatternCase{"PatternCycleOffStep",
                    R"({"enabled": 1, "mode": "RGBCycle", "colorPattern": "#FF000000FF000000FF000000",
                        "channelSet": "1-6", "cycleMS": 100})",
                    399, {0, 0, 0, 0, 0, 0, 7}},
        PatternCase{"PatternCycleWrapsRound",
                    R"({"enabled": 1, "mode": "RGBCycle", "colorPattern": "FF000000FF000000FFFFFFFF",
                        "channelSet": "1-6", "cycleMS": 100})",
                    510, {0, 255, 0, 0, 255, 0, 7}},
        // A range that ends inside a pixel takes the first channels of its colour.
        PatternCase{"PartialLastPixel", R"({"enabled": 1, "mode": "SingleColor", "color": "102030", "channelSet": "1-5"})",
                    0, {16, 32, 48, 16, 32, 7}},
        // An output-specific test leaves the buffer to the outputs.
        PatternCase{"OutputSpecificLeavesBuffer", R"({"enabled": 1, "mode": "PixelCount"})", 0, {7, 7, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each config is refused for a different reason: an unknown mode, a value above 255, channel 0, a
// reversed range, a range ending too high, non-numeric bounds, an unknown testType, a missing
// colour, a colour that is too short, too long or not hex, an empty pattern, a pattern length that
// is not whole colours, and a pattern that is too long.
TEST_F(ChannelTesterTest, RefusesBadConfigurations) {
    for (const char* bad : {R"({"enabled": 1, "mode": "Sparkle"})",
                            R"({"enabled": 1, "mode": "Fill", "value": 300})",
                            R"({"enabled": 1, "mode": "Fill", "channelSet": "0-5"})",
                            R"({"enabled": 1, "mode": "Fill", "channelSet": "5-2"})",
                            R"({"enabled": 1, "mode": "Fill", "channelSet": "1-8388609"})",
                            R"({"enabled": 1, "mode": "Fill", "channelSet": "a-b"})",
                            R"({"enabled": 1, "mode": "OutputSpecific", "testType": 42})",
                            R"({"enabled": 1, "mode": "SingleColor"})",
                            R"({"enabled": 1, "mode": "SingleColor", "color": "#ff00"})",
                            R"({"enabled": 1, "mode": "SingleColor", "color": "#ff0000ff0000"})",
                            R"({"enabled": 1, "mode": "SingleColor", "color": "#gg0000"})",
                            R"({"enabled": 1, "mode": "RGBChase", "colorPattern": ""})",
                            R"({"enabled": 1, "mode": "RGBCycle", "colorPattern": "FF0000FF"})",
                            R"({"enabled": 1, "mode": "RGBCycle", "colorPattern": "FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000FF0000"})"}) {
        // A refusal must give a reason and must leave no test running.
        EXPECT_FALSE(start(bad)) << bad;
        EXPECT_FALSE(lastError.empty()) << bad;
        EXPECT_FALSE(ChannelTester::INSTANCE.Testing()) << bad;
    }
}

// Channel patterns have no effect in an OutputSpecific test. The pass at 250 ms only advances
// time: with cycleMS 100, that is cycle 2 and 50 of 100 ms into it, so percent is 0.5.
TEST_F(ChannelTesterTest, OutputTestsReachMatchingOutputsOnly) {
    ASSERT_TRUE(start(R"({"enabled": 1, "mode": "OutputSpecific", "testType": 3, "outputType": "ModelPixelStrings",
                          "cycleMS": 100})"))
        << lastError;
    pass(1, 250);
    int type = 0, cycle = 0;
    float percent = 0;
    ASSERT_TRUE(ChannelTester::INSTANCE.OutputTestFor("ModelPixelStrings", type, cycle, percent));
    EXPECT_EQ(type, 3);
    // Only an output whose type matches outputType receives the test, so "UDP" gets nothing.
    EXPECT_EQ(cycle, 2);
    EXPECT_NEAR(percent, 0.5f, 0.01f);
    EXPECT_FALSE(ChannelTester::INSTANCE.OutputTestFor("UDP", type, cycle, percent));
}

// A value given as the string "9" is shown back as the number 9.
TEST_F(ChannelTesterTest, ConfigShowsTheRunningTestAndStops) {
    EXPECT_EQ(ChannelTester::INSTANCE.GetConfigJson()["enabled"].asInt(), 0);
    ASSERT_TRUE(ChannelTester::INSTANCE.SetupTest(R"({"enabled": 1, "mode": "Fill", "value": "9", "channelSet": "1-3"})"));
    Json::Value shown = ChannelTester::INSTANCE.GetConfigJson();
    EXPECT_EQ(shown["mode"].asString(), "Fill");
    EXPECT_EQ(shown["value"].asInt(), 9);
    // A config with enabled 0 returns false and also stops the running test, so the next pass
    // leaves the 7s in place.
    EXPECT_FALSE(ChannelTester::INSTANCE.SetupTest(R"({"enabled": 0})"));
    EXPECT_FALSE(ChannelTester::INSTANCE.Testing());
    EXPECT_EQ(pass(2, 0), (std::vector<int>{7, 7}));
    EXPECT_FALSE(ChannelTester::INSTANCE.SetupTest("not json"));

    ASSERT_TRUE(ChannelTester::INSTANCE.SetupTest(R"({"enabled": 1, "mode": "SingleColor", "color": "#a0b0c0"})"));
    // The colour is shown back in upper case with its leading #.
    EXPECT_EQ(ChannelTester::INSTANCE.GetConfigJson()["color"].asString(), "#A0B0C0");
    ASSERT_TRUE(ChannelTester::INSTANCE.SetupTest(R"({"enabled": 1, "mode": "RGBChase"})"));
    EXPECT_EQ(ChannelTester::INSTANCE.GetConfigJson()["colorPattern"].asString(), "FF000000FF000000FF");
}

// The first argument acts as the cycle length. In the RGB Cycle case, 150 ms at 100 ms per cycle
// is cycle 1, which picks the second colour FFFFFF. Modes are given by display names such as
// "Single Color". "red" is refused because it is not hex, and "Zigzag" is refused because it is
// not a known mode.
TEST_F(ChannelTesterTest, CommandsStartAndStop) {
    ChannelTester::INSTANCE.RegisterCommands();
    auto r = CommandManager::INSTANCE.run("Test Start", Args{"100", "Fill", "1-2", "66"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(pass(3, 0), (std::vector<int>{66, 66, 7}));
    r = CommandManager::INSTANCE.run("Test Start", Args{"50", "Output Specific", "--ALL--", "999"});
    EXPECT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(ChannelTester::INSTANCE.GetConfigJson()["testType"].asInt(), 999);
    r = CommandManager::INSTANCE.run("Test Start", Args{"100", "Single Color", "1-4", "", "#00ff80"});
    EXPECT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(pass(5, 0), (std::vector<int>{0, 255, 128, 0, 7}));
    r = CommandManager::INSTANCE.run("Test Start", Args{"100", "RGB Cycle", "1-3", "", "0000FFFFFFFF"});
    EXPECT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(pass(3, 150), (std::vector<int>{255, 255, 255}));
    r = CommandManager::INSTANCE.run("Test Start", Args{"100", "Single Color", "1-4", "", "red"});
    EXPECT_TRUE(r->isError());
    r = CommandManager::INSTANCE.run("Test Start", Args{"50", "Zigzag"});
    EXPECT_TRUE(r->isError());
    r = CommandManager::INSTANCE.run("Test Stop", Args{});
    EXPECT_FALSE(ChannelTester::INSTANCE.Testing());
}

} // namespace
