// The OLED utility's loop with an injected clock, under the I2C shim: blanking, debounce,
// and lending the bus to a second process through the shared block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gpio/FakeGPIOChipLayer.h"
#include "gpio/PinCapabilities.h"
#include "gpio/TmpFilePinCapabilities.h"
#include "oled/I2CHelpers.h"
#include "oled/I2CShimLog.h"
#include "oled/KIVMainMenu.h"
#include "oled/KIVOLEDUtils.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDPage.h"

namespace fs = std::filesystem;

namespace {

// The injected clock counts microseconds, so one second is a million ticks and the 200000 used
// below is 200 ms.
constexpr int64_t SECOND = 1000000;

// Each test gets its own media directory, shim log and shared block name, and a tmp-file pin
// provider whose pins show up as files in that directory.
class KIVOLEDUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every bus access must land in the shim's memory file and log, so the fixture refuses to
        // run when the shim's marker symbol is not found.
        ASSERT_TRUE(i2cShimLoaded());
        char tmpl[] = "/tmp/kiv-oledutil-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        media = tmpl;
        // Tests drop cape-info.json and cape-inputs.json into tmp and gpio.json into config before
        // calling start().
        fs::create_directories(media / "tmp");
        fs::create_directories(media / "config");
        logPath = (media / "i2c.log").string();
        setenv("KIV_MEDIA_DIR", media.c_str(), 1);
        setenv("KIV_I2C_SHIM_LOG", logPath.c_str(), 1);
        // The process id in the name keeps separate test runs from sharing one block.
        blockName = "/kivoled-test-" + std::to_string(getpid());
        TmpFilePinCapabilities::setDirectory(media.string());
        PinCapabilities::InitGPIO("KIVOLEDTEST", new TmpFilePinProvider());
        // The pin provider's file for TF-15, which the cape-info test names as the I2C enable
        // control; its presence is how that test sees whether the utility holds the pin.
        controlPinFile = media / "GPIO-TF-15";
    }
    void TearDown() override {
        // The utility is destroyed first, while the pin provider and the media directory still
        // exist, so its clean-up can still release pins and lines.
        utils.reset();
        OLEDPage::CloseDisplay();
        // The display state is static, so a test that lent the bus out must not leave it forced
        // off for the next test.
        OLEDPage::oledForcedOff = false;
        if (I2C_DEV_2.fd > 0) {
            Close_device(I2C_DEV_2.fd);
            I2C_DEV_2.fd = -1;
        }
        // Unlinking the block makes the next test start without words left by this one.
        shm_unlink(blockName.c_str());
        unsetenv("KIV_MEDIA_DIR");
        unsetenv("KIV_I2C_SHIM_LOG");
        PinCapabilities::InitGPIO("KIVOLEDTEST", nullptr);
        TmpFilePinCapabilities::setDirectory("/tmp");
        fs::remove_all(media);
    }

    void start() {
        // The clock lambda reads the fixture's `now` through `this`, so a test moves time simply
        // by assigning to `now` before calling the loop.
        utils = std::make_unique<KIVOLEDUtils>(1, 1, [this] { return now; }, blockName);
        ASSERT_TRUE(utils->setup());
    }
    size_t busWrites() const {
        // Comparing this count before and after a step shows whether anything at all reached the
        // panel.
        size_t n = 0;
        for (auto& e : readI2CShimLog(logPath)) {
            n += e.kind == "write";
        }
        return n;
    }
    // The data bytes of the last frame on the bus.
    std::vector<uint8_t> lastFrame() const {
        std::vector<uint8_t> frame;
        for (auto& e : readI2CShimLog(logPath)) {
            // Writes whose first byte is 0x40 are taken as display data; the bytes after that
            // first one are gathered. Once 1024 bytes have built up, the next data write starts a
            // new frame, so two full frames written back to back leave only the second.
            if (e.kind == "write" && !e.bytes.empty() && e.bytes[0] == 0x40) {
                if (frame.size() >= 1024) {
                    frame.clear();
                }
                frame.insert(frame.end(), e.bytes.begin() + 1, e.bytes.end());
            }
        }
        return frame;
    }
    // Runs the loop while a second process calls enableOledScreen(bus, enable).
    void otherProgramAsks(int bus, bool enable) {
        // The request comes from a forked child, so it reaches the utility only through the shared
        // block, as it would from another program. The child leaves with _exit so the copied test
        // framework state is not torn down twice.
        pid_t child = fork();
        if (child == 0) {
            PinCapabilities::setOledBlockName(blockName);
            PinCapabilities::enableOledScreen(bus, enable);
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The parent keeps stepping the loop every 5 ms until the child exits or 5 s pass, so the
        // utility can act on the request while the child is still running.
        while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
            utils->runOnce(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WIFEXITED(status));
        // One more step after the child has gone handles a request written just before it exited.
        utils->runOnce(false);
    }
    // The words of the shared block, as another process sees them.
    int32_t blockWord(int i) const {
        // The block is opened without O_CREAT, so a block that does not exist reads as three zero
        // words. In these tests word 1 follows inUse(), and word 2 becomes 1 only for a release on
        // the utility's own bus.
        int fd = shm_open(blockName.c_str(), O_RDWR, 0);
        int32_t words[3] = {};
        if (fd >= 0) {
            pread(fd, words, sizeof(words), 0);
            close(fd);
        }
        return words[i];
    }

    fs::path media;
    fs::path controlPinFile;
    std::string logPath;
    std::string blockName;
    int64_t now = 1000 * SECOND;
    std::unique_ptr<KIVOLEDUtils> utils;
};

