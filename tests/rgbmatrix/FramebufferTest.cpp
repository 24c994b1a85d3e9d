// The frame store apart from scan-out: colour tables, plane timings, buffer copies, fills,
// mapping lookup and geometry checks, and the driver-chip register sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Framebuffer.h"
#include "PanelRecorder.h"

using rgb_matrix::GPIO;
using rgb_matrix::gpio_bits_t;
using rgb_matrix::internal::ColorPins;
using rgb_matrix::internal::FindHardwareMapping;
using rgb_matrix::internal::Framebuffer;
using rgb_matrix::internal::HardwareMapping;
using rgb_matrix::internal::PixelDesignatorMap;

namespace {

// Every test here starts from the "regular" wiring. Framebuffers hand their pixel map out through
// &map, and the fixture deletes it.
class FramebufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Framebuffer::InitHardwareMapping("regular")); }
    void TearDown() override { delete map; }
    PixelDesignatorMap* map = nullptr;
};

// Hand-worked values: L = b*v/255, linear below L 8, cubic above, scaled to 2047.
TEST_F(FramebufferTest, LuminanceAndBrightnessLevels) {
    // Worked: 128 at 100% gives L = 50.2, so ((50.2 + 16) / 116)³ × 2047 ≈ 380. 255 at 50% gives L
    // = 50 and ≈ 377.
    struct {
        int value, brightness, level;
    } cie[] = {{255, 100, 2047}, {0, 100, 0}, {10, 100, 9}, {128, 100, 380}, {255, 50, 377}, {1, 1, 0}, {200, 37, 120}};
    for (const auto& c : cie) {
        EXPECT_EQ(Framebuffer::LuminanceCIE1931((uint8_t)c.value, (uint8_t)c.brightness), c.level)
            << c.value << " at " << c.brightness << "%";
    }
    Framebuffer fb(16, 32, 1, 0, "RGB", false, &map);
    EXPECT_EQ(fb.MapColor(255), 2047);
    fb.SetBrightness(50);
    EXPECT_EQ(fb.MapColor(255), 377);
    // Without correction: brightness scales the byte, which fills the top 8 of 11 bits.
    fb.set_luminance_correct(false);
    // 255 at 50% scales to 127 (127.5 truncated), shifted up 3 bits to fill bits 3..10 of the 11.
    EXPECT_EQ(fb.MapColor(255), 127 << 3);
    fb.SetBrightness(100);
    EXPECT_EQ(fb.MapColor(255), 255 << 3);
    EXPECT_EQ(fb.MapColor(3), 3 << 3);
}

TEST_F(FramebufferTest, PlaneTimingsDoubleExceptDitheredPlanes) {
    // Without dithering each plane lasts twice the one before.
    EXPECT_EQ(Framebuffer::PlaneTimings(100, 0),
              (std::vector<int>{100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 51200, 102400}));
    // With dither 2 the first three planes all last the base time, and doubling starts from plane
    // 2.
    EXPECT_EQ(Framebuffer::PlaneTimings(130, 2),
              (std::vector<int>{130, 130, 130, 260, 520, 1040, 2080, 4160, 8320, 16640, 33280}));
}

TEST_F(FramebufferTest, PwmBitsOutsideOneToElevenAreRefused) {
    Framebuffer fb(16, 32, 1, 0, "RGB", false, &map);
    EXPECT_EQ(fb.pwmbits(), 11);
    EXPECT_TRUE(fb.SetPWMBits(7));
    EXPECT_FALSE(fb.SetPWMBits(0));
    EXPECT_FALSE(fb.SetPWMBits(12));
    // Refused values leave the previous depth of 7 in place.
    EXPECT_EQ(fb.pwmbits(), 7);
    EXPECT_TRUE(fb.SetPWMBits(1));
}

