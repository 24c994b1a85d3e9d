// The multi-SPI layer over a recording GPIO backend: every edge of the clock and the 16
// data lines is played into a chain of chips per line, and the frames they receive are
// read back by each chip's own rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "spixels/LEDStrip.h"
#include "spixels/MultiSPI.h"
#include "spixels/RecordingGPIO.h"
#include "spixels/StripFrameDecoder.h"

namespace {

using namespace spixelstest;
using spixels::LEDStrip;
using spixels::MultiSPI;

constexpr int CLOCK = 27;

LEDStrip* createStrip(Chip chip, MultiSPI* spi, int gpio, int n, std::string& problem) {
    switch (chip) {
    case Chip::WS2801: return spixels::CreateWS2801Strip(spi, gpio, n, problem);
    case Chip::APA102: return spixels::CreateAPA102Strip(spi, gpio, n, problem);
    case Chip::LPD6803: return spixels::CreateLPD6803Strip(spi, gpio, n, problem);
    case Chip::LPD8806: return spixels::CreateLPD8806Strip(spi, gpio, n, problem);
    }
    return nullptr;
}

// A colour per strip and pixel that differs in every byte position.
spixels::RGBc colourOf(int strip, int pixel) {
    return {uint8_t(strip * 16 + pixel), uint8_t(255 - pixel * 3 - strip), uint8_t(pixel * 7 + strip * 5 + 1)};
}

class MultiSPITest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = std::make_shared<Recording>(CLOCK);
        spi.reset(spixels::CreateMultiSPI(new RecordingGPIO(rec), CLOCK));
        ASSERT_TRUE(spi);
    }
    void TearDown() override {
        strips.clear();
        spi.reset();
    }
    std::shared_ptr<Recording> rec;
    std::unique_ptr<MultiSPI> spi;
    std::vector<std::unique_ptr<LEDStrip>> strips;
};

// All 16 connectors in one pass, strips of different lengths (around the 32-pixel latch
// and 64-pixel end-frame steps), one chip kind per case.
TEST_F(MultiSPITest, SixteenStripsDecodeAsEachChipReadsThem) {
    const int lengths[16] = {1, 2, 3, 5, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 7};
    for (Chip chip : {Chip::WS2801, Chip::APA102, Chip::LPD6803, Chip::LPD8806}) {
        SCOPED_TRACE(chipName(chip));
        strips.clear();
        SetUp();
        for (int s = 0; s < 16; s++) {
            std::string problem;
            strips.emplace_back(createStrip(chip, spi.get(), MultiSPI::ConnectorGPIO(s), lengths[s], problem));
            ASSERT_TRUE(strips.back()) << problem;
            for (int p = 0; p < lengths[s]; p++) strips.back()->SetPixel(p, colourOf(s, p));
        }
        spi->SendBuffers();
        // Twice: the second pass must send the same frames, not stale or shifted ones.
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            EXPECT_TRUE(rec->violations.empty()) << rec->violations.front();
            EXPECT_EQ(rec->level, 0u) << "lines left high after the pass";
            for (int s = 0; s < 16; s++) {
                SCOPED_TRACE("strip " + std::to_string(s));
                const Decoded d = decodeFrame(chip, rec->bytes(MultiSPI::ConnectorGPIO(s)), size_t(lengths[s]));
                ASSERT_EQ(d.error, "");
                for (int p = 0; p < lengths[s]; p++) {
                    const auto c = colourOf(s, p);
                    ASSERT_EQ(d.pixels[size_t(p)], chipSees(chip, c.r, c.g, c.b)) << "pixel " << p;
                }
            }
            // WS2801 latches on the clock resting low after the whole pass.
            if (chip == Chip::WS2801) {
                ASSERT_EQ(rec->pauses.size(), 1u);
                EXPECT_EQ(rec->pauses[0].first, rec->risingEdges);
                EXPECT_GE(rec->pauses[0].second, 500u);
            } else {
                EXPECT_TRUE(rec->pauses.empty());
            }
            rec->clearBits();
            spi->SendBuffers();
        }
    }
}

