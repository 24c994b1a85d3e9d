// The overlay model: channel maps from every kind of definition, the overlay pass in each
// state, region writes and their bounds, run-length data, child regions and the image.
#include <Magick++.h>

#include <chrono>
#include <cstring>
#include <random>
#include <tuple>

#include "common.h"
#include "overlays/OverlayBlend.h"
#include "overlays/OverlayTestSupport.h"

using overlaytest::channelModel;
using overlaytest::OverlayTest;
using overlaytest::uniqueName;

namespace {

constexpr uint32_t U = UNMAPPED_CHANNEL;

// The three map entries of pixel (x, y).
std::vector<uint32_t> entries(const OverlayModel& m, int x, int y) {
    const auto& map = m.getChannelMap();
    size_t at = (size_t(y) * m.getWidth() + x) * 3;
    return {map[at], map[at + 1], map[at + 2]};
}

struct MapCase {
    const char* what;
    Json::Value definition;
    int width, height;
    // (x, y) and the pixel's three entries
    std::vector<std::tuple<int, int, std::vector<uint32_t>>> pixels;
};

Json::Value custom(const std::string& name, const std::string& data, int count, int cpn = 3) {
    Json::Value d = channelModel(name, 1, count, 1, 1, "custom", "TL", cpn);
    d["data"] = data;
    return d;
}

} // namespace

using OverlayModelTest = OverlayTest;

