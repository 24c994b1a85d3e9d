// The receiver-card output without a network: which matrix pixels each row frame carries
// (chain order, outputs, orientation, inverted rows, colour order, gamma, rows cut at
// 1491 bytes), the test pattern's panel labels, and how refreshes that cannot be sent in
// time are abandoned and warned about.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "WarningHolder.h"
#include "channeloutput/ColorLight5a75Output.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned START = 10; // the matrix's first channel in the buffer

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A matrix pixel, and the order its three channels go on the wire.
struct Px {
    int x, y;
};

struct LayoutCase {
    const char* what;
    const char* config; // the output's keys
    int matrixWidth;    // of the resulting matrix
    // Per frame-buffer row, the matrix pixels it carries in order.
    std::vector<std::vector<Px>> rows;
    int perm[3] = {0, 1, 2}; // wire byte i takes channel perm[i] of the pixel
    double gamma = 1.0;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

// x0..x0+n-1 on matrix row y.
std::vector<Px> run(int x0, int n, int y, int step = 1) {
    std::vector<Px> out;
    for (int i = 0; i < n; i++) out.push_back({x0 + i * step, y});
    return out;
}
std::vector<Px> join(std::vector<Px> a, const std::vector<Px>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A channel value unique for each of the first 250 matrix channels and never 0.
uint8_t channelValue(size_t c) { return uint8_t(1 + c % 250); }

// sendmmsg from a script, on a clock that moves only when the sender pauses.
class ScriptedSender : public RawPacketSender {
public:
    bool refuse = false;
    int64_t clock = 0;

protected:
    int sendBatch(mmsghdr*, unsigned count) override {
        if (!refuse) return int(count);
        errno = EAGAIN;
        return -1;
    }
    int64_t nowUS() override { return clock; }
    void pauseUS(int64_t us) override { clock += us; }
};

// One refresh as the daemon runs it, without the output's thread: PrepData on the channel
// buffer, then RawSendData as the thread would call it, into a sender that takes everything.
void refresh(ColorLight5a75Output& out, unsigned char* data) {
    out.UseSender(std::make_unique<ScriptedSender>());
    out.PrepData(data);
    ASSERT_EQ(out.RawSendData(data), int(out.GetChannelCount()));
}

class ColorLightLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ColorLightLayouts, RowFramesCarryTheMatrixPixelsOfTheirPanels) {
    const LayoutCase& c = GetParam();
    ColorLight5a75Output out(START, 0);
    Json::Value config = parse(c.config);
    ASSERT_TRUE(out.InitFrames(config));

    std::vector<uint8_t> data(KIV_CHANNEL_BUFFER_SIZE, 0);
    for (size_t i = 0; i < out.GetChannelCount(); i++) data[START + i] = channelValue(i);
    refresh(out, data.data());

