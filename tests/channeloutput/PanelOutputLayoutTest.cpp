/*
 * Feeds JSON panel configurations to PanelOutputLayout::Read and checks what it derives: the
 * geometry, the gamma curve, the sub-matrix overlay, the channel ranges and the overlay models.
 * Each test parses a config and reads it into a fresh layout, passing a start channel, a default
 * gamma and an output name. It then inspects the public fields, or calls methods that are used
 * only after Read has succeeded. Overlay models and warnings live in process-wide singletons, so
 * the fixture clears both after every test.
 */
#include <gtest/gtest.h>

#include <string>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PanelOutputLayout.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "overlays/PixelOverlayManager.h"

namespace {

using pixeltest::parse;

class PanelOutputLayoutTest : public ::testing::Test {
protected:
    // Shutdown drops the models made by AddAutoOverlayModel, so each test's automatic names start
    // again from "LED Panels". Clearing the warnings keeps warning counts per test.
    void TearDown() override {
        PixelOverlayManager::INSTANCE.Shutdown(false);
        WarningHolder::ClearWarnings();
    }
};

TEST_F(PanelOutputLayoutTest, ReadsPanelsAndDefaults) {
    Json::Value config = parse(R"({"panelWidth": 0, "panelHeight": "8", "colorOrder": "GRB", "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0, "orientation": "N", "colorOrder": ""},
        {"outputNumber": 1, "panelNumber": 2, "xOffset": 32, "yOffset": 0, "orientation": "Upside", "colorOrder": "BGR"},
        {"outputNumber": 17, "panelNumber": 5, "xOffset": 0, "yOffset": 8, "orientation": "N"},
        {"outputNumber": 0, "panelNumber": 1, "xOffset": -32, "yOffset": 0}]})");
    PanelOutputLayout layout;
    ASSERT_TRUE(layout.Read(config, 0, 2.2, "RGBMatrix"));
    // A panel width of 0 falls back to 32, and the height "8", given as text, reads as 8.
    EXPECT_EQ(layout.panelWidth, 32);
    EXPECT_EQ(layout.panelHeight, 8);
    // The panels on output 17 and at a negative offset are dropped and do not count.
    EXPECT_EQ(layout.panelCount, 2);
    EXPECT_EQ(layout.outputs, 2);
    // panelsWide follows the highest kept panel number, 2, so it is three across although only two
    // panels are kept. The width is the furthest right edge, 32 + 32 = 64, and each of the 64 × 8
    // pixels takes three channels.
    EXPECT_EQ(layout.panelsWide, 3);
    EXPECT_EQ(layout.width, 64);
    EXPECT_EQ(layout.height, 8);
    EXPECT_EQ(layout.channelCount(), 64u * 8u * 3u);
    // Two warnings are expected, as many as the dropped panels.
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 2u);
    // An empty colour order takes the default, written back for the output's base Init.
    EXPECT_EQ(config["panels"][0]["colorOrder"].asString(), "GRB");
    // The dropped panel on output 17 had no colour order either, and it still gets the default
    // written in.
    EXPECT_EQ(config["panels"][2]["colorOrder"].asString(), "GRB");
    EXPECT_EQ(layout.panelMatrix->panels[0].colorOrder, kColorOrderGRB);
    EXPECT_EQ(layout.panelMatrix->panels[1].colorOrder, kColorOrderBGR);
    // The orientation keeps only the first letter of "Upside".
    EXPECT_EQ(layout.panelMatrix->panels[1].orientation, 'U');
}

TEST_F(PanelOutputLayoutTest, RefusesUnusableLayouts) {
    const char* configs[] = {
        R"({"panels": []})",
        R"({"panelWidth": -4, "panels": [{"outputNumber": 0}]})",
        R"({"panels": [{"outputNumber": 20}]})",
    };
    // Each config fails for its own reason: no panels, a negative width, or a panel only on an
    // out-of-range output.
    for (const char* text : configs) {
        SCOPED_TRACE(text);
        Json::Value config = parse(text);
        PanelOutputLayout layout;
        EXPECT_FALSE(layout.Read(config, 0, 2.2, "RGBMatrix"));
    }
    // A matrix that fits only from an earlier start channel.
    Json::Value config = parse(R"({"panels": [{"outputNumber": 0}]})");
    PanelOutputLayout layout;
    // The default single panel takes 1536 channels. From KIV_MAX_CHANNELS - 1536 it ends on the
    // last channel, but from 1000 before the end it overruns. The same layout object is read twice
    // here.
    EXPECT_FALSE(layout.Read(config, KIV_MAX_CHANNELS - 1000, 2.2, "RGBMatrix"));
    EXPECT_TRUE(layout.Read(config, KIV_MAX_CHANNELS - 1536, 2.2, "RGBMatrix"));
}

