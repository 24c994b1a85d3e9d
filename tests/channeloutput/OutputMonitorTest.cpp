// The output monitor over test pins (files in a folder of the test's own) and current
// sensor files: enable pins, fuse trips, port groups and the ports JSON.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "GPIOManager.h"
#include "Sensors.h"
#include "WarningHolder.h"
#include "channeloutput/OutputMonitor.h"
#include "commands/CommandManager.h"
#include "gpio/PinCapabilities.h"
#include "gpio/TmpFilePinCapabilities.h"

namespace {

// Each test runs against its own temporary folder of pin files named "GPIO-<pin>". The helpers
// treat a pin as high while its file exists, whatever it holds, and poll() is the only way a fuse
// change reaches the monitor.
class OutputMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and creates the folder, so tmpl must be a
        // writable array, not a string literal.
        char tmpl[] = "/tmp/kiv-outmon-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The pin folder is set before InitGPIO, so the provider made there works on this test's
        // files.
        TmpFilePinCapabilities::setDirectory(dir);
        PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
        // Warnings are process-wide; clearing them lets warned() and the warning counts see only
        // what this test causes.
        WarningHolder::ClearWarnings();
    }
    // The monitor and GPIO manager are singletons that outlive each test, so their ports and
    // inputs are cleaned up before the provider is dropped and the folder removed; otherwise the
    // next test would inherit them.
    void TearDown() override {
        GPIOManager::INSTANCE.Cleanup();
        OutputMonitor::INSTANCE.Cleanup();
        PinCapabilities::InitGPIO("KIVD", nullptr);
        TmpFilePinCapabilities::setDirectory("/tmp");
        WarningHolder::ClearWarnings();
        std::filesystem::remove_all(dir);
    }
    bool high(const std::string& pin) { return std::filesystem::exists(dir + "/GPIO-" + pin); }
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // poll reads it.
    void touch(const std::string& pin) { std::ofstream(dir + "/GPIO-" + pin).put('1'); }
    void removePin(const std::string& pin) { std::filesystem::remove(dir + "/GPIO-" + pin); }
    // A nullptr leaves the key out, so port(nullptr) is a port with no pins at all, used where
    // only the current sensor matters.
    static Json::Value port(const char* enable, const char* fuse = nullptr) {
        Json::Value v(Json::objectValue);
        if (enable) {
            v["enablePin"] = enable;
        }
        if (fuse) {
            v["eFusePin"] = fuse;
        }
        return v;
    }
    static bool warned(const std::string& text) {
        auto w = WarningHolder::GetWarnings();
        return std::find(w.begin(), w.end(), text) != w.end();
    }
    // Each call passes a new, strictly larger time, starting at 1001, so repeated polls are never
    // the same tick.
    void poll() { GPIOManager::INSTANCE.CheckGPIOInputs(++clock); }

    std::string dir;
    uint64_t clock = 1000;
};

TEST_F(OutputMonitorTest, GlobalSwitchDrivesEveryEnablePin) {
    OutputMonitor& om = OutputMonitor::INSTANCE;
    om.AddPortConfiguration("Port #1", port("TF-1"), true);
    om.AddPortConfiguration("Port #2", port("!TF-2"), true);
    // No pixels: its own pin leaves the global switch; a pin shared with Port #1 does not.
    om.AddPortConfiguration("Port #3", port("TF-1"), false);
    om.AddPortConfiguration("Port #4", port("TF-3"), false);
    om.AddPortConfiguration("Port #5", port("TF-19"), true);
    om.AddPortConfiguration("Port #6", port("P9-99"), true);
    // A pin name the provider does not know yields exactly this warning, and the port is left out
    // of the JSON.
    EXPECT_TRUE(warned("Could not find pin P9-99 to enable output Port #6"));

    // The '!' prefix inverts a pin: TF-2 reads high while outputs are off and low once they are
    // on.
    EXPECT_FALSE(high("TF-1")); // outputs start off
    EXPECT_TRUE(high("TF-2"));
    om.EnableOutputs();
    EXPECT_TRUE(high("TF-1"));
    EXPECT_FALSE(high("TF-2"));
    EXPECT_FALSE(high("TF-3"));
    EXPECT_TRUE(high("TF-19"));
    Json::Value ports = om.GetPortsJSON();
    ASSERT_EQ(ports.size(), 3u); // ports 3, 4 and 6 are not listed
    EXPECT_EQ(ports[0]["name"], "Port #1");
    EXPECT_EQ(ports[0]["enabled"], true);
    EXPECT_EQ(ports[1]["enabled"], true);
    // status stays true while no fuse has tripped; the next test shows it turning false.
    EXPECT_EQ(ports[0]["status"], true);
    om.DisableOutputs();
    EXPECT_FALSE(high("TF-1"));
    EXPECT_TRUE(high("TF-2"));
    EXPECT_FALSE(high("TF-19"));
    EXPECT_EQ(om.GetPortsJSON()[0]["enabled"], false);
}

