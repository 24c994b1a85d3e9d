/*
 * Tests the virtual display's three stages: ParseVirtualDisplayMap turns a JSON map into a
 * VirtualDisplayLayout within a channel window, BuildAutomaticLayout places grid models side by
 * side, and VirtualDisplayEvent turns channel data into server-sent-event text. An event object is
 * sized once with Reserve and remembers what it last sent, so each Encode emits only pixels that
 * changed, grouped by colour text, until Forget or ForgetAll makes it resend. The wide-display
 * test also decodes the encoded text with preview::applyData, checking encoder and reader against
 * each other.
 */
#include <gtest/gtest.h>

#include "PreviewStream.h"
#include "VirtualDisplayEvent.h"
#include "VirtualDisplayPixelMap.h"

namespace {

// The reader's success flag is ignored; every text here is valid JSON, and content the map parser
// cannot use is left for it to reject.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(VirtualDisplayPixelMap, ReadsPixelsOrdersAndFixedColours) {
    VirtualDisplayLayout layout;
    int skipped = -1;
    std::string error;
    // The window is start 0, count 100, so the entry at channel 200 is counted in skipped rather
    // than failing the whole map.
    ASSERT_TRUE(ParseVirtualDisplayMap(parse(R"({"width": 4, "height": 2, "pixels": [
        {"x": 0, "y": 0, "channel": 1},
        {"x": 1, "y": 0, "channel": 4, "order": "GBR"},
        {"x": 2, "y": 1, "channel": 7, "channels": 1, "order": "B"},
        {"x": 3, "y": 1, "channel": 8, "channels": 4, "order": "BGR"},
        {"x": 3, "y": 0, "color": "#FF8000"},
        {"x": 0, "y": 1, "channel": 200}]})"),
                                       0, 100, layout, skipped, error))
        << error;
    EXPECT_EQ(layout.width, 4);
    EXPECT_EQ(layout.height, 2);
    EXPECT_EQ(skipped, 1); // channel 200 lies outside channels 1-100
    ASSERT_EQ(layout.pixels.size(), 5u);
    EXPECT_EQ(layout.pixels[0].kind, VD_RGB);
    EXPECT_EQ(layout.pixels[1].kind, VD_GBR);
    // The map's channel 4 is stored as offset 3, so map channels are one-based and layout channels
    // zero-based.
    EXPECT_EQ(layout.pixels[1].channel, 3u);
    EXPECT_EQ(layout.pixels[2].kind, VD_SINGLE_BLUE);
    EXPECT_EQ(layout.pixels[2].channelCount, 1);
    EXPECT_EQ(layout.pixels[3].kind, VD_BGR);
    EXPECT_EQ(layout.pixels[3].channelCount, 4);
    EXPECT_EQ(layout.pixels[4].kind, VD_FIXED);
    // "#FF8000" splits into 0xFF, 0x80 and 0x00 for red, green and blue.
    EXPECT_EQ(layout.pixels[4].fixedColor[0], 0xFF);
    EXPECT_EQ(layout.pixels[4].fixedColor[1], 0x80);
}

TEST(VirtualDisplayPixelMap, UnusableMapsSayWhatToFix) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"height": 2, "pixels": []})", "\"width\""},
        {R"({"width": 0, "height": 2, "pixels": []})", "width and height"},
        {R"({"width": 300000, "height": 1, "pixels": []})", "width and height"},
        {R"({"width": 5000, "height": 5000, "pixels": []})", "width and height"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 2, "y": 0, "channel": 1}]})", "outside 2 x 2"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": -1, "channel": 1}]})", "outside"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": 0, "channel": 0}]})", "\"channel\""},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": 0, "channel": 1, "channels": 2}]})", "1, 3 or 4"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": 0, "channel": 1, "order": "RGX"}]})", "RGX"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": 0, "channel": 1, "channels": 1, "order": "RGB"}]})",
         "does not fit"},
        {R"({"width": 2, "height": 2, "pixels": [{"x": 0, "y": 0, "color": "orange"}]})", "#RRGGBB"},
        {R"([1, 2])", "\"pixels\""},
    };
    // Each map must be refused, and the error must contain the given fragment so the user learns
    // which field to fix.
    for (const auto& [text, want] : cases) {
        VirtualDisplayLayout layout;
        int skipped = 0;
        std::string error;
        EXPECT_FALSE(ParseVirtualDisplayMap(parse(text), 0, 1000, layout, skipped, error)) << text;
        EXPECT_NE(error.find(want), std::string::npos) << text << " -> " << error;
    }
}