TEST_F(PanelOutputLayoutTest, GammaCurve) {
    struct Case {
        const char* gamma;
        double dflt;
        int at64, at128;
    };
    // With gamma 2.2, 64 maps to round(255 × (64/255)^2.2) = 12 and 128 maps to 56, while gamma
    // 1.0 is the identity. An out-of-range or unparseable gamma takes the default passed to Read,
    // so the last two cases pass 1.0 to tell it from 2.2.
    const Case cases[] = {
        {R"("2.2")", 2.2, 12, 56},
        {R"(1.0)", 2.2, 64, 128},
        {R"("0")", 2.2, 12, 56},    // below 0.01: the default
        {R"("51")", 1.0, 64, 128},  // above 50: the default
        {R"("fast")", 1.0, 64, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        // The gamma text is spliced in raw, so quoted cases reach Read as JSON strings and 1.0
        // arrives as a number.
        Json::Value config = parse(std::string(R"({"panels": [{"outputNumber": 0}], "gamma": )") + c.gamma + "}");
        PanelOutputLayout layout;
        ASSERT_TRUE(layout.Read(config, 0, c.dflt, "X"));
        // The ends, 0 and 255, stay fixed for every gamma.
        EXPECT_EQ(layout.gammaCurve[0], 0);
        EXPECT_EQ(layout.gammaCurve[64], c.at64);
        EXPECT_EQ(layout.gammaCurve[128], c.at128);
        EXPECT_EQ(layout.gammaCurve[255], 255);
    }
}

TEST_F(PanelOutputLayoutTest, SubMatricesUseOneBasedStartChannels) {
    Json::Value config = parse(R"({"panelWidth": 2, "panelHeight": 2, "panels": [{"outputNumber": 0}],
        "subMatrices": [{"enabled": true, "startChannel": 1, "width": 1, "height": 1, "xOffset": 1, "yOffset": 1},
                        {"enabled": false, "startChannel": 1, "width": 1, "height": 1, "xOffset": 0, "yOffset": 0}]})");
    PanelOutputLayout layout;
    // A 2×2 panel from channel 100 spans 12 channels, 100 to 111.
    ASSERT_TRUE(layout.Read(config, 100, 2.2, "X"));
    std::vector<unsigned char> data(KIV_CHANNEL_BUFFER_SIZE);
    data[0] = 7, data[1] = 8, data[2] = 9;
    // The enabled sub-matrix copies the pixel at one-based channel 1, data[0..2], onto pixel
    // (1,1). That is the fourth pixel, channels 109 to 111. The disabled one at (0,0) would have
    // written data[100].
    layout.subMatrix->OverlaySubMatrices(data.data());
    EXPECT_EQ(data[100 + 9], 7);
    EXPECT_EQ(data[100 + 11], 9);
    EXPECT_EQ(data[100], 0);
    // The output reads its matrix and the enabled sub-matrix's source.
    std::vector<std::pair<int, int>> ranges;
    // The disabled sub-matrix adds no range.
    layout.GetRequiredChannelRanges(100, [&](int first, int last) { ranges.emplace_back(first, last); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{100, 111}, {0, 2}}));
}

TEST_F(PanelOutputLayoutTest, AutomaticModelNames) {
    Json::Value config = parse(R"({"panels": [{"outputNumber": 0}]})");
    PanelOutputLayout layout;
    ASSERT_TRUE(layout.Read(config, 0, 2.2, "X"));
    // The first model takes the plain name. Later calls with other start channels get -1 and -2,
    // in order.
    EXPECT_EQ(layout.AddAutoOverlayModel(config, 0), "LED Panels");
    EXPECT_EQ(layout.AddAutoOverlayModel(config, 1536), "LED Panels-1");
    EXPECT_EQ(layout.AddAutoOverlayModel(config, 3072), "LED Panels-2");
    // The same output again (a reload) keeps its model.
    EXPECT_EQ(layout.AddAutoOverlayModel(config, 1536), "LED Panels-1");
    Json::Value def;
    PixelOverlayManager::INSTANCE.getModel("LED Panels-1")->toJson(def);
    // StartChannel in the model is one-based, so start 1536 becomes 1537. Its 1536 channels in 16
    // strings give 32 pixels per string.
    EXPECT_EQ(def["StartChannel"].asInt(), 1537);
    EXPECT_EQ(def["ChannelCount"].asInt(), 1536);
    EXPECT_EQ(def["StartCorner"].asString(), "TL");
    EXPECT_EQ(def["StringCount"].asInt(), 16);

    Json::Value inverted = parse(R"({"invertedData": 1, "description": "Wall", "panels": [{"outputNumber": 0}]})");
    PanelOutputLayout bottomUp;
    ASSERT_TRUE(bottomUp.Read(inverted, 0, 2.2, "X"));
    // A description replaces the automatic name, and inverted data starts the model at the
    // bottom-left corner.
    EXPECT_EQ(bottomUp.AddAutoOverlayModel(inverted, 5000), "Wall");
    PixelOverlayManager::INSTANCE.getModel("Wall")->toJson(def);
    EXPECT_EQ(def["StartCorner"].asString(), "BL");
}

} // namespace
