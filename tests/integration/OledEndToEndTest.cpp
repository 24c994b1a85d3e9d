// kivoled against the real kivd, both inside a network namespace of the test's own: the
// status page shows the daemon's state, test-pin buttons walk the menus, and a confirmed
// reboot runs the test's replacement command. The panel is the I2C shim; what the pages
// print is read from kivoled's screen text file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

const std::string KIVOLED = std::string(KIV_BUILD_DIR) + "/src/kivoled";
const char* const BUTTONS[] = {"/tmp/GPIO-TF-11", "/tmp/GPIO-TF-12", "/tmp/GPIO-TF-13", "/tmp/GPIO-TF-14"};

class OledEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* b : BUTTONS) std::filesystem::remove(b);
        blockName = "/kivoled-e2e-" + std::to_string(getpid());
        dir.write("power.sh", "#!/bin/sh\necho \"$1\" >> '" + dir.path + "/power.marks'\n", 0755);
        dir.write("config/gpio.json", R"([
            {"pin": "TF-11", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Down"]}},
            {"pin": "TF-12", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Enter"]}},
            {"pin": "TF-13", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Up"]}},
            {"pin": "TF-14", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Back"]}}])");
    }
    void TearDown() override {
        if (oled > 0) {
            kill(oled, SIGTERM);
            waitpid(oled, nullptr, 0);
        }
        kivd.stop();
        shm_unlink(blockName.c_str());
        for (const char* b : BUTTONS) std::filesystem::remove(b);
    }

    void startOled(const std::string& netns) {
        oled = fork();
        if (oled == 0) {
            if (!NamespacePair::enter(netns)) _exit(126);
            setenv("KIV_MEDIA_DIR", dir.path.c_str(), 1);
            setenv("KIV_OLED_BLOCK", blockName.c_str(), 1);
            setenv("KIV_POWER_COMMAND", dir.file("power.sh").c_str(), 1);
            setenv("KIV_I2C_SHIM_LOG", dir.file("i2c.log").c_str(), 1);
            setenv("LD_PRELOAD", KIV_I2C_SHIM_PATH, 1);
            const int out = open(dir.file("kivoled.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(KIVOLED.c_str(), KIVOLED.c_str(), "-t", "1", "-b", "3", "-s", dir.file("screen.txt").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
    }
    std::string screen() const { return dir.read("screen.txt"); }
    bool showing(const std::string& text, int ms = 5000) const {
        return waitFor([&] { return screen().find(text) != std::string::npos; }, ms);
    }
    // Holds the button until the screen shows `expect`, then lets go.
    void press(int button, const std::string& expect) {
        std::ofstream(BUTTONS[button]).put('1');
        const bool seen = showing(expect);
        std::filesystem::remove(BUTTONS[button]);
        ASSERT_TRUE(seen) << "no \"" << expect << "\" on screen:\n" << screen() << dir.read("kivoled.txt");
        // Let the release be seen before the next press.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }

    MediaDir dir;
    KivdProcess kivd;
    pid_t oled = -1;
    std::string blockName;
};

TEST_F(OledEndToEnd, StatusPageMenusAndAConfirmedRebootThroughTheReplacementCommand) {
    NamespacePair net(0);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    ASSERT_TRUE(dir.generateDemo()) << dir.read("kivdemo.txt");
    // The daemon's sensors come from a thermal zone below a root folder of the test's own.
    std::filesystem::create_directories(dir.file("sensors/sys/class/thermal/thermal_zone0"));
    dir.write("sensors/sys/class/thermal/thermal_zone0/temp", "45678\n");
    setenv("KIV_SENSORS_ROOT", dir.file("sensors").c_str(), 1);
    kivd.start(dir.path, {"-f", "-p", "Demo"}, net.player);
    unsetenv("KIV_SENSORS_ROOT");
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    startOled(net.player);

    ASSERT_TRUE(showing("Playlist: Demo", 10000)) << screen() << dir.read("kivoled.txt");
    const std::string status = screen();
    EXPECT_NE(status.find("Mode: Player"), std::string::npos) << status;
    EXPECT_NE(status.find("Status: playing"), std::string::npos) << status;
    EXPECT_NE(status.find("Left: "), std::string::npos) << status;
    EXPECT_NE(status.find("CPU: 45.7C"), std::string::npos) << status;
    EXPECT_NE(dir.read("i2c.log").find("open /dev/i2c-3"), std::string::npos);

    press(0, ">Start Playlist");
    EXPECT_NE(screen().find("Main Menu"), std::string::npos);
    EXPECT_EQ(screen().find("Network"), std::string::npos) << "no eth0 in the namespace";
    press(0, ">KIV Mode");
    press(2, ">Start Playlist");
    press(3, "Mode: Player");
    press(0, ">Start Playlist");
    for (const char* item : {">KIV Mode", ">Tethering", ">Testing", ">Reboot"}) {
        press(0, item);
    }
    press(1, ">Cancel");
    EXPECT_NE(screen().find("Reboot KIVD?"), std::string::npos) << screen();
    press(0, ">Reboot");
    press(1, "Rebooting...");
    ASSERT_TRUE(waitFor([&] { return dir.read("power.marks") == "reboot\n"; }, 5000)) << dir.read("kivoled.txt");
    EXPECT_TRUE(kivd.running());
}

}  // namespace
