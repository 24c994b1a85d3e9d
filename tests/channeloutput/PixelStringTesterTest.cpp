/*
 * Checks each pixel-string test pattern against exact expected bytes. Each parameterised case
 * builds a PixelString from a one-port JSON config and fills its output buffer with 7s. It then
 * asks the tester chosen by type for the pattern at one cycle and compares the returned length and
 * bytes. The colour triples and the repeat and cat helpers spell out expected buffers node by
 * node. A separate test checks that type numbers 0 and 99 give no tester.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "channeloutput/PixelStringTester.h"

namespace {

using pixeltest::parse;
using pixeltest::port;

using Bytes = std::vector<int>;
// Node colours as three channel values in R, G, B order; cases with a colorOrder show how the wire
// order rearranges them.
const Bytes G = {0, 255, 0}, R = {255, 0, 0}, B = {0, 0, 255}, W = {255, 255, 255};

// Appends n copies of one node; n of 0 gives an empty vector.
Bytes repeat(const Bytes& node, int n) {
    Bytes v;
    for (int i = 0; i < n; i++) {
        v.insert(v.end(), node.begin(), node.end());
    }
    return v;
}
// Joins the parts in the order given, so an expected buffer reads from the string's first node to
// its last.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes v;
    for (auto& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

// The name becomes the gtest case suffix through the lambda at the end of the instantiation, so it
// must be unique and a valid identifier.
struct TesterCase {
    const char* name;
    int testType;
    int cycle;
    const char* config; // a whole port
    Bytes expected;
};

class PixelStringTesterTest : public ::testing::TestWithParam<TesterCase> {};

TEST_P(PixelStringTesterTest, WritesThePattern) {
    const TesterCase& c = GetParam();
    // Channel data is all zero apart from the fixed-full slot at 255, so the expected bytes come
    // from the tester and the config rather than from channel values.
    std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 0);
    buf[KIV_FIXED_FULL_INDEX] = 255;
    PixelString ps(true);
    ASSERT_TRUE(ps.Init(parse(c.config)));
    // Whatever the map sent last stays where the tester skips (white bytes).
    for (auto& b : ps.m_outputBuffer) {
        b = 7;
    }
    // An unknown type gives nullptr, as UnknownTypesHaveNoTester shows, so the assertion stops the
    // case before the pointer is used.
    PixelStringTester* t = PixelStringTester::getPixelStringTester(c.testType);
    ASSERT_NE(t, nullptr);
    unsigned length = 0;
    // length is an out-parameter filled by createTestData; it is checked first so the byte
    // comparison never reads past the returned data.
    const uint8_t* out = t->createTestData(&ps, c.cycle, 0.0f, buf.data(), length);
    ASSERT_EQ(length, c.expected.size());
    EXPECT_EQ(Bytes(out, out + length), c.expected);
}

constexpr int BY_PORT = PixelStringTester::PIXEL_COUNT_BY_PORT;
constexpr int BY_STRING = PixelStringTester::PIXEL_COUNT_BY_STRING;
constexpr int PORT = PixelStringTester::PORT_NUMBER;
constexpr int COLORS = PixelStringTester::STRING_COLORS;

// Worked traces: in PixelCount60, pixels 0-39 run in blocks of ten, 40-48 are red, 49 is white,
// 50-58 are blue and 59 is green. With cycle 1 the first block is red instead of green. By port, a
// second string continues the count (8+2 green, then red), while by string the count restarts.
// Brightness 50 turns 255 into 128. WRGB and RGBW strings keep the prefilled 7 in their white
// byte. Port 3 shows four white pixels, and port 1 shows two, the second on a one-channel string
// as 255 then 0.
INSTANTIATE_TEST_SUITE_P(
    Testers, PixelStringTesterTest,
    ::testing::Values(
        // Blocks of 10 in green, red, blue; the 50th pixel white and the colour moves on.
        TesterCase{"PixelCount60", BY_PORT, 0, R"({"virtualStrings": [{"pixelCount": 60}]})",
                   cat({repeat(G, 10), repeat(R, 10), repeat(B, 10), repeat(G, 10), repeat(R, 9), W, repeat(B, 9),
                        G})},
        TesterCase{"PixelCountCycleShiftsColour", BY_PORT, 1, R"({"virtualStrings": [{"pixelCount": 11}]})",
                   cat({repeat(R, 10), B})},
        TesterCase{"PixelCountRunsOnAcrossStrings", BY_PORT, 0,
                   R"({"virtualStrings": [{"pixelCount": 8}, {"startChannel": 30, "pixelCount": 4}]})",
                   cat({repeat(G, 8), repeat(G, 2), repeat(R, 2)})},
        TesterCase{"PixelCountRestartsPerString", BY_STRING, 0,
                   R"({"virtualStrings": [{"pixelCount": 8}, {"startChannel": 30, "pixelCount": 4}]})",
                   cat({repeat(G, 8), repeat(G, 4)})},
        TesterCase{"PixelCountWireOrderAndNulls", BY_PORT, 1,
                   R"({"virtualStrings": [{"pixelCount": 2, "colorOrder": "GRB", "nullNodes": 1, "endNulls": 1}]})",
                   cat({{0, 0, 0}, repeat(R, 2), {0, 0, 0}})},
        TesterCase{"PixelCountThroughBrightness", BY_PORT, 0,
                   R"({"virtualStrings": [{"pixelCount": 1, "brightness": 50}]})", {0, 128, 0}},
        TesterCase{"PixelCountLeavesWhiteAlone", BY_PORT, 0,
                   R"({"virtualStrings": [{"pixelCount": 1, "colorOrder": "WRGB"}, {"pixelCount": 1, "colorOrder": "RGBW"}]})",
                   {7, 0, 255, 0, 0, 255, 0, 7}},
        // Port 3 (the fourth port): four white pixels, then the step colour.
        TesterCase{"PortNumber", PORT, 2, R"({"portNumber": 3, "virtualStrings": [{"pixelCount": 6}]})",
                   cat({repeat(W, 4), repeat(B, 2)})},
        TesterCase{"PortNumberAcrossStrings", PORT, 0,
                   R"({"portNumber": 1, "virtualStrings": [{"pixelCount": 1}, {"pixelCount": 2, "colorOrder": "W"}]})",
                   cat({W, {255, 0}})},
        // True colours: a BGR string shows its blue in the wire's first byte.
        TesterCase{"StringColors", COLORS, 0,
                   R"({"virtualStrings": [{"pixelCount": 2}, {"pixelCount": 1}, {"pixelCount": 1, "colorOrder": "BGR"}]})",
                   cat({repeat(R, 2), G, {255, 0, 0}})},
        TesterCase{"StringColorsMoveOnEachCycle", COLORS, 1, R"({"virtualStrings": [{"pixelCount": 1}]})", G},
        // A smart-receiver selector keeps its off and full blocks under every tester.
        TesterCase{"PseudoStringKept", PORT, 0,
                   R"({"differentialType": 1, "virtualStrings": [{"pixelCount": 1}]})",
                   cat({Bytes(18, 255), Bytes(18, 0), W})}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 0 and an out-of-range type both map to no tester.
TEST(PixelStringTesterTest, UnknownTypesHaveNoTester) {
    EXPECT_EQ(PixelStringTester::getPixelStringTester(0), nullptr);
    EXPECT_EQ(PixelStringTester::getPixelStringTester(99), nullptr);
}

} // namespace
