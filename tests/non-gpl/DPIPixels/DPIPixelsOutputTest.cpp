// The DPI output over a file framebuffer: after a frame, each data line of the page is read
// back as a WS281x receiver would (pulse widths to bits, latch lines to banks) and compared
// with the channel data of the string on that line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DPITestSupport.h"
#include "FrameBuffer.h"
#include "WarningHolder.h"
#include "capes/CapeUtils.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTester.h"
#include "common.h"
#include "non-gpl/DPIPixels/DPIPixelsOutput.h"
#include "settings.h"

namespace {

using dpitest::FileFrameBuffer;

// One port: `pixels` RGB pixels from buffer index `start`; smart receivers when diff > 0.
struct Port {
    int start = 0;
    int pixels = 0;
    int differentialType = 0;
    const char* colorOrder = "RGB";
    int onePixels = 0; // a second string of one-channel pixels from channel 5000
};

class DPIPixelsOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-dpi-media-XXXXXX";
        media = mkdtemp(tmpl);
        std::filesystem::create_directories(media + "/tmp/strings");
        std::ofstream(media + "/settings") << "kivMode = \"player\"\n";
        setenv("KIV_MEDIA_DIR", media.c_str(), 1);
        CapeUtils::INSTANCE.setShippedDir(KIV_BUILD_DIR "/capes");
        WarningHolder::ClearWarnings();
        buffer.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
        buffer[KIV_FIXED_FULL_INDEX] = 255;
        // Every channel a different, irregular value so a shifted bit or byte shows.
        for (size_t i = 0; i < 20000; i++) {
            buffer[i] = (uint8_t)((i * 7919u + 13u) >> 3);
        }
    }
    void TearDown() override {
        CapeUtils::INSTANCE.setShippedDir("");
        unsetenv("KIV_MEDIA_DIR");
        std::error_code ec;
        std::filesystem::remove_all(media, ec);
    }

    Json::Value config(const std::vector<Port>& ports, const std::string& subType, const std::string& device) {
        Json::Value c;
        c["type"] = "DPIPixels";
        c["enabled"] = 1;
        c["startChannel"] = 0;
        c["channelCount"] = -1;
        c["subType"] = subType;
        c["device"] = device;
        for (size_t i = 0; i < ports.size(); i++) {
            Json::Value p, vs;
            p["portNumber"] = (int)i;
            if (ports[i].differentialType) {
                p["differentialType"] = ports[i].differentialType;
            }
            vs["startChannel"] = ports[i].start;
            vs["pixelCount"] = ports[i].pixels;
            vs["colorOrder"] = ports[i].colorOrder;
            p["virtualStrings"].append(vs);
            if (ports[i].onePixels) {
                Json::Value w;
                w["startChannel"] = 5000;
                w["pixelCount"] = ports[i].onePixels;
                w["colorOrder"] = "W";
                p["virtualStrings"].append(w);
            }
            c["outputs"].append(p);
        }
        return c;
    }
    // The port's wire bytes of a plain RGB port, padded with 0 to `positions`.
    std::vector<int> expectedBytes(const Port& p, int positions) const {
        std::vector<int> v(buffer.begin() + p.start, buffer.begin() + p.start + p.pixels * 3);
        v.resize((size_t)positions, 0);
        return v;
    }
    bool warned(const std::string& part) const {
        for (const std::string& w : WarningHolder::GetWarnings()) {
            if (w.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string warnings() const {
        std::string all;
        for (const std::string& w : WarningHolder::GetWarnings()) {
            all += w + "\n";
        }
        return all;
    }
    void writeBoard(const std::string& name, const std::string& json) {
        std::ofstream(media + "/tmp/strings/" + name + ".json") << json;
    }
    // Draws one frame and returns the page drawn, as the file holds it.
    std::vector<uint8_t> frame(DPIPixelsOutput& out, const FileFrameBuffer& file) {
        const int page = out.GetFrameBuffer()->DrawPage();
        out.PrepData(buffer.data());
        out.SendData(buffer.data());
        EXPECT_EQ(out.GetFrameBuffer()->DisplayPage(), page);
        return file.page(page);
    }

    std::string media;
    std::vector<uint8_t> buffer;
};

struct Geometry {
    int width, height;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.width << "x" << g.height; }
class DPIPixelsGeometryTest : public DPIPixelsOutputTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(DPIPixelsGeometryTest, EveryLineCarriesItsStringsBytes) {
    const Geometry g = GetParam();
    FileFrameBuffer file(g.width, g.height);
    // Port 2 is empty but keeps its line; the empty ports after port 5 are dropped. Port 4
    // is the longest: 1,000 positions, 67 framebuffer lines.
    std::vector<Port> ports = {{0, 10}, {30, 1}, {0, 0}, {100, 50}, {400, 333}, {1500, 7}, {0, 0}, {0, 0}};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels", file.path))) << warnings();
    EXPECT_EQ(out.GetStringCount(), 6);
    EXPECT_EQ(out.GetLongestString(), 999);
    EXPECT_EQ(out.GetFrameBuffer()->Pages(), 3);

    for (int round = 0; round < 4; round++) { // through the ring of pages and back
        std::vector<uint8_t> page = frame(out, file);
        for (int line = 0; line < DPI_DATA_LINES; line++) {
            SCOPED_TRACE("line " + std::to_string(line) + ", round " + std::to_string(round));
            auto pulses = dpitest::pulses(page, g.width, g.height, file.lineLength, line);
            dpitest::Decoded d = dpitest::decodeWS281x(pulses, dpitest::cellPixelsFor(g.width));
            EXPECT_EQ(d.badPulses, 0);
            // Without off-blocks every line sends the whole frame; lines without a string send 0s.
            const Port p = line < (int)ports.size() ? ports[(size_t)line] : Port{};
            ASSERT_EQ(d.bytes, expectedBytes(p, 999));
        }
    }
    // The next frame's data reaches the wire; nothing of the last frame stays behind.
    buffer[400] = 0x80;
    buffer[401] = 0x01;
    std::vector<uint8_t> page = frame(out, file);
    auto d = dpitest::decodeWS281x(dpitest::pulses(page, g.width, g.height, file.lineLength, 4),
                                   dpitest::cellPixelsFor(g.width));
    EXPECT_EQ(d.bytes, expectedBytes(ports[4], 999));
}

// The bytes each bank's string on `line` receives: the latch up when a pulse starts
// routes it (latch pins A, B, C on lines 21, 22, 23). Exactly one latch must be up.
std::vector<dpitest::Decoded> decodeBanks(const std::vector<uint8_t>& page, const FileFrameBuffer& file, int line) {
    const int latchLines[3] = {21, 22, 23};
    auto pulses = dpitest::pulses(page, file.width, file.height, file.lineLength, line);
    std::vector<std::vector<bool>> keep(3, std::vector<bool>(pulses.size(), false));
    for (size_t i = 0; i < pulses.size(); i++) {
        const long y = pulses[i].start / file.width, x = pulses[i].start % file.width;
        int up = 0, bank = 0;
        for (int b = 0; b < 3; b++) {
            if (dpitest::lineHigh(page, file.lineLength, (int)y, (int)x, latchLines[b])) {
                up++;
                bank = b;
            }
        }
        EXPECT_EQ(up, 1) << "line " << line << ": pulse at pixel " << pulses[i].start << " has " << up
                         << " latches up";
        keep[(size_t)bank][i] = true;
    }
    std::vector<dpitest::Decoded> banks;
    for (int b = 0; b < 3; b++) {
        banks.push_back(dpitest::decodeWS281x(pulses, dpitest::cellPixelsFor(file.width), keep[(size_t)b]));
    }
    return banks;
}

TEST_P(DPIPixelsGeometryTest, LatchBanksShareTheDataLines) {
    const Geometry g = GetParam();
    FileFrameBuffer file(g.width, g.height);
    // Board "DPIPixels-Latch": outputs 0-15 on lines 0-15, 16-31 and 32-47 share them
    // behind latch pins A, B, C (lines 21, 22, 23).
    std::vector<Port> ports(34);
    ports[0] = {0, 10};
    ports[3] = {200, 5};
    ports[16] = {300, 20};
    ports[17] = {500, 1};
    ports[33] = {600, 7};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels-Latch", file.path))) << warnings();
    // Bank 0: 30 + 1 padding; bank 1: 60 + 1 (bank 2 has data); bank 2: 21.
    const int bankPositions[3] = {31, 61, 21};
    const int bankFirst[3] = {0, 16, 32};
    EXPECT_EQ(out.GetLongestString(), 31 + 61 + 21);

    std::vector<uint8_t> page = frame(out, file);
    for (int line = 0; line < 21; line++) {
        std::vector<dpitest::Decoded> decoded = decodeBanks(page, file, line);
        for (int b = 0; b < 3; b++) {
            SCOPED_TRACE("line " + std::to_string(line) + ", bank " + std::to_string(b));
            EXPECT_EQ(decoded[(size_t)b].badPulses, 0);
            const int s = bankFirst[b] + line;
            const Port p = line < 16 && s < (int)ports.size() ? ports[(size_t)s] : Port{};
            EXPECT_EQ(decoded[(size_t)b].bytes, expectedBytes(p, bankPositions[b]));
        }
    }
}

TEST_P(DPIPixelsGeometryTest, OffBlocksInALatchBankCountFromTheBanksStart) {
    const Geometry g = GetParam();
    FileFrameBuffer file(g.width, g.height);
    // Bank 1's string on line 0 has a smart receiver: 18 full bytes, then no pulses for 18
    // positions of that bank, then 4 pixels.
    std::vector<Port> ports(18);
    ports[0] = {0, 10};
    ports[16] = {300, 4, 1};
    ports[17] = {500, 2};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels-Latch", file.path))) << warnings();
    ASSERT_EQ(out.GetLongestString(), 31 + 48);
    std::vector<uint8_t> page = frame(out, file);

    std::vector<int> receiver(18, 255);
    for (int i = 0; i < 12; i++) receiver.push_back(buffer[300 + (size_t)i]);
    const std::vector<std::vector<int>> bank1 = {receiver, expectedBytes(ports[17], 48)};
    for (int line = 0; line < 21; line++) {
        SCOPED_TRACE("line " + std::to_string(line));
        std::vector<dpitest::Decoded> decoded = decodeBanks(page, file, line);
        // With off-blocks a line pulses only in banks that have a string on it.
        EXPECT_EQ(decoded[0].bytes, line < 16 ? expectedBytes(ports[(size_t)line], 31) : std::vector<int>{});
        EXPECT_EQ(decoded[1].bytes, line < 2 ? bank1[(size_t)line] : std::vector<int>{});
        EXPECT_TRUE(decoded[2].bytes.empty());
    }
    // The first pixel after the off-block starts at bank 1's position 36.
    const int cell = dpitest::cellPixelsFor(g.width), idle = g.width == 362 ? 1 : 2;
    const int bit = (31 + 36) * 8;
    EXPECT_EQ(decodeBanks(page, file, 0)[1].byteStarts[18], (long)(bit / 120) * g.width + idle + (bit % 120) * cell);
}

TEST_P(DPIPixelsGeometryTest, OffBlocksOfSmartReceiversSendNoStartPulses) {
    const Geometry g = GetParam();
    FileFrameBuffer file(g.width, g.height);
    // Port 0 with one receiver: 18 full bytes, 18 positions without pulses, then 4 pixels.
    std::vector<Port> ports = {{0, 4, 1}, {100, 10}};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels", file.path))) << warnings();
    ASSERT_EQ(out.GetLongestString(), 48);
    std::vector<uint8_t> page = frame(out, file);
    const int cell = dpitest::cellPixelsFor(g.width), idle = g.width == 362 ? 1 : 2;
    auto startOf = [&](int position) {
        const int bit = position * 8;
        return (long)(bit / 120) * g.width + idle + (bit % 120) * cell;
    };

    auto d0 = dpitest::decodeWS281x(dpitest::pulses(page, g.width, g.height, file.lineLength, 0), cell);
    std::vector<int> expected(18, 255);
    for (int i = 0; i < 12; i++) expected.push_back(buffer[(size_t)i]);
    ASSERT_EQ(d0.bytes, expected);
    EXPECT_EQ(d0.byteStarts[17], startOf(17));
    EXPECT_EQ(d0.byteStarts[18], startOf(36)) << "pulses in the off-block";

    auto d1 = dpitest::decodeWS281x(dpitest::pulses(page, g.width, g.height, file.lineLength, 1), cell);
    EXPECT_EQ(d1.bytes, expectedBytes(ports[1], 48));
    // With off-blocks only lines that carry a string pulse.
    EXPECT_TRUE(dpitest::pulses(page, g.width, g.height, file.lineLength, 2).empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, DPIPixelsGeometryTest, ::testing::Values(Geometry{362, 162}, Geometry{1084, 324}),
                         [](const auto& info) { return "w" + std::to_string(info.param.width); });

TEST_F(DPIPixelsOutputTest, TestPatternReplacesOneFrameOnly) {
    FileFrameBuffer file(362, 162);
    std::vector<Port> ports = {{0, 20}, {60, 20}};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels", file.path))) << warnings();
    ASSERT_TRUE(out.SupportsTesting());
    auto lineBytes = [&](const std::vector<uint8_t>& page, int line) {
        return dpitest::decodeWS281x(dpitest::pulses(page, 362, 162, file.lineLength, line), 3).bytes;
    };

    int page = out.GetFrameBuffer()->DrawPage();
    out.PrepData(buffer.data());
    out.OverlayTestData(buffer.data(), 0, 0.0f, PixelStringTester::PORT_NUMBER);
    out.SendData(buffer.data());
    // Port N: its first N pixels white.
    std::vector<int> port1 = lineBytes(file.page(page), 1);
    ASSERT_EQ(port1.size(), 60u);
    EXPECT_EQ(std::vector<int>(port1.begin(), port1.begin() + 9), (std::vector<int>{255, 255, 255, 255, 255, 255, 0, 255, 0}));
    EXPECT_NE(port1, expectedBytes(ports[1], 60));

    EXPECT_EQ(lineBytes(frame(out, file), 1), expectedBytes(ports[1], 60)) << "the test outlived its frame";
}

TEST_F(DPIPixelsOutputTest, RequiredRangesIncludeOneChannelStrings) {
    FileFrameBuffer file(362, 162);
    std::vector<Port> ports = {{10, 2}, {0, 0}, {100, 1, 0, "W"}};
    DPIPixelsOutput out(0, 0);
    ASSERT_TRUE(out.Init(config(ports, "DPIPixels", file.path))) << warnings();
    std::vector<std::pair<int, int>> ranges;
    out.GetRequiredChannelRanges([&](int a, int b) { ranges.emplace_back(a, b); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{10, 15}, {100, 100}}));
}

// Positions per frame each display mode is for: 2400 at 162 lines, 4800 at 324.
struct ModeCase {
    const char* name;
    int width, height;
    std::vector<Port> ports;
    bool usable;
    const char* warning; // part of the warning raised, "" for none
    const char* fps;     // DPI_FPS written to the settings file, "" for none
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DPIPixelsModeTest : public DPIPixelsOutputTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DPIPixelsModeTest, ModeFitsTheStrings) {
    const ModeCase& c = GetParam();
    FileFrameBuffer file(c.width, c.height);
    DPIPixelsOutput out(0, 0);
    EXPECT_EQ(out.Init(config(c.ports, "DPIPixels", file.path)) != 0, c.usable) << warnings();
    if (*c.warning) {
        EXPECT_TRUE(warned(c.warning)) << warnings();
    } else {
        EXPECT_TRUE(WarningHolder::GetWarnings().empty()) << warnings();
    }
    const std::string settingsFile = GetFileContents(media + "/settings");
    if (*c.fps) {
        EXPECT_EQ(getSetting("DPI_FPS"), c.fps);
        EXPECT_NE(settingsFile.find(std::string("DPI_FPS = \"") + c.fps + "\""), std::string::npos) << settingsFile;
        EXPECT_NE(settingsFile.find("rebootFlag = \"1\""), std::string::npos) << settingsFile;
        EXPECT_NE(settingsFile.find("kivMode = \"player\""), std::string::npos) << settingsFile;
    } else {
        EXPECT_EQ(settingsFile.find("DPI_FPS"), std::string::npos) << settingsFile;
    }
    SetSetting("DPI_FPS", "");
    SetSetting("rebootFlag", "0");
}

const Port P800 = {0, 800}, P1600 = {0, 1600};
const Port P800AND1 = {0, 800, 0, "RGB", 1}, P1600AND1 = {0, 1600, 0, "RGB", 1};

INSTANTIATE_TEST_SUITE_P(
    Modes, DPIPixelsModeTest,
    ::testing::Values(
        ModeCase{"At40fps2400", 362, 162, {P800}, true, "", ""},
        ModeCase{"At40fps2401", 1084, 162, {P800AND1}, false,
                 "DPIPixels Framebuffer configured for 40fps but channel count 2401 is too high.  Reboot is required.",
                 "20"},
        ModeCase{"At20fps4800", 1084, 324, {P1600}, true, "", ""},
        ModeCase{"At20fps4801", 362, 324, {{0, 0}, P1600AND1}, false,
                 "DPIPixels Framebuffer configured for 20fps but channel count 4801 is too high.", ""},
        ModeCase{"At20fpsFits40", 362, 324, {P800}, true, "", "40"},
        ModeCase{"OtherWidth", 800, 162, {P800}, false, "DPIPixels: FrameBuffer", ""},
        ModeCase{"OtherHeight", 362, 200, {P800}, false, "is not configured for DPI Pixels", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Configurations the output refuses, each with a warning that names what to fix.
struct RefusedCase {
    const char* name;
    const char* subType;
    int ports;            // ports of one pixel each
    const char* board;    // a board description of this test's own, "" for the shipped ones
    const char* warning;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DPIPixelsRefusedTest : public DPIPixelsOutputTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(DPIPixelsRefusedTest, RefusedWithWarning) {
    const RefusedCase& c = GetParam();
    FileFrameBuffer file(362, 162);
    if (*c.board) {
        writeBoard(c.subType, c.board);
    }
    std::vector<Port> ports;
    for (int i = 0; i < c.ports; i++) {
        ports.push_back({i * 3, 1});
    }
    DPIPixelsOutput out(0, 0);
    EXPECT_EQ(out.Init(config(ports, c.subType, file.path)), 0);
    EXPECT_TRUE(warned(c.warning)) << warnings();
    EXPECT_EQ(out.GetFrameBuffer(), nullptr);
}

std::string ownPins(int n) {
    std::string s = R"({"outputs": [)";
    for (int i = 0; i < n; i++) {
        s += std::string(i ? ", " : "") + R"({"pin": "P1-23"})";
    }
    return s + "]}";
}
const std::string OWN25 = ownPins(25);
// 24 lines of their own, one output without a line, then one sharing: bank 0 holds 25.
const std::string WIDE_BANK = ownPins(24).substr(0, ownPins(24).size() - 2) +
                              R"(, {}, {"sharedOutput": 0}], "latches": ["P1-40"]})";

INSTANTIATE_TEST_SUITE_P(
    Limits, DPIPixelsRefusedTest,
    ::testing::Values(
        RefusedCase{"TwentyFiveWithoutLatches", "DPIPixels", 25, "", "25 strings have pixels"},
        RefusedCase{"FiftyThreeWithLatches", "DPIPixels-Latch", 53, "", "53 strings have pixels; at most 52"},
        RefusedCase{"OwnPinPastTheLines", "Own25", 25, OWN25.c_str(), "output 25 names pin P1-23 of its own"},
        RefusedCase{"BankWiderThanTheLines", "WideBank", 26, WIDE_BANK.c_str(), "bank 1 holds 25 strings"},
        RefusedCase{"SharesALaterOutput", "Forward", 2, R"({"outputs": [{"sharedOutput": 1}, {"pin": "P1-23"}]})",
                    "output 1: \"sharedOutput\" 1 does not name an earlier output"},
        RefusedCase{"LatchNotADataLine", "BadLatch", 1, R"({"outputs": [{"pin": "P1-23"}], "latches": ["P1-3"]})",
                    "latch pin P1-3 is no DPI data line"},
        RefusedCase{"UnknownBoard", "NoSuchBoard", 1, "", "DPIPixels: Could not read pin configuration for NoSuchBoard"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DPIPixelsOutputTest, StringsUpToTheLimitsRun) {
    // 24 strings on the 24 lines; 52 behind latches, of which the last four have no entry in
    // the description and so no data line: they run dark, with a warning each.
    for (auto [subType, count] : {std::make_pair("DPIPixels", 24), std::make_pair("DPIPixels-Latch", 52)}) {
        SCOPED_TRACE(subType);
        WarningHolder::ClearWarnings();
        FileFrameBuffer file(362, 162);
        std::vector<Port> ports;
        for (int i = 0; i < count; i++) {
            ports.push_back({i * 3, 1});
        }
        DPIPixelsOutput out(0, 0);
        EXPECT_NE(out.Init(config(ports, subType, file.path)), 0) << warnings();
        EXPECT_EQ(out.GetStringCount(), count);
        for (int s = 1; s <= count; s++) {
            EXPECT_EQ(warned("DPIPixels: output " + std::to_string(s) + " has pixels but board " + subType +
                             " gives it no data line; it stays dark"),
                      s > 48)
                << s;
        }
    }
}

TEST_F(DPIPixelsOutputTest, WithoutTheDeviceTheOutputRefusesToStart) {
    DPIPixelsOutput out(0, 0);
    EXPECT_EQ(out.Init(config({{0, 10}}, "DPIPixels", media + "/no-such-fb")), 0);
    EXPECT_TRUE(warned("DPIPixels: Could not open FrameBuffer device for " + media + "/no-such-fb")) << warnings();
}

} // namespace