TEST_F(FramebufferTest, SerializeDeserializeAndCopy) {
    Framebuffer a(16, 32, 1, 0, "RGB", false, &map);
    Framebuffer b(16, 32, 1, 0, "RGB", false, &map);
    const char* data;
    size_t len;
    // Size check: 8 row addresses × 11 planes × 32 columns × 4-byte words.
    a.Serialize(&data, &len);
    EXPECT_EQ(len, 8u * 11 * 32 * 4);
    a.SetPixel(3, 9, 255, 128, 7);
    // planes is copied after SetPixel and still must equal later dumps, so the pointer from
    // Serialize reflects later writes to the buffer.
    const std::string planes(data, len);

    // A wrong length changes nothing.
    EXPECT_FALSE(b.Deserialize(planes.data(), len - 1));
    EXPECT_FALSE(b.Deserialize(planes.data(), len + 4));
    const char* bdata;
    size_t blen;
    b.Serialize(&bdata, &blen);
    // After both rejected loads, b is still all zero.
    EXPECT_EQ(std::string(bdata, blen), std::string(len, '\0'));

    EXPECT_TRUE(b.Deserialize(planes.data(), len));
    EXPECT_EQ(std::string(bdata, blen), planes);

    Framebuffer c(16, 32, 1, 0, "RGB", false, &map);
    c.CopyFrom(&a);
    // Copying a buffer onto itself must leave it unchanged.
    c.CopyFrom(&c);
    const char* cdata;
    c.Serialize(&cdata, &blen);
    EXPECT_EQ(std::string(cdata, blen), planes);
}

TEST_F(FramebufferTest, PixelsOutsideTheMapOrUnmappedAreIgnored) {
    Framebuffer fb(16, 32, 1, 0, "RGB", false, &map);
    const char* data;
    size_t len;
    fb.Serialize(&data, &len);
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {32, 0}, {0, 16}, {1000, 1000}}) fb.SetPixel(x, y, 255, 255, 255);
    // A gpio_word of -1 marks the pixel as unmapped, so SetPixel writes nothing for it.
    map->get(5, 5)->gpio_word = -1;
    fb.SetPixel(5, 5, 255, 255, 255);
    // Neither the out-of-range coordinates nor the unmapped pixel changed the buffer.
    EXPECT_EQ(std::string(data, len), std::string(len, '\0'));
    EXPECT_EQ(map->get(32, 0), nullptr);
    EXPECT_EQ(map->get(0, -1), nullptr);
}

// Fill sets the colour pins of all used chains; Clear of inverted panels is the planes of
// black, i.e. every colour pin set.
TEST_F(FramebufferTest, FillAndClear) {
    const HardwareMapping& h = *Framebuffer::hardware_mapping();
    // Colour pins of the two chains the framebuffer uses.
    const gpio_bits_t colours = ColorPins(h, 2);
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse" : "plain");
        PixelDesignatorMap* m = nullptr;
        Framebuffer fb(8, 16, 2, 0, "RGB", inverse, &m);
        const char* data;
        size_t len;
        fb.Serialize(&data, &len);
        const gpio_bits_t* words = reinterpret_cast<const gpio_bits_t*>(data);
        const size_t n = len / sizeof(gpio_bits_t);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(words[i], inverse ? colours : 0u) << i;
        fb.Fill(255, 0, 0);
        const gpio_bits_t reds = h.p[0].r1 | h.p[0].r2 | h.p[1].r1 | h.p[1].r2;
        // Full red is level 2047, so red is set in every plane. On inverted panels red is cleared
        // instead, while green and blue, at level 0, are set.
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(words[i], inverse ? (colours & ~reds) : reds) << i;
        fb.Clear();
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(words[i], inverse ? colours : 0u) << i;
        delete m;
    }
}