TEST_F(KIVOLEDUtilsTest, ThreeMinutesWithoutInputBlankTheDisplayAndTheNextPressOnlyWakesIt) {
    start();
    KIVStatusOLEDPage* status = utils->statusPage();
    EXPECT_EQ(OLEDPage::currentPage, status);
    int64_t pressed = now + SECOND;
    utils->handleAction("Down", pressed);
    OLEDPage* menu = OLEDPage::currentPage;
    ASSERT_NE(menu, status);

    // One microsecond short of the timeout, the menu must still be shown.
    now = pressed + KIVOLEDUtils::BLANK_AFTER_US - 1;
    utils->runOnce(false);
    EXPECT_FALSE(utils->blanked());
    EXPECT_TRUE(utils->inUse());
    EXPECT_EQ(OLEDPage::currentPage, menu);

    // At exactly the timeout the display blanks, so the limit is inclusive; blanking also returns
    // to the status page and sends an all-zero frame.
    now = pressed + KIVOLEDUtils::BLANK_AFTER_US;
    utils->runOnce(false);
    EXPECT_TRUE(utils->blanked());
    EXPECT_FALSE(utils->inUse());
    EXPECT_EQ(blockWord(1), 0);
    EXPECT_EQ(OLEDPage::currentPage, status);
    EXPECT_EQ(lastFrame(), std::vector<uint8_t>(1024, 0));

    // Blanked, the periodic refresh leaves the panel dark.
    size_t writes = busWrites();
    now += 5 * SECOND;
    utils->runOnce(false);
    EXPECT_EQ(busWrites(), writes);

    // The first press after blanking only wakes the display; the second, 200 ms later and past the
    // debounce, navigates.
    utils->handleAction("Down", now);
    EXPECT_FALSE(utils->blanked());
    EXPECT_TRUE(utils->inUse());
    EXPECT_EQ(OLEDPage::currentPage, status) << "the waking press must not act";
    utils->handleAction("Down", now + 200000);
    EXPECT_EQ(OLEDPage::currentPage, menu);
}

TEST_F(KIVOLEDUtilsTest, PressesCloserThanSeventyMillisecondsCountOnce) {
    start();
    // From the status page the first Down opens the menu at index 0. The press at +250 ms is 50 ms
    // after the one before it and is dropped; the press at +350 ms counts again.
    utils->handleAction("Down", now + 100000);
    auto* menu = dynamic_cast<MenuOLEDPage*>(OLEDPage::currentPage);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->index, 0);
    utils->handleAction("Down", now + 200000);
    EXPECT_EQ(menu->index, 1);
    utils->handleAction("Down", now + 250000);
    EXPECT_EQ(menu->index, 1);
    utils->handleAction("Down", now + 350000);
    EXPECT_EQ(menu->index, 2);
}

