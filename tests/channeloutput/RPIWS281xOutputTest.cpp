// The WS281x output and what it calls: the ws2811 layer (over a recording backend and the
// board backend off a Pi; on a Pi's registers in PiPwmBackendTest.cpp), the channel plan of PWM pins, SPI bit patterns decoded back to
// bytes, and spidev transfers cut to the driver's buffer. SPI goes to the spidev shim
// (SPIShim.cpp), which this binary always runs under; never a real device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#include "WarningHolder.h"
#include "common.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PixelStringTester.h"
#include "channeloutput/PixelStringTestSupport.h"
#include "channeloutput/RPIWS281xOutput.h"
#include "channeloutput/SPIShimLog.h"
#include "channeloutput/TestMediaDir.h"
#include "channeloutput/WS281xChannelPlan.h"
#include "channeloutput/WS281xDecode.h"
#include "channeloutput/WS281xSPIEncoder.h"
#include "gpio/FakeGPIOChipLayer.h"
#include "gpio/PinCapabilities.h"
#include "gpio/SPIUtils.h"
#include "settings.h"
#include "ws2811/PiPwmBackend.h"
#include "ws2811/Ws2811Backend.h"
#include "ws2811/ws2811.h"

namespace {

// Keeps every frame the layer hands over, per channel.
class RecordingBackend : public Ws2811Backend {
public:
    // Records the GPIO chosen for each of the two channels, so tests can check how the layer
    // placed strings, and counts opens.
    ws2811_status open(const ws2811_strings& config, std::string&) override {
        opened++;
        gpio[0] = config.channel[0].gpio;
        gpio[1] = config.channel[1].gpio;
        return WS2811_OK;
    }
    // Every call appends one frame to each channel, even an empty one, so frames[c].size() counts
    // renders and back() is the newest frame.
    ws2811_status send(const ws2811_strings&, const uint8_t* const bytes[WS2811_CHANNELS],
                         const size_t lengths[WS2811_CHANNELS]) override {
        for (int c = 0; c < WS2811_CHANNELS; c++) {
            frames[c].emplace_back(bytes[c], bytes[c] + lengths[c]);
        }
        return WS2811_OK;
    }
    // Counted so OnePwmOwnerAtATime can check that only the output that opened the backend closes
    // it.
    void close() override { closed++; }
    int opened = 0, closed = 0;
    int gpio[2] = {-1, -1};
    // Indexed by ws2811 channel, not by string number.
    std::vector<std::vector<uint8_t>> frames[2];
};

// The SPI log of this test, read and emptied.
class ShimLogFile {
public:
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file; the shim is pointed
    // at it through KIV_SPI_SHIM_LOG, overwriting any earlier value.
    ShimLogFile() {
        char tmpl[] = "/tmp/kiv-spi-shim-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        setenv("KIV_SPI_SHIM_LOG", path.c_str(), 1);
    }
    // The variable is unset before the file is removed, so nothing is logged to a path that no
    // longer exists.
    ~ShimLogFile() {
        unsetenv("KIV_SPI_SHIM_LOG");
        unlink(path.c_str());
    }
    // The log is read and then truncated, so each take returns only the transfers since the
    // previous one; tests call take() before a send to drop what opening the device wrote.
    SPIShimLog take() {
        SPIShimLog l = readSPIShimLog(path);
        truncate(path.c_str(), 0);
        return l;
    }
    std::string path;
};

// Gives a deterministic pattern that differs by position and seed: with seed 1, i=0 gives 11, i=1
// gives 48 and i=8 gives (296+11+1)&0xff = 52. The i>>3 term keeps the sequence from repeating
// every 256 bytes.
std::vector<uint8_t> sequenceBytes(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (uint8_t)((i * 37 + (size_t)seed * 11 + (i >> 3)) & 0xff);
    }
    return v;
}

// ---- SPI bit patterns ----

