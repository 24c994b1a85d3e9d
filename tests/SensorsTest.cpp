// Sensors read from files below a root folder of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Sensors.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary tree holding one thermal zone, one cooling device, one hwmon
// board and one IIO channel, and KIV_SENSORS_ROOT names that tree while the test runs.
class SensorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-sensors-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("KIV_SENSORS_ROOT", root.c_str(), 1);
        put("sys/class/thermal/thermal_zone0/type", "cpu-thermal\n");
        // The expected "CPU: 45.7C" shows 45678 being divided by 1000 and rounded to one place.
        put("sys/class/thermal/thermal_zone0/temp", "45678\n");
        // The cooling device has no temp file, and no entry for it appears in the expected list.
        put("sys/class/thermal/cooling_device0/type", "fan\n");
        put("sys/class/hwmon/hwmon0/name", "board\n");
        put("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
        put("sys/class/hwmon/hwmon0/in1_input", "5012\n");
        put("sys/bus/iio/devices/iio:device0/in_voltage3_raw", "1234\n");
    }
    void TearDown() override {
        // The Sensors singleton outlives each test, so it is closed before its files go away and
        // the next test starts with no sensors.
        Sensors::INSTANCE.Close();
        unsetenv("KIV_SENSORS_ROOT");
        fs::remove_all(root);
    }
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        // The stream truncates the file, so calling put again replaces a reading in place.
        std::ofstream(root / rel) << text;
    }
    // Gives each reported sensor as its label followed by its formatted value, in report order.
    static std::vector<std::string> shown() {
        Json::Value status;
        Sensors::INSTANCE.reportSensors(status);
        std::vector<std::string> out;
        for (const auto& s : status["sensors"]) {
            out.push_back(s["label"].asString() + s["formatted"].asString());
        }
        return out;
    }

    fs::path root;
};

TEST_F(SensorsTest, ThermalZonesAndHwmonInputsAreFoundAndFormatted) {
    Json::Value none;
    Sensors::INSTANCE.reportSensors(none);
    EXPECT_FALSE(none.isMember("sensors")) << "no keys without sensors";
    Sensors::INSTANCE.DetectHWSensors();
    EXPECT_EQ(shown(), (std::vector<std::string>{"CPU: 45.7C", "board: 40.0C", "board V1: 5.01V"}));
    // A reading that changes is read again; one that turns to garbage is left out.
    put("sys/class/thermal/thermal_zone0/temp", "50000\n");
    put("sys/class/hwmon/hwmon0/in1_input", "n/a\n");
    // The "n/a" voltage drops out of the list while the other two readings stay.
    EXPECT_EQ(shown(), (std::vector<std::string>{"CPU: 50.0C", "board: 40.0C"}));
}

TEST_F(SensorsTest, ConfiguredSensorsReadFilesAndSourceChannels) {
    Json::Value sources;
    sources[0]["name"] = "adc";
    sources[0]["type"] = "iio";
    sources[0]["path"] = "/sys/bus/iio/devices/iio:device0";
    sources[1]["name"] = "spi";
    sources[1]["type"] = "mcp3008";  // not a kind this build reads: skipped
    sources[1]["path"] = "/x";
    Sensors::INSTANCE.addSensorSources(sources);
    Json::Value sensors;
    sensors[0]["label"] = "Port A: ";
    sensors[0]["sensor"] = "adc";
    sensors[0]["channel"] = 3;
    // 1234 × 0.5 = 617, and precision 0 gives "617mA".
    sensors[0]["multiplier"] = 0.5;
    sensors[0]["precision"] = 0;
    sensors[0]["postfix"] = "mA";
    sensors[1]["label"] = "Box: ";
    sensors[1]["path"] = "/sys/class/hwmon/hwmon0/temp1_input";
    // 40000 × 0.001 = 40, shown with one decimal place because no precision is set.
    sensors[1]["multiplier"] = 0.001;
    sensors[1]["postfix"] = "C";
    sensors[2]["label"] = "No source: ";
    sensors[2]["sensor"] = "spi";
    sensors[2]["channel"] = 1;
    // This entry and the sensor on the skipped "spi" source are absent from the expected list.
    sensors[3] = "not an object";
    Sensors::INSTANCE.addSensors(sensors);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Port A: 617mA", "Box: 40.0C"}));

    SensorSource* adc = Sensors::INSTANCE.getSensorSource("adc");
    ASSERT_NE(adc, nullptr);
    EXPECT_EQ(Sensors::INSTANCE.getSensorSource("spi"), nullptr);
    put("sys/bus/iio/devices/iio:device0/in_voltage3_raw", "2000\n");
    Sensors::INSTANCE.updateSensorSources(true);
    // getValue returns the raw 2000, with no multiplier applied.
    EXPECT_EQ(adc->getValue(3), 2000);
    EXPECT_EQ(adc->getValue(4), 0) << "a channel never enabled is never read";
}

}  // namespace