    ASSERT_EQ(out.Rows(), int(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); r++) {
        SCOPED_TRACE("frame-buffer row " + std::to_string(r));
        Bytes expected;
        for (Px p : c.rows[r]) {
            const size_t base = 3 * (size_t(p.y) * size_t(c.matrixWidth) + size_t(p.x));
            for (int i = 0; i < 3; i++) {
                const double v = channelValue(base + size_t(c.perm[i]));
                expected.push_back(uint8_t(std::lround(255.0 * std::pow(v / 255.0, c.gamma))));
            }
        }
        ASSERT_EQ(size_t(out.RowSize()), expected.size());
        const Bytes got(out.FrameBuffer().begin() + long(r * expected.size()),
                        out.FrameBuffer().begin() + long((r + 1) * expected.size()));
        EXPECT_EQ(got, expected);
    }
    // What goes on the wire is the frame buffer, row after row.
    Bytes wire;
    for (size_t i = 2; i < out.Frames().size(); i++) {
        Bytes f = out.Frames().FrameBytes(i);
        wire.insert(wire.end(), f.begin() + COLORLIGHT_ROW_HEADER, f.end());
    }
    EXPECT_EQ(wire, out.FrameBuffer());
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ColorLightLayouts,
    ::testing::Values(
        // Chain position 0 is the far end of the row: it goes last.
        LayoutCase{"ChainFromTheFarEnd",
                   R"({"panelWidth": 4, "panelHeight": 2, "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                        {"outputNumber": 0, "panelNumber": 1, "xOffset": 4, "yOffset": 0}]})",
                   8,
                   {join(run(4, 4, 0), run(0, 4, 0)), join(run(4, 4, 1), run(0, 4, 1))}},
        // Configurations before version 2 count from the card's end.
        LayoutCase{"OldChainOrder",
                   R"({"panelWidth": 4, "panelHeight": 2, "cfgVersion": 1, "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                        {"outputNumber": 0, "panelNumber": 1, "xOffset": 4, "yOffset": 0}]})",
                   8, {run(0, 8, 0), run(0, 8, 1)}},
        // Output 1's rows follow output 0's, whatever the order of the panel list.
        LayoutCase{"TwoOutputs",
                   R"({"panelWidth": 4, "panelHeight": 2, "cfgVersion": "1", "panels": [
                        {"outputNumber": 1, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 2}]})",
                   4, {run(0, 4, 2), run(0, 4, 3), run(0, 4, 0), run(0, 4, 1)}},
        // Upside down: the panel's first row is the matrix's last, right to left.
        LayoutCase{"UpsideDown",
                   R"({"panelWidth": 4, "panelHeight": 2, "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0, "orientation": "U"}]})",
                   4, {run(3, 4, 1, -1), run(3, 4, 0, -1)}},
        LayoutCase{"InvertedRows",
                   R"({"panelWidth": 4, "panelHeight": 2, "invertedData": 1, "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})",
                   4, {run(0, 4, 1), run(0, 4, 0)}},
        LayoutCase{"DefaultColourOrder",
                   R"({"panelWidth": 4, "panelHeight": 1, "colorOrder": "GRB", "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})",
                   4, {run(0, 4, 0)}, {1, 0, 2}},
        LayoutCase{"PanelColourOrder",
                   R"({"panelWidth": 4, "panelHeight": 1, "colorOrder": "GRB", "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0, "colorOrder": "BGR"}]})",
                   4, {run(0, 4, 0)}, {2, 1, 0}},
        LayoutCase{"Gamma",
                   R"({"panelWidth": 4, "panelHeight": 1, "gamma": "2.2", "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})",
                   4, {run(0, 4, 0)}, {0, 1, 2}, 2.2},
        // Out of range gamma falls back to 1.0.
        LayoutCase{"GammaOutOfRange",
                   R"({"panelWidth": 4, "panelHeight": 1, "gamma": "60", "panels": [
                        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})",
                   4, {run(0, 4, 0)}}),
    [](const auto& info) { return std::string(info.param.what); });

// A sub-matrix is copied into the wall before the rows are built, and the channels it
// copies from are among those the output asks the sequence for.
TEST(ColorLight5a75Output, SubMatricesAreShownAndTheirSourcesRequired) {
    Json::Value config = parse(R"({"panelWidth": 4, "panelHeight": 1, "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}],
        "subMatrices": [{"enabled": 1, "startChannel": 101, "width": 2, "height": 1, "xOffset": 1, "yOffset": 0}]})");
    ColorLight5a75Output out(START, 0);
    ASSERT_TRUE(out.InitFrames(config));
    std::vector<uint8_t> data(KIV_CHANNEL_BUFFER_SIZE, 0);
    for (int i = 0; i < 6; i++) data[size_t(100 + i)] = uint8_t(200 + i);
    refresh(out, data.data());
    EXPECT_EQ(out.FrameBuffer(), (Bytes{0, 0, 0, 200, 201, 202, 203, 204, 205, 0, 0, 0}));

    std::vector<std::pair<int, int>> ranges;
    out.GetRequiredChannelRanges([&](int first, int last) { ranges.emplace_back(first, last); });
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{int(START), int(START) + 11}, {100, 105}}));
}

// One output's chain of `count` panels side by side.
Json::Value chainConfig(int count, int panelWidth, int panelHeight) {
    std::string panels;
    for (int i = 0; i < count; i++)
        panels += std::string(i ? "," : "") + R"({"outputNumber": 0, "panelNumber": )" + std::to_string(i) +
                  R"(, "xOffset": )" + std::to_string(panelWidth * i) + R"(, "yOffset": 0})";
    return parse(R"({"panelWidth": )" + std::to_string(panelWidth) + R"(, "panelHeight": )" +
                 std::to_string(panelHeight) + R"(, "panels": [)" + panels + "]}");
}