TEST(WS281xSPIEncoding, EveryByteValueDecodesBackWithPixelTiming) {
    // Every byte value 0-255 comes first, followed by 300 patterned bytes.
    std::vector<uint8_t> data(256);
    std::iota(data.begin(), data.end(), 0);
    const auto more = sequenceBytes(300, 1);
    data.insert(data.end(), more.begin(), more.end());
    // The buffer is prefilled with 0xAA so any byte the encoder fails to write would show up in
    // the decode.
    std::vector<uint8_t> spi(WS281xSPIEncoder::encodedSize(data.size()), 0xAA);
    WS281xSPIEncoder::encode(data.data(), data.size(), spi.data());

    // Each data byte becomes three SPI bytes, followed by a fixed reset tail.
    EXPECT_EQ(spi.size(), data.size() * 3 + WS281X_SPI_RESET_BYTES);
    const WS281xDecoded d = decodeWS281xSPI(spi, WS281X_SPI_HZ);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.bytes, data);
    // Longer than the newest chips' latch time.
    EXPECT_GE(d.latchUS, 280.0);
}

// ---- spidev transfers ----

class SPIChunking : public ::testing::Test {
protected:
    // Stops the test unless the binary runs under the SPI shim, which main re-executes into.
    void SetUp() override { ASSERT_TRUE(spiShimLoaded()); }
    // Puts the limit back to 0, the same value every other teardown in this file restores.
    void TearDown() override { SPIUtils::setTransferLimit(0); }
    ShimLogFile log;
};

TEST_F(SPIChunking, LongTransfersGoOutInDriverSizedPieces) {
    struct Case {
        int length;
        std::vector<size_t> pieces;
    };
    // 4097 leaves a single trailing byte; 10000 = 4096 + 4096 + 1808.
    const Case cases[] = {
        {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}},
    };
    SPIUtils::setTransferLimit(4096);
    SPIUtils spi(0, 2400000);
    ASSERT_TRUE(spi.isOk());
    // Drops whatever opening the device logged.
    log.take();
    for (const Case& c : cases) {
        const auto tx = sequenceBytes((size_t)c.length, c.length);
        // A null receive buffer makes this a transmit-only transfer.
        ASSERT_TRUE(spi.xfer(tx.data(), nullptr, c.length)) << c.length;
        const SPIShimLog l = log.take();
        std::vector<size_t> sizes;
        std::vector<uint8_t> joined;
        for (const auto& t : l.transfers) {
            sizes.push_back(t.bytes.size());
            joined.insert(joined.end(), t.bytes.begin(), t.bytes.end());
            EXPECT_EQ(t.device, "/dev/spidev0.0");
            EXPECT_EQ(t.speed, 2400000u);
        }
        EXPECT_EQ(sizes, c.pieces) << c.length;
        // The joined pieces equal the input, so the chunks go out in order with no gaps or
        // overlap.
        EXPECT_EQ(joined, tx) << c.length;
    }
}

TEST_F(SPIChunking, TheDriverRefusesMoreThanItsBuffer) {
    // What an unchunked transfer meets: the fake driver, like spidev, says EMSGSIZE.
    SPIUtils::setTransferLimit(8192);
    // With a limit of 8192, the 5000-byte transfer is sent in one piece, and the shim's driver
    // refuses it and logs one refusal.
    SPIUtils spi(1, 2400000);
    const auto tx = sequenceBytes(5000, 2);
    EXPECT_FALSE(spi.xfer(tx.data(), nullptr, 5000));
    EXPECT_EQ(log.take().refused, 1);
}

// ---- which string drives which hardware ----

