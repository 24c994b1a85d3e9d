// The pin table: chip-derived pins over a fake chip layer, test pins in a directory of the
// test's own, the Pi header over register files, the MCP23S17 over a recording SPI channel,
// placeholders, JSON and the OLED bus hand-over.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bcm2835/bcm2835.h"
#include "gpio/FakeGPIOChipLayer.h"
#include "gpio/GPIODCapabilities.h"
#include "gpio/MCP23x17PinCapabilities.h"
#include "gpio/PiGPIOPinCapabilities.h"
#include "gpio/PinCapabilities.h"
#include "gpio/SPIUtils.h"
#include "gpio/TmpFilePinCapabilities.h"

namespace {

// Each test redirects test pin files and SPI device names into a private temporary directory and
// installs a fake chip layer. TearDown restores the default directory, device prefix and bcm2835
// paths, and rebuilds the pin table with a null provider.
class PinCapabilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-pins-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        TmpFilePinCapabilities::setDirectory(dir);
        // Real SPI channels are opened under this prefix inside the temporary directory, where the
        // tests create no device file.
        SPIUtils::setDevicePrefix(dir + "/spidev0.");
        GPIOChipLayer::setInstance(&chips);
    }
    void TearDown() override {
        PinCapabilities::InitGPIO("KIVD", nullptr);
        GPIOChipLayer::setInstance(nullptr);
        TmpFilePinCapabilities::setDirectory("/tmp");
        SPIUtils::setDevicePrefix("/dev/spidev0.");
        bcm2835_close();
        bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
        std::filesystem::remove_all(dir);
    }
    FakeGPIOChipLayer chips;
    std::string dir;
};

