/*
 * Checks output processors that rewrite the channel buffer in place, each built from one JSON
 * entry by OutputProcessors::create. Parametrised cases pair an entry with input channels,
 * possibly over several frames, and the channels expected after the last pass. Refused cases must
 * still yield an object, one that reports itself invalid with an error text. A chain test loads a
 * list of entries, runs only the active valid ones in listed order, and checks the per-entry
 * status, the warnings and the channel ranges the chain asks for. The last test builds a remap
 * with zero-based numbers directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "channeloutput/processors/OutputProcessor.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "channeloutput/processors/RemapOutputProcessor.h"

namespace {

using pixeltest::parse;

// Channels 1..n (1-based) of the buffer.
std::vector<int> channels(const std::vector<unsigned char>& buf, int first, int n) {
    // first is 1-based, so channels(buf, 5, 4) returns buf[4] to buf[7].
    return std::vector<int>(buf.begin() + first - 1, buf.begin() + first - 1 + n);
}

// input is used only when inputs is empty. expected is compared from channel 1 on, so its length
// sets how many channels are checked.
struct ProcessorCase {
    const char* name;
    const char* entry;
    int frames;                      // passes over the same input (state across frames)
    std::vector<int> input;          // channels 1.. before
    std::vector<std::vector<int>> inputs; // per-frame inputs, when set
    std::vector<int> expected;       // channels 1.. after the last pass
};

class OutputProcessorTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(OutputProcessorTest, RewritesTheBuffer) {
    const ProcessorCase& c = GetParam();
    auto p = OutputProcessors::create(parse(c.entry));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->valid()) << p->error();
    std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 0);
    // A case with no per-frame inputs runs once on input.
    std::vector<std::vector<int>> frames = c.inputs.empty() ? std::vector<std::vector<int>>{c.input} : c.inputs;
    for (auto& in : frames) {
        // Only the first 64 channels are reset each frame, which covers every case here. Anything
        // carried from frame to frame therefore comes from the processor, not the buffer.
        std::fill(buf.begin(), buf.begin() + 64, 0);
        std::copy(in.begin(), in.end(), buf.begin());
        p->ProcessData(buf.data());
    }
    EXPECT_EQ(channels(buf, 1, (int)c.expected.size()), c.expected);
}

// upTo(4) gives {1, 2, 3, 4}, so each value names its source channel.
std::vector<int> upTo(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; i++) {
        v.push_back(i);
    }
    return v;
}

// The lambda names each case by its name field. The reverse value sets the node size: 1 reverses
// single channels (1..4 lands as 4, 3, 2, 1), 2 swaps 3-channel nodes and 3 swaps 4-channel nodes.
// Three to Four widens each pixel by one channel. With no algorithm, white is 0. Algorithm 1 moves
// a grey pixel wholly into white. Algorithm 2 takes the common part, min(30, 20, 50) = 20, as
// white, leaving 10, 0, 30.
INSTANTIATE_TEST_SUITE_P(
    Processors, OutputProcessorTest,
    ::testing::Values(
        // 1 -> 13 count 6 loops 2 by 3-channel nodes: 13-18 get nodes 4-6, 1-3; 19-24 repeat them.
        ProcessorCase{"RemapNodesReversedInLoops",
                      R"({"type": "Remap", "source": 1, "destination": 13, "count": 6, "loops": 2, "reverse": 2})", 1,
                      upTo(6), {},
                      {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 0}},
        ProcessorCase{"RemapOneChannelLoops", R"({"type": "Remap", "source": 2, "destination": 5, "count": 1, "loops": 3})",
                      1, {0, 9}, {}, {0, 9, 0, 0, 9, 9, 9, 0}},
        ProcessorCase{"RemapByChannel", R"({"type": "Remap", "source": 1, "destination": 5, "count": 4, "reverse": 1})", 1,
                      upTo(4), {}, {1, 2, 3, 4, 4, 3, 2, 1}},
        ProcessorCase{"RemapFourChannelNodes",
                      R"({"type": "Remap", "source": 1, "destination": 9, "count": 8, "reverse": 3})", 1, upTo(8), {},
                      {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 1, 2, 3, 4}},
        // Overlapping ranges read the source whole before writing.
        ProcessorCase{"RemapOverlapForward", R"({"type": "Remap", "source": 1, "destination": 3, "count": 4})", 1, upTo(4),
                      {}, {1, 2, 1, 2, 3, 4}},
        ProcessorCase{"RemapOverlapReversed",
                      R"({"type": "Remap", "source": 1, "destination": 2, "count": 4, "reverse": 1})", 1, upTo(4), {},
                      {1, 4, 3, 2, 1}},
        ProcessorCase{"Brightness", R"({"type": "Brightness", "start": 2, "count": 2, "brightness": 50, "gamma": 2.0})", 1,
                      {255, 255, 128, 255}, {}, {255, 128, 32, 255}},
        ProcessorCase{"SetValue", R"({"type": "Set Value", "start": 2, "count": 3, "value": 77})", 1, {1, 2, 3, 4, 5},
                      {}, {1, 77, 77, 77, 5}},
        ProcessorCase{"HoldValueKeepsLastNonZero", R"({"type": "Hold Value", "start": 1, "count": 3})", 3, {},
                      {{5, 6, 7}, {0, 8, 0}, {0, 0, 9}}, {5, 8, 9}},
        ProcessorCase{"ReorderColors", R"({"type": "Reorder Colors", "start": 1, "pixelCount": 2, "colorOrder": "GRB"})",
                      1, {10, 20, 30, 40, 50, 60, 70}, {}, {20, 10, 30, 50, 40, 60, 70}},
        ProcessorCase{"ThreeToFourWhiteOff", R"({"type": "Three to Four", "start": 1, "pixelCount": 2})", 1,
                      {10, 20, 30, 40, 50, 60}, {}, {10, 20, 30, 0, 40, 50, 60, 0}},
        ProcessorCase{"ThreeToFourGreyToWhite",
                      R"({"type": "Three to Four", "start": 1, "pixelCount": 2, "algorithm": 1, "colorOrder": "WRGB"})", 1,
                      {9, 9, 9, 1, 2, 3}, {}, {9, 0, 0, 0, 0, 1, 2, 3}},
        ProcessorCase{"ThreeToFourCommonWhite",
                      R"({"type": "Three to Four", "start": 1, "pixelCount": 1, "algorithm": 2})", 1, {30, 20, 50}, {},
                      {10, 0, 30, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the entry text is needed, since a refused entry is still created and must explain itself.
struct RefusedCase {
    const char* name;
    const char* entry;
};

class RefusedProcessorTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedProcessorTest, IsNotValid) {
    auto p = OutputProcessors::create(parse(GetParam().entry));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->valid());
    EXPECT_FALSE(p->error().empty());
}

// Each case breaks one rule: a zero or missing channel, a range that runs past the buffer once
// loops or growth are counted (100 channels looped 7 times from 8388000 reach 8388699), a count
// too large, loops of 0, a reverse of 4, a brightness above 100, a value above 255, no count or an
// unknown color order.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RefusedProcessorTest,
    ::testing::Values(
        RefusedCase{"RemapSourceZero", R"({"type": "Remap", "source": 0, "destination": 5, "count": 3})"},
        RefusedCase{"RemapDestinationMissing", R"({"type": "Remap", "source": 1, "count": 3})"},
        RefusedCase{"RemapSourcePastEnd", R"({"type": "Remap", "source": 8388607, "destination": 1, "count": 3})"},
        RefusedCase{"RemapLoopsPastEnd",
                    R"({"type": "Remap", "source": 1, "destination": 8388000, "count": 100, "loops": 7})"},
        RefusedCase{"RemapSingleLoopsPastEnd",
                    R"({"type": "Remap", "source": 1, "destination": 8388608, "count": 1, "loops": 2})"},
        RefusedCase{"RemapHugeCount", R"({"type": "Remap", "source": 1, "destination": 2, "count": 99999999999})"},
        RefusedCase{"RemapNoLoops", R"({"type": "Remap", "source": 1, "destination": 5, "count": 3, "loops": 0})"},
        RefusedCase{"RemapBadReverse", R"({"type": "Remap", "source": 1, "destination": 5, "count": 3, "reverse": 4})"},
        RefusedCase{"BrightnessPastEnd", R"({"type": "Brightness", "start": 8388608, "count": 2, "brightness": 50})"},
        RefusedCase{"BrightnessOver100", R"({"type": "Brightness", "start": 1, "count": 2, "brightness": 101})"},
        RefusedCase{"SetValueTooBig", R"({"type": "Set Value", "start": 1, "count": 2, "value": 256})"},
        RefusedCase{"HoldValueNoCount", R"({"type": "Hold Value", "start": 1})"},
        RefusedCase{"ReorderUnknownOrder", R"({"type": "Reorder Colors", "start": 1, "pixelCount": 2, "colorOrder": "XYZ"})"},
        RefusedCase{"ThreeToFourGrowsPastEnd", R"({"type": "Three to Four", "start": 8388000, "pixelCount": 200})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputProcessorsTest, ChainRunsActiveValidEntriesInOrderAndReports) {
    WarningHolder::ClearWarnings();
    OutputProcessors chain;
    // Of the five entries only the first two load. The third has active 0, the fourth an unknown
    // type and the fifth a source of 0; the key "desription" on the second does not stop it
    // loading.
    int n = chain.loadFromJSON(parse(R"({"outputProcessors": [
        {"type": "Set Value", "start": 1, "count": 1, "value": 50},
        {"type": "Remap", "source": 1, "destination": 2, "count": 1, "desription": "copy"},
        {"type": "Set Value", "active": 0, "start": 1, "count": 2, "value": 9},
        {"type": "Dimmer", "start": 1},
        {"type": "Remap", "source": 0, "destination": 2, "count": 1}]})"));
    EXPECT_EQ(n, 2);
    std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 0);
    chain.ProcessData(buf.data());
    // Set Value writes 50 to channel 1 before the Remap copies it to channel 2, which shows
    // entries run in listed order. Channel 3 stays 0 because the inactive entry never runs.
    EXPECT_EQ(channels(buf, 1, 3), (std::vector<int>{50, 50, 0}));

    Json::Value status = chain.toJSON()["outputProcessors"];
    // Every entry is listed, loaded or not. The inactive entry has no error, and only the two
    // refused entries add warnings.
    ASSERT_EQ(status.size(), 5u);
    EXPECT_TRUE(status[0]["loaded"].asBool());
    EXPECT_FALSE(status[2]["loaded"].asBool());
    EXPECT_FALSE(status[2].isMember("error"));
    EXPECT_NE(status[3]["error"].asString().find("unknown \"type\" 'Dimmer'"), std::string::npos);
    EXPECT_NE(status[4]["error"].asString().find("the source"), std::string::npos);
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 2u);
    WarningHolder::ClearWarnings();

    int first = -1, last = -1;
    // The callback gets zero-based channels. The first call starts at 0 and the last ends at 1, so
    // the chain needs channels 1 and 2.
    chain.GetRequiredChannelRanges([&](int f, int l) {
        if (first < 0) {
            first = f;
        }
        last = l;
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);

    // Reloading replaces the chain: an object with no list loads nothing and leaves no processors.
    EXPECT_EQ(chain.loadFromJSON(parse("{}")), 0);
    EXPECT_FALSE(chain.hasProcessors());
}

TEST(OutputProcessorsTest, ZeroBasedConstructorMatchesTheFile) {
    // Gives what a file entry with source 1, destination 4, count 3 and reverse 1 gives: channels
    // 1-3 copied reversed into 4-6. A negative source is refused, as source 0 is in a file entry.
    RemapOutputProcessor p(0, 3, 3, 1, 1);
    ASSERT_TRUE(p.valid());
    std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 0);
    buf[0] = 1, buf[1] = 2, buf[2] = 3;
    p.ProcessData(buf.data());
    EXPECT_EQ(channels(buf, 1, 6), (std::vector<int>{1, 2, 3, 3, 2, 1}));
    EXPECT_FALSE(RemapOutputProcessor(-1, 3, 3, 1, 0).valid());
}

} // namespace