TEST(WS281xChannelPlan, PinsGoToTheirPwmUnitAndExtrasAreRefused) {
    using K = WS281xStringPin;
    // The name appears in refusal messages, as the check on "P-12" below shows.
    auto pin = [](int gpio) { return K{K::PIN, gpio, "P-" + std::to_string(gpio)}; };
    const K spi0{K::SPI0, -1, "spidev0.0"}, spi1{K::SPI1, -1, "spidev0.1"};
    struct Case {
        const char* what;
        std::vector<K> pins;
        std::vector<int> targets;
        int gpio0, gpio1;
        size_t refused;
    };
    // Targets 0 and 1 are the PWM channels, 2 and 3 are SPI0 and SPI1, and -1 means refused. GPIO
    // 18 and 12 share channel 0, GPIO 13 and 19 share channel 1, and an unused channel's GPIO is
    // 0.
    const Case cases[] = {
        {"one string on GPIO 18", {pin(18)}, {0}, 18, 0, 0},
        {"one string on GPIO 13 takes channel 1", {pin(13)}, {1}, 0, 13, 0},
        {"GPIO 13 then 18: swapped", {pin(13), pin(18)}, {1, 0}, 18, 13, 0},
        {"GPIO 19 then 12: swapped", {pin(19), pin(12)}, {1, 0}, 12, 19, 0},
        {"GPIO 18 then 19", {pin(18), pin(19)}, {0, 1}, 18, 19, 0},
        {"string 0 on SPI, string 1 on GPIO 13", {spi0, pin(13)}, {2, 1}, 0, 13, 0},
        {"SPI first, then both PWM units", {spi1, pin(19), pin(18)}, {3, 1, 0}, 18, 19, 0},
        {"a third PWM string is refused", {pin(18), pin(13), pin(12)}, {0, 1, -1}, 18, 13, 1},
        {"two strings on one PWM unit", {pin(18), pin(12)}, {0, -1}, 18, 0, 1},
        {"a pin without PWM", {pin(17), pin(18)}, {-1, 0}, 18, 0, 1},
        {"a pin the board lacks", {K{K::PIN, -1, "P1-12"}}, {-1}, 0, 0, 1},
        {"one SPI port, two strings", {spi0, spi0}, {2, -1}, 0, 0, 1},
        {"four strings of the four-port hat", {pin(18), pin(19), spi0, spi1}, {0, 1, 2, 3}, 18, 19, 0},
    };
    for (const Case& c : cases) {
        const WS281xChannelPlan plan = planWS281xChannels(c.pins);
        EXPECT_EQ(plan.target, c.targets) << c.what;
        EXPECT_EQ(plan.channelGpio[0], c.gpio0) << c.what;
        EXPECT_EQ(plan.channelGpio[1], c.gpio1) << c.what;
        EXPECT_EQ(plan.refused.size(), c.refused) << c.what;
    }
    // A refusal pairs the 0-based string index (2) with a message that numbers strings from 1
    // ("string 3").
    const WS281xChannelPlan third = planWS281xChannels({pin(18), pin(13), pin(12)});
    ASSERT_EQ(third.refused.size(), 1u);
    EXPECT_EQ(third.refused[0].first, 2);
    EXPECT_NE(third.refused[0].second.find("string 3 (P-12, GPIO 12)"), std::string::npos)
        << third.refused[0].second;
}

// ---- the ws2811 layer ----

class Ws2811Layer : public ::testing::Test {
protected:
    // Routes the ws2811 layer's hardware calls to the recording backend.
    void SetUp() override { Ws2811Backend::setInstance(&backend); }
    // ws2811_fini runs while the recording backend is still installed. The model path is reset
    // because TheBoardBackendRefusesWithAReason changes it.
    void TearDown() override {
        ws2811_fini(&ws);
        Ws2811Backend::setInstance(nullptr);
        PiPwmBackend::setModelPath("/proc/device-tree/model");
    }
    RecordingBackend backend;
    ws2811_strings ws;
};