TEST_F(FramebufferTest, SequenceWithoutALetterLeavesThatColourDark) {
    testing::internal::CaptureStderr();
    Framebuffer fb(16, 32, 1, 0, "RGX", false, &map);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LED sequence 'RGX' does not contain any 'B'.\n");
    // With no 'B' in the sequence the blue bit is 0, so blue is never driven.
    EXPECT_EQ(map->get(0, 0)->b_bit, 0u);
    EXPECT_NE(map->get(0, 0)->r_bit, 0u);
}

TEST(HardwareMappingTest, LookupByNameAndChainCount) {
    // An empty name selects the "regular" wiring, and the lookup ignores case.
    const HardwareMapping* regular = FindHardwareMapping("");
    ASSERT_NE(regular, nullptr);
    EXPECT_STREQ(regular->name, "regular");
    EXPECT_EQ(regular->max_parallel_chains, 3);  // counted from the wired chains
    const HardwareMapping* hat = FindHardwareMapping("Adafruit-HAT");
    ASSERT_NE(hat, nullptr);
    EXPECT_STREQ(hat->name, "adafruit-hat");
    EXPECT_EQ(hat->max_parallel_chains, 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(FindHardwareMapping("regullar"), nullptr);
    EXPECT_FALSE(Framebuffer::InitHardwareMapping("nope"));
    // Unknown names report the available wirings and return null; InitHardwareMapping then fails.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "There is no hardware mapping named 'regullar'.\nAvailable: 'regular', 'adafruit-hat', 'adafruit-hat-pwm'\n"
              "There is no hardware mapping named 'nope'.\nAvailable: 'regular', 'adafruit-hat', 'adafruit-hat-pwm'\n");

    // No pin is used twice within a wiring.
    for (const char* name : {"regular", "adafruit-hat", "adafruit-hat-pwm"}) {
        const HardwareMapping& h = *FindHardwareMapping(name);
        const gpio_bits_t control[] = {h.output_enable, h.clock, h.strobe, h.a, h.b, h.c, h.d, h.e};
        gpio_bits_t seen = 0;
        int count = 0;
        // With single-pin fields, the popcount of the combined mask equals the field count only
        // when no two fields share a pin.
        for (gpio_bits_t b : control) seen |= b, count++;
        for (int i = 0; i < h.max_parallel_chains; ++i) {
            for (gpio_bits_t b : {h.p[i].r1, h.p[i].g1, h.p[i].b1, h.p[i].r2, h.p[i].g2, h.p[i].b2}) seen |= b, count++;
        }
        EXPECT_EQ(__builtin_popcount(seen), count) << name;
        // Every pin used must lie within GPIO::kValidPins.
        EXPECT_EQ(seen & ~GPIO::kValidPins, 0u) << name;
    }
}