TEST_F(OutputMonitorTest, FuseTripSwitchesThePortOffAndReportsOnce) {
    OutputMonitor& om = OutputMonitor::INSTANCE;
    om.AddPortConfiguration("Port #1", port("TF-1", "TF-5"), true);  // intact while low
    om.AddPortConfiguration("Port #2", port("TF-2", "!-TF-6"), true); // intact while high
    // Port #2's fuse must read intact before outputs are enabled and polled, or it would trip at
    // once.
    touch("TF-6");
    om.EnableOutputs();
    poll();
    EXPECT_TRUE(high("TF-1"));
    EXPECT_TRUE(high("TF-2"));

    touch("TF-5"); // Port #1 trips
    poll();
    EXPECT_FALSE(high("TF-1"));
    EXPECT_TRUE(high("TF-2"));
    EXPECT_TRUE(warned("eFUSE Triggered for Port #1"));
    Json::Value ports = om.GetPortsJSON();
    EXPECT_EQ(ports[0]["status"], false);
    EXPECT_EQ(ports[0]["enabled"], false);
    EXPECT_EQ(ports[1]["status"], true);

    // Flapping fuse: switched off again, but not reported again.
    WarningHolder::RemoveWarning("eFUSE Triggered for Port #1");
    // Removing and restoring TF-5 over two polls gives the monitor a full intact-then-tripped
    // change while the port is already off.
    removePin("TF-5");
    poll();
    touch("TF-5");
    poll();
    EXPECT_FALSE(warned("eFUSE Triggered for Port #1"));

    // Intact again: enabling powers it and clears the warning.
    WarningHolder::AddWarning("eFUSE Triggered for Port #1");
    removePin("TF-5");
    poll();
    // With the fuse intact again, EnableOutputs powers TF-1 and removes the warning added just
    // before it.
    om.EnableOutputs();
    EXPECT_TRUE(high("TF-1"));
    EXPECT_FALSE(warned("eFUSE Triggered for Port #1"));

    removePin("TF-6"); // Port #2 trips (inverted fuse)
    poll();
    EXPECT_FALSE(high("TF-2"));
    EXPECT_TRUE(warned("eFUSE Triggered for Port #2"));

    // A disabled port's fuse switches it off silently.
    om.DisableOutputs();
    // Cleared after DisableOutputs so the empty check below covers only the trip that follows.
    WarningHolder::ClearWarnings();
    touch("TF-6");
    poll();
    removePin("TF-6");
    poll();
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
}

// Three ports share TF-10 as their fuse interrupt line. Fuse pins count only once that line
// changes, and then every port's fuse is checked.
TEST_F(OutputMonitorTest, SharedInterruptPinChecksEveryFuse) {
    OutputMonitor& om = OutputMonitor::INSTANCE;
    for (int i = 1; i <= 3; i++) {
        // Port i gets enable pin TF-i and fuse TF-(i+4): TF-5, TF-6 and TF-7.
        Json::Value p = port(("TF-" + std::to_string(i)).c_str(), ("TF-" + std::to_string(i + 4)).c_str());
        p["eFuseInterruptPin"] = "TF-10";
        om.AddPortConfiguration("Port #" + std::to_string(i), p, true);
    }
    om.EnableOutputs();
    touch("TF-6"); // Port #2's fuse
    poll();
    EXPECT_TRUE(high("TF-2")); // nothing until the interrupt line moves
    touch("TF-10");
    poll();
    EXPECT_TRUE(high("TF-1"));
    EXPECT_FALSE(high("TF-2"));
    EXPECT_TRUE(high("TF-3"));
    EXPECT_TRUE(warned("eFUSE Triggered for Port #2"));
    // Exactly one warning: the untouched fuses of Port #1 and Port #3 report nothing.
    EXPECT_EQ(WarningHolder::GetWarnings().size(), 1u);
}