TEST_F(Ws2811Layer, InitChecksItsStructure) {
    struct Case {
        const char* what;
        void (*change)(ws2811_strings&);
        ws2811_status rc;
    };
    // Each case changes one thing in a base of channel 0 on GPIO 18 with four LEDs.
    const Case cases[] = {
        {"two good channels", [](ws2811_strings& w) { w.channel[0].gpio = 18, w.channel[1].gpio = 13; },
         WS2811_OK},
        {"GPIO 13 on channel 0", [](ws2811_strings& w) { w.channel[0].gpio = 13; }, WS2811_ERR_ILLEGAL_GPIO},
        {"GPIO 18 on channel 1", [](ws2811_strings& w) { w.channel[1].gpio = 18; }, WS2811_ERR_ILLEGAL_GPIO},
        {"GPIO 4", [](ws2811_strings& w) { w.channel[0].gpio = 4; }, WS2811_ERR_ILLEGAL_GPIO},
        {"frequency", [](ws2811_strings& w) { w.frequency = 1000000; }, WS2811_ERR_BAD_ARGUMENT},
        {"DMA channel", [](ws2811_strings& w) { w.dma_channel = 15; }, WS2811_ERR_BAD_ARGUMENT},
        {"negative count", [](ws2811_strings& w) { w.channel[0].led_count = -1; }, WS2811_ERR_BAD_ARGUMENT},
        {"byte layout", [](ws2811_strings& w) { w.channel[0].byte_layout = 0x00000305; }, WS2811_ERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        // A fresh structure per case, so no change leaks into the next one.
        ws2811_strings w;
        w.channel[0].gpio = 18;
        w.channel[0].led_count = 4;
        c.change(w);
        EXPECT_EQ(ws2811_init(&w), c.rc) << c.what << ": " << ws2811_init_problem();
        // State is set, and the problem text is empty, exactly when init succeeds.
        EXPECT_EQ(w.state != nullptr, c.rc == WS2811_OK) << c.what;
        EXPECT_EQ(std::string(ws2811_init_problem()).empty(), c.rc == WS2811_OK) << c.what;
        // fini is also called after a failed init; the LED buffer must be null afterwards either
        // way.
        ws2811_fini(&w);
        EXPECT_EQ(w.channel[0].leds, nullptr) << c.what;
    }
}

TEST_F(Ws2811Layer, RenderSendsComponentsInLayoutOrderScaledByBrightness) {
    // Channel 0 takes its bytes as they lie in memory; channel 1 is plain RGB at brightness 127.
    ws.channel[0].gpio = 12;
    ws.channel[0].led_count = 2;
    ws.channel[0].byte_layout = WS2811_LAYOUT_RGBW_MEMORY_ORDER;
    ws.channel[1].gpio = 19;
    ws.channel[1].led_count = 2;
    ws.channel[1].byte_layout = WS2811_LAYOUT_RGB;
    ws.channel[1].brightness = 127;
    ASSERT_EQ(ws2811_init(&ws), WS2811_OK) << ws2811_init_problem();
    // Init hands over zeroed LED words.
    EXPECT_EQ(ws.channel[0].leds[0], 0u);
    // Memory order: the bytes of the words as they lie.
    const uint8_t bytes[] = {1, 2, 3, 4, 250, 251, 252, 253};
    memcpy(ws.channel[0].leds, bytes, sizeof(bytes));
    ws.channel[1].leds[0] = 0x00FF8040; // red 0x40 (bits 0-7), green 0x80, blue 0xFF
    ws.channel[1].leds[1] = 0x00000002;
    // Channel 0 sends two four-byte words, 8 bytes; channel 1 sends two RGB LEDs, 6 bytes. At
    // brightness 127, 0x40, 0x80 and 0xFF become 0x20, 0x40 and 0x7F, and the second LED's red 2
    // becomes 1.
    ASSERT_EQ(ws2811_render(&ws), WS2811_OK);
    ASSERT_EQ(backend.frames[0].size(), 1u);
    EXPECT_EQ(backend.frames[0][0], std::vector<uint8_t>(bytes, bytes + 8));
    // Half brightness: (v * 128) >> 8.
    EXPECT_EQ(backend.frames[1][0], (std::vector<uint8_t>{0x20, 0x40, 0x7F, 1, 0, 0}));
    ws2811_fini(&ws);
    EXPECT_EQ(backend.closed, 1);
    // After fini, render reports that the layer is not initialised instead of touching freed
    // state.
    EXPECT_EQ(ws2811_render(&ws), WS2811_ERR_NOT_INITIALISED);
}

TEST_F(Ws2811Layer, TheBoardBackendRefusesWithAReason) {
    // Without a recording backend, ws2811_init falls back to the board backend, which reads the
    // model file.
    Ws2811Backend::setInstance(nullptr);
    TestMediaDir dir;
    struct Case {
        const char* model; // null: no model file at all
        ws2811_status rc;
        const char* says;
    };
    const Case cases[] = {
        {nullptr, WS2811_ERR_NOT_A_PI, "not a Raspberry Pi"},
        {"QEMU Virtual Machine", WS2811_ERR_NOT_A_PI, "not a Raspberry Pi"},
    };
    for (const Case& c : cases) {
        const std::string model = dir.path + "/model";
        // The model file is removed on every case so the missing-file case really has none.
        std::filesystem::remove(model);
        if (c.model) {
            // The model text is written with a trailing NUL.
            dir.Write("model", std::string(c.model) + '\0');
        }
        PiPwmBackend::setModelPath(model);
        ws2811_strings w;
        w.channel[0].gpio = 18;
        w.channel[0].led_count = 10;
        // Neither a missing model file nor a non-Pi model gets as far as allocating: state and the
        // LED buffer stay null.
        EXPECT_EQ(ws2811_init(&w), c.rc);
        EXPECT_NE(std::string(ws2811_init_problem()).find(c.says), std::string::npos) << ws2811_init_problem();
        EXPECT_EQ(w.state, nullptr);
        EXPECT_EQ(w.channel[0].leds, nullptr);
    }
}

// ---- the output ----

// The pins of a Pi header the hats use, without a Pi.
class HeaderPins : public PinCapabilitiesProvider {
public:
    // A header pin whose configure, read and write do nothing.
    struct Pin : PinCapabilities {
        using PinCapabilities::PinCapabilities;
        bool configPin(const std::string&, bool) const override { return true; }
        bool getValue() const override { return false; }
        void setValue(bool) const override {}
    };
    // Maps each header pin name to its kernel GPIO; GPIO 17 is the one the channel plan refuses
    // for lacking PWM.
    HeaderPins() {
        for (auto [name, gpio] : std::vector<std::pair<const char*, int>>{
                 {"P1-11", 17}, {"P1-12", 18}, {"P1-32", 12}, {"P1-33", 13}, {"P1-35", 19}}) {
            pins.push_back(std::make_unique<Pin>(name, gpio));
        }
    }
    // A name not in the list gives null; the shipped-description test turns that into GPIO -1.
    const PinCapabilities* getPinByName(const std::string& name) override {
        for (auto& p : pins) {
            if (p->name == name) return p.get();
        }
        return nullptr;
    }
    std::vector<std::unique_ptr<Pin>> pins;
};

class RPIWS281xOutputTest : public ::testing::Test {
protected:
    // Installs the fake GPIO chips, the header pins, the recording backend and a 4096-byte SPI
    // limit before any output is built.
    void SetUp() override {
        ASSERT_TRUE(spiShimLoaded());
        GPIOChipLayer::setInstance(&chips);
        PinCapabilities::InitGPIO("KIVD", new HeaderPins());
        Ws2811Backend::setInstance(&backend);
        SPIUtils::setTransferLimit(4096);
        WarningHolder::ClearWarnings();
        // No automatic overlay models: they would leave shared-memory blocks behind.
        SetSetting("autoCreateOverlayModels", 0);
        // describe writes pin descriptions into this folder, where Init looks them up by subType.
        std::filesystem::create_directories(dir.path + "/tmp/strings");
        buffer.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
        // The channel buffer starts as zeros with the fixed-full slot at 255.
        buffer[KIV_FIXED_FULL_INDEX] = 255;
    }
    void TearDown() override {
        // The output is closed before the providers are removed, so its close path still finds
        // them.
        if (out) {
            out->Close();
            out.reset();
        }
        PinCapabilities::InitGPIO("KIVD", nullptr);
        GPIOChipLayer::setInstance(nullptr);
        Ws2811Backend::setInstance(nullptr);
        PiPwmBackend::setModelPath("/proc/device-tree/model");
        SPIUtils::setTransferLimit(0);
        WarningHolder::ClearWarnings();
    }
    // A pin description named `name` in the media directory's strings folder.
    void describe(const std::string& name, const std::vector<std::string>& pins) {
        // Each pin becomes one {"pin": ...} entry, and list order is string order.
        Json::Value d;
        d["name"] = name;
        for (const auto& p : pins) {
            Json::Value o;
            o["pin"] = p;
            d["outputs"].append(o);
        }
        dir.WriteJson("tmp/strings/" + name + ".json", d);
    }
    // Ports of `pixels[i]` RGB pixels each, port i from channel starts[i].
    Json::Value config(const std::string& subType, const std::vector<int>& pixels, const std::vector<int>& starts) {
        Json::Value c;
        c["type"] = "RPIWS281x";
        c["subType"] = subType;
        for (size_t i = 0; i < pixels.size(); i++) {
            // Port i gets portNumber i and a single RGB virtual string.
            c["outputs"].append(pixeltest::port("{\"startChannel\": " + std::to_string(starts[i]) +
                                                    ", \"pixelCount\": " + std::to_string(pixels[i]) + "}",
                                                (int)i));
        }
        return c;
    }
    bool init(const Json::Value& c) {
        // Replaces any previous output; Init returns nonzero on success.
        out = std::make_unique<RPIWS281xOutput>(0, 0);
        return out->Init(c) != 0;
    }
    bool warned(const std::string& part) {
        // A substring match, so callers can check part of a message.
        for (const auto& w : WarningHolder::GetWarnings()) {
            if (w.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string warnings() {
        std::string s;
        for (const auto& w : WarningHolder::GetWarnings()) s += w + "\n";
        return s;
    }
    // The SPI frame last sent to a port, decoded; its chunks joined.
    WS281xDecoded spiFrame(const SPIShimLog& l, const std::string& device) {
        // Only this device's transfers are kept, in log order, so its chunks rejoin into one
        // frame.
        std::vector<uint8_t> joined;
        for (const auto& t : l.transfers) {
            if (t.device == device) joined.insert(joined.end(), t.bytes.begin(), t.bytes.end());
        }
        return decodeWS281xSPI(joined, WS281X_SPI_HZ);
    }
    std::vector<uint8_t> channels(int first, int n) {
        // Copies n channels starting at first.
        return std::vector<uint8_t>(buffer.begin() + first, buffer.begin() + first + n);
    }

    TestMediaDir dir;
    FakeGPIOChipLayer chips;
    RecordingBackend backend;
    ShimLogFile log;
    std::vector<uint8_t> buffer;
    std::unique_ptr<RPIWS281xOutput> out;
};

TEST_F(RPIWS281xOutputTest, EachStringsBytesReachItsHardware) {
    // String 1 on SPI, string 2 on GPIO 13 (the second PWM unit), string 3 on GPIO 18,
    // string 4 on the other SPI port with 1400 pixels: 4200 bytes, 12690 SPI bytes.
    describe("TestHat", {"spidev0.0", "P1-33", "P1-12", "spidev0.1"});
    ASSERT_TRUE(init(config("TestHat", {5, 150, 2, 1400}, {0, 100, 1000, 2000}))) << warnings();
    // PWM channel 0 gets GPIO 18 and channel 1 gets GPIO 13, even though the string on 13 comes
    // first.
    EXPECT_EQ(backend.gpio[0], 18);
    EXPECT_EQ(backend.gpio[1], 13);
    // Three bytes per pixel: 15, 450, 6 and 4200 bytes.
    const auto a = sequenceBytes(15, 1), b = sequenceBytes(450, 2), c = sequenceBytes(6, 3),
               d = sequenceBytes(4200, 4);
    std::copy(a.begin(), a.end(), buffer.begin());
    std::copy(b.begin(), b.end(), buffer.begin() + 100);
    std::copy(c.begin(), c.end(), buffer.begin() + 1000);
    std::copy(d.begin(), d.end(), buffer.begin() + 2000);
    // Drops the log entries written during init.
    log.take();
    out->RawSendData(buffer.data());

    // 450 bytes make 113 four-byte LED words; the words past the string stay dark.
    ASSERT_EQ(backend.frames[1].size(), 1u);
    std::vector<uint8_t> ch1 = b;
    ch1.resize(113 * 4, 0);
    EXPECT_EQ(backend.frames[1][0], ch1);
    // Six bytes make two four-byte words, padded with zeros to 8 bytes.
    std::vector<uint8_t> ch0 = c;
    ch0.resize(2 * 4, 0);
    EXPECT_EQ(backend.frames[0][0], ch0);

    const SPIShimLog l = log.take();
    const WS281xDecoded s0 = spiFrame(l, "/dev/spidev0.0"), s1 = spiFrame(l, "/dev/spidev0.1");
    EXPECT_EQ(s0.error, "");
    EXPECT_EQ(s0.bytes, a);
    EXPECT_EQ(s1.error, "");
    EXPECT_EQ(s1.bytes, d);
    // 4200 bytes make 12600 SPI bytes plus the reset tail, 12690 in all, which split at 4096 into
    // 4096, 4096, 4096 and 402 bytes.
    size_t port1Transfers = 0;
    for (const auto& t : l.transfers) {
        EXPECT_LE(t.bytes.size(), 4096u);
        EXPECT_EQ(t.speed, (uint32_t)WS281X_SPI_HZ);
        port1Transfers += t.device == "/dev/spidev0.1";
    }
    EXPECT_EQ(port1Transfers, 4u); // 12690 bytes
}

TEST_F(RPIWS281xOutputTest, ChannelRangesIncludeOneChannelStrings) {
    // A one-pixel one-channel string covers channel 40 alone, and two RGB pixels from channel 10
    // cover 10-15. Ranges come out in port order, not sorted.
    describe("TestHat", {"P1-12", "spidev0.0"});
    Json::Value c;
    c["outputs"].append(pixeltest::port(R"({"startChannel": 40, "pixelCount": 1, "colorOrder": "W"})", 0));
    c["outputs"].append(pixeltest::port(R"({"startChannel": 10, "pixelCount": 2})", 1));
    c["subType"] = "TestHat";
    ASSERT_TRUE(init(c)) << warnings();
    std::vector<std::pair<int, int>> ranges;
    out->GetRequiredChannelRanges([&](int f, int l) { ranges.emplace_back(f, l); });
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{40, 40}, {10, 15}}));
}

TEST_F(RPIWS281xOutputTest, ExtraPwmStringsAreRefusedAndTheRestRuns) {
    // P1-12 (GPIO 18) takes channel 0 and P1-35 (GPIO 19) takes channel 1. P1-32 (GPIO 12) would
    // need channel 0 again, and P1-11 (GPIO 17) has no PWM.
    describe("TestHat", {"P1-12", "P1-35", "P1-32", "P1-11"});
    ASSERT_TRUE(init(config("TestHat", {2, 2, 2, 2}, {0, 6, 12, 18}))) << warnings();
    EXPECT_TRUE(warned("RPIWS281x: string 3 (P1-32, GPIO 12): PWM channel 0 already drives string 1")) << warnings();
    EXPECT_TRUE(warned("RPIWS281x: string 4 (P1-11, GPIO 17): the pin has no PWM")) << warnings();
    // Values 1-24 go into channels 0-23: string 1 gets 1-6 and string 2 gets 7-12, each padded to
    // two words.
    std::iota(buffer.begin(), buffer.begin() + 24, 1);
    out->RawSendData(buffer.data());
    EXPECT_EQ(backend.frames[0][0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
    EXPECT_EQ(backend.frames[1][0], (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 0, 0}));
}

TEST_F(RPIWS281xOutputTest, PinDescriptionsComeFromTheMediaDirectoryByVersion) {
    // "3.x" picks "-v3"; a description only in the media directory is found there.
    describe("PiHat-v3", {"spidev0.1"});
    Json::Value c = config("PiHat", {3}, {0});
    // subType is removed; the description used is the PiHat-v3 written above.
    c.removeMember("subType");
    c["pinoutVersion"] = "3.x";
    ASSERT_TRUE(init(c)) << warnings();
    // Channels 0-8 hold 50-58, which must come out unchanged on spidev0.1.
    std::iota(buffer.begin(), buffer.begin() + 9, 50);
    log.take();
    out->RawSendData(buffer.data());
    EXPECT_EQ(spiFrame(log.take(), "/dev/spidev0.1").bytes, channels(0, 9));

    out->Close();
    // A name that climbs out of the strings folder gets the same warning as an unknown one.
    for (const char* bad : {"NoSuchHat", "../strings/PiHat-v3"}) {
        EXPECT_FALSE(init(config(bad, {3}, {0})));
        EXPECT_TRUE(warned(std::string("RPIWS281x: No output pin configuration for: ") + bad)) << warnings();
    }
    // Truncated JSON fails to parse and reports no pin configuration.
    dir.Write("tmp/strings/Broken.json", "{\"outputs\": [");
    EXPECT_FALSE(init(config("Broken", {3}, {0})));
    EXPECT_TRUE(warned("RPIWS281x: No output pin configuration for: Broken")) << warnings();
}

TEST_F(RPIWS281xOutputTest, ShippedDescriptionsPlanWithoutRefusals) {
    // The shipped descriptions live in the build tree, not in the test's media directory.
    const std::string shipped = std::string(KIV_BUILD_DIR) + "/capes/pi/strings";
    std::vector<std::string> names;
    // The folder holds other outputs' boards too.
    for (const auto& e : std::filesystem::directory_iterator(shipped)) {
        if (e.path().stem().string().rfind("PiHat", 0) == 0) names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"PiHat", "PiHat-v2", "PiHat-v3"}));
    HeaderPins header;
    for (const auto& name : names) {
        Json::Value d;
        ASSERT_TRUE(LoadJsonFromFile(shipped + "/" + name + ".json", d)) << name;
        std::vector<WS281xStringPin> pins;
        for (const auto& o : d["outputs"]) {
            const std::string p = o["pin"].asString();
            WS281xStringPin sp;
            sp.name = p;
            sp.kind = p == "spidev0.0" ? WS281xStringPin::SPI0 : p == "spidev0.1" ? WS281xStringPin::SPI1
                                                                                   : WS281xStringPin::PIN;
            const PinCapabilities* pc = header.getPinByName(p);
            sp.gpio = pc ? pc->kernelGpio : -1;
            pins.push_back(sp);
        }
        const WS281xChannelPlan plan = planWS281xChannels(pins);
        // gtest evaluates the streamed message only when the expectation fails, that is when
        // refused is non-empty, so refused[0] exists whenever it is read.
        EXPECT_TRUE(plan.refused.empty()) << name << ": " << plan.refused[0].second;
        // The first string of every shipped board drives PWM channel 0.
        EXPECT_EQ(plan.channelString[0], 0) << name;
    }
}