// Each case builds one model from its definition, checks its size, spot-checks a few pixels' map
// entries, and then checks that every entry in the map is either unmapped or inside the model.
TEST_F(OverlayModelTest, ChannelMapsFollowOrientationCornerStrandsAndNodes) {
    // The name carries this process's id, so two test runs never open the same block in /dev/shm.
    const std::string n = uniqueName("map");
    // A sized model has no channel layout. With Width 64, Height 32 and PixelSize 2 it becomes 32
    // by 16 pixels, and its pixels take channels in order from the first, so pixel (31,15) is node
    // 15 * 32 + 31 = 511, which is channels 1533 to 1535.
    Json::Value sized;
    sized["Name"] = n;
    sized["Type"] = "FB";
    sized["Width"] = 64;
    sized["Height"] = 32;
    sized["PixelSize"] = 2;
    // For the zig-zag case there are 48 channels, so 16 nodes on a 4 by 4 grid with one strand per
    // row. Row 1 runs backwards, so (0,1) is node 7, channels 21 to 23. In the custom data, ';'
    // splits rows, '|' stacks layers, an empty cell is a hole, and a cell n maps node n, so "1"
    // gives channels 3 to 5 at three channels per node.
    const std::vector<MapCase> cases = {
        {"one strand from bottom left runs left to right", channelModel(n, 1, 150, 1, 1, "H", "BL"), 50, 1,
         {{0, 0, {0, 1, 2}}, {49, 0, {147, 148, 149}}}},
        {"one strand from bottom right runs right to left", channelModel(n, 1, 150, 1, 1, "H", "BR"), 50, 1,
         {{0, 0, {147, 148, 149}}, {49, 0, {0, 1, 2}}}},
        {"2 strings of 2 strands zig-zag from top left", channelModel(n, 1, 48, 2, 2, "H", "TL"), 4, 4,
         {{0, 0, {0, 1, 2}}, {3, 0, {9, 10, 11}}, {0, 1, {21, 22, 23}}, {3, 1, {12, 13, 14}},
          {0, 2, {24, 25, 26}}, {0, 3, {45, 46, 47}}}},
        {"from the bottom the rows count upwards, odd rows reversed", channelModel(n, 1, 48, 2, 2, "H", "BL"), 4,
         4, {{3, 3, {0, 1, 2}}, {0, 2, {12, 13, 14}}, {0, 0, {36, 37, 38}}}},
        {"vertical 3 strings of 10 is 3 wide and 10 high", channelModel(n, 1, 90, 3, 1, "V", "TL"), 3, 10,
         {{0, 0, {0, 1, 2}}, {1, 0, {30, 31, 32}}, {2, 9, {87, 88, 89}}}},
        {"vertical from bottom left goes up", channelModel(n, 1, 90, 3, 1, "vertical", "BL"), 3, 10,
         {{0, 9, {0, 1, 2}}, {0, 0, {27, 28, 29}}}},
        {"vertical zig-zag strands from top right", channelModel(n, 1, 24, 1, 2, "V", "TR"), 2, 4,
         {{1, 3, {0, 1, 2}}, {1, 0, {9, 10, 11}}, {0, 0, {12, 13, 14}}, {0, 3, {21, 22, 23}}}},
        {"one channel per node maps only the first entry", channelModel(n, 1, 10, 1, 1, "H", "TL", 1), 10, 1,
         {{0, 0, {0, U, U}}, {9, 0, {9, U, U}}}},
        {"ChannelCountPerNode 0 counts as 1", channelModel(n, 1, 4, 1, 1, "H", "TL", 0), 4, 1, {{3, 0, {3, U, U}}}},
        {"four channels per node skip the fourth", channelModel(n, 1, 8, 1, 1, "H", "TL", 4), 2, 1,
         {{1, 0, {4, 5, 6}}}},
        {"fewer channels than a node: the rest is unmapped", channelModel(n, 1, 2, 1, 1, "H", "TL"), 1, 1,
         {{0, 0, {0, 1, U}}}},
        {"strands below 1 count as 1", channelModel(n, 1, 12, 1, 0, "H", "TL"), 4, 1, {{3, 0, {9, 10, 11}}}},
        {"custom 1,,2;3 is 3 by 2 with holes", custom(n, "1,,2;3", 12), 3, 2,
         {{0, 0, {3, 4, 5}}, {1, 0, {U, U, U}}, {2, 0, {6, 7, 8}}, {0, 1, {9, 10, 11}}, {1, 1, {U, U, U}},
          {2, 1, {U, U, U}}}},
        {"custom layers stack their rows", custom(n, "0,1|2,3", 12), 2, 2, {{0, 1, {6, 7, 8}}, {1, 1, {9, 10, 11}}}},
        {"custom -1, below -1, past the channels and too long cells are unmapped",
         custom(n, "-1,-7,4,12345678901,1", 6), 5, 1,
         {{0, 0, {U, U, U}}, {1, 0, {U, U, U}}, {2, 0, {U, U, U}}, {3, 0, {U, U, U}}, {4, 0, {3, 4, 5}}}},
        {"custom without data is 1 by 2", [&] { Json::Value d = custom(n, "", 3); d.removeMember("data"); return d; }(),
         1, 2, {{0, 0, {U, U, U}}}},
        {"a sized model is Width / PixelSize by Height / PixelSize from channel 1", sized, 32, 16,
         {{0, 0, {0, 1, 2}}, {31, 15, {1533, 1534, 1535}}}},
    };
    // Each case needs its own trace because a failure inside the pixel loop would not otherwise
    // say which definition it came from.
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayModel m(c.definition);
        ASSERT_TRUE(m.valid()) << m.error();
        EXPECT_EQ(m.getWidth(), c.width);
        EXPECT_EQ(m.getHeight(), c.height);
        // The size has to be right before entries() indexes the map; ASSERT stops the case so no
        // read goes past the map.
        ASSERT_EQ(m.getChannelMap().size(), size_t(c.width) * c.height * 3);
        for (auto& [x, y, want] : c.pixels) {
            EXPECT_EQ(entries(m, x, y), want) << "pixel " << x << "," << y;
        }
        // Map entries are offsets into the model's own channels, not absolute channel numbers, so
        // any mapped entry must be below getChannelCount().
        for (uint32_t e : m.getChannelMap()) {
            ASSERT_TRUE(e == U || e < uint32_t(m.getChannelCount())) << "entry " << e << " outside the model";
        }
    }
}

