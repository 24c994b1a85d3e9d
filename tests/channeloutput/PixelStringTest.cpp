/*
 * Checks how PixelString::Init turns virtual-string JSON into a flat output map, where each output
 * byte holds the index of the channel-buffer byte it copies. It also checks how prepareOutput
 * sends the buffer through that map and each string's brightness table. The parameterised suites
 * cover colour orders, null nodes, grouping, reverse and zig-zag, the brightness and gamma tables
 * built by ReadVirtualString, and the exact warning for each refused bound. The last tests cover
 * channel ranges at the end of the buffer and the selector pseudo strings added for smart
 * receivers.
 */
#include <gtest/gtest.h>

#include <vector>

#include <json/json.h>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTestSupport.h"

namespace {

using pixeltest::parse;
using pixeltest::port;

// These are buffer indexes for a constant off byte and a full byte. Map entries pointing at them
// send fixed bytes instead of channel data; in these tests OFF reads 0 and FULL is set to 255.
constexpr int OFF = (int)KIV_FIXED_OFF_INDEX;
constexpr int FULL = (int)KIV_FIXED_FULL_INDEX;

struct MapCase {
    const char* name;
    const char* strings;
    std::vector<int> map; // expected buffer index of each output byte
};

class PixelStringMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(PixelStringMapTest, BuildsTheFlatMap) {
    const MapCase& c = GetParam();
    PixelString ps;
    ASSERT_TRUE(ps.Init(port(c.strings)));
    // m_outputChannels is the length of the map, one entry per output byte.
    EXPECT_EQ(ps.m_outputChannels, (int)c.map.size());
    EXPECT_EQ(ps.m_outputMap, c.map);
}

// seq(from, count, step) gives count values starting at from, step apart; for example, seq(0, 3)
// is {0, 1, 2}.
std::vector<int> seq(int from, int count, int step = 1) {
    std::vector<int> v;
    for (int i = 0; i < count; i++) {
        v.push_back(from + i * step);
    }
    return v;
}
// cat joins the parts in order into one map.
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (auto& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}
// Pixel indexes (0-based) of an RGB string from channel `start`, three entries each.
std::vector<int> rgbPixels(int start, std::initializer_list<int> nodes) {
    std::vector<int> v;
    for (int n : nodes) {
        for (int c = 0; c < 3; c++) {
            v.push_back(start + n * 3 + c);
        }
    }
    return v;
}

// The colour order reorders each pixel's bytes: GRB sends buffer byte 11 (green) before 10 (red).
// WGRB sends bytes 0, 2, 1, 3 of each four-byte pixel, while RGBW passes them unchanged. A
// one-channel "W" reads one byte per pixel, and a missing order means RGB.
INSTANTIATE_TEST_SUITE_P(
    Orders, PixelStringMapTest,
    ::testing::Values(
        MapCase{"RGB", R"({"startChannel": 10, "pixelCount": 2, "colorOrder": "RGB"})", {10, 11, 12, 13, 14, 15}},
        MapCase{"RBG", R"({"startChannel": 10, "pixelCount": 1, "colorOrder": "RBG"})", {10, 12, 11}},
        MapCase{"GRB", R"({"startChannel": 10, "pixelCount": 1, "colorOrder": "GRB"})", {11, 10, 12}},
        MapCase{"BRG", R"({"startChannel": 10, "pixelCount": 1, "colorOrder": "BRG"})", {12, 10, 11}},
        MapCase{"GBR", R"({"startChannel": 10, "pixelCount": 1, "colorOrder": "GBR"})", {11, 12, 10}},
        MapCase{"BGR", R"({"startChannel": 10, "pixelCount": 1, "colorOrder": "BGR"})", {12, 11, 10}},
        MapCase{"WhiteFirstGRB", R"({"startChannel": 0, "pixelCount": 2, "colorOrder": "WGRB"})",
                {0, 2, 1, 3, 4, 6, 5, 7}},
        MapCase{"WhiteLastRGB", R"({"startChannel": 0, "pixelCount": 2, "colorOrder": "RGBW"})",
                {0, 1, 2, 3, 4, 5, 6, 7}},
        MapCase{"OneChannel", R"({"startChannel": 5, "pixelCount": 3, "colorOrder": "W"})", {5, 6, 7}},
        MapCase{"MissingOrderIsRGB", R"({"startChannel": 0, "pixelCount": 1})", {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each null node sends three OFF bytes. Grouping repeats each node groupCount times, so 5 pixels
// in groups of 2 read nodes 0, 0, 1, 1, 2. Zig-zag reverses every second segment of zigZag pixels,
// and reverse then turns the whole string: zig-zag 2 on 4 pixels gives 0, 1, 3, 2, and reversed
// that is 2, 3, 1, 0. Strings follow one another in the order listed.
INSTANTIATE_TEST_SUITE_P(
    Layout, PixelStringMapTest,
    ::testing::Values(
        // 2 start nulls and 10 pixels: 36 bytes, the first 6 off.
        MapCase{"StartNulls", R"({"startChannel": 0, "pixelCount": 10, "nullNodes": 2})",
                cat({std::vector<int>(6, OFF), seq(0, 30)})},
        MapCase{"EndNulls", R"({"startChannel": 3, "pixelCount": 1, "endNulls": 2})",
                cat({{3, 4, 5}, std::vector<int>(6, OFF)})},
        MapCase{"Grouping", R"({"startChannel": 0, "pixelCount": 9, "groupCount": 3})",
                rgbPixels(0, {0, 0, 0, 1, 1, 1, 2, 2, 2})},
        MapCase{"GroupOfOneIsNone", R"({"startChannel": 0, "pixelCount": 3, "groupCount": 1})",
                rgbPixels(0, {0, 1, 2})},
        MapCase{"GroupingUneven", R"({"startChannel": 0, "pixelCount": 5, "groupCount": 2})",
                rgbPixels(0, {0, 0, 1, 1, 2})},
        MapCase{"Reverse", R"({"startChannel": 0, "pixelCount": 4, "reverse": 1})", rgbPixels(0, {3, 2, 1, 0})},
        MapCase{"ReverseKeepsNullsInPlace", R"({"startChannel": 0, "pixelCount": 2, "reverse": 1, "nullNodes": 1})",
                cat({{OFF, OFF, OFF}, rgbPixels(0, {1, 0})})},
        // zig-zag 5 on 20 pixels: pixels 6-10 and 16-20 run backwards.
        MapCase{"ZigZag", R"({"startChannel": 0, "pixelCount": 20, "zigZag": 5})",
                rgbPixels(0, {0, 1, 2, 3, 4, 9, 8, 7, 6, 5, 10, 11, 12, 13, 14, 19, 18, 17, 16, 15})},
        // A last odd segment that is not whole stays as it is.
        MapCase{"ZigZagPartialSegment", R"({"startChannel": 0, "pixelCount": 7, "zigZag": 3})",
                rgbPixels(0, {0, 1, 2, 5, 4, 3, 6})},
        MapCase{"ZigZagThenReverse", R"({"startChannel": 0, "pixelCount": 4, "zigZag": 2, "reverse": 1})",
                rgbPixels(0, {2, 3, 1, 0})},
        MapCase{"ZigZagOfWholeStringIsNone", R"({"startChannel": 0, "pixelCount": 3, "zigZag": 3})",
                rgbPixels(0, {0, 1, 2})},
        MapCase{"TwoStrings", R"({"startChannel": 30, "pixelCount": 1}, {"startChannel": 0, "pixelCount": 1, "colorOrder": "BGR"})",
                {30, 31, 32, 2, 1, 0}},
        MapCase{"EmptyStringGivesNothing", R"({"pixelCount": 0, "startChannel": 99})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port without virtualStrings gets one string of zero pixels, so the map and the GPIO commands
// stay empty.
TEST(PixelStringTest, NoStringsGivesOneEmptyDefault) {
    PixelString ps;
    ASSERT_TRUE(ps.Init(parse(R"({"portNumber": 2})")));
    EXPECT_EQ(ps.m_outputChannels, 0);
    ASSERT_EQ(ps.m_virtualStrings.size(), 1u);
    EXPECT_EQ(ps.m_virtualStrings[0].pixelCount, 0);
    EXPECT_TRUE(ps.m_gpioCommands.empty());
}

struct TableCase {
    const char* name;
    const char* string;
    std::vector<std::pair<int, int>> entries; // (input, expected output)
};

class BrightnessTableTest : public ::testing::TestWithParam<TableCase> {};

// brightnessMap is indexed by the input byte value and holds the byte sent for it.
TEST_P(BrightnessTableTest, MapsValuesThroughTheTable) {
    const TableCase& c = GetParam();
    PixelString ps;
    VirtualString vs;
    ASSERT_TRUE(ps.ReadVirtualString(parse(c.string), vs));
    for (auto [in, out] : c.entries) {
        EXPECT_EQ((int)vs.brightnessMap[in], out) << "input " << in;
    }
}

// Brightness scales and rounds, so 255 at 50 percent is 127.5, read as 128. Gamma 2 maps 128 to
// 255 × (128/255)², about 64, and to 32 with 50 percent brightness on top. Gamma 0 is clamped to
// 0.01, so 1 maps to 255 × (1/255)^0.01, about 241. Any brightness outside 0 to 100 acts as 100.
INSTANTIATE_TEST_SUITE_P(
    Tables, BrightnessTableTest,
    ::testing::Values(
        // Without the keys the string passes values unchanged (not black, not gamma 0.01).
        TableCase{"MissingKeysAreIdentity", R"({"pixelCount": 1})", {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
        TableCase{"HalfBrightness", R"({"pixelCount": 1, "brightness": 50})", {{0, 0}, {100, 50}, {255, 128}}},
        TableCase{"Gamma2", R"({"pixelCount": 1, "gamma": 2.0})", {{0, 0}, {128, 64}, {255, 255}}},
        TableCase{"GammaAsText", R"({"pixelCount": 1, "gamma": "2.0"})", {{128, 64}}},
        TableCase{"BrightnessAndGamma", R"({"pixelCount": 1, "brightness": 50, "gamma": 2.0})", {{128, 32}, {255, 128}}},
        TableCase{"BrightnessOver100Is100", R"({"pixelCount": 1, "brightness": 150})", {{200, 200}}},
        TableCase{"NegativeBrightnessIs100", R"({"pixelCount": 1, "brightness": -5})", {{200, 200}}},
        // A tiny gamma is clamped to 0.01: every non-zero value near full.
        TableCase{"GammaClampedLow", R"({"pixelCount": 1, "gamma": 0})", {{0, 0}, {1, 241}, {255, 255}}},
        TableCase{"GammaClampedHigh", R"({"pixelCount": 1, "gamma": 80})", {{128, 0}, {255, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelStringTest, PrepareOutputMapsThroughTables) {
    // The buffer spans KIV_CHANNEL_BUFFER_SIZE so that the fixed OFF and FULL indexes exist. FULL
    // is set to 255, and OFF stays 0.
    std::vector<unsigned char> buf(KIV_CHANNEL_BUFFER_SIZE, 0);
    buf[KIV_FIXED_FULL_INDEX] = 255;
    // Channels 0 to 11 hold 10, 20, … up to 120.
    for (int i = 0; i < 12; i++) {
        buf[(size_t)i] = (unsigned char)(10 * (i + 1));
    }
    PixelString ps;
    ASSERT_TRUE(ps.Init(port(R"({"startChannel": 0, "pixelCount": 2, "colorOrder": "GRB", "nullNodes": 1},
                                 {"startChannel": 6, "pixelCount": 1, "brightness": 50})")));
    const uint8_t* out = ps.prepareOutput(buf.data());
    std::vector<int> got(out, out + ps.m_outputChannels);
    // Traced: the null node reads OFF as 0, 0, 0. The GRB pixels from 0 send 20, 10, 30 and 50,
    // 40, 60. The second string reads 70, 80, 90 from channel 6 and halves them to 35, 40, 45.
    EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 20, 10, 30, 50, 40, 60, 35, 40, 45}));
}

struct InvalidCase {
    const char* name;
    const char* string;
    const char* condition;
};

class InvalidStringTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidStringTest, RefusesWithTheCondition) {
    const InvalidCase& c = GetParam();
    // Warnings are global, so they are cleared before and after to count exactly the one this
    // string raises.
    WarningHolder::ClearWarnings();
    PixelString ps;
    EXPECT_FALSE(ps.Init(port(c.string)));
    auto warnings = WarningHolder::GetWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front(), std::string("Invalid PixelString Config: ") + c.condition);
    WarningHolder::ClearWarnings();
}

// Each condition is the exact text after the common prefix. The end checks count the channels
// actually read: 2 RGB pixels from 8388604 reach 8388609, and one RGBW pixel from 8388605 reaches
// 8388608. Both are past the last channel, 8388607. In NullsTooLong, 300 + 1000 + 301 make 1601
// nodes.
INSTANTIATE_TEST_SUITE_P(
    Bounds, InvalidStringTest,
    ::testing::Values(
        InvalidCase{"NegativePixels", R"({"pixelCount": -1})", "vs.pixelCount < 0"},
        InvalidCase{"TooManyPixels", R"({"pixelCount": 1601})", "vs.pixelCount > MAX_PIXEL_STRING_LENGTH"},
        InvalidCase{"HugePixelsNumber", R"({"pixelCount": 9999999999})", "vs.pixelCount > MAX_PIXEL_STRING_LENGTH"},
        InvalidCase{"StartPastBuffer", R"({"pixelCount": 1, "startChannel": 8388609})",
                    "vs.startChannel > KIVD_MAX_CHANNELS"},
        InvalidCase{"NegativeStart", R"({"pixelCount": 1, "startChannel": -3})", "vs.startChannel < 0"},
        // The start is inside, the string's end runs into the spare bytes.
        InvalidCase{"EndPastBuffer", R"({"pixelCount": 2, "startChannel": 8388604})",
                    "vs.startChannel + channels read > KIVD_MAX_CHANNELS"},
        InvalidCase{"WhiteEndPastBuffer", R"({"pixelCount": 1, "startChannel": 8388605, "colorOrder": "RGBW"})",
                    "vs.startChannel + channels read > KIVD_MAX_CHANNELS"},
        InvalidCase{"NullsTooLong", R"({"pixelCount": 1000, "nullNodes": 300, "endNulls": 301})",
                    "(vs.startNulls + vs.pixelCount + vs.endNulls) > MAX_PIXEL_STRING_LENGTH"},
        InvalidCase{"NegativeNulls", R"({"pixelCount": 1, "nullNodes": -1})", "vs.startNulls < 0"},
        InvalidCase{"ReverseTwo", R"({"pixelCount": 1, "reverse": 2})", "vs.reverse > 1"},
        InvalidCase{"GroupLargerThanString", R"({"pixelCount": 2, "groupCount": 3})", "vs.groupCount > vs.pixelCount"},
        InvalidCase{"ZigZagLargerThanString", R"({"pixelCount": 2, "zigZag": 3})", "vs.zigZag > vs.pixelCount"},
        InvalidCase{"NegativeZigZag", R"({"pixelCount": 2, "zigZag": -1})", "vs.zigZag < 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelStringTest, StringsEndingAtTheLastChannelAreAccepted) {
    // Each string ends exactly on KIV_MAX_CHANNELS - 1: 8388605 + 3 - 1, then a single W byte at
    // 8388607, then two grouped nodes of three bytes from 8388602.
    for (const char* s : {R"({"pixelCount": 1, "startChannel": 8388605})",
                          R"({"pixelCount": 1, "startChannel": 8388607, "colorOrder": "W"})",
                          // 4 pixels in groups of 2 read only two nodes.
                          R"({"pixelCount": 4, "groupCount": 2, "startChannel": 8388602})"}) {
        PixelString ps;
        EXPECT_TRUE(ps.Init(port(s))) << s;
        int first = 0, last = 0;
        ASSERT_TRUE(ps.GetChannelRange(first, last));
        EXPECT_EQ(last, (int)KIV_MAX_CHANNELS - 1) << s;
    }
}

TEST(PixelStringTest, OneChannelStringHasARange) {
    PixelString ps;
    ASSERT_TRUE(ps.Init(port(R"({"pixelCount": 1, "startChannel": 42, "colorOrder": "W"})")));
    int first = -1, last = -1;
    // A one-byte string still has a range, with first and last on the same channel.
    ASSERT_TRUE(ps.GetChannelRange(first, last));
    EXPECT_EQ(first, 42);
    EXPECT_EQ(last, 42);
}

TEST(PixelStringTest, SmartReceiversAddPseudoStrings) {
    // Two receivers of the first kind: a type-0 selector, the first strings, a type-1
    // selector, the second strings.
    PixelString ps(true);
    // differentialType 2 with virtualStrings and virtualStringsB describes two receivers. The
    // constructor's true lets this output use them.
    ASSERT_TRUE(ps.Init(parse(R"({"portNumber": 1, "differentialType": 2,
        "virtualStrings": [{"startChannel": 0, "pixelCount": 1}],
        "virtualStringsB": [{"startChannel": 3, "pixelCount": 1}]})")));
    EXPECT_TRUE(ps.m_isSmartReceiver);
    // Each receiver adds one selector pseudo string before its own strings, which makes four in
    // all.
    ASSERT_EQ(ps.m_virtualStrings.size(), 4u);
    // The first selector is 36 bytes (18 FULL, 18 OFF) and the second is 72 (18 OFF, 36 FULL, 18
    // OFF). Each real string adds its 3 bytes, for 114 in all.
    EXPECT_EQ(ps.m_outputChannels, 36 + 3 + 72 + 3);
    std::vector<int> expected = cat({std::vector<int>(18, FULL), std::vector<int>(18, OFF), {0, 1, 2},
                                     std::vector<int>(18, OFF), std::vector<int>(36, FULL), std::vector<int>(18, OFF),
                                     {3, 4, 5}});
    EXPECT_EQ(ps.m_outputMap, expected);
    std::vector<std::vector<int>> commands;
    for (auto& c : ps.m_gpioCommands) {
        commands.push_back({c.port, c.channelOffset, c.type});
    }
    // Every command is on port 1, at a byte offset where the map switches between FULL, OFF and
    // string data: 18, 36, 39, 57, 93, 111, and the end at 114. The types alternate, starting from
    // 0.
    EXPECT_EQ(commands, (std::vector<std::vector<int>>{
                            {1, 18, 0}, {1, 36, 1}, {1, 39, 0}, {1, 57, 1}, {1, 93, 0}, {1, 111, 1}, {1, 114, 0}}));
}

TEST(PixelStringTest, LastReceiverWithoutStringsIsDropped) {
    PixelString ps(true);
    // Without virtualStringsB the second receiver has no strings and adds no selector. That leaves
    // one selector and one string, 36 + 3 bytes.
    ASSERT_TRUE(ps.Init(parse(R"({"differentialType": 2, "virtualStrings": [{"startChannel": 0, "pixelCount": 1}]})")));
    ASSERT_EQ(ps.m_virtualStrings.size(), 2u);
    EXPECT_EQ(ps.m_outputChannels, 36 + 3);
}

TEST(PixelStringTest, ReceiversAreIgnoredWhenTheOutputHasNone) {
    PixelString ps(false);
    // With false, differentialType is ignored and only the string's 3 bytes are mapped.
    ASSERT_TRUE(ps.Init(parse(R"({"differentialType": 2, "virtualStrings": [{"startChannel": 0, "pixelCount": 1}]})")));
    EXPECT_FALSE(ps.m_isSmartReceiver);
    EXPECT_EQ(ps.m_outputChannels, 3);
}

} // namespace