TEST_F(RPIWS281xOutputTest, TestPatternsReplaceTheDataWhileTheTesterAsks) {
    describe("TestHat", {"P1-12", "spidev0.0"});
    ASSERT_TRUE(init(config("TestHat", {4, 4}, {0, 12}))) << warnings();
    std::fill(buffer.begin(), buffer.begin() + 24, 7);
    out->PrepData(buffer.data());
    // The port-number pattern for cycle 0 replaces the 7s just prepared.
    out->OverlayTestData(buffer.data(), 0, 0.0f, PixelStringTester::PORT_NUMBER);
    log.take();
    out->RawSendData(buffer.data());
    // Port 0 (first string): 1 white pixel, then the first step colour (0, 255, 0).
    const std::vector<uint8_t> port0 = {255, 255, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0};
    // 12 bytes fill exactly three 4-byte LED words: no word of padding follows.
    const std::vector<uint8_t>& ch0 = port0;
    EXPECT_EQ(backend.frames[0].back(), ch0);
    // Port 1 shows two white pixels, then the step colour.
    const std::vector<uint8_t> port1 = {255, 255, 255, 255, 255, 255, 0, 255, 0, 0, 255, 0};
    EXPECT_EQ(spiFrame(log.take(), "/dev/spidev0.0").bytes, port1);

    // The next pass without a request still shows the test; the one after shows data.
    out->PrepData(buffer.data());
    out->RawSendData(buffer.data());
    // Second pass with no new request: the frame is unchanged.
    EXPECT_EQ(backend.frames[0].back(), ch0);
    out->PrepData(buffer.data());
    out->RawSendData(buffer.data());
    const std::vector<uint8_t> live(12, 7);
    EXPECT_EQ(backend.frames[0].back(), live);
}