TEST_F(PinCapabilitiesTest, ChipLinesBecomePinsSkippingPlatformChips) {
    // GPIO numbers run on across every chip in list order, platform chips included. mcp starts at
    // 54, after the 54 lines of pinctrl-bcm2835, and the second mcp chip, named mcpb, starts at
    // 58. pca9555 starts at 54 + 4 + 2 + 32 = 92. pinctrl-bcm2835 and gpio-0-31 yield no pins.
    chips.chipList = {{"pinctrl-bcm2835", 54}, {"mcp", 4}, {"mcp", 2}, {"gpio-0-31", 32}, {"pca9555", 1}};
    PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
    struct Case {
        const char* name;
        int gpio, chip, line;
    };
    const Case cases[] = {{"mcp-0", 54, 1, 0}, {"mcp-3", 57, 1, 3}, {"mcpb-0", 58, 2, 0}, {"mcpb-1", 59, 2, 1},
                          {"pca9555-0", 92, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PinCapabilities& p = PinCapabilities::getPinByName(c.name);
        ASSERT_NE(p.ptr(), nullptr);
        EXPECT_EQ(p.kernelGpio, c.gpio);
        EXPECT_EQ(p.gpioChip, c.chip);
        EXPECT_EQ(p.gpioLine, c.line);
        EXPECT_TRUE(p.supportsGpiod());
        EXPECT_EQ(PinCapabilities::getPinByGPIO(c.gpio).name, c.name);
    }
    EXPECT_EQ(PinCapabilities::getPinByName("pinctrl-bcm2835-0").ptr(), nullptr);
    EXPECT_EQ(PinCapabilities::getPinByName("gpio-0-31-3").ptr(), nullptr);
    // Provider pins first, then chip pins.
    auto names = PinCapabilities::getPinNames();
    // The list holds the 20 test pins TF-1 to TF-20, then the 4 + 2 + 1 lines of the chips that
    // are not platform chips.
    ASSERT_EQ(names.size(), 20u + 7u);
    EXPECT_EQ(names.front(), "TF-1");
    EXPECT_EQ(names[20], "mcp-0");
    EXPECT_EQ(names.back(), "pca9555-0");
    // Chip pins win a GPIO number both have.
    chips.chipList = {{"low", 3}};
    PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
    EXPECT_EQ(PinCapabilities::getPinByGPIO(1).name, "low-1");
    EXPECT_EQ(PinCapabilities::getPinByGPIO(5).name, "TF-5");
}

TEST_F(PinCapabilitiesTest, ChipLineRequestsFollowTheLibraryVersion) {
    struct Case {
        const char* version;
        const char* mode;
        bool out;
        GPIOChipLayer::Bias bias;
        bool pulls;
    };
    // Pull support follows the reported library version: 1.5 and 1.6.3 have it, while 1.4.2 has
    // none and requests AS_IS even for "gpio_pu". Plain "gpio" asks to disable bias, and an output
    // always requests AS_IS.
    const Case cases[] = {
        {"1.6.3", "gpio_pu", false, GPIOChipLayer::Bias::PULL_UP, true},
        {"1.6.3", "gpio_pd", false, GPIOChipLayer::Bias::PULL_DOWN, true},
        {"1.6.3", "gpio", false, GPIOChipLayer::Bias::DISABLE, true},
        {"1.6.3", "gpio_pu", true, GPIOChipLayer::Bias::AS_IS, true},
        {"1.4.2", "gpio_pu", false, GPIOChipLayer::Bias::AS_IS, false},
        {"1.5", "gpio_pd", false, GPIOChipLayer::Bias::PULL_DOWN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.mode);
        chips.versionText = c.version;
        chips.chipList = {{"exp", 8}};
        chips.requests.clear();
        // A null provider leaves only chip pins, and "TESTER" is passed through as the consumer in
        // the line request.
        PinCapabilities::InitGPIO("TESTER", nullptr);
        const PinCapabilities& p = PinCapabilities::getPinByName("exp-5");
        EXPECT_EQ(p.supportsPullUp(), c.pulls);
        EXPECT_EQ(p.supportsPullDown(), c.pulls);
        ASSERT_TRUE(p.configPin(c.mode, c.out));
        const auto& r = chips.requests[std::make_pair(0, 5)];
        EXPECT_EQ(r.consumer, "TESTER");
        EXPECT_EQ(r.output, c.out);
        EXPECT_EQ(r.bias, c.bias);
        // An output is requested with initial value 1, and setValue(false) then reaches the stored
        // value of that line.
        if (c.out) {
            EXPECT_EQ(r.initial, 1);
            p.setValue(false);
            EXPECT_EQ(chips.values[std::make_pair(0, 5)], 0);
        }
    }
    chips.drive(0, 5, 1);
    EXPECT_TRUE(PinCapabilities::getPinByName("exp-5").getValue());
    // When the layer refuses every request, configPin returns false.
    chips.failRequests = true;
    EXPECT_FALSE(PinCapabilities::getPinByName("exp-1").configPin("gpio", true));
}

// The library throws when a chip cannot be opened; the layer answers false instead.
TEST_F(PinCapabilitiesTest, LibraryErrorsDoNotEscapeTheChipLayer) {
    // With the instance cleared, instance() answers with the layer that opens real chip devices,
    // hence the check for an existing /dev/gpiochip250.
    GPIOChipLayer::setInstance(nullptr);
    if (std::filesystem::exists("/dev/gpiochip250")) {
        GTEST_SKIP() << "a chip 250 exists here";
    }
    bool ok = true;
    EXPECT_NO_THROW(ok = GPIOChipLayer::instance().request(250, 0, "KIVD", false, 0, GPIOChipLayer::Bias::AS_IS));
    EXPECT_FALSE(ok);
    // A failed read comes back as -1 and a failed write as false.
    EXPECT_EQ(GPIOChipLayer::instance().getValue(250, 0), -1);
    EXPECT_FALSE(GPIOChipLayer::instance().setValue(250, 0, 1));
}

// Test pins are files named "GPIO-<name>" in the directory. TF-3 has kernel GPIO 3, and the lookup
// by GPIO returns the very same object.
TEST_F(PinCapabilitiesTest, TestPinsAreFilesAndNeverFollowLinks) {
    PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
    const PinCapabilities& p = PinCapabilities::getPinByName("TF-3");
    ASSERT_NE(p.ptr(), nullptr);
    EXPECT_EQ(p.kernelGpio, 3);
    EXPECT_EQ(&PinCapabilities::getPinByGPIO(3), &p);
    std::string file = dir + "/GPIO-TF-3";
    // Writing high creates a regular file. Configuring the pin as an output removes that file, so
    // the pin reads low again.
    p.setValue(true);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_TRUE(p.getValue());
    p.configPin("gpio", true);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(p.getValue());

    // A link planted in place of the pin: never written through, reads low, removed itself.
    std::string target = dir + "/precious";
    { FILE* f = fopen(target.c_str(), "w"); fputs("keep", f); fclose(f); }
    chmod(target.c_str(), 0600);
    // TF-3's file becomes a link to a four-byte file, and TF-4's a dangling link. No write may go
    // through either link, and reading through a link gives low. Writing low removes the link
    // itself, while the target keeps its four bytes.
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    std::string dangling = dir + "/GPIO-TF-4";
    ASSERT_EQ(symlink((dir + "/created-through-link").c_str(), dangling.c_str()), 0);
    p.setValue(true);
    PinCapabilities::getPinByName("TF-4").setValue(true);
    EXPECT_FALSE(p.getValue());
    EXPECT_FALSE(std::filesystem::exists(dir + "/created-through-link"));
    p.setValue(false);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 4u);
}