TEST_F(OutputMonitorTest, SensorCurrentMonitorsReadTheirSourceChannel) {
    // With the sensors root set to the test folder, the source path /adc matches the files written
    // below it.
    setenv("KIV_SENSORS_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/adc");
    std::ofstream(dir + "/adc/in_voltage2_raw") << "150\n";
    Json::Value sources;
    sources[0]["name"] = "ports";
    sources[0]["path"] = "/adc";
    Sensors::INSTANCE.addSensorSources(sources);
    Json::Value p1 = port(nullptr);
    p1["currentSensor"]["sensor"] = "ports";
    p1["currentSensor"]["channel"] = 2;
    p1["currentSensor"]["scale"] = 3.0;
    // The reading is (raw - offset) * scale: (150 - 50) * 3 = 300 mA here, and (250 - 50) * 3 =
    // 600 once the file is rewritten.
    p1["currentSensor"]["offset"] = 50;
    Json::Value p2 = port(nullptr);
    // A sensor name with no source gives the port 0 mA, not an error.
    p2["currentSensor"]["sensor"] = "missing";
    OutputMonitor::INSTANCE.AddPortConfiguration("Port #1", p1, true);
    OutputMonitor::INSTANCE.AddPortConfiguration("Port #2", p2, true);
    Json::Value ports = OutputMonitor::INSTANCE.GetPortsJSON();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["ma"], 300);
    EXPECT_EQ(ports[1]["ma"], 0);
    std::ofstream(dir + "/adc/in_voltage2_raw") << "250\n";
    // The new value shows without reconfiguring, so each call reads the file again.
    EXPECT_EQ(OutputMonitor::INSTANCE.GetPortCurrentValues()[0], 600.0f);
    // TearDown does not reset the sensors singleton or the environment variable, so this test
    // undoes them itself.
    OutputMonitor::INSTANCE.Cleanup();
    Sensors::INSTANCE.Close();
    unsetenv("KIV_SENSORS_ROOT");
}

TEST_F(OutputMonitorTest, CurrentSensorsAndGroups) {
    OutputMonitor& om = OutputMonitor::INSTANCE;
    std::string adc1 = dir + "/adc1", adc2 = dir + "/adc2";
    std::ofstream(adc1) << "1234\n";
    // Twelve nines times the scale 0.000001 give about 999999.999999, hence the tolerance of 1
    // below.
    std::ofstream(adc2) << "99999999999999999999"; // longer than a reading: only 12 digits count
    Json::Value p1 = port(nullptr);
    p1["currentSensor"]["path"] = adc1;
    p1["currentSensor"]["scale"] = 2.0;
    p1["currentSensor"]["offset"] = 34;
    p1["row"] = 1;
    p1["col"] = 2;
    Json::Value p2 = port(nullptr);
    p2["currentSensor"]["path"] = adc2;
    p2["currentSensor"]["scale"] = 0.000001;
    p2["group"] = 2;
    Json::Value p3 = port(nullptr);
    p3["currentSensor"]["path"] = dir + "/missing";
    om.AddPortConfiguration("Port #1", p1, true);
    om.AddPortConfiguration("Port #2", p2, true);
    om.AddPortConfiguration("Port #3", p3, true);
    EXPECT_EQ(om.GetPortGroupCount(), 3);

    Json::Value ports = om.GetPortsJSON();
    ASSERT_EQ(ports.size(), 3u);
    // Same formula: (1234 - 34) * 2 = 2400.
    EXPECT_EQ(ports[0]["ma"], 2400);
    EXPECT_EQ(ports[0]["row"], 1);
    EXPECT_EQ(ports[0]["col"], 2);
    // A port without an enable pin has no "enabled" key at all.
    EXPECT_FALSE(ports[0].isMember("enabled"));
    EXPECT_NEAR(ports[1]["ma"].asInt(), 999999, 1);
    EXPECT_EQ(ports[2]["ma"], 0);

    // Port #2 (index 1) is in group 2 and Port #1 is not. While locked, ports outside the group
    // read 0 mA, and Port #1's pixel count reads -1, as the checks expect.
    om.lockToGroup(2);
    auto values = om.GetPortCurrentValues();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_GT(values[1], 0.0f);
    om.SetPixelCount(0, 50);
    om.SetPixelCount(1, 60);
    om.SetPixelCount(7, 70);
    // Index 7 has no port, and reading it gives 0.
    EXPECT_EQ(om.GetPixelCount(0), -1);
    EXPECT_EQ(om.GetPixelCount(1), 60);
    EXPECT_EQ(om.GetPixelCount(7), 0);
    EXPECT_TRUE(om.isPortInGroup(2, 1));
    EXPECT_FALSE(om.isPortInGroup(2, 0));
    EXPECT_FALSE(om.isPortInGroup(2, 9));
    // -1 lifts the lock, and the count set on index 1 while locked shows in the JSON.
    om.lockToGroup(-1);
    EXPECT_EQ(om.GetPortsJSON()[1]["pixelCount"], 60);
}

TEST_F(OutputMonitorTest, OutputsCommands) {
    // Initialize registers the "Outputs On" and "Outputs Off" commands run below. CommandManager
    // is cleaned up at the end because TearDown does not touch it.
    OutputMonitor::INSTANCE.Initialize();
    OutputMonitor::INSTANCE.AddPortConfiguration("Port #1", port("TF-1"), true);
    auto on = CommandManager::INSTANCE.run("Outputs On", std::vector<std::string>{});
    EXPECT_EQ(on->get(), "OK");
    EXPECT_EQ(on->contentType(), "text/plain");
    EXPECT_TRUE(high("TF-1"));
    CommandManager::INSTANCE.run("Outputs Off", std::vector<std::string>{});
    EXPECT_FALSE(high("TF-1"));
    CommandManager::INSTANCE.Cleanup();
}

} // namespace
