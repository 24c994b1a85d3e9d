// The display driver against the I2C shim: the bytes a panel would receive.
#include <gtest/gtest.h>

#include <Magick++.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oled/I2CHelpers.h"
#include "oled/I2CShimLog.h"
#include "oled/SSD1306DisplayDriver.h"
#include "oled/SSD1306Drawing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own temporary directory and shim log, and KIV_I2C_SHIM_LOG tells the shim
// where to write. The font is reset because it is global state that other tests change.
class SSD1306DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i2cShimLoaded()) << "the display tests run only under the I2C shim";
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kiv-oled-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        logPath = dir + "/i2c.log";
        setenv("KIV_I2C_SHIM_LOG", logPath.c_str(), 1);
        unsetenv("KIV_I2C_SHIM_SHORT_WRITE");
        setTextFont(nullptr);
    }
    void TearDown() override {
        // I2C_DEV_2 is the driver's global device. An open descriptor left by a test is closed
        // here and marked -1 for the next test.
        if (I2C_DEV_2.fd > 0) {
            Close_device(I2C_DEV_2.fd);
            I2C_DEV_2.fd = -1;
        }
        unsetenv("KIV_I2C_SHIM_LOG");
        unsetenv("KIV_I2C_SHIM_SHORT_WRITE");
        std::filesystem::remove_all(dir);
    }

    // Starts a driver of `type` on `bus` and forgets what start-up sent.
    void start(SSD1306DisplayDriver& d, int bus = 1) {
        // Deleting the log after initialize drops the start-up traffic. clearDisplay runs
        // afterwards, so whatever it sends is still logged.
        ASSERT_TRUE(d.initialize(bus));
        std::filesystem::remove(logPath);
        d.clearDisplay();
    }
    // Parses the log file afresh on every call.
    std::vector<I2CShimEvent> events() const { return readI2CShimLog(logPath); }
    std::vector<Bytes> writes() const {
        std::vector<Bytes> out;
        for (auto& e : events()) {
            if (e.kind == "write") {
                out.push_back(e.bytes);
            }
        }
        return out;
    }
    // The panel's memory as the data writes (control byte 0x40) filled it.
    Bytes frameData() const {
        // Writes whose first byte is the control byte 0x40 carry pixel data. Their payloads are
        // joined in order, without that byte.
        Bytes frame;
        for (auto& w : writes()) {
            if (!w.empty() && w[0] == 0x40) {
                frame.insert(frame.end(), w.begin() + 1, w.end());
            }
        }
        return frame;
    }

    std::string dir;
    std::string logPath;
};