TEST_F(KIVOLEDUtilsTest, ASecondProgramBorrowsTheBusAndGivesItBack) {
    // The cape-info control names TF-15 as the bus enable pin, so start() should create its pin
    // file.
    std::ofstream(media / "tmp/cape-info.json") << R"({"controls": {"I2CEnable": "TF-15"}})";
    start();
    EXPECT_TRUE(fs::exists(controlPinFile));
    EXPECT_EQ(blockWord(0), 1);
    EXPECT_EQ(blockWord(1), 1);

    // A program on another bus changes nothing.
    otherProgramAsks(2, false);
    EXPECT_FALSE(OLEDPage::oledForcedOff);
    EXPECT_EQ(blockWord(2), 0);

    // Releasing bus 1 forces the display off, drops the enable pin and leaves the panel with an
    // all-zero frame.
    otherProgramAsks(1, false);
    EXPECT_TRUE(OLEDPage::oledForcedOff);
    EXPECT_FALSE(utils->inUse());
    EXPECT_FALSE(fs::exists(controlPinFile));
    EXPECT_EQ(lastFrame(), std::vector<uint8_t>(1024, 0)) << "the panel is left dark";

    // While lent out nothing reaches the bus: no refresh, no navigation.
    size_t writes = busWrites();
    now += 3 * SECOND;
    utils->runOnce(false);
    utils->handleAction("Down", now);
    EXPECT_EQ(busWrites(), writes);
    EXPECT_EQ(OLEDPage::currentPage, utils->statusPage());

    // Giving the bus back takes the pin again and redraws the current page.
    otherProgramAsks(1, true);
    EXPECT_FALSE(OLEDPage::oledForcedOff);
    EXPECT_TRUE(utils->inUse());
    EXPECT_TRUE(fs::exists(controlPinFile));
    EXPECT_GT(busWrites(), writes) << "the page is drawn again";
}

TEST_F(KIVOLEDUtilsTest, AReleaseRequestedBeforeStartIsKeptAndThePanelLeftAlone) {
    // The block is created by hand before the utility starts, with word 2 already set, as if a
    // release had been requested earlier.
    int fd = shm_open(blockName.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1024), 0);
    int32_t words[3] = {1, 0, 1};
    ASSERT_EQ(pwrite(fd, words, sizeof(words), 0), ssize_t(sizeof(words)));
    close(fd);

    start();
    utils->runOnce(false);
    EXPECT_TRUE(OLEDPage::oledForcedOff);
    EXPECT_EQ(blockWord(2), 1);
    // An empty log shows the utility never even opened the bus while it was lent out; the first
    // event after the bus is given back is the open of /dev/i2c-1.
    EXPECT_TRUE(readI2CShimLog(logPath).empty()) << "the bus was touched while lent out";

    otherProgramAsks(1, true);
    auto events = readI2CShimLog(logPath);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind + " " + events[0].text, "open /dev/i2c-1");
    EXPECT_TRUE(utils->inUse());
}

TEST_F(KIVOLEDUtilsTest, ButtonsFromGpioJsonSetTheNavigationFlags) {
    std::ofstream(media / "config/gpio.json") << R"([
        {"pin": "TF-12", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Up"]}},
        {"pin": "TF-13", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Down"]},
                                          "falling": {"command": "OLED Navigation", "args": ["Enter"]}},
        {"pin": "TF-14", "enabled": false, "rising": {"command": "OLED Navigation", "args": ["Back"]}},
        {"pin": "TF-16", "enabled": true, "rising": {"command": "Run Script", "args": ["x.sh"]}},
        {"pin": "TF-17", "enabled": true, "rising": {"command": "OLED Navigation", "args": [7]}}])";
    start();
    // Only TF-12 and TF-13 become inputs: TF-14 is disabled, TF-16 runs another command and TF-17
    // has a non-string argument. This test and the next show that Back sets flag 4 and Enter sets
    // flag 8.
    EXPECT_EQ(utils->inputs().size(), 2u);
    EXPECT_EQ(utils->inputFlags(), 1 | 2 | 8);
    EXPECT_FALSE(OLEDPage::has4DirectionControls);
}

