// The "Spixels" output over a recording GPIO backend: channel data goes through the pixel
// string maps into 16 strips of mixed chips in one pass, and what each chain receives is
// decoded by the chip's rules and compared with the channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "WarningHolder.h"
#include "bcm2835/bcm2835.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "channeloutput/SpixelsOutput.h"
#include "spixels/MultiSPI.h"
#include "spixels/RecordingGPIO.h"
#include "spixels/StripFrameDecoder.h"

namespace {

using namespace spixelstest;
using pixeltest::parse;
using spixels::MultiSPI;

// Test double for the Spixels output: the only change is that openMultiSPI hands back a MultiSPI
// over a RecordingGPIO. Every bit the output clocks therefore lands in the fixture's Recording and
// never reaches real pins. The string argument is left untouched.
class RecordedSpixelsOutput : public SpixelsOutput {
public:
    // The recording is shared with the fixture. Giving `rec` a new Recording only affects outputs
    // built afterwards, which is why each case makes `rec` before calling init.
    explicit RecordedSpixelsOutput(std::shared_ptr<Recording> r) : SpixelsOutput(0, 0), m_r(std::move(r)) {}

protected:
    MultiSPI* openMultiSPI(std::string&) override {
        // Each open wraps a new RecordingGPIO around the same recording, with the clock on
        // SpixelsOutput's CLOCK_GPIO.
        return spixels::CreateMultiSPI(new RecordingGPIO(m_r), CLOCK_GPIO);
    }

private:
    std::shared_ptr<Recording> m_r;
};

// One port as the tests describe it. `protocol` is the text written to the JSON, and `chip` is the
// decoder used to check it. expectPort indexes "RGB" with each letter of `order`, so only
// three-letter R/G/B orders are checked pixel by pixel.
struct Port {
    int port;
    Chip chip;
    const char* protocol;
    int start; // first channel, 0-based
    int pixels;
    const char* order;
};

// Builds one "outputs" entry holding a single virtual string. Brightness 100 and gamma 1.0 are the
// settings under which expectPort compares wire bytes with the raw channels. For example, {3,
// WS2801, "ws2801", 100, 5, "RGB"} gives portNumber 3, protocol "ws2801", startChannel 100,
// pixelCount 5.
std::string portJson(const Port& p) {
    return R"({"portNumber": )" + std::to_string(p.port) + R"(, "protocol": ")" + p.protocol +
           R"(", "virtualStrings": [{"startChannel": )" + std::to_string(p.start) + R"(, "pixelCount": )" +
           std::to_string(p.pixels) + R"(, "colorOrder": ")" + p.order + R"(", "brightness": 100, "gamma": "1.0"}]})";
}

// `ports` must already be comma-joined entries; it is placed as is inside the outputs array.
std::string config(const std::string& ports) {
    return R"({"type": "Spixels", "enabled": 1, "startChannel": 0, "channelCount": -1, "outputs": [)" + ports + "]}";
}

class SpixelsOutputTest : public ::testing::Test {
protected:
    // Channel c of the first 4000 holds c*7 + c/256 truncated to a byte, so neighbouring channels
    // differ and a read shifted by one shows. For example, c=1 gives 7 and c=300 gives 2101 mod
    // 256 = 53.
    void SetUp() override {
        WarningHolder::ClearWarnings();
        rec = std::make_shared<Recording>(SpixelsOutput::CLOCK_GPIO);
        data.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
        data[KIV_FIXED_FULL_INDEX] = 255;
        for (int c = 0; c < 4000; c++) data[size_t(c)] = uint8_t(c * 7 + c / 256);
    }
    void TearDown() override {
        if (out) out->Close();
        out.reset();
        WarningHolder::ClearWarnings();
    }
    // Builds a fresh output on the current `rec` and returns Init's result. Callers close and
    // reset any earlier output first.
    int init(const std::string& ports) {
        out = std::make_unique<RecordedSpixelsOutput>(rec);
        return out->Init(parse(config(ports)));
    }
    // Matches a substring of any warning, so a case can name just the telling part of a message.
    bool warned(const std::string& part) {
        for (const auto& w : WarningHolder::GetWarnings())
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
    // The pixels chain `p` shows after one send, from the channels through its order.
    void expectPort(const Port& p) {
        SCOPED_TRACE(std::string("port ") + std::to_string(p.port) + " " + chipName(p.chip));
        // Decodes everything recorded on this port's data GPIO as a frame of exactly p.pixels
        // pixels. A short stream, bad markers or stray bits set `error`.
        const Decoded d = decodeFrame(p.chip, rec->bytes(MultiSPI::ConnectorGPIO(p.port)), size_t(p.pixels));
        ASSERT_EQ(d.error, "");
        const std::string order = p.order;
        for (int i = 0; i < p.pixels; i++) {
            uint8_t wire[3];
            // Wire byte k comes from the channel whose colour is order[k]. With order "GRB", start
            // 10 and pixel 1, wire[0]=data[14], wire[1]=data[13] and wire[2]=data[15].
            for (int k = 0; k < 3; k++) wire[k] = data[size_t(p.start + 3 * i + int(std::string("RGB").find(order[size_t(k)])))];
            // chipSees drops the bits the chip cannot show. For example, channel value 200 on an
            // LPD6803 is expected as 25.
            ASSERT_EQ(d.pixels[size_t(i)], chipSees(p.chip, wire[0], wire[1], wire[2])) << "pixel " << i;
        }
    }

    std::shared_ptr<Recording> rec;
    std::vector<uint8_t> data;
    std::unique_ptr<SpixelsOutput> out;
};

TEST_F(SpixelsOutputTest, SixteenMixedStringsReachTheirChainsInOnePass) {
    std::vector<Port> ports;
    const Chip chips[4] = {Chip::WS2801, Chip::APA102, Chip::LPD6803, Chip::LPD8806};
    const char* names[4] = {"ws2801", "APA102", "Lpd6803", "lpd8806"}; // any case
    const char* orders[3] = {"RGB", "BGR", "GRB"};
    std::string json;
    for (int s = 0; s < 16; s++) {
        // Port s cycles four chips and three orders, starts at channel 201*s and has 3+4s pixels.
        // For example, s=5 is an APA102 with "GRB" on channels 1005 to 1073. A span of 9+12s
        // channels stays under 201, so no two ports share channels, and the last port ends at
        // channel 3203, inside the patterned 4000.
        ports.push_back({s, chips[s % 4], names[s % 4], 200 * s + s, 3 + 4 * s, orders[s % 3]});
        json += (s ? "," : "") + portJson(ports.back());
    }
    ASSERT_TRUE(init(json));
    EXPECT_EQ(out->RawSendData(data.data()), 0);
    // The recording collects any breaks of the rules it checks. The streamed message is only built
    // when the list is not empty.
    EXPECT_TRUE(rec->violations.empty()) << rec->violations.front();
    for (const auto& p : ports) expectPort(p);

    // The next frame carries the new channels.
    for (int c = 0; c < 4000; c++) data[size_t(c)] = uint8_t(255 - c);
    // Dropping the recorded bits makes the second decode see only the second frame, not both
    // frames joined.
    rec->clearBits();
    out->RawSendData(data.data());
    for (const auto& p : ports) expectPort(p);
}

TEST_F(SpixelsOutputTest, PortsThatCannotBeDrivenAreLeftOutWithAWarning) {
    struct Case {
        const char* what;
        std::string ports;
        const char* warning; // empty: dropped without one
    };
    // The port every case keeps. Its line must be driven and its pixels must arrive whatever the
    // bad port does.
    const Port good{2, Chip::APA102, "apa102", 0, 4, "RGB"};
    const Case cases[] = {
        {"port 16", portJson({16, Chip::WS2801, "ws2801", 30, 2, "RGB"}), "port 16 not driven: there are ports 0 to 15"},
        {"negative port", portJson({-1, Chip::WS2801, "ws2801", 30, 2, "RGB"}), "port -1 not driven"},
        {"port twice", portJson({2, Chip::WS2801, "ws2801", 30, 2, "RGB"}), "port 2 not driven: it is configured twice"},
        {"unknown protocol", portJson({5, Chip::WS2801, "ws2812", 30, 2, "RGB"}), "unknown \"protocol\" 'ws2812'"},
        {"no protocol", R"({"portNumber": 6, "virtualStrings": [{"startChannel": 30, "pixelCount": 2}]})",
         "port 6 not driven: unknown \"protocol\" ''"},
        {"less than a pixel", R"({"portNumber": 7, "protocol": "ws2801", "virtualStrings":
            [{"startChannel": 30, "pixelCount": 2, "colorOrder": "W"}]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WarningHolder::ClearWarnings();
        rec = std::make_shared<Recording>(SpixelsOutput::CLOCK_GPIO);
        // A bad port is dropped on its own; Init still succeeds for the rest. In "port twice" the
        // good port is listed first, and that copy is the one kept.
        ASSERT_TRUE(init(portJson(good) + "," + c.ports)) << "one bad port must not stop the others";
        if (*c.warning) EXPECT_TRUE(warned(c.warning)) << WarningHolder::GetWarnings().size();
        else EXPECT_TRUE(WarningHolder::GetWarnings().empty());
        // Only the good port's line (and the clock) is driven, and it shows its pixels.
        EXPECT_EQ(rec->outputs, (1u << SpixelsOutput::CLOCK_GPIO) | (1u << MultiSPI::ConnectorGPIO(2)));
        out->RawSendData(data.data());
        expectPort(good);
        // Closed and reset here because init would otherwise replace a still-open output.
        out->Close();
        out.reset();
    }
}

TEST_F(SpixelsOutputTest, FourChannelStringsAreRefusedThreeColourOrdersDriven) {
    // These chips take three colour bytes per pixel: a white channel would shift every
    // later pixel's colours by one byte, so such a port is left out and says why.
    struct Case {
        const char* order;
        const char* refusal; // empty: driven
    };
    const Case cases[] = {
        {"RGB", ""},
        {"GRB", ""},
        {"BGR", ""},
        {"WRGB", "port 3 not driven: string 1 has colour order WRGB, four channels per pixel"},
        {"RGBW", "port 3 not driven: string 1 has colour order RGBW, four channels per pixel"},
        {"WGRB", "has colour order WGRB, four channels per pixel, but these chips take three (red, green, blue): "
                 "use a three-colour order such as GRB"},
        {"BGRW", "port 3 not driven: string 1 has colour order BGRW"},
    };
    const Port good{2, Chip::APA102, "apa102", 0, 4, "RGB"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        WarningHolder::ClearWarnings();
        rec = std::make_shared<Recording>(SpixelsOutput::CLOCK_GPIO);
        // A WS2801 port on channels 100 to 114 whose order is the case under test.
        const Port tested{3, Chip::WS2801, "ws2801", 100, 5, c.order};
        ASSERT_TRUE(init(portJson(good) + "," + portJson(tested))) << "the other ports run on";
        out->RawSendData(data.data());
        expectPort(good);
        const uint32_t goodLines = (1u << SpixelsOutput::CLOCK_GPIO) | (1u << MultiSPI::ConnectorGPIO(2));
        if (*c.refusal) {
            // The refusal must name the order, and port 3's line must stay unconfigured.
            EXPECT_TRUE(warned(c.refusal)) << (WarningHolder::GetWarnings().empty() ? "" : WarningHolder::GetWarnings().front());
            EXPECT_EQ(rec->outputs, goodLines);
        } else {
            EXPECT_TRUE(WarningHolder::GetWarnings().empty());
            // A three-colour order is driven: port 3's line is added and its pixels follow the
            // order.
            EXPECT_EQ(rec->outputs, goodLines | (1u << MultiSPI::ConnectorGPIO(3)));
            expectPort(tested);
        }
        out->Close();
        out.reset();
    }
    // A named string is named in the warning.
    WarningHolder::ClearWarnings();
    rec = std::make_shared<Recording>(SpixelsOutput::CLOCK_GPIO);
    // The second string has a description, "Arch", which the warning uses in quotes in place of
    // "string 1".
    ASSERT_TRUE(init(portJson(good) + "," + R"({"portNumber": 4, "protocol": "apa102", "virtualStrings": [
        {"startChannel": 30, "pixelCount": 2, "colorOrder": "RGB"},
        {"startChannel": 40, "pixelCount": 2, "colorOrder": "RGBW", "description": "Arch"}]})"));
    EXPECT_TRUE(warned("port 4 not driven: 'Arch' has colour order RGBW"));
}

TEST_F(SpixelsOutputTest, ReadsEachStringsChannelsOneChannelStringsToo) {
    // Port 1: 3 one-channel pixels grouped onto channel 50, so the port reads channel 50 only.
    ASSERT_TRUE(init(portJson({0, Chip::WS2801, "ws2801", 10, 2, "RGB"}) + "," +
                     R"({"portNumber": 1, "protocol": "ws2801", "virtualStrings": [{"startChannel": 50,
                        "pixelCount": 3, "groupCount": 3, "colorOrder": "W", "brightness": 100, "gamma": "1.0"}]})"));
    std::vector<std::pair<int, int>> ranges;
    // Ranges are reported inclusive and in port order. Port 0 (2 RGB pixels from 10) needs 10 to
    // 15, and port 1's three pixels grouped by 3 need only channel 50.
    out->GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{10, 15}, {50, 50}}));
    out->RawSendData(data.data());
    // The three grouped one-channel pixels leave as three bytes, each channel 50, which the WS2801
    // decoder reads as one pixel. Any further non-zero byte would set `error`.
    const Decoded d = decodeFrame(Chip::WS2801, rec->bytes(MultiSPI::ConnectorGPIO(1)), 1);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.pixels[0], (Pixel{data[50], data[50], data[50]}));
}