// Each panel type sends its command set as separate two-byte writes, control byte 0x00 then one
// command. This comes after opening /dev/i2c-<bus> and selecting address 0x3c. Types 1 and 8 share
// a set, and type 0 sends none yet still starts.
TEST_F(SSD1306DriverTest, StartUpSendsEachCommandSetOneCommandPerWriteOnTheBusAsked) {
    const Bytes ssd1306_64 = {0xAE, 0xA8, 63, 0xD5, 0x80, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1,
                              0xC8, 0xDA, 0x12, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x81, 0xCF, 0x2E, 0xAF};
    const Bytes ssd1306_32 = {0xAE, 0xA8, 31, 0xD5, 0x80, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1,
                              0xC8, 0xDA, 0x02, 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x81, 0x8F, 0x2E, 0xAF};
    const Bytes sh1106 = {0xAE, 0xA8, 63,   0x02, 0x10, 0xD3, 0x00, 0x40, 0xB0, 0xA1, 0xA6, 0xAD, 0x8B, 0x30,
                          0xC8, 0xD5, 0x80, 0xD9, 0x1F, 0xDA, 0x12, 0xDB, 0x40, 0x81, 0x80, 0x2E, 0xAF};
    const Bytes ssd1327 = {0xAE, 0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F, 0x81, 0x80, 0xA0, 0x51, 0xA1, 0x00,
                           0xA2, 0x00, 0xA4, 0xA8, 0x7F, 0xB1, 0xF1, 0xB3, 0x00, 0xAB, 0x01, 0xB6, 0x0F,
                           0xBE, 0x0F, 0xBC, 0x08, 0xD5, 0x62, 0xFD, 0x12, 0xB9, 0x81, 0x80, 0x2E, 0xAF};
    struct Case {
        int type;
        int bus;
        Bytes commands;
    };
    for (const Case& c : {Case{1, 3, ssd1306_64}, Case{8, 1, ssd1306_64}, Case{3, 2, ssd1306_32},
                          Case{5, 0, sh1106}, Case{9, 11, ssd1327}, Case{0, 4, {}}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        std::filesystem::remove(logPath);
        SSD1306DisplayDriver d(c.type);
        int bus = c.bus;
        // bus is passed by reference, and the check after shows that initialize leaves it as
        // asked.
        ASSERT_TRUE(d.initialize(bus));
        EXPECT_EQ(bus, c.bus);
        auto ev = events();
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(ev[0].kind + " " + ev[0].text, "open /dev/i2c-" + std::to_string(c.bus));
        EXPECT_EQ(ev[1].kind + " " + ev[1].text, "slave 3c");
        Bytes sent;
        for (size_t i = 2; i < ev.size(); i++) {
            ASSERT_EQ(ev[i].kind, "write");
            ASSERT_EQ(ev[i].bytes.size(), 2u);
            EXPECT_EQ(ev[i].bytes[0], 0x00);
            sent.push_back(ev[i].bytes[1]);
        }
        EXPECT_EQ(sent, c.commands);
        // Each case opens the global device again, so the previous one is closed first.
        Close_device(I2C_DEV_2.fd);
        I2C_DEV_2.fd = -1;
    }
}

// Every data write is the control byte plus a payload, and every other write is a two-byte
// command. A 128x32 panel gets 4 writes of 128 bytes, 512 in all, and a 128x64 panel 8 x 128 =
// 1024. Type 9 gets 64 x 128 = 8192 bytes, half a byte per pixel of 128x128, and type 5 gets 1024
// bytes in 64 writes of 16.
TEST_F(SSD1306DriverTest, AFrameGoesOutInLargeWritesSizedByThePanel) {
    struct Case {
        int type;
        size_t writes;
        size_t writeSize;
        size_t frameBytes;
    };
    for (const Case& c : {Case{3, 4, 129, 512}, Case{1, 8, 129, 1024}, Case{9, 64, 129, 8192},
                          Case{5, 64, 17, 1024}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        SSD1306DisplayDriver d(c.type);
        start(d);
        d.flushDisplay();
        size_t data = 0;
        for (auto& w : writes()) {
            if (w[0] == 0x40) {
                data++;
                EXPECT_EQ(w.size(), c.writeSize);
            } else {
                EXPECT_EQ(w.size(), 2u);
            }
        }
        EXPECT_EQ(data, c.writes);
        EXPECT_EQ(frameData().size(), c.frameBytes);
        Close_device(I2C_DEV_2.fd);
        I2C_DEV_2.fd = -1;
    }
}

// The received frame of a 128x64 monochrome panel as a PNG, read back pixel by pixel.
std::set<std::pair<int, int>> litPixelsViaPng(const Bytes& frame, const std::string& pngPath) {
    // Pixel (x, y) lives in byte x + (y / 8) * 128, bit y % 8; for (5, 5) that is byte 5, bit 5.
    // The frame is written to a PNG and read back, and any pixel whose grey shade is above 0.5
    // counts as lit.
    Magick::Image img(Magick::Geometry(128, 64), Magick::Color("black"));
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 128; x++) {
            if (frame[x + (y / 8) * 128] & (1 << (y % 8))) {
                img.pixelColor(x, y, Magick::Color("white"));
            }
        }
    }
    img.magick("PNG");
    img.write(pngPath);
    Magick::Image back(pngPath);
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < int(back.rows()); y++) {
        for (int x = 0; x < int(back.columns()); x++) {
            if (Magick::ColorGray(back.pixelColor(x, y)).shade() > 0.5) {
                lit.insert({x, y});
            }
        }
    }
    return lit;
}

// Each '#' in the rows is a lit pixel at (x0 + column, y0 + row).
void addArt(std::set<std::pair<int, int>>& px, int x0, int y0, const std::vector<std::string>& rows) {
    for (int y = 0; y < int(rows.size()); y++) {
        for (int x = 0; x < int(rows[y].size()); x++) {
            if (rows[y][x] == '#') {
                px.insert({x0 + x, y0 + y});
            }
        }
    }
}