// A pixel changed between passes changes only that pixel; out-of-range pixels are ignored.
TEST_F(MultiSPITest, SetPixelChangesOnlyItsPixel) {
    for (Chip chip : {Chip::WS2801, Chip::APA102, Chip::LPD6803, Chip::LPD8806}) {
        SCOPED_TRACE(chipName(chip));
        strips.clear();
        SetUp();
        std::string problem;
        strips.emplace_back(createStrip(chip, spi.get(), MultiSPI::SPI_P1, 4, problem));
        ASSERT_TRUE(strips[0]) << problem;
        for (int p = 0; p < 4; p++) strips[0]->SetPixel(p, {255, 255, 255});
        strips[0]->SetPixel(2, {0x10, 0x80, 0xF8});
        strips[0]->SetPixel(-1, {1, 2, 3});
        strips[0]->SetPixel(4, {1, 2, 3});
        spi->SendBuffers();
        const Decoded d = decodeFrame(chip, rec->bytes(MultiSPI::SPI_P1), 4);
        ASSERT_EQ(d.error, "");
        const Pixel white = chipSees(chip, 255, 255, 255);
        EXPECT_EQ(d.pixels, (std::vector<Pixel>{white, white, chipSees(chip, 0x10, 0x80, 0xF8), white}));
    }
}

// Never-set pixels go out dark but well framed.
TEST_F(MultiSPITest, NewStripsSendDarkFrames) {
    for (Chip chip : {Chip::WS2801, Chip::APA102, Chip::LPD6803, Chip::LPD8806}) {
        SCOPED_TRACE(chipName(chip));
        strips.clear();
        SetUp();
        std::string problem;
        strips.emplace_back(createStrip(chip, spi.get(), MultiSPI::SPI_P16, 40, problem));
        spi->SendBuffers();
        const Decoded d = decodeFrame(chip, rec->bytes(MultiSPI::SPI_P16), 40);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.pixels, std::vector<Pixel>(40));
    }
}

TEST_F(MultiSPITest, RefusesLinesAndSizesItCannotDrive) {
    struct Case {
        const char* what;
        int gpio;
        int count;
    };
    std::string problem;
    strips.emplace_back(spixels::CreateAPA102Strip(spi.get(), MultiSPI::SPI_P3, 10, problem));
    ASSERT_TRUE(strips[0]);
    const Case cases[] = {
        {"no connector (0)", 0, 10},    {"negative line", -1, 10},         {"line 32", 32, 10},
        {"the clock line", CLOCK, 10},  {"a line already used", MultiSPI::SPI_P3, 10},
        {"no pixels", MultiSPI::SPI_P4, 0}, {"negative pixels", MultiSPI::SPI_P4, -5},
        {"too many pixels", MultiSPI::SPI_P4, 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        problem.clear();
        std::unique_ptr<LEDStrip> s(spixels::CreateWS2801Strip(spi.get(), c.gpio, c.count, problem));
        EXPECT_FALSE(s);
        EXPECT_FALSE(problem.empty());
    }
    EXPECT_FALSE(spixels::CreateAPA102Strip(nullptr, MultiSPI::SPI_P4, 1, problem));
    // The refused strips left the pass as it was: one strip of 10 APA102 pixels.
    EXPECT_EQ(spi->BitsPerPass(), spixels::APA102FrameBytes(10) * 8);
    EXPECT_EQ(rec->outputs, (1u << CLOCK) | (1u << MultiSPI::SPI_P3));
}

TEST_F(MultiSPITest, ConnectorsAndCreation) {
    const int expected[16] = {18, 23, 22, 5, 12, 16, 19, 21, 4, 17, 24, 25, 6, 13, 26, 20};
    for (int i = 0; i < 16; i++) EXPECT_EQ(MultiSPI::ConnectorGPIO(i), expected[i]) << i;
    EXPECT_EQ(MultiSPI::ConnectorGPIO(-1), 0);
    EXPECT_EQ(MultiSPI::ConnectorGPIO(16), 0);

    // A clock line out of range, or one the backend cannot drive, gives no MultiSPI.
    auto r = std::make_shared<Recording>(CLOCK);
    EXPECT_FALSE(std::unique_ptr<MultiSPI>(spixels::CreateMultiSPI(new RecordingGPIO(r), 32)));
    r->failConfigure = true;
    EXPECT_FALSE(std::unique_ptr<MultiSPI>(spixels::CreateMultiSPI(new RecordingGPIO(r), CLOCK)));
}

} // namespace