TEST_F(RPIWS281xOutputTest, OffAPiThePwmStringsDisableTheOutput) {
    Ws2811Backend::setInstance(nullptr);
    // Points the board backend at a model file that does not exist.
    PiPwmBackend::setModelPath(dir.path + "/no-model");
    describe("TestHat", {"P1-12", "spidev0.0"});
    EXPECT_FALSE(init(config("TestHat", {4, 4}, {0, 12})));
    // The failure code and its reason reach the warnings.
    EXPECT_TRUE(warned("RPIWS281x: ws2811_init() failed.  Error code: -5 (not a Raspberry Pi")) << warnings();

    // SPI strings alone need no PWM and run on any board.
    describe("SpiOnly", {"spidev0.0"});
    // Init succeeds even though no backend is installed.
    EXPECT_TRUE(init(config("SpiOnly", {4}, {0}))) << warnings();
}

TEST_F(RPIWS281xOutputTest, OnePwmOwnerAtATime) {
    describe("TestHat", {"P1-12"});
    // The first output takes the PWM hardware.
    ASSERT_TRUE(init(config("TestHat", {4}, {0})));
    RPIWS281xOutput second(0, 0);
    // A second output is refused while the first holds PWM.
    EXPECT_FALSE(second.Init(config("TestHat", {4}, {0})));
    EXPECT_TRUE(warned("already driven by another RPIWS281x output")) << warnings();
    second.Close();
    out->Close();
    // Only the first output opened the backend, so only one close is counted.
    EXPECT_EQ(backend.closed, 1);
    RPIWS281xOutput third(0, 0);
    // Once the owner has closed, a new output can take PWM again.
    EXPECT_TRUE(third.Init(config("TestHat", {4}, {0}))) << warnings();
    third.Close();
}

} // namespace

int main(int argc, char** argv) {
    // Re-executes the binary under the SPI shim before gtest reads the arguments; argv is passed
    // so the re-run keeps them.
    reexecUnderSPIShim(argv, KIV_SPI_SHIM_PATH);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