TEST_F(SSD1306DriverTest, TextAndShapesArriveWhereTheyWereDrawn) {
    // ImageMagick must be initialised before litPixelsViaPng builds images.
    Magick::InitializeMagick(nullptr);
    SSD1306DisplayDriver d(1);
    start(d);
    d.printString(2, 1, "A");
    d.fillRect(100, 40, 8, 4);
    d.fillTriangle(60, 10, 56, 14, 64, 14);
    d.drawLine(0, 63, 9, 63);
    drawCircle(22, 42, 2, 1);
    d.flushDisplay();

    std::set<std::pair<int, int>> expected;
    // The built-in font's "A" at size 1, drawn from the top-left corner given to printString. Its
    // fifth column stays blank.
    addArt(expected, 2, 1,
           {".##..",
            "#..#.",
            "#..#.",
            "####.",
            "#..#.",
            "#..#."});
    // The triangle runs from its apex at (60, 10) to a base spanning 56..64 on row 14, with its
    // edges filled.
    addArt(expected, 56, 10,
           {"....#....",
            "...###...",
            "..#####..",
            ".#######.",
            "#########"});
    // drawCircle is a free function on the same buffer. A radius of 2 around (22, 42) gives this
    // 5x5 outline starting at (20, 40).
    addArt(expected, 20, 40,
           {".###.",
            "#...#",
            "#...#",
            "#...#",
            ".###."});
    // fillRect's width and height are counts, so x runs from 100 to 107 and y from 40 to 43.
    for (int y = 40; y < 44; y++) {
        for (int x = 100; x < 108; x++) {
            expected.insert({x, y});
        }
    }
    // drawLine includes both end points, 10 pixels in all.
    for (int x = 0; x < 10; x++) {
        expected.insert({x, 63});
    }
    Bytes frame = frameData();
    ASSERT_EQ(frame.size(), 1024u);
    EXPECT_EQ(litPixelsViaPng(frame, dir + "/frame.png"), expected);
}

// Type 2 is turned: drawing at (0, 0) and (1, 0) lights (127, 63) and (126, 63) in the received
// frame.
TEST_F(SSD1306DriverTest, TurnedPanelsShowTheOriginInTheBottomRightCorner) {
    Magick::InitializeMagick(nullptr);
    SSD1306DisplayDriver d(2);
    start(d);
    d.fillRect(0, 0, 2, 1);
    d.flushDisplay();
    std::set<std::pair<int, int>> expected = {{127, 63}, {126, 63}};
    EXPECT_EQ(litPixelsViaPng(frameData(), dir + "/turned.png"), expected);
}

TEST_F(SSD1306DriverTest, AShortWriteFailsTheFrameAndTheNextFlushSendsItWhole) {
    SSD1306DisplayDriver d(1);
    int bus = 1;
    // 26 start-up commands, 6 window commands, then the third data write comes up short.
    setenv("KIV_I2C_SHIM_SHORT_WRITE", "35", 1);
    // Writes are counted from 1, so write 35 is the third data write: 26 + 6 + 3.
    ASSERT_TRUE(d.initialize(bus));
    drawPixel(5, 5, 1);
    // Display returns 1 when a write fails and 0 when the whole frame went out. drawPixel and
    // Display act on the global buffer and device that the driver set up.
    EXPECT_EQ(Display(), 1);
    unsetenv("KIV_I2C_SHIM_SHORT_WRITE");
    std::filesystem::remove(logPath);
    // The retry sends all 1024 bytes, not only the part after the failed write, and the pixel
    // drawn before the failure is in it.
    EXPECT_EQ(Display(), 0);
    Bytes frame = frameData();
    ASSERT_EQ(frame.size(), 1024u);
    EXPECT_EQ(frame[5], 1 << 5);
}

TEST_F(SSD1306DriverTest, AMissingDeviceFailsStartUp) {
    // The shim fakes only /dev/i2c-*, so this path really does not exist.
    EXPECT_EQ(init_i2c_dev2((dir + "/no-such-bus").c_str(), 0x3C), -1);
}

// At size 1 the built-in font is 5 pixels per character. The width is that of the widest line,
// "\r" adds nothing, and a two-byte UTF-8 sequence counts as one character, so the last string is
// 3 x 5 = 15.
TEST(SSD1306Text, WidthOfTheWidestLineStoppingAtTheEnd) {
    setTextFont(nullptr);
    setTextSize(1);
    EXPECT_EQ(getTextWidth(""), 0);
    EXPECT_EQ(getTextWidth("abc"), 15);
    EXPECT_EQ(getTextWidth("ab\ncdef\ng"), 20);
    EXPECT_EQ(getTextWidth("a\r\rb"), 10);
    EXPECT_EQ(getTextWidth("\xC3\xA9t\xC3\xA9"), 15);
    // A lead byte as the last character must not swallow the end and count what follows.
    const char buf[] = {'a', char(0xC3), 0, 'b', 'c', 'd', 0};
    EXPECT_EQ(getTextWidth(buf), 10);
    // With a GFX font the width is the sum of the glyphs' xAdvance values.
    setTextFont(&Roboto_Medium_14);
    const GFXglyph& l = Roboto_Medium_14.glyph['l' - 32];
    EXPECT_EQ(getTextWidth("ll"), 2 * l.xAdvance);
    setTextFont(nullptr);
}