// A refused definition leaves valid() false, and error() holds text naming the field or rule that
// failed; each case checks only for that substring.
TEST_F(OverlayModelTest, UnusableDefinitionsAreRefusedWithTheReason) {
    const std::string n = uniqueName("bad");
    Json::Value noName = channelModel("", 1, 3, 1, 1, "H", "TL");
    Json::Value words = channelModel(n, 1, 3, 1, 1, "H", "TL");
    // Here ChannelCount is a word instead of a number.
    words["ChannelCount"] = "many";
    Json::Value zeroSize;
    zeroSize["Name"] = n;
    zeroSize["Width"] = 0;
    zeroSize["Height"] = 4;
    // The "not inside" cases cover a start channel of 0, a start channel that is too large, and a
    // count of 0. The custom cases reject a letter cell and a fractional cell.
    const std::vector<std::pair<Json::Value, std::string>> cases = {
        {custom(n, "1,x;2", 9), "not a number"},
        {custom(n, "1,2.5", 9), "not a number"},
        {noName, "Name"},
        {words, "ChannelCount"},
        {channelModel(n, 0, 3, 1, 1, "H", "TL"), "not inside"},
        {channelModel(n, 8388608, 2, 1, 1, "H", "TL"), "not inside"},
        {channelModel(n, 1, 0, 1, 1, "H", "TL"), "not inside"},
        {zeroSize, "Width"},
        {Json::Value("text"), "not a JSON object"},
    };
    for (auto& [def, reason] : cases) {
        SCOPED_TRACE(def.toStyledString());
        OverlayModel m(def);
        EXPECT_FALSE(m.valid());
        EXPECT_NE(m.error().find(reason), std::string::npos) << m.error();
    }
}

// The model starts at channel 4, which is byte offset 3 in the output, and covers bytes 3 to 9.
// That is two whole three-byte groups and one left-over byte.
TEST_F(OverlayModelTest, TheOverlayPassFollowsTheState) {
    // Two pixels over channels 4-9 (plus a partial group over 10), below a pattern.
    OverlayModel m(channelModel(uniqueName("pass"), 4, 7, 1, 1, "H", "TL"));
    ASSERT_TRUE(m.valid()) << m.error();
    const uint8_t below[12] = {9, 9, 9, 20, 21, 22, 23, 24, 25, 26, 9, 9};
    const uint8_t data[7] = {0, 0, 7, 0, 0, 0, 5};
    struct Case {
        const char* what;
        PixelOverlayState state;
        bool contentBelow;
        uint8_t want[12];
    };
    // TransparentRGB works by group. Bytes 3 to 5 hold a 7, so all of 0,0,7 is copied. Bytes 6 to
    // 8 are all zero, so 23,24,25 stay. The left-over byte 9 is a group of its own and takes the
    // 5.
    const Case cases[] = {
        {"Disabled draws nothing", PixelOverlayState::Disabled, true, {9, 9, 9, 20, 21, 22, 23, 24, 25, 26, 9, 9}},
        {"Enabled copies every channel", PixelOverlayState::Enabled, true, {9, 9, 9, 0, 0, 7, 0, 0, 0, 5, 9, 9}},
        {"Transparent copies only non-zero bytes", PixelOverlayState::Transparent, true,
         {9, 9, 9, 20, 21, 7, 23, 24, 25, 5, 9, 9}},
        {"TransparentRGB copies whole groups with any non-zero byte", PixelOverlayState::TransparentRGB, true,
         {9, 9, 9, 0, 0, 7, 23, 24, 25, 5, 9, 9}},
        {"Transparent over nothing is Enabled", PixelOverlayState::Transparent, false,
         {9, 9, 9, 0, 0, 7, 0, 0, 0, 5, 9, 9}},
        {"TransparentRGB over nothing is Enabled", PixelOverlayState::TransparentRGB, false,
         {9, 9, 9, 0, 0, 7, 0, 0, 0, 5, 9, 9}},
    };
    // The model data is written once. Only the output buffer is reset for each case.
    memcpy(m.getChannelData(), data, sizeof(data));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With no content below, both transparent states are expected to act like Enabled.
        PixelOverlayManager::INSTANCE.setContentBelow(c.contentBelow);
        m.setState(c.state);
        uint8_t channels[12];
        memcpy(channels, below, sizeof(below));
        // The buffer is marked dirty before each pass so the needRefresh check after it shows that
        // the pass cleared the flag.
        m.setBufferIsDirty(true);
        m.doOverlay(channels);
        EXPECT_EQ(std::vector<uint8_t>(channels, channels + 12), std::vector<uint8_t>(c.want, c.want + 12));
        EXPECT_FALSE(m.needRefresh()) << "the pass clears the dirty flag";
    }
    m.setState(PixelOverlayState::Disabled);
}

