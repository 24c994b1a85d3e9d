// The "RGBMatrix" output over the panel driver with a recording GPIO backend: channels of a
// two-output, two-panel chain wall (one panel upside down, one with its own colour order)
// reach the right canvas pixels and pins, decoded from the scan by the model panel; and the
// option keys that turn into driver options.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Framebuffer.h"
#include "GPIO.h"
#include "WarningHolder.h"
#include "channeloutput/RGBMatrixOutput.h"
#include "rgbmatrix/PanelRecorder.h"

namespace {

using rgb_matrix::internal::Framebuffer;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class RGBMatrixOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        rgb_matrix::SetGPIORegistersOverride(&regs);
        WarningHolder::ClearWarnings();
    }
    void TearDown() override { rgb_matrix::SetGPIORegistersOverride(nullptr); }
    kivtest::RecordingRegisters regs;
};

// 16x8 panels. Output 0: chain 0 normal at (0,0), chain 1 upside down at (16,0). Output 1:
// chain 0 at (0,8) wired G-R-B, chain 1 at (16,8). Matrix 32x16 from channel 4 (0-based 3).
TEST_F(RGBMatrixOutputTest, ChannelsReachTheirPanelPixelsAndPins) {
    const int start = 3;
    RGBMatrixOutput out(start, 0);
    Json::Value config = Parse(R"({"type": "RGBMatrix", "panelWidth": 16, "panelHeight": 8, "colorOrder": "RGB",
        "panelColorDepth": 11, "gamma": "1.0", "wiringPinout": "regular", "gpioSlowdown": 0, "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0, "orientation": "N"},
        {"outputNumber": 0, "panelNumber": 1, "xOffset": 16, "yOffset": 0, "orientation": "U"},
        {"outputNumber": 1, "panelNumber": 0, "xOffset": 0, "yOffset": 8, "orientation": "N", "colorOrder": "GRB"},
        {"outputNumber": 1, "panelNumber": 1, "xOffset": 16, "yOffset": 8, "orientation": "N"}]})");
    ASSERT_NE(out.Init(config), 0);
    EXPECT_EQ(out.GetChannelCount(), 32u * 16 * 3);
    EXPECT_EQ(out.GetOutputType(), "Pi Panels");

    std::vector<unsigned char> data(KIV_CHANNEL_BUFFER_SIZE, 0);
    for (unsigned c = 0; c < out.GetChannelCount(); ++c) data[start + c] = (unsigned char)(c * 7 + 13);
    // Two frames, so the last complete scan is this frame whichever canvas it was.
    out.PrepData(data.data());
    out.SendData(data.data());
    out.PrepData(data.data());
    out.SendData(data.data());
    out.Close();

    const auto& h = *Framebuffer::hardware_mapping();
    kivtest::PanelModel panel(h, 0, 4);
    const std::vector<kivtest::LitRow> lit = panel.Replay(regs.log, 0);
    const size_t per_scan = 4 * 11;
    ASSERT_GE(lit.size(), 2 * per_scan);
    ASSERT_EQ(lit.size() % per_scan, 0u);
    const std::vector<kivtest::LitRow> last(lit.end() - per_scan, lit.end());
    const std::vector<int> got = kivtest::DecodeLevels(last, h, 8, 32, 2, 0, 0);

    struct Placed {
        int output, chain;
        char orientation;
        int x, y;
        int pinChannel[3];  // which channel of the matrix pixel feeds the r, g, b inputs
    } panels[] = {
        {0, 0, 'N', 0, 0, {0, 1, 2}},
        {0, 1, 'U', 16, 0, {0, 1, 2}},
        {1, 0, 'N', 0, 8, {1, 0, 2}},
        {1, 1, 'N', 16, 8, {0, 1, 2}},
    };
    for (const Placed& p : panels) {
        for (int k = 0; k < 8; ++k) {
            for (int l = 0; l < 16; ++l) {
                const int mx = p.orientation == 'U' ? p.x + 15 - l : p.x + l;
                const int my = p.orientation == 'U' ? p.y + 7 - k : p.y + k;
                // Chain position 0 is the far end of the chain: the right of the canvas.
                const int cx = (1 - p.chain) * 16 + l;
                const int cy = p.output * 8 + k;
                for (int pin = 0; pin < 3; ++pin) {
                    const int value = data[start + 3 * (my * 32 + mx) + p.pinChannel[pin]];
                    ASSERT_EQ(got[((size_t)cy * 32 + cx) * 3 + pin], kivtest::CieLevel(value))
                        << "output " << p.output << " chain " << p.chain << " pixel " << l << "," << k << " pin " << pin;
                }
            }
        }
    }
}