// Rows longer than 1491 bytes are cut; the second piece starts at pixel 497 of the row.
TEST(ColorLight5a75Output, LongRowsAreSentInTwoPieces) {
    Json::Value config = chainConfig(8, 64, 2);
    ColorLight5a75Output out(0, 0);
    ASSERT_TRUE(out.InitFrames(config));
    EXPECT_EQ(out.RowSize(), 1536);
    ASSERT_EQ(out.Frames().size(), 2u * 2 + 2);
    const Bytes second = out.Frames().FrameBytes(3);
    EXPECT_EQ(second[15] << 8 | second[16], 497);
    EXPECT_EQ(second[17] << 8 | second[18], 15);
    EXPECT_EQ(second.size(), 21u + 45);
}

TEST(ColorLight5a75Output, AMatrixTheCardsCannotAddressIsRefused) {
    // 24 panels of 3000 columns: rows of 72,000 pixels, beyond the 16-bit pixel fields.
    Json::Value config = chainConfig(24, 3000, 1);
    ColorLight5a75Output out(0, 0);
    WarningHolder::ClearWarnings();
    EXPECT_FALSE(out.InitFrames(config));
    bool warned = false;
    for (auto& w : WarningHolder::GetWarnings()) warned |= w.rfind("ColorLight: ", 0) == 0;
    EXPECT_TRUE(warned);

    // One small matrix, but a panel on the last output and chain place asks for 16 rows of
    // 48 million pixels: refused before any frame buffer is made for it (gigabytes).
    Json::Value far = parse(R"({"panelWidth": 2000000, "panelHeight": 1, "panels":
        [{"outputNumber": 15, "panelNumber": 23, "xOffset": 0, "yOffset": 0}]})");
    ColorLight5a75Output wide(0, 0);
    EXPECT_FALSE(wide.InitFrames(far));
}

// The test pattern numbers panels 1..longest chain from the far end of the row, in both
// chain orders: the same panel position shows the same number.
TEST(ColorLight5a75Output, TestPatternLabelsRunFromOneToTheChainLength) {
    for (const char* version : {"", R"("cfgVersion": 1,)"}) {
        SCOPED_TRACE(*version ? "old chain order" : "chain from the far end");
        const std::string text = std::string(R"({"panelWidth": 32, "panelHeight": 16,)") + version +
                                 R"("panels": [{"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0},
                                  {"outputNumber": 0, "panelNumber": 1, "xOffset": 32, "yOffset": 0}]})";
        Json::Value config = parse(text);
        ColorLight5a75Output out(START, 0);
        ASSERT_TRUE(out.InitFrames(config));
        std::vector<uint8_t> data(START + out.GetChannelCount() + 8, 0);
        out.OverlayTestData(data.data(), 0, 0.0f, 1);

        // The same panels drawn with the labels expected.
        Json::Value again = parse(text);
        PanelOutputLayout layout;
        ASSERT_TRUE(layout.Read(again, 0, 1.0, "test"));
        const bool oldOrder = *version != 0;
        std::vector<uint8_t> expected(out.GetChannelCount(), 0);
        for (const LEDPanel& p : layout.panelMatrix->panels) {
            const int position = oldOrder ? p.panelNumber : 1 - p.panelNumber;
            p.drawTestPanel(expected.data(), 0, 1, 1, 2 - position);
        }
        EXPECT_EQ(Bytes(data.begin() + START, data.begin() + START + long(expected.size())), expected);
        // The labels do show: the old order's 1 and 0 (or the new order's swapped) differ.
        std::vector<uint8_t> wrong(out.GetChannelCount(), 0);
        layout.panelMatrix->panels[0].drawTestPanel(wrong.data(), 0, 1, 1, oldOrder ? 1 : 2);
        layout.panelMatrix->panels[1].drawTestPanel(wrong.data(), 0, 1, 1, oldOrder ? 0 : 1);
        EXPECT_NE(Bytes(data.begin() + START, data.begin() + START + long(wrong.size())), wrong);
    }
}

