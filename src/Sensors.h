#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

// A source of numbered raw readings: an industrial-I/O analog device whose channel N is the
// file "in_voltage<N>_raw" in its folder. Channels are read only once enabled.
class SensorSource {
public:
    // {"name": "adc", "type": "iio", "path": "/sys/bus/iio/devices/iio:device0"}
    SensorSource(const std::string& name, const std::string& folder);
    const std::string& getName() const { return name; }
    void enable(int channel);
    // Re-reads the enabled channels; without `force` at most every 100 ms.
    void update(bool force);
    // The last reading of the channel, 0 when it was never read or could not be.
    int32_t getValue(int channel);

private:
    std::string name;
    std::string folder;
    std::mutex lock;
    std::map<int, int32_t> values;  // enabled channel -> last reading
    int64_t lastUpdate = 0;
};

// Temperatures, voltages and currents of the board, read from files: thermal zones and
// hwmon inputs found by DetectHWSensors, and sensors configured by the cape
// ("tmp/cape-sensors.json") or the user ("config/sensors.json"). Every path is read below
// the root folder KIV_SENSORS_ROOT (empty: the real "/"), so tests point it at a folder.
//
// Threads: configured once on the main thread at start-up; reportSensors, getSensorSource
// and updateSensorSources are then called from the HTTP workers, the main loop and the
// OLED status; one lock guards the lists, and readings are a few small sysfs reads.
class Sensors {
public:
    static Sensors INSTANCE;

    void DetectHWSensors();
    // [{"name", "type": "iio", "path"}]
    void addSensorSources(const Json::Value& sources);
    // [{"label": "CPU: ", "valueType": "Temperature", "path": file, "multiplier": 0.001,
    //   "precision": 1, "postfix": "C"}] or with "sensor" and "channel" instead of "path".
    void addSensors(const Json::Value& sensors);
    // Main-loop descriptors: descriptor to handler (true when it produced channel data).
    // Sensors are read on demand and add none.
    void Init(std::map<int, std::function<bool(int)>>& callbacks) {}
    void Close();
    // Adds "sensors": [{"label", "valueType", "value", "formatted"}] when there are any.
    void reportSensors(Json::Value& result);
    // Null when there is no source of that name. Valid until Close.
    SensorSource* getSensorSource(const std::string& name);
    void updateSensorSources(bool force);

    // The real path of a system path under KIV_SENSORS_ROOT.
    static std::string rootPath(const std::string& path);

private:
    struct Sensor {
        std::string label;
        std::string valueType;
        std::string path;  // a file with one number, or empty for a source channel
        SensorSource* source = nullptr;
        int channel = 0;
        double multiplier = 1.0;
        int precision = 1;
        std::string postfix;
    };
    static bool readNumber(const std::string& path, double& value);
    bool addSensorLocked(const Json::Value& s);

    std::mutex lock;
    std::vector<Sensor> sensors;
    std::vector<std::unique_ptr<SensorSource>> sources;
};