TEST_F(PinCapabilitiesTest, MissingPinsGiveThePlaceholder) {
    PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
    // Each lookup gives the same placeholder: an unknown name, an unused GPIO number or UART, and
    // TF-21, one past the twenty test pins. The placeholder has a null ptr(), the name "-none-",
    // null JSON and a failing configPin, and it reads low.
    for (const PinCapabilities* p : {&PinCapabilities::getPinByName("nothing"), &PinCapabilities::getPinByGPIO(999),
                                     &PinCapabilities::getPinByUART("ttyS0"), &PinCapabilities::getPinByName("TF-21")}) {
        EXPECT_EQ(p->ptr(), nullptr);
        EXPECT_EQ(p->name, "-none-");
        EXPECT_TRUE(p->toJSON().isNull());
        EXPECT_FALSE(p->configPin("gpio", true));
        EXPECT_FALSE(p->getValue());
        // Writing to the placeholder must not create a file named after "-none-".
        p->setValue(true);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/GPIO--none-"));
}

TEST_F(PinCapabilitiesTest, PinTableAsJson) {
    chips.chipList = {{"exp", 1}};
    PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
    Json::Value table = PinCapabilities::getPinsJSON();
    // The table holds twenty test pins plus the single line of chip "exp".
    ASSERT_EQ(table.size(), 21u);
    // A test pin reports chip 0, its own number as the line, and no pull support.
    Json::Value tf1;
    tf1["pin"] = "TF-1";
    tf1["gpio"] = 1;
    tf1["gpioChip"] = 0;
    tf1["gpioLine"] = 1;
    tf1["supportsPullUp"] = false;
    tf1["supportsPullDown"] = false;
    EXPECT_EQ(table[0], tf1) << table[0].toStyledString();
    // exp-0 is GPIO 0, since no chip comes before it. With the layer's default version text it
    // supports both pulls.
    Json::Value exp = tf1;
    exp["pin"] = "exp-0";
    exp["gpio"] = 0;
    exp["gpioLine"] = 0;
    exp["supportsPullUp"] = true;
    exp["supportsPullDown"] = true;
    EXPECT_EQ(table[20], exp) << table[20].toStyledString();
}

// Gives bcm2835 an empty device-tree directory, and a sparse file mapped as both /dev/mem and
// /dev/gpiomem. The file is sized so that the offsets read by gpioWord fall inside it.
class PiHeaderTest : public PinCapabilitiesTest {
protected:
    void SetUp() override {
        PinCapabilitiesTest::SetUp();
        std::filesystem::create_directories(dir + "/dt/soc");
        mem = dir + "/mem";
        int fd = open(mem.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(ftruncate(fd, (off_t)0x3F000000 + 0x01000000), 0);
        close(fd);
        bcm2835_set_paths((dir + "/dt").c_str(), mem.c_str(), mem.c_str());
    }
    // Writes the soc "ranges" property into the device-tree directory. Without it the provider
    // reports the board as not a Pi, as NotAPiLeavesTheHeaderEmpty shows.
    void writeRanges() {
        const unsigned char r[] = {0x7E, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0, 0, 0};
        FILE* f = fopen((dir + "/dt/soc/ranges").c_str(), "wb");
        fwrite(r, 1, sizeof(r), f);
        fclose(f);
    }
    // Reads back one 32-bit GPIO register word from the mem file, to check what the pin code wrote
    // through its mapping.
    uint32_t gpioWord(uint32_t off) {
        uint32_t v = 0;
        int fd = open(mem.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &v, 4, (off_t)0x3F000000 + BCM2835_GPIO_BASE + off), 4);
        close(fd);
        return v;
    }
    std::string mem;
};

TEST_F(PiHeaderTest, HeaderPinsDriveTheRegisters) {
    writeRanges();
    auto* pi = new PiGPIOPinProvider();
    PinCapabilities::InitGPIO("KIVD", pi);
    ASSERT_TRUE(pi->available()) << pi->problem();
    EXPECT_EQ(pi->getPinNames().size(), 28u); // no PiFace behind the missing spidev

    const PinCapabilities& p12 = PinCapabilities::getPinByName("P1-12");
    EXPECT_EQ(p12.kernelGpio, 18);
    Json::Value j = p12.toJSON();
    EXPECT_EQ(j["pwm"], 0);
    EXPECT_EQ(j["subPwm"], 0);
    EXPECT_FALSE(j.isMember("i2c"));
    EXPECT_EQ(PinCapabilities::getPinByName("P1-3").toJSON()["i2c"], 1);
    EXPECT_EQ(PinCapabilities::getPinByGPIO(19).name, "P1-35");

    const PinCapabilities& p11 = PinCapabilities::getPinByName("P1-11"); // GPIO 17
    p11.configPin("gpio", true);
    // Function select uses three bits per pin and ten pins per word. GPIO 17 is therefore in the
    // second word at bit (17 - 10) * 3 = 21, where 1 means output; GPIO 18 sits at bit 24.
    EXPECT_EQ((gpioWord(BCM2835_GPFSEL0 + 4) >> 21) & 7, 1u);
    p11.setValue(true);
    // GPSET0 and GPCLR0 take one bit per pin, so only bit 17 is written for GPIO 17.
    EXPECT_EQ(gpioWord(BCM2835_GPSET0), 1u << 17);
    p11.setValue(false);
    EXPECT_EQ(gpioWord(BCM2835_GPCLR0), 1u << 17);
    p12.configPin("pwm", true);
    EXPECT_EQ((gpioWord(BCM2835_GPFSEL0 + 4) >> 24) & 7, (uint32_t)BCM2835_GPIO_FSEL_ALT5);
    EXPECT_FALSE(p11.configPin("pwm", true)); // no PWM channel
    EXPECT_EQ(p12.getPWMRegisterAddress(), 0x7E20C014u);
}

// Without a ranges file the provider stays unavailable and names its problem; stderr is captured
// only to keep the output quiet. No other provider is given, so the JSON table is empty.
TEST_F(PiHeaderTest, NotAPiLeavesTheHeaderEmpty) {
    auto* pi = new PiGPIOPinProvider();
    testing::internal::CaptureStderr();
    PinCapabilities::InitGPIO("KIVD", pi);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pi->available());
    EXPECT_NE(pi->problem().find("not a Pi"), std::string::npos) << pi->problem();
    EXPECT_EQ(PinCapabilities::getPinByName("P1-12").ptr(), nullptr);
    EXPECT_TRUE(PinCapabilities::getPinsJSON().empty());
}