TEST_F(KIVOLEDUtilsTest, CapeInputsDriveTheMenuFromAnAnalogRangeAndAPin) {
    fs::path adc = media / "sysroot/sys/bus/iio/devices/iio:device0";
    fs::create_directories(adc);
    // The analog input reads in_voltage2_raw under KIV_SENSORS_ROOT; 99 is one below the Down
    // range of 100 to 200.
    std::ofstream(adc / "in_voltage2_raw") << "99\n";
    setenv("KIV_SENSORS_ROOT", (media / "sysroot").c_str(), 1);
    std::ofstream(media / "config/gpio.json") << R"([
        {"pin": "TF-13", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Up"]}}])";
    std::ofstream(media / "tmp/cape-inputs.json") << R"({"inputs": [
        {"type": "ain", "input": 2, "actions": [{"action": "Down", "minValue": 100, "maxValue": 200}]},
        {"pin": "TF-12", "type": "gpio", "edge": "rising", "actions": [{"action": "Back"}]},
        {"pin": "TF-13", "type": "gpio", "edge": "rising", "actions": [{"action": "Enter"}]}]})";
    start();
    // The variable is cleared right after start() and later reads still work, so the sensor path
    // is resolved during setup.
    unsetenv("KIV_SENSORS_ROOT");
    EXPECT_EQ(utils->inputs().size(), 3u) << "TF-13 is taken by gpio.json already";
    EXPECT_EQ(utils->inputFlags(), 1 | 2 | 4);

    now += SECOND;
    utils->runOnce(false);
    EXPECT_EQ(OLEDPage::currentPage, utils->statusPage()) << "99 is below the range";
    // 200 is the top of the range and still fires Down.
    std::ofstream(adc / "in_voltage2_raw") << "200\n";
    now += SECOND;
    utils->runOnce(false);
    ASSERT_NE(OLEDPage::currentPage, utils->statusPage());
    // An analog button repeats while held; let go before pressing the other one.
    std::ofstream(adc / "in_voltage2_raw") << "4000\n";
    std::ofstream(media / "GPIO-TF-12").put('1');
    now += SECOND;
    utils->runOnce(false);
    EXPECT_EQ(OLEDPage::currentPage, utils->statusPage());
}

TEST_F(KIVOLEDUtilsTest, ChipLineButtonsUseEdgeEventsAndExpanderLinesArePolled) {
    FakeGPIOChipLayer chips;
    chips.chipList = {{"exp", 4}};
    GPIOChipLayer::setInstance(&chips);
    // The provider is installed again once the fake chip layer is in place.
    PinCapabilities::InitGPIO("KIVOLEDTEST", new TmpFilePinProvider());
    std::ofstream(media / "config/gpio.json") << R"([{"pin": "exp-1", "enabled": true, "mode": "gpio_pu",
        "rising": {"command": "OLED Navigation", "args": ["Down"]}}])";
    std::ofstream(media / "tmp/cape-inputs.json") << R"({"inputs": [{"pin": "buttons", "type": "gpiod",
        "chip": "exp", "actions": [{"action": "Back", "line": 3, "value": 0}]}]})";
    chips.values[{0, 3}] = 1;
    start();
    const auto& edge = chips.requests[{0, 1}];
    EXPECT_EQ(edge.consumer, "KIVOLED");
    EXPECT_EQ(edge.edge, GPIOChipLayer::Edge::RISING);
    EXPECT_EQ(edge.bias, GPIOChipLayer::Bias::PULL_UP);
    ASSERT_EQ(utils->inputs().size(), 2u);
    EXPECT_EQ(utils->inputs()[0]->fd, chips.eventFd(0, 1));
    EXPECT_TRUE(chips.requests.count({0, 3}));

    chips.drive(0, 1, 1);
    now += SECOND;
    utils->runOnce(false);
    EXPECT_NE(OLEDPage::currentPage, utils->statusPage());
    chips.values[{0, 3}] = 0;
    now += SECOND;
    utils->runOnce(false);
    EXPECT_EQ(OLEDPage::currentPage, utils->statusPage());

    utils.reset();
    EXPECT_FALSE(chips.requests.count({0, 1})) << "lines are released at clean-up";
    EXPECT_FALSE(chips.requests.count({0, 3}));
    // The fake chip layer is a local, so the global instance is cleared before it goes out of
    // scope.
    PinCapabilities::InitGPIO("KIVOLEDTEST", nullptr);
    GPIOChipLayer::setInstance(nullptr);
}

TEST(InputActionCheck, AnActionFiresInsideItsRangeAndNotAgainWithinItsInterval) {
    InputAction in;
    // The action covers values 100 to 200 and may not fire again within 100000 µs. The fourth case
    // is 100001 µs after the firing at 1000000, just past that interval, while 150 at 1050000
    // falls inside it.
    in.actions.push_back({"Up", 100, 200, 100000, 0});
    struct Case {
        int value;
        int64_t at;
        const char* expected;
    };
    for (const Case& c : {Case{99, 1000000, ""}, Case{100, 1000000, "Up"}, Case{150, 1050000, ""},
                          Case{200, 1100001, "Up"}, Case{201, 2000000, ""}}) {
        EXPECT_EQ(in.checkAction(c.value, c.at), c.expected) << c.value << " at " << c.at;
    }
}

}  // namespace