// Builds a plain RGB model: pixel i's colour c is at offset i * 3 + c, so a 2 x 1 model needs 6
// channels.
VirtualDisplayModel gridModel(const std::string& name, int w, int h, unsigned start) {
    VirtualDisplayModel m;
    m.name = name;
    m.width = w;
    m.height = h;
    m.startChannel = start;
    m.channelCount = unsigned(w * h * 3);
    for (int i = 0; i < w * h; i++)
        for (int c = 0; c < 3; c++) m.channelMap.push_back(uint32_t(i * 3 + c));
    return m;
}

TEST(VirtualDisplayPixelMap, AutomaticLayoutPlacesModelsSideBySide) {
    // Given out of channel order; the one beyond the display's channels stays out.
    std::vector<VirtualDisplayModel> models = {gridModel("B", 2, 1, 100), gridModel("A", 3, 2, 0),
                                               gridModel("Far", 2, 2, 5000)};
    // A node whose channels run blue, green, red.
    models[0].channelMap = {2, 1, 0, 5, 4, 3};
    VirtualDisplayLayout layout;
    // A (start 0) comes first despite being listed second; B follows two empty columns later, so
    // B's first pixel is at x 5 and the width is 3 + 2 + 2.
    BuildAutomaticLayout(models, 0, 1000, 2, layout);
    EXPECT_EQ(layout.width, 3 + 2 + 2);
    EXPECT_EQ(layout.height, 2);
    ASSERT_EQ(layout.pixels.size(), 8u);
    EXPECT_EQ(layout.pixels[4].x, 1);
    EXPECT_EQ(layout.pixels[4].y, 1);
    // Pixel 4 is A's fifth pixel in row order, (1, 1) on a 3-wide grid, whose first channel is 4 *
    // 3 = 12.
    EXPECT_EQ(layout.pixels[4].channel, 12u);
    EXPECT_EQ(layout.pixels[6].x, 5);
    EXPECT_EQ(layout.pixels[6].channel, 100u);
    // B's map starts 2, 1, 0, so its first channel holds blue and the pixel is read as BGR from
    // channel 100.
    EXPECT_EQ(layout.pixels[6].kind, VD_BGR);
    EXPECT_EQ(layout.pixels[7].channel, 103u);

    // No model starts inside channels 2000-2009, so the layout is left without pixels.
    BuildAutomaticLayout(models, 2000, 10, 2, layout);
    EXPECT_TRUE(layout.pixels.empty());
}

VirtualDisplayPixel pixel(int x, int y, unsigned channel, int kind = VD_RGB, int count = 3) {
    VirtualDisplayPixel p;
    p.x = x;
    p.y = y;
    p.channel = channel;
    p.kind = kind;
    p.channelCount = count;
    return p;
}

TEST(VirtualDisplayEvent, ColourOfEveryKind) {
    // c0 = 40, c1 = 80, c2 = 120, c3 as given; expected values are >> 2.
    struct Case {
        int kind, count;
        uint8_t c3;
        uint8_t want[3];
    };
    const Case cases[] = {
        {VD_RGB, 3, 0, {10, 20, 30}},          {VD_RBG, 3, 0, {10, 30, 20}},
        {VD_GRB, 3, 0, {20, 10, 30}},          {VD_GBR, 3, 0, {30, 10, 20}},
        {VD_BRG, 3, 0, {20, 30, 10}},          {VD_BGR, 3, 0, {30, 20, 10}},
        {VD_RGB, 4, 0, {10, 20, 30}},          {VD_GRB, 4, 200, {50, 50, 50}},
        {VD_SINGLE_RED, 1, 0, {10, 0, 0}},     {VD_SINGLE_WHITE, 1, 0, {10, 10, 10}},
        {VD_SINGLE_BLUE, 1, 0, {0, 0, 10}},    {VD_SINGLE_GREEN, 1, 0, {0, 10, 0}},
    };
    for (const Case& c : cases) {
        uint8_t data[4] = {40, 80, 120, c.c3};
        uint8_t out[3];
        VirtualDisplayEvent::PixelColor(pixel(0, 0, 0, c.kind, c.count), data, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.want, c.want + 3))
            << "kind " << c.kind << " channels " << c.count;
    }
    VirtualDisplayPixel fixed = pixel(0, 0, 0, VD_FIXED, 0);
    fixed.fixedColor[0] = 255;
    uint8_t out[3];
    const uint8_t none[1] = {0};
    VirtualDisplayEvent::PixelColor(fixed, none, out);
    // Fixed colours are scaled like channel data: 255 >> 2 = 63.
    EXPECT_EQ(out[0], 63);
}