// Records each three-byte transfer and answers reads from a register file.
class RecordingSPI : public SPIUtils {
public:
    bool isOk() const override { return true; }
    // Expects three-byte transfers. A first byte of 0x41 copies the register named by the second
    // byte into the third reply byte; any other first byte stores the third byte in that register.
    bool xfer(const uint8_t* tx, uint8_t* rx, int length) override {
        transfers.push_back(std::vector<uint8_t>(tx, tx + length));
        rx[0] = rx[1] = 0;
        if (tx[0] == 0x41) {
            rx[2] = regs[tx[1]];
        } else {
            regs[tx[1]] = tx[2];
            rx[2] = 0;
        }
        return true;
    }
    std::vector<std::vector<uint8_t>> transfers;
    // Only the first two registers start at 0xFF; the rest start at 0.
    uint8_t regs[32] = {0xFF, 0xFF}; // power-on: every pin an input
};

TEST_F(PinCapabilitiesTest, Mcp23s17RegisterProtocolAndPiFace) {
    auto* spi = new RecordingSPI();
    auto* chip = new MCP23x17(PiFacePinCapabilities::BASE_GPIO, spi);
    // Init writes the port setup through the channel, so the register file holds the result
    // afterwards.
    PiFacePinCapabilities::Init(chip);
    // Outputs on port A, inputs with pull-ups on port B.
    EXPECT_EQ(spi->regs[0x00], 0x00);
    EXPECT_EQ(spi->regs[0x01], 0xFF);
    EXPECT_EQ(spi->regs[0x0D], 0xFF);
    EXPECT_EQ(spi->regs[0x0C], 0x00);

    const PinCapabilities* face3 = PiFacePinCapabilities::getPinByName("PiFace-3");
    ASSERT_NE(face3, nullptr);
    // PiFace pins take consecutive GPIO numbers: PiFace-3 is 218 and PiFace-8, five further on, is
    // 223.
    EXPECT_EQ(face3->kernelGpio, 218);
    spi->transfers.clear();
    face3->setValue(true);
    PiFacePinCapabilities::getPinByName("PiFace-1")->setValue(true);
    face3->setValue(false);
    // Whole cached port bytes, one write each.
    const std::vector<std::vector<uint8_t>> writes = {{0x40, 0x12, 0x04}, {0x40, 0x12, 0x05}, {0x40, 0x12, 0x01}};
    EXPECT_EQ(spi->transfers, writes);
    // Each read fetches the input register anew. With 0x04 only input 3 is high, and the last
    // transfer is that read.
    spi->regs[0x13] = 0x04; // input 3 high
    EXPECT_TRUE(face3->getValue());
    EXPECT_FALSE(PiFacePinCapabilities::getPinByName("PiFace-2")->getValue());
    EXPECT_EQ(spi->transfers.back(), (std::vector<uint8_t>{0x41, 0x13, 0x00}));
    EXPECT_EQ(PiFacePinCapabilities::getPinByGPIO(223)->name, "PiFace-8");

    // Without a board behind the channel nothing is created.
    PiFacePinCapabilities::Init(new MCP23x17(PiFacePinCapabilities::BASE_GPIO, new SPIUtils(0, 1000000)));
    EXPECT_EQ(PiFacePinCapabilities::getPinByName("PiFace-1"), nullptr);
}