TEST_F(SpixelsOutputTest, AnInvalidStringRefusesTheOutput) {
    // A pixel count of -1 fails the whole output, not just the port.
    EXPECT_FALSE(init(R"({"portNumber": 0, "protocol": "ws2801", "virtualStrings": [{"pixelCount": -1}]})"));
    EXPECT_TRUE(warned("Invalid PixelString Config"));
}

// Off a Pi the real pin layer cannot map the GPIO block: the output refuses with a warning.
TEST(SpixelsOffAPi, RefusedWithAWarning) {
    // mkdtemp replaces the X's in `dir` in place with a unique directory name.
    char dir[] = "/tmp/kiv-spixels-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // An empty device tree names no Broadcom SoC, whatever machine runs the test.
    bcm2835_set_paths(dir, (std::string(dir) + "/mem").c_str(), (std::string(dir) + "/gpiomem").c_str());
    WarningHolder::ClearWarnings();
    {
        // A plain SpixelsOutput, so Init goes through the real pin layer and the paths set above.
        SpixelsOutput out(0, 0);
        EXPECT_FALSE(out.Init(parse(config(portJson({0, Chip::APA102, "apa102", 0, 4, "RGB"})))));
        out.Close();
    }
    const auto warnings = WarningHolder::GetWarnings();
    // Exactly one warning: the refusal is reported once, not once per port or step.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("Spixels output disabled: the GPIO pins cannot be driven (bcm2835_init: not a Pi"),
              std::string::npos)
        << warnings.front();
    WarningHolder::ClearWarnings();
    // The default paths are restored so later tests in the same process see the usual device
    // files.
    bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
    std::filesystem::remove_all(dir);
}

} // namespace