// A sub-matrix's source channels are asked for too, or the sequence leaves them dark and
// the copy puts black on the panels.
TEST_F(RGBMatrixOutputTest, RangesIncludeSubMatrixSources) {
    RGBMatrixOutput out(0, 0);
    Json::Value config = Parse(R"({"panelWidth": 16, "panelHeight": 8, "wiringPinout": "regular", "gpioSlowdown": 0,
        "panels": [{"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}],
        "subMatrices": [{"enabled": 1, "startChannel": 10001, "width": 4, "height": 2, "xOffset": 0, "yOffset": 0}]})");
    ASSERT_NE(out.Init(config), 0);
    bool panels = false, source = false;
    out.GetRequiredChannelRanges([&](int first, int last) {
        panels |= first <= 0 && last >= 16 * 8 * 3 - 1;
        source |= first <= 10000 && last >= 10000;
    });
    out.Close();
    EXPECT_TRUE(panels);
    EXPECT_TRUE(source);
}

TEST_F(RGBMatrixOutputTest, OptionsTheDriverRefusesDisableTheOutput) {
    RGBMatrixOutput out(0, 0);
    // Four outputs are four parallel chains: more than the driver runs.
    Json::Value config = Parse(R"({"type": "RGBMatrix", "panels": [
        {"outputNumber": 0}, {"outputNumber": 1, "yOffset": 16}, {"outputNumber": 2, "yOffset": 32},
        {"outputNumber": 3, "yOffset": 48}]})");
    testing::internal::CaptureStderr();
    EXPECT_EQ(out.Init(config), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Parallel outside usable range (1..3 allowed).\n"),
              std::string::npos);
    const auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Unable to create RGBMatrix instance from options"),
              warnings.end());
    EXPECT_TRUE(regs.log.empty());
    out.Close();
}

TEST(RGBMatrixOutputOptionsTest, ColourDepthAndMultiplexingKeys) {
    struct {
        const char* json;
        int bits;
    } depths[] = {{"{}", 8}, {R"({"panelColorDepth": 5})", 11}, {R"({"panelColorDepth": 12})", 11},
                  {R"({"panelColorDepth": 6})", 6}, {R"({"panelColorDepth": "9"})", 9}, {R"({"panelColorDepth": 11})", 11}};
    for (const auto& d : depths) EXPECT_EQ(RGBMatrixOutput::ColorDepthBits(Parse(d.json)), d.bits) << d.json;

    struct {
        const char* json;
        int height, mux;
    } muxes[] = {{R"({"panelInterleave": "4"})", 16, 4},
                 {R"({"panelInterleave": "4", "panelScan": 0})", 16, 0},
                 {R"({"panelInterleave": "4", "panelScan": 8})", 16, 0},
                 {R"({"panelInterleave": "4", "panelScan": "4"})", 16, 4},
                 {R"({"panelInterleave": "2", "panelScan": 16})", 32, 0},
                 {"{}", 16, 0}};
    for (const auto& m : muxes) EXPECT_EQ(RGBMatrixOutput::Multiplexing(Parse(m.json), m.height), m.mux) << m.json;
}

}  // namespace