class OledBlockTest : public PinCapabilitiesTest {
protected:
    // A shared-memory name unique to this process keeps concurrent runs apart and away from the
    // default "/kivoled" block.
    void SetUp() override {
        PinCapabilitiesTest::SetUp();
        name = "/kiv-test-oled-" + std::to_string(getpid());
        PinCapabilities::setOledBlockName(name);
    }
    void TearDown() override {
        shm_unlink(name.c_str());
        PinCapabilities::setOledBlockName("/kivoled");
        PinCapabilitiesTest::TearDown();
    }
    // Creates the block at the given size and maps it; a size of 0 leaves an empty block and
    // returns null.
    int32_t* makeBlock(size_t size) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        void* m = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : nullptr;
        close(fd);
        return (int32_t*)m;
    }
    std::string name;
};

TEST_F(OledBlockTest, AbsentOrEmptyBlockIsLeftAlone) {
    testing::internal::CaptureStdout();
    PinCapabilities::enableOledScreen(1, false);
    EXPECT_EQ(shm_open(name.c_str(), O_RDONLY, 0), -1); // not created
    makeBlock(0);
    PinCapabilities::enableOledScreen(1, false); // would die of SIGBUS touching it
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OledBlockTest, RequestsAndReleasesTheBusOfTheDisplay) {
    int32_t* block = makeBlock(1024);
    // Word 0 holds the display's bus, and enableOledScreen acts only for that bus, writing word 2.
    // It writes 1 when the bus is asked for (enable false) and 0 when the bus is handed back
    // (enable true), printing one line each time.
    block[0] = 1;
    testing::internal::CaptureStdout();
    PinCapabilities::enableOledScreen(2, false); // another bus: nothing
    EXPECT_EQ(block[2], 0);
    PinCapabilities::enableOledScreen(1, false);
    EXPECT_EQ(block[2], 1);
    PinCapabilities::enableOledScreen(1, true);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Signal to kivoled to enable/disable I2C:   Bus: 1   Enable: 0\n"
              "Signal to kivoled to enable/disable I2C:   Bus: 1   Enable: 1\n");
    munmap(block, 1024);
}

} // namespace