TEST(HardwareMappingTest, GeometryChecks) {
    ASSERT_TRUE(Framebuffer::InitHardwareMapping("adafruit-hat"));
    struct {
        int rows, parallel;
        const char* message;
    } cases[] = {
        {16, 1, ""},
        {4, 1, ""},
        {16, 2, "The adafruit-hat GPIO mapping only supports 1 parallel chain, but 2 was requested.\n"},
        {2, 1, "Panel rows must be even and within 4..64, but 2 was requested.\n"},
        {15, 1, "Panel rows must be even and within 4..64, but 15 was requested.\n"},
        {66, 1, "Panel rows must be even and within 4..64, but 66 was requested.\n"},
        {16, 7, "Parallel chains must be within 1..6, but 7 was requested.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // An empty expected message means the geometry is accepted. For {16, 7} the range message
        // appears rather than the wiring limit.
        EXPECT_EQ(Framebuffer::CheckGeometry(c.rows, c.parallel), *c.message == 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    ASSERT_TRUE(Framebuffer::InitHardwareMapping("regular"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Framebuffer::CheckGeometry(16, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The regular GPIO mapping only supports 3 parallel chains, but 4 was requested.\n");
}

// What each chip of the chain clocks in: per rising clock edge, whether the data pins were
// on and whether the latch was high.
struct Clocked {
    bool on;
    bool latch;
};
// Replays set and clear writes into a pin state. On each rising clock edge it records whether all
// on_pins were high and whether strobe was high, and each falling strobe starts a new register.
// The last entry is dropped, and with it any clocks after the last falling strobe.
std::vector<std::vector<Clocked>> ClockedRegisters(const std::vector<kivtest::RecordingRegisters::Write>& log,
                                                   const HardwareMapping& h, gpio_bits_t on_pins) {
    std::vector<std::vector<Clocked>> regs(1);
    gpio_bits_t state = 0;
    for (const auto& w : log) {
        const gpio_bits_t next = w.set ? (state | w.bits) : (state & ~w.bits);
        if ((next & ~state) & h.clock) {
            const gpio_bits_t data = next & on_pins;
            // The data pins are required to be all on or all off at each clock edge.
            EXPECT_TRUE(data == 0 || data == on_pins) << "pins must switch together";
            regs.back().push_back({data == on_pins, (next & h.strobe) != 0});
        }
        if ((state & ~next) & h.strobe) regs.emplace_back();
        state = next;
    }
    regs.pop_back();
    return regs;
}

TEST_F(FramebufferTest, DriverChipRegisterSequences) {
    const HardwareMapping& h = *Framebuffer::hardware_mapping();
    struct {
        const char* type;
        gpio_bits_t on;
        std::vector<std::pair<std::string, int>> registers;  // pattern, latched columns
    } chips[] = {
        {"FM6126A", ColorPins(h, 6), {{"0111111111111111", 11}, {"0000000001000000", 12}}},
        {"fm6127", ColorPins(h, 1), {{"1111111111001110", 11}, {"1110000001100010", 12}, {"0101111100000000", 10}}},
    };
    const int columns = 64;
    for (const auto& chip : chips) {
        SCOPED_TRACE(chip.type);
        kivtest::RecordingRegisters regs;
        GPIO io;
        io.Init(0, &regs);
        Framebuffer::InitializePanels(&io, chip.type, columns);
        // The recorded writes are read per chip: clocked data bits and latch state for each
        // register.
        const auto clocked = ClockedRegisters(regs.log, h, chip.on);
        ASSERT_EQ(clocked.size(), chip.registers.size());
        for (size_t r = 0; r < clocked.size(); ++r) {
            ASSERT_EQ(clocked[r].size(), (size_t)columns);
            for (int c = 0; c < columns; ++c) {
                EXPECT_EQ(clocked[r][c].on, chip.registers[r].first[c % 16] == '1') << "register " << r << " col " << c;
                EXPECT_EQ(clocked[r][c].latch, c >= columns - chip.registers[r].second) << "register " << r << " col " << c;
            }
        }
    }
    // FM6126 holds row line A high throughout ("off" is A alone).
    kivtest::RecordingRegisters regs;
    GPIO io;
    io.Init(0, &regs);
    Framebuffer::InitializePanels(&io, "fm6126", columns);
    gpio_bits_t state = 0;
    int edges = 0;
    for (const auto& w : regs.log) {
        const gpio_bits_t next = w.set ? (state | w.bits) : (state & ~w.bits);
        if ((next & ~state) & h.clock) {
            EXPECT_TRUE(next & h.a);
            edges++;
        }
        state = next;
    }
    // Two register loads of 64 columns each give 128 rising clock edges, all with A high.
    EXPECT_EQ(edges, 2 * columns);

    regs.log.clear();
    Framebuffer::InitializePanels(&io, "", columns);
    // An empty panel type performs no initialisation.
    EXPECT_TRUE(regs.log.empty());
    testing::internal::CaptureStderr();
    Framebuffer::InitializePanels(&io, "FM6128", columns);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown panel type 'FM6128'; typo ?\n");
    // An unknown type is reported and nothing is written.
    EXPECT_TRUE(regs.log.empty());
}

}  // namespace