// printStringCentered starts at 64 minus half the width: 64 - 40 / 2 = 44.
TEST_F(SSD1306DriverTest, CentredTextStartsAtSixtyFourLessHalfItsWidthOnAnyPanel) {
    SSD1306DisplayDriver d(3);  // 128x32
    start(d);
    d.printStringCentered(4, "ABCDEFGH");  // 8 x 5 = 40 pixels
    // screen is the global frame buffer, so the centred drawing is copied before clearDisplay
    // wipes it.
    Bytes centred(screen, screen + SSD1306_BUFFER_SIZE);
    d.clearDisplay();
    d.printString(44, 4, "ABCDEFGH");
    EXPECT_EQ(0, memcmp(centred.data(), screen, SSD1306_BUFFER_SIZE));
}

TEST_F(SSD1306DriverTest, PixelsOutsideThePanelAndUnknownColoursChangeNothing) {
    SSD1306DisplayDriver d(1);
    start(d);
    Bytes empty(SSD1306_BUFFER_SIZE, 0);
    // Coordinates outside the panel return -1, and 64 and 128 are already outside a 128x64 panel.
    EXPECT_EQ(drawPixel(-1, 0, 1), -1);
    EXPECT_EQ(drawPixel(0, 64, 1), -1);
    EXPECT_EQ(drawPixel(128, 0, 1), -1);
    // Colour 7 is not a known colour and leaves the buffer empty.
    drawPixel(3, 3, 7);
    EXPECT_EQ(0, memcmp(empty.data(), screen, SSD1306_BUFFER_SIZE));
    drawPixel(3, 3, 1);
    Bytes one(screen, screen + SSD1306_BUFFER_SIZE);
    // Colour 2 applied twice returns the pixel to its earlier state, and colour 0 then clears it.
    drawPixel(3, 3, 2);
    drawPixel(3, 3, 2);
    EXPECT_EQ(0, memcmp(one.data(), screen, SSD1306_BUFFER_SIZE));
    drawPixel(3, 3, 0);
    EXPECT_EQ(0, memcmp(empty.data(), screen, SSD1306_BUFFER_SIZE));
}

TEST_F(SSD1306DriverTest, OnlyTheTwoKnownFontNamesAreAccepted) {
    SSD1306DisplayDriver d(1);
    // Names must match exactly. A rejected name returns false and keeps the previously chosen
    // font.
    EXPECT_TRUE(d.setFont("Roboto_Medium_14"));
    for (const char* bad : {"Roboto_Medium_14x", "Roboto_Medium_1", "Roboto"}) {
        EXPECT_FALSE(d.setFont(bad)) << bad;
        EXPECT_EQ(gfxFont, &Roboto_Medium_14) << bad;
    }
    // An empty name selects the built-in font, leaving gfxFont null.
    EXPECT_TRUE(d.setFont(""));
    EXPECT_EQ(gfxFont, nullptr);
}

TEST(SSD1306Numbers, CharacterCountsOfNumberOutput) {
    setTextFont(nullptr);
    struct Case {
        int count;
        int expected;
    };
    // Each call returns the number of characters it printed. "-42" is 3, and -1 in base 16 is 8
    // digits. 255 in base 2 is also 8, and 35 in base 36 is one digit. 1.25 with one decimal is 3,
    // and -0.5 with two decimals is 5.
    for (const Case& c : {Case{printNumber_I(-42, 10), 3}, Case{printNumber_I(-1, 16), 8},
                          Case{printNumber_UL(255, 2), 8}, Case{printNumber_UC(35, 36), 1},
                          Case{printFloat(1.25, 1), 3}, Case{printFloat(-0.5, 2), 5},
                          Case{printFloat(5e9, 2), 3}, Case{printFloat_ln(1.0, 0), 3}}) {
        EXPECT_EQ(c.count, c.expected);
    }
}

}  // namespace