TEST_F(OverlayModelTest, RegionWritesStayInsideTheModel) {
    // 24 channels make 8 nodes over two strings of one strand, so the model is 4 by 2.
    OverlayModel m(channelModel(uniqueName("region"), 1, 24, 2, 1, "H", "TL")); // 4 x 2
    ASSERT_TRUE(m.valid());
    const std::vector<uint8_t> red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    struct Case {
        int x, y, w, h;
        bool written;
    };
    // The last rejected case puts x at the largest int, so x + w goes past the int range. It must
    // still be rejected, not wrap into a fit.
    const Case cases[] = {
        {2, 1, 2, 1, true},  // x + w == width: accepted
        {3, 1, 2, 1, false}, // x + w == width + 1: rejected
        {-1, 0, 1, 1, false}, {0, -1, 1, 1, false}, {0, 1, 1, 2, false},
        {0, 0, -1, 1, false}, {2147483647, 0, 2, 1, false}, {0, 0, 4, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " @ " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        // Clearing first means a non-zero byte can only come from this write.
        m.clearData();
        // The image size uses w and h clamped at zero, so negative sizes give a 3-byte buffer
        // instead of a huge one. Every byte is 200, so any written byte shows up as non-zero.
        std::vector<uint8_t> image(size_t(std::max(0, c.w)) * std::max(0, c.h) * 3 + 3, 200);
        m.setData(image.data(), c.x, c.y, c.w, c.h, PixelOverlayState::Enabled);
        bool any = false;
        for (int i = 0; i < 24; i++) any = any || m.getChannelData()[i];
        EXPECT_EQ(any, c.written);
    }
    // Out-of-range pixels are ignored, reads of them leave the outputs as they were.
    m.clearData();
    // Column 4 is one past the width, and row -1 is above the model.
    m.setPixelValue(4, 0, 1, 2, 3);
    m.setPixelValue(0, -1, 1, 2, 3);
    int r = -1, g = -1, b = -1;
    // Row 2 is one past the height, so r keeps its -1.
    m.getPixelValue(0, 2, r, g, b);
    EXPECT_EQ(r, -1);
    for (int i = 0; i < 24; i++) EXPECT_EQ(m.getChannelData()[i], 0);
    // A Disabled region write changes nothing; Transparent skips zeros.
    m.setData(red.data(), 0, 0, 4, 1, PixelOverlayState::Disabled);
    EXPECT_EQ(m.getChannelData()[0], 0);
    // Filling with 9 lets the Transparent write show which bytes it skipped: red's zero green
    // leaves the 9.
    m.fillData(9, 9, 9);
    m.setData(red.data(), 0, 0, 4, 1, PixelOverlayState::Transparent);
    EXPECT_EQ(std::vector<int>({m.getChannelData()[0], m.getChannelData()[1]}), std::vector<int>({255, 9}));
}

TEST_F(OverlayModelTest, ValuesScaledDataAndRanges) {
    // Start 11 with 12 channels covers absolute 0-based channels 10 to 21 as 4 three-byte pixels.
    OverlayModel m(channelModel(uniqueName("values"), 11, 12, 1, 1, "H", "TL")); // channels 11-22, 4 pixels
    ASSERT_TRUE(m.valid());
    m.setValue(7, 12, 14); // absolute 0-based channels 12..14 = model offsets 2..4
    std::vector<int> got(m.getChannelData(), m.getChannelData() + 12);
    EXPECT_EQ(got, std::vector<int>({0, 0, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0}));
    m.setValue(1, -1, 1000); // clipped to the model
    for (int i = 0; i < 12; i++) EXPECT_EQ(m.getChannelData()[i], 1);
    // A 2 x 1 image scaled onto 4 pixels: each source pixel covers two.
    const uint8_t two[6] = {10, 20, 30, 40, 50, 60};
    // Source pixel 0 (10,20,30) fills model pixels 0 and 1, and source pixel 1 fills pixels 2 and
    // 3.
    m.setScaledData(two, 2, 1);
    got.assign(m.getChannelData(), m.getChannelData() + 12);
    EXPECT_EQ(got, std::vector<int>({10, 20, 30, 10, 20, 30, 40, 50, 60, 40, 50, 60}));
}

// Run-length output is a list of quadruples: a count, then red, green and blue. The counts add up
// to the pixel count, which is 8 here.
TEST_F(OverlayModelTest, DataAsJsonWithAndWithoutRunLengths) {
    OverlayModel black(channelModel(uniqueName("rle"), 1, 24, 2, 1, "H", "TL")); // 4 x 2
    ASSERT_TRUE(black.valid());
    Json::Value out(Json::arrayValue);
    black.getDataJson(out, true);
    EXPECT_EQ(SaveJsonToString(out), "[8,0,0,0]");

    // Setting pixels 1 and 2 splits the row into three runs: 1 black, 2 of (1,2,3), and the
    // remaining 5 black.
    black.setPixelValue(1, 0, 1, 2, 3);
    black.setPixelValue(2, 0, 1, 2, 3);
    out = Json::Value(Json::arrayValue);
    black.getDataJson(out, true);
    EXPECT_EQ(SaveJsonToString(out), "[1,0,0,0,2,1,2,3,5,0,0,0]");
    out = Json::Value(Json::arrayValue);
    // Without run lengths there are three values per pixel, so 8 * 3 = 24, and value 3 is pixel
    // 1's red.
    black.getDataJson(out, false);
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(out[3].asInt(), 1);

    // One channel per node: the unmapped green and blue repeat what was read last (0).
    OverlayModel single(channelModel(uniqueName("rle1"), 1, 3, 1, 1, "H", "TL", 1));
    // Three channels at one per node make three pixels, and only red is stored. So 5,5,6 becomes a
    // run of two 5s and a run of one 6.
    single.setPixelValue(0, 0, 5, 0, 0);
    single.setPixelValue(1, 0, 5, 0, 0);
    single.setPixelValue(2, 0, 6, 0, 0);
    out = Json::Value(Json::arrayValue);
    single.getDataJson(out, true);
    EXPECT_EQ(SaveJsonToString(out), "[2,5,0,0,1,6,0,0]");
}

TEST_F(OverlayModelTest, ChildRegionsDrawWhileTheModelIsDisabledAndCountAsActive) {
    std::string error;
    const std::string n = uniqueName("child");
    // The model is added through the manager so doOverlays and hasActiveOverlays can see it.
    ASSERT_TRUE(PixelOverlayManager::INSTANCE.addModel(channelModel(n, 1, 24, 2, 1, "H", "TL"), false, error))
        << error;
    OverlayModel* m = PixelOverlayManager::INSTANCE.getModel(n);
    ASSERT_NE(m, nullptr);
    // Every pixel gets 50,0,60 except (0,1), which is all zero. The zero pixel shows where Enabled
    // copies zeros and where TransparentRGB keeps what was below.
    m->fillData(50, 0, 60);
    m->setPixelValue(0, 1, 0, 0, 0);

    // Data in a Disabled model with no children does not make it active.
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.hasActiveOverlays());
    m->setChildState("a", PixelOverlayState::Enabled, 0, 1, 2, 1); // pixels (0,1) and (1,1)
    EXPECT_TRUE(PixelOverlayManager::INSTANCE.hasActiveOverlays()) << "the first child makes the model active";
    EXPECT_TRUE(m->isActive());

    // The buffer is 32 bytes against the model's 24, so a write past the model would show at byte
    // 24.
    uint8_t channels[32];
    memset(channels, 9, sizeof(channels));
    PixelOverlayManager::INSTANCE.doOverlays(channels);
    // One strand per string: row 1 runs left to right, pixel (0,1) is node 4 (channels 12-14).
    EXPECT_EQ(std::vector<int>(channels + 12, channels + 18), std::vector<int>({0, 0, 0, 50, 0, 60}));
    EXPECT_EQ(channels[0], 9) << "outside the child nothing is drawn";

    m->setChildState("a", PixelOverlayState::TransparentRGB, 0, 1, 2, 1);
    memset(channels, 9, sizeof(channels));
    PixelOverlayManager::INSTANCE.doOverlays(channels);
    // Pixel (0,1) is an all-zero group, so the 9s stay. Pixel (1,1) is copied whole, including its
    // zero green.
    EXPECT_EQ(std::vector<int>(channels + 12, channels + 18), std::vector<int>({9, 9, 9, 50, 9, 60}));

    // A Disabled child state with an empty rectangle removes child "a".
    m->setChildState("a", PixelOverlayState::Disabled, 0, 0, 0, 0);
    EXPECT_FALSE(PixelOverlayManager::INSTANCE.hasActiveOverlays()) << "removing the last child";
    m->setChildState("huge", PixelOverlayState::Enabled, -5, -5, 100000, 100000); // clipped
    memset(channels, 9, sizeof(channels));
    PixelOverlayManager::INSTANCE.doOverlays(channels);
    // After clipping, the child covers the whole model: byte 0 takes the fill, and byte 24, just
    // past the model, keeps its 9.
    EXPECT_EQ(channels[24], 9) << "nothing past the model";
    EXPECT_EQ(channels[0], 50);
    m->setChildState("huge", PixelOverlayState::Disabled, 0, 0, 0, 0);
}