TEST(ColorLight5a75Output, RefreshesThatCannotBeSentInTimeAreAbandonedAndWarnedAbout) {
    Json::Value config = parse(R"({"panelWidth": 4, "panelHeight": 2, "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})");
    ColorLight5a75Output out(0, 0);
    ASSERT_TRUE(out.InitFrames(config));
    auto scripted = std::make_unique<ScriptedSender>();
    ScriptedSender* sender = scripted.get();
    out.UseSender(std::move(scripted));
    std::vector<uint8_t> data(KIV_CHANNEL_BUFFER_SIZE, 0);
    const std::string warning = "Repeated frames taking more than 20ms to send to ColorLight";
    auto warned = [&] {
        for (auto& w : WarningHolder::GetWarnings())
            if (w == warning) return true;
        return false;
    };
    WarningHolder::ClearWarnings();

    EXPECT_EQ(out.RawSendData(data.data()), 24);
    sender->refuse = true;
    for (int i = 1; i <= ColorLight5a75Output::SLOW_FRAMES_TOLERATED; i++) {
        const int64_t before = sender->clock;
        EXPECT_EQ(out.RawSendData(data.data()), 0) << "an abandoned refresh is not reported as sent";
        EXPECT_GE(sender->clock - before, ColorLight5a75Output::SEND_BUDGET_US);
        EXPECT_EQ(out.SlowFrames(), i);
    }
    EXPECT_FALSE(warned());
    out.RawSendData(data.data());
    EXPECT_TRUE(warned());
    // One refresh that goes out clears the count.
    sender->refuse = false;
    EXPECT_EQ(out.RawSendData(data.data()), 24);
    EXPECT_EQ(out.SlowFrames(), 0);
    WarningHolder::ClearWarnings();
}

// A port that takes a refresh only when released, as a congested one holds it.
class HeldSender : public RawPacketSender {
public:
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;

    void release() {
        std::lock_guard<std::mutex> lk(lock);
        released = true;
        changed.notify_all();
    }

protected:
    int sendBatch(mmsghdr*, unsigned count) override {
        std::unique_lock<std::mutex> lk(lock);
        holding = true;
        changed.notify_all();
        changed.wait_for(lk, std::chrono::seconds(5), [this] { return released; });
        return int(count);
    }
};

// SendData only hands the frame over: the refresh waits on the port in the output's own
// thread, mapped from the copy it was handed, while the output thread goes on.
TEST(ColorLight5a75Output, ACongestedPortHoldsUpOnlyTheOutputsOwnThread) {
    Json::Value config = parse(R"({"panelWidth": 4, "panelHeight": 2, "cfgVersion": 1, "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})");
    ColorLight5a75Output out(START, 0);
    ASSERT_TRUE(out.InitFrames(config));
    auto held = std::make_unique<HeldSender>();
    HeldSender* sender = held.get();
    out.UseSender(std::move(held));
    // The base's Init alone starts the thread; no socket is needed.
    ASSERT_TRUE(out.ThreadedChannelOutput::Init(config));

    std::vector<uint8_t> data(KIV_CHANNEL_BUFFER_SIZE, 0);
    for (size_t i = 0; i < out.GetChannelCount(); i++) data[START + i] = channelValue(i);
    const Bytes shown(data.begin() + START, data.begin() + START + long(out.GetChannelCount()));
    const auto before = std::chrono::steady_clock::now();
    out.PrepData(data.data());
    EXPECT_EQ(out.SendData(data.data()), 24);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // The next frame's channels change while the refresh waits; the held refresh keeps its copy.
    std::fill(data.begin(), data.end(), 0);
    {
        std::unique_lock<std::mutex> lk(sender->lock);
        ASSERT_TRUE(sender->changed.wait_for(lk, std::chrono::seconds(5), [&] { return sender->holding; }));
    }
    EXPECT_EQ(out.FrameBuffer(), shown);
    sender->release();
    out.Close(); // waits for the refresh in progress
}

TEST(ColorLight5a75Output, AnInterfaceThatDoesNotExistDisablesTheOutput) {
    const int probe = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
    close(probe);
    WarningHolder::ClearWarnings();
    ColorLight5a75Output out(0, 0);
    EXPECT_FALSE(out.Init(parse(R"({"interface": "kivnosuch0", "panelWidth": 4, "panelHeight": 2, "panels": [
        {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0}]})")));
    const auto warnings = WarningHolder::GetWarnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "ColorLight: Error getting index of interface kivnosuch0"),
              warnings.end());
    WarningHolder::ClearWarnings();
}

} // namespace