TEST(VirtualDisplayEvent, GroupsChangedPixelsByColourText) {
    std::vector<VirtualDisplayPixel> pixels = {pixel(0, 0, 0), pixel(1, 0, 3), pixel(2, 1, 6)};
    VirtualDisplayEvent ev;
    // Sized for a 3 x 2 display with three pixels.
    ev.Reserve(pixels, 3, 2);
    uint8_t data[9] = {255, 128, 0, 255, 128, 0, 0, 0, 255};
    // The second argument becomes the event's id line; the first encode sends all three pixels,
    // two sharing one colour.
    ASSERT_GT(ev.Encode(data, 7), 0u);
    // "/W0" (63, 32, 0) sorts before "00/" because "/" comes before "0" in byte order.
    EXPECT_EQ(std::string(ev.data(), ev.size()), "id: 7\r\nevent: message\r\ndata: /W0:00000100|00/:0201\r\n\r\n");
    EXPECT_EQ(ev.changedPixels(), 3);
    EXPECT_EQ(ev.colors(), 2);

    // Identical data yields no event, and Encode returns 0.
    EXPECT_EQ(ev.Encode(data, 8), 0u) << "nothing changed";
    data[3] = 0; // second pixel now (0, 128, 0)
    EXPECT_EQ(std::string(ev.data(), ev.Encode(data, 9)), "id: 9\r\nevent: message\r\ndata: 0W0:0100\r\n\r\n");

    // A new browser: every pixel that is not black.
    data[6] = data[7] = data[8] = 0;
    // Records the third pixel as black before forgetting, so only the other two count as lit.
    ev.Encode(data, 10);
    ev.Forget();
    EXPECT_EQ(std::string(ev.data(), ev.Encode(data, 11)),
              "id: 11\r\nevent: message\r\ndata: /W0:0000|0W0:0100\r\n\r\n");
    // Lost events: every pixel, black included.
    ev.ForgetAll();
    // After ForgetAll the black third pixel is sent as well.
    EXPECT_EQ(std::string(ev.data(), ev.Encode(data, 12)),
              "id: 12\r\nevent: message\r\ndata: /W0:0000|000:0201|0W0:0100\r\n\r\n");
}

TEST(VirtualDisplayEvent, WideDisplaysUseSixDigitsForEveryLocation) {
    std::vector<VirtualDisplayPixel> pixels = {pixel(0, 0, 0), pixel(4095, 1, 3)};
    VirtualDisplayEvent ev;
    // A width of 4096 needs six characters per location; a 4095 x 4095 display stays with the
    // shorter form.
    ev.Reserve(pixels, 4096, 2);
    EXPECT_TRUE(ev.sixDigits());
    uint8_t data[6] = {4, 4, 4, 4, 4, 4};
    ev.Encode(data, 0);
    // x 0, row 0, then x 4095 (0, 63, 63), row 1.
    EXPECT_EQ(std::string(ev.data(), ev.size()), "id: 0\r\nevent: message\r\ndata: 111:0000000//001\r\n\r\n");
    preview::Picture pic;
    // Reads the encoded text back and checks both locations land on the picture.
    ASSERT_TRUE(preview::applyData("111:0000000//001", pic, true));
    EXPECT_EQ(pic.count({4095, 1}), 1u);
    EXPECT_EQ(pic.count({0, 0}), 1u);

    std::vector<VirtualDisplayPixel> none;
    VirtualDisplayEvent narrow;
    narrow.Reserve(none, 4095, 4095);
    EXPECT_FALSE(narrow.sixDigits());
}

} // namespace