TEST_F(OverlayModelTest, DisablingWaitsAtMostAboutATenthOfASecondForUndrawnData) {
    OverlayModel m(channelModel(uniqueName("wait"), 1, 3, 1, 1, "H", "TL"));
    m.setState(PixelOverlayState::Enabled);
    m.setPixelValue(0, 0, 1, 1, 1); // dirty, and no pass will come
    auto t0 = std::chrono::steady_clock::now();
    m.setState(PixelOverlayState::Disabled);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Disabling is expected to wait about 100 ms for a pass that never comes and then give up. The
    // upper bound allows for scheduler delay, and the state still ends up Disabled.
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 400);
    EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);
}

TEST_F(OverlayModelTest, StatesFromText) {
    // Only these exact spellings are recognised. Lower-case "enabled", an empty string and "2" all
    // fall back to 0, while "0" and "1" are accepted as numbers.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Disabled", 0}, {"False", 0}, {"false", 0}, {"0", 0}, {"Enabled", 1}, {"True", 1}, {"true", 1}, {"1", 1},
        {"Transparent", 2}, {"TransparentRGB", 3}, {"Transparent RGB", 3}, {"enabled", 0}, {"", 0}, {"2", 0},
    };
    for (auto& [text, want] : cases) EXPECT_EQ(PixelOverlayState(text).asInt(), want) << text;
}

