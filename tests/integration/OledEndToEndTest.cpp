// kivoled against the real kivd, both inside a network namespace of the test's own: the
// status page shows the daemon's state, test-pin buttons walk the menus, a confirmed
// reboot runs the test's replacement command, and the testing menu's patterns reach an
// E1.31 receiver on the namespace's loopback. The panel is the I2C shim; what the pages
// print is read from kivoled's screen text file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channeloutput/UDPProtocols.h"
#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

// Path of the kivoled binary built under the build directory; startOled execs it in the child.
const std::string KIVOLED = std::string(KIV_BUILD_DIR) + "/src/kivoled";
// Index 0 to 3 is pin TF-11 to TF-14, which SetUp's gpio.json binds to Down, Enter, Up and Back.
// So press(0) is Down, press(1) Enter, press(2) Up and press(3) Back.
const char* const BUTTONS[] = {"/tmp/GPIO-TF-11", "/tmp/GPIO-TF-12", "/tmp/GPIO-TF-13", "/tmp/GPIO-TF-14"};

class OledEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A file left by an earlier run would read as a held button from the start, so all four
        // are removed first.
        for (const char* b : BUTTONS) std::filesystem::remove(b);
        // The pid keeps the shared-memory block name apart from other runs; TearDown unlinks it.
        blockName = "/kivoled-e2e-" + std::to_string(getpid());
        // The script appends its first argument to power.marks, so a confirmed reboot leaves
        // exactly "reboot\n" there.
        dir.write("power.sh", "#!/bin/sh\necho \"$1\" >> '" + dir.path + "/power.marks'\n", 0755);
        dir.write("config/gpio.json", R"([
            {"pin": "TF-11", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Down"]}},
            {"pin": "TF-12", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Enter"]}},
            {"pin": "TF-13", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Up"]}},
            {"pin": "TF-14", "enabled": true, "rising": {"command": "OLED Navigation", "args": ["Back"]}}])");
    }
    void TearDown() override {
        // oled stays -1 unless fork ran in the parent, so a test that skipped before startOled
        // kills nothing.
        if (oled > 0) {
            kill(oled, SIGTERM);
            waitpid(oled, nullptr, 0);
        }
        // kivoled is stopped and reaped before kivd, so it does not outlive the daemon it talks
        // to.
        kivd.stop();
        shm_unlink(blockName.c_str());
        for (const char* b : BUTTONS) std::filesystem::remove(b);
    }

    // Returns in the parent without waiting for kivoled. The child exits with 126 when it cannot
    // enter the namespace and 127 when exec fails; both codes appear only through kivoled.txt
    // staying empty.
    void startOled(const std::string& netns) {
        oled = fork();
        if (oled == 0) {
            if (!NamespacePair::enter(netns)) _exit(126);
            setenv("KIV_MEDIA_DIR", dir.path.c_str(), 1);
            setenv("KIV_OLED_BLOCK", blockName.c_str(), 1);
            setenv("KIV_POWER_COMMAND", dir.file("power.sh").c_str(), 1);
            setenv("KIV_I2C_SHIM_LOG", dir.file("i2c.log").c_str(), 1);
            // The preloaded shim logs the panel's I2C calls to i2c.log. The "-b 3" below is what
            // makes the log show "open /dev/i2c-3".
            setenv("LD_PRELOAD", KIV_I2C_SHIM_PATH, 1);
            // stdout and stderr are appended to kivoled.txt, which the assertions print on
            // failure.
            const int out = open(dir.file("kivoled.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(KIVOLED.c_str(), KIVOLED.c_str(), "-t", "1", "-b", "3", "-s", dir.file("screen.txt").c_str(),
                  (char*)nullptr);
            _exit(127);
        }
    }
    // The screen text file is reread on every call, so each check sees the newest page.
    std::string screen() const { return dir.read("screen.txt"); }
    bool showing(const std::string& text, int ms = 5000) const {
        return waitFor([&] { return screen().find(text) != std::string::npos; }, ms);
    }
    // Holds the button until `done` holds (at most 5 s), then lets go.
    static bool hold(int button, const std::function<bool()>& done) {
        // The file holding '1' is the held button; removing it is the release.
        std::ofstream(BUTTONS[button]).put('1');
        const bool seen = waitFor(done, 5000);
        std::filesystem::remove(BUTTONS[button]);
        // Let the release be seen before the next press.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return seen;
    }
    // Holds the button until the screen shows `expect`.
    void press(int button, const std::string& expect) {
        // Enter, for example, can be held until the next page appears instead of for a fixed time,
        // so a slow machine still passes.
        const bool seen = hold(button, [&] { return screen().find(expect) != std::string::npos; });
        ASSERT_TRUE(seen) << "no \"" << expect << "\" on screen:\n" << screen() << dir.read("kivoled.txt");
    }

    MediaDir dir;
    KivdProcess kivd;
    // -1 means no kivoled child yet.
    pid_t oled = -1;
    std::string blockName;
};

TEST_F(OledEndToEnd, StatusPageMenusAndAConfirmedRebootThroughTheReplacementCommand) {
    NamespacePair net(0);
    // Creating the namespace pair needs privileges, so the test skips instead of failing where
    // they are missing.
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    ASSERT_TRUE(dir.generateDemo()) << dir.read("kivdemo.txt");
    // The daemon's sensors come from a thermal zone below a root folder of the test's own.
    std::filesystem::create_directories(dir.file("sensors/sys/class/thermal/thermal_zone0"));
    // The zone reports millidegrees: 45678 / 1000 = 45.678, which the status page prints as "CPU:
    // 45.7C".
    dir.write("sensors/sys/class/thermal/thermal_zone0/temp", "45678\n");
    // Set only around kivd.start, so kivoled, forked later, does not get this variable in its
    // environment.
    setenv("KIV_SENSORS_ROOT", dir.file("sensors").c_str(), 1);
    kivd.start(dir.path, {"-f", "-p", "Demo"}, net.player);
    unsetenv("KIV_SENSORS_ROOT");
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    startOled(net.player);

    // Up to 10 s, because both daemons must start and the playlist must begin before the page
    // fills in.
    ASSERT_TRUE(showing("Playlist: Demo", 10000)) << screen() << dir.read("kivoled.txt");
    const std::string status = screen();
    EXPECT_NE(status.find("Mode: Player"), std::string::npos) << status;
    EXPECT_NE(status.find("Status: playing"), std::string::npos) << status;
    EXPECT_NE(status.find("Left: "), std::string::npos) << status;
    EXPECT_NE(status.find("CPU: 45.7C"), std::string::npos) << status;
    EXPECT_NE(dir.read("i2c.log").find("open /dev/i2c-3"), std::string::npos);

    // Down from the status page opens the main menu with its first item selected.
    press(0, ">Start Playlist");
    EXPECT_NE(screen().find("Main Menu"), std::string::npos);
    EXPECT_EQ(screen().find("Network"), std::string::npos) << "no eth0 in the namespace";
    // Down, Up and Back show that the cursor moves both ways and that Back returns to the status
    // page.
    press(0, ">KIV Mode");
    press(2, ">Start Playlist");
    press(3, "Mode: Player");
    press(0, ">Start Playlist");
    // Reboot is the fifth item, so four Downs from Start Playlist reach it.
    for (const char* item : {">KIV Mode", ">Tethering", ">Testing", ">Reboot"}) {
        press(0, item);
    }
    // Enter on Reboot opens a confirmation whose first choice is Cancel.
    press(1, ">Cancel");
    EXPECT_NE(screen().find("Reboot KIVD?"), std::string::npos) << screen();
    press(0, ">Reboot");
    press(1, "Rebooting...");
    // An exact match also proves the command ran once, with the argument "reboot".
    ASSERT_TRUE(waitFor([&] { return dir.read("power.marks") == "reboot\n"; }, 5000)) << dir.read("kivoled.txt");
    // power.sh only records its argument, so the daemon must still be up.
    EXPECT_TRUE(kivd.running());
}

// Channels 1..15 (five pixels) as they reach an E1.31 receiver of universe 1.
class E131Channels {
public:
    explicit E131Channels(const std::string& netns) : rx(namespaceReceiver(netns, "127.0.0.41", 5568)) {}
    bool ok() const { return rx != nullptr; }
    // Whether a datagram arriving within `ms` carries channels for which `match` holds.
    bool arrives(const std::function<bool(const std::vector<int>&)>& match, int ms = 100) {
        // Scans each datagram received within `ms`. last keeps the most recent one that carried 15
        // channels, even when `match` failed, for the failure messages.
        for (auto& p : rx->receive(200, ms)) {
            // Shorter datagrams cannot hold channels 1 to 15 after the E1.31 header.
            if (p.size() < udpproto::E131_HEADER_LENGTH + 15) continue;
            last.assign(p.begin() + long(udpproto::E131_HEADER_LENGTH), p.begin() + long(udpproto::E131_HEADER_LENGTH) + 15);
            if (match(last)) return true;
        }
        return false;
    }
    std::string lastSeen() const {
        std::string s;
        for (int v : last) s += std::to_string(v) + " ";
        // Shown when no usable datagram has arrived yet.
        return s.empty() ? "(nothing)" : s;
    }

private:
    std::unique_ptr<LoopbackReceiver> rx;
    std::vector<int> last;
};

// Flattens pixels in order: {R, G} gives 255 0 0 0 255 0.
std::vector<int> pixels(const std::vector<std::vector<int>>& rgbs) {
    std::vector<int> out;
    for (auto& rgb : rgbs) out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

TEST_F(OledEndToEnd, TestingMenuPatternsReachTheOutputAndStopOnOffAndBack) {
    NamespacePair net(0);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
    // One universe of 512 channels starting at channel 1, sent on lo to the receiver's address.
    dir.write("config/channeloutputs.json", R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo",
        "universes": [{"type": 1, "address": "127.0.0.41", "startChannel": 1, "channelCount": 512, "id": 1,
                       "universeCount": 1}]}]})");
    // The receiver is bound before kivd starts, so no early datagram is missed.
    E131Channels wire(net.player);
    ASSERT_TRUE(wire.ok());
    kivd.start(dir.path, {"-f"}, net.player);
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    startOled(net.player);
    ASSERT_TRUE(showing("Mode: Player", 10000)) << screen() << dir.read("kivoled.txt");

    const std::vector<int> R = {255, 0, 0}, G = {0, 255, 0}, B = {0, 0, 255}, W = {255, 255, 255}, N = {0, 0, 0};
    // expected is copied into the returned predicate, which hold calls repeatedly after on() has
    // returned.
    auto on = [&](const std::vector<int>& expected) {
        return [&wire, expected] { return wire.arrives([&](const std::vector<int>& c) { return c == expected; }); };
    };
    // The test has stopped: the channels are dark again, or nothing is sent any more.
    auto stopped = [&] {
        // Either a dark frame or 300 ms with no datagram at all counts as stopped. The first call
        // consumes datagrams, so the second only sees later ones.
        return wire.arrives([&](const std::vector<int>& c) { return c == pixels({N, N, N, N, N}); }, 300) ||
               wire.arrives([](const std::vector<int>&) { return true; }, 300) == false;
    };
    // Testing is the fourth main-menu item; Enter opens it with "> Enable Multisync" on top.
    auto openTesting = [&] {
        press(0, ">Start Playlist");
        for (const char* item : {">KIV Mode", ">Tethering", ">Testing"}) press(0, item);
        press(1, "> Enable Multisync");
    };

    openTesting();
    press(0, ">Off");
    press(0, ">White");
    EXPECT_TRUE(hold(1, on(pixels({W, W, W, W, W})))) << "white never arrived; last: " << wire.lastSeen();
    press(0, ">Red");
    EXPECT_TRUE(hold(1, on(pixels({R, R, R, R, R})))) << "red never arrived; last: " << wire.lastSeen();
    // Walks Down past every pattern until R-G-B-W-N Chase is selected.
    for (const char* item : {">Green", ">Blue", ">R-G-B Cycle", ">R-G-B-W Cycle", ">R-G-B-W-N Cycle", ">R-G-B Chase",
                             ">R-G-B-W Chase", ">R-G-B-W-N Chase"}) {
        press(0, item);
    }
    // Red, green, blue, white and off walk along the pixels: the first pixel takes each in turn.
    const std::vector<std::vector<int>> steps = {R, G, B, W, N};
    std::vector<bool> seen(steps.size(), false);
    // seen[s] means pixel k showed steps[(s + k) % 5]. For s = 1 that is G, B, W, N, R. Two
    // different s values prove the chase moves.
    EXPECT_TRUE(hold(1, [&] {
        wire.arrives([&](const std::vector<int>& c) {
            for (size_t s = 0; s < steps.size(); s++) {
                bool all = true;
                for (size_t k = 0; k < 5; k++) {
                    const auto& rgb = steps[(s + k) % steps.size()];
                    all = all && std::equal(rgb.begin(), rgb.end(), c.begin() + long(3 * k));
                }
                if (all) seen[s] = true;
            }
            // Returning false makes arrives read every datagram in its window, recording each
            // phase it sees.
            return false;
        });
        return std::count(seen.begin(), seen.end(), true) >= 2;
    })) << "no chase of red, green, blue, white and off moving along; last: " << wire.lastSeen();

    // Back leaves the menu and stops the pattern.
    press(3, ">Testing");
    EXPECT_TRUE(waitFor(stopped, 5000)) << "still running: " << wire.lastSeen();

    // "Off" stops the pattern and returns to the status page.
    press(1, "> Enable Multisync");
    press(0, ">Off");
    press(0, ">White");
    EXPECT_TRUE(hold(1, on(pixels({W, W, W, W, W})))) << "white never arrived; last: " << wire.lastSeen();
    // Up from White reaches Off; Enter on it must stop the pattern and show the status page.
    press(2, ">Off");
    press(1, "Mode: Player");
    EXPECT_TRUE(waitFor(stopped, 5000)) << "still running: " << wire.lastSeen();
    EXPECT_TRUE(kivd.running());
}

}  // namespace
