// kivd on this machine (no board): the Pi header reports "not a Pi", the test pins stand in,
// and a test pin listed in gpio.json runs its commands once per edge.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

// The daemon's test pins live in /tmp: the pins this test uses are removed before and after.
const char* const PIN_FILE = "/tmp/GPIO-TF-20";

// Each test gets its own media directory and daemon. SetUp prepares the scripts and gpio.json, and
// the test body starts the daemon.
class PinsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when bridgePortsFree reports one of these ports busy.
        if (!bridgePortsFree()) {
            GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
        }
        // A file left over from an earlier run would make TF-20 start high, and then the test's
        // first write would not be a rising edge.
        std::filesystem::remove(PIN_FILE);
        // Each script appends its own name to <name>.marks in the media directory, so marks()
        // counts how many times up.sh or down.sh ran.
        for (const char* which : {"up", "down"}) {
            dir.write("scripts/" + std::string(which) + ".sh",
                      "#!/bin/sh\necho " + std::string(which) + " >> " + dir.path + "/" + which + ".marks\n", 0755);
        }
        // TF-20 runs up.sh on a rising edge and down.sh on a falling one. P9-99 names no pin, and
        // the test expects the log to say so.
        dir.write("config/gpio.json", R"([
            {"pin": "TF-20", "enabled": true, "mode": "gpio", "debounceTime": 50,
             "rising": {"command": "Run Script", "args": ["up.sh"]},
             "falling": {"command": "Run Script", "args": ["down.sh"]}},
            {"pin": "P9-99", "enabled": true}])");
    }
    void TearDown() override {
        kivd.stop();
        std::filesystem::remove(PIN_FILE);
        std::filesystem::remove("/tmp/GPIO-TF-19");
    }
    size_t marks(const char* which) { return countOf(dir.read(std::string(which) + ".marks"), which); }

    MediaDir dir;
    KivdProcess kivd;
};

TEST_F(PinsEndToEnd, StartsWithoutBoardAndTestPinRunsCommandsPerEdge) {
    // GPIO debug logging, so the daemon's log can be searched for its pin messages.
    kivd.start(dir.path, {"-f", "--log-level", "debug:GPIO"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    EXPECT_NE(kivd.log().find("not a Pi"), std::string::npos) << kivd.log();
    EXPECT_NE(kivd.log().find("no pin named \"P9-99\""), std::string::npos) << kivd.log();

    auto pins = testhttp::request("GET", "http://127.0.0.1:32322/gpio", nullptr, 10);
    ASSERT_TRUE(pins.ok);
    EXPECT_EQ(pins.status, 200);
    // TF-1 is listed and P1-12 is not: without a Pi, the test pins are offered instead of the
    // header pins.
    EXPECT_NE(pins.body.find(R"("pin":"TF-1")"), std::string::npos) << pins.body;
    EXPECT_EQ(pins.body.find("P1-12"), std::string::npos) << pins.body;
    auto inputs = testhttp::request("GET", "http://127.0.0.1:32322/gpio/inputs", nullptr, 10);
    EXPECT_NE(inputs.body.find(R"("pin":"TF-20")"), std::string::npos) << inputs.body;

    // Creating the file with '1' raises TF-20, and removing it lowers the pin again.
    std::ofstream(PIN_FILE).put('1');
    ASSERT_TRUE(waitFor([&] { return marks("up") == 1; }, 5000)) << kivd.log();
    auto one = testhttp::request("GET", "http://127.0.0.1:32322/gpio/TF-20", nullptr, 10);
    EXPECT_NE(one.body.find(R"("value":1)"), std::string::npos) << one.body;
    std::filesystem::remove(PIN_FILE);
    ASSERT_TRUE(waitFor([&] { return marks("down") == 1; }, 5000)) << kivd.log();
    // Half a second after both edges, each script has still run exactly once, so no edge fired
    // twice.
    usleep(500000);
    EXPECT_EQ(marks("up"), 1u);
    EXPECT_EQ(marks("down"), 1u);

    // kiv -G/-g drive test pins by number.
    const std::string kiv = "'" + KIV + "' ";
    // -g 19 Output 1 creates /tmp/GPIO-TF-19 and -g 19 Output 0 deletes it. Pin 77's reply carries
    // 0 where pin 19's carried 1.
    EXPECT_NE(capture(kiv + "-G 19 Output").find("1,Configuring GPIO,19,Output"), std::string::npos);
    EXPECT_NE(capture(kiv + "-g 19 Output 1").find("1,Setting GPIO,19,Output,1,1"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("/tmp/GPIO-TF-19"));
    capture(kiv + "-g 19 Output 0");
    EXPECT_FALSE(std::filesystem::exists("/tmp/GPIO-TF-19"));
    EXPECT_NE(capture(kiv + "-g 77 Output 1").find(",0,Setting GPIO,77"), std::string::npos);

    // The output monitor's commands exist even with no ports.
    auto on = testhttp::request("GET", "http://127.0.0.1:32322/command/Outputs%20On", nullptr, 10);
    // Outputs On answers OK even though /kivd/ports lists no ports.
    EXPECT_EQ(on.body, "OK");
    auto ports = testhttp::request("GET", "http://127.0.0.1:32322/kivd/ports", nullptr, 10);
    EXPECT_EQ(ports.body, "[]");
    EXPECT_TRUE(kivd.stop());
}

} // namespace