TEST_F(OverlayModelTest, OverlayBufferFlushesThroughTheMapAndImagesShowRed) {
    // Four channels at one per node make a 4 by 1 model whose strand starts at the right.
    OverlayModel m(channelModel(uniqueName("image"), 1, 4, 1, 1, "H", "BR", 1)); // 4 x 1, reversed
    ASSERT_TRUE(m.valid());
    EXPECT_FALSE(m.overlayBufferIsDirty());
    // Overlay-buffer writes reach the channel data only when flushOverlayBuffer is called.
    m.setOverlayPixelValue(0, 0, 200, 1, 2);
    m.setOverlayPixelValue(9, 0, 1, 1, 1); // ignored
    int r, g, b;
    // r, g and b start uninitialized, so a zero sum shows that an out-of-range overlay read writes
    // zeros.
    m.getOverlayPixelValue(-1, 0, r, g, b);
    EXPECT_EQ(r + g + b, 0);
    m.setOverlayBufferDirty(true);
    EXPECT_TRUE(m.needRefresh());
    // A flush returns true when it copied dirty overlay data. It also clears the dirty flag, so
    // the next flush has nothing to do.
    EXPECT_TRUE(m.flushOverlayBuffer(false));
    EXPECT_FALSE(m.overlayBufferIsDirty());
    EXPECT_FALSE(m.flushOverlayBuffer(false)) << "nothing new to flush";
    // Pixel 0 on a right-start strand is node 3, and at one channel per node that is channel 3.
    EXPECT_EQ(m.getChannelData()[3], 200) << "pixel 0 of a right-start strand is the last node";

    // Images are saved under the media directory's images folder.
    std::string path = m.saveOverlayAsImage("one.png");
    ASSERT_EQ(path, media + "/images/one.png");
    Magick::Image img(path);
    EXPECT_EQ(img.columns(), 4u);
    Magick::ColorRGB px = img.pixelColor(0, 0);
    EXPECT_NEAR(px.red(), 200 / 255.0, 0.01);
    EXPECT_EQ(px.green(), 0) << "one channel per node shows in red only";
    EXPECT_FALSE(m.saveOverlayAsImage().empty()) << "a timestamped name";
}

// The vector blend kernels must match simple per-byte loops at every length up to 259 and at
// unaligned start offsets.
TEST(OverlayBlendTest, VectorKernelsMatchThePerByteRulesAtEverySizeAndAlignment) {
    std::mt19937 rng(3);
    for (size_t n = 0; n < 260; n++) {
        for (size_t offset : {0, 1, 5}) {
            // Eight spare bytes after the n compared bytes make any write past n fail the
            // whole-vector comparison.
            std::vector<uint8_t> src(n + offset + 8), below(n + offset + 8);
            for (auto& v : src) v = (rng() % 3) ? 0 : uint8_t(rng()); // mostly zeros: both rules matter
            // Every byte below is odd and so never zero, which means a wrongly copied zero from
            // the source can always be seen.
            for (auto& v : below) v = uint8_t(rng() | 1);
            std::vector<uint8_t> want = below, got = below;
            for (size_t i = 0; i < n; i++) {
                if (src[offset + i]) want[offset + i] = src[offset + i];
            }
            OverlayTransparent(got.data() + offset, src.data() + offset, n);
            ASSERT_EQ(got, want) << "Transparent, " << n << " bytes at offset " << offset;

            want = below;
            // TransparentRGB takes groups of three, with a shorter group at the end when n is not
            // a multiple of 3, matching the pass test's left-over byte.
            for (size_t p = 0; p < n; p += 3) {
                size_t end = std::min(n, p + 3);
                bool lit = false;
                for (size_t i = p; i < end; i++) lit = lit || src[offset + i];
                for (size_t i = p; lit && i < end; i++) want[offset + i] = src[offset + i];
            }
            got = below;
            OverlayTransparentRGB(got.data() + offset, src.data() + offset, n);
            ASSERT_EQ(got, want) << "TransparentRGB, " << n << " bytes at offset " << offset;
            got = below;
            // The portable kernel has to give the same result as the shuffle kernel for every
            // case.
            OverlayTransparentRGBPortable(got.data() + offset, src.data() + offset, n);
            ASSERT_EQ(got, want) << "TransparentRGB without shuffle, " << n << " bytes at offset " << offset;
        }
    }
}
