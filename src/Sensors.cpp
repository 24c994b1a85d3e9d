/*
 * Reads board sensors from files under a configurable root and reports them as JSON.
 * DetectHWSensors, addSensorSources and addSensors fill the lists under one mutex; each sensor
 * reads either its own file or a channel of a SensorSource. Sources must be added before the
 * sensors that name them, because addSensorLocked looks them up only when the sensor is added.
 * reportSensors refreshes the sources (at most every 100 ms), reads each sensor, scales it and
 * formats it. Each SensorSource also keeps its own lock over its channel readings.
 */
#include "Sensors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common.h"
#include "log.h"

Sensors Sensors::INSTANCE;

namespace fs = std::filesystem;

namespace {
// Smallest gap between two unforced refreshes of a source, compared against differences of
// GetTime.
constexpr int64_t SOURCE_REFRESH_US = 100000;
// Limit on sensors from detection and configuration together; once it is reached, detection stops
// adding and addSensorLocked refuses.
constexpr size_t MAX_SENSORS = 64;
}  // namespace

std::string Sensors::rootPath(const std::string& path) {
    return SysfsPath(path);
}

bool Sensors::readNumber(const std::string& path, double& value) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // One byte is kept for the terminator. strtod stops at the trailing newline, so "45000\n"
    // gives 45000.0; an empty file, text without digits, or an infinite or NaN result gives false.
    char buf[32];
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    buf[n] = '\0';
    char* end = nullptr;
    value = strtod(buf, &end);
    return end != buf && std::isfinite(value);
}

SensorSource::SensorSource(const std::string& n, const std::string& f) : name(n), folder(f) {}

void SensorSource::enable(int channel) {
    std::lock_guard<std::mutex> l(lock);
    // emplace leaves an already enabled channel's reading alone; a new channel reads 0 until the
    // next update.
    values.emplace(channel, 0);
}

void SensorSource::update(bool force) {
    std::lock_guard<std::mutex> l(lock);
    int64_t now = GetTime();
    if (!force && now - lastUpdate < SOURCE_REFRESH_US) {
        return;
    }
    lastUpdate = now;
    for (auto& [channel, value] : values) {
        std::string file = folder + "/in_voltage" + std::to_string(channel) + "_raw";
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        char buf[16];
        // A failed open or read keeps the channel's previous reading instead of zeroing it.
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
        if (fd >= 0) {
            close(fd);
        }
        if (n > 0) {
            buf[n] = '\0';
            // strtol stops at the newline: "1023\n" stores 1023.
            value = int32_t(strtol(buf, nullptr, 10));
        }
    }
}

int32_t SensorSource::getValue(int channel) {
    std::lock_guard<std::mutex> l(lock);
    auto it = values.find(channel);
    return it == values.end() ? 0 : it->second;
}

void Sensors::DetectHWSensors() {
    std::lock_guard<std::mutex> l(lock);
    std::error_code ec;
    std::vector<fs::path> zones;
    for (auto& e : fs::directory_iterator(rootPath("/sys/class/thermal"), ec)) {
        // An rfind at position 0 is a prefix test.
        if (e.path().filename().string().rfind("thermal_zone", 0) == 0) {
            zones.push_back(e.path());
        }
    }
    // Sorted because directory order is unspecified; the sort is by text, so thermal_zone10 comes
    // before thermal_zone2.
    std::sort(zones.begin(), zones.end());
    for (const auto& z : zones) {
        if (sensors.size() >= MAX_SENSORS || !fs::exists(z / "temp", ec)) {
            continue;
        }
        std::string type = GetFileContents((z / "type").string());
        type.erase(std::remove(type.begin(), type.end(), '\n'), type.end());
        // The label is "CPU" when the type mentions cpu or there is only one zone. The multiplier
        // 0.001 turns the millidegree reading 45000 into 45.0 C.
        std::string label = (type.find("cpu") != std::string::npos || zones.size() == 1) ? "CPU" : type;
        sensors.push_back({label + ": ", "Temperature", (z / "temp").string(), nullptr, 0, 0.001, 1, "C"});
    }
    std::vector<fs::path> hwmons;
    for (auto& e : fs::directory_iterator(rootPath("/sys/class/hwmon"), ec)) {
        hwmons.push_back(e.path());
    }
    std::sort(hwmons.begin(), hwmons.end());
    for (const auto& h : hwmons) {
        std::string name = GetFileContents((h / "name").string());
        name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
        // Only indices 0 to 7 are probed, and each index can add both a temperature and a voltage.
        for (int i = 0; i < 8 && sensors.size() < MAX_SENSORS; i++) {
            fs::path temp = h / ("temp" + std::to_string(i) + "_input");
            fs::path in = h / ("in" + std::to_string(i) + "_input");
            if (fs::exists(temp, ec)) {
                sensors.push_back({name + ": ", "Temperature", temp.string(), nullptr, 0, 0.001, 1, "C"});
            }
            if (fs::exists(in, ec)) {
                sensors.push_back({name + " V" + std::to_string(i) + ": ", "Voltage", in.string(), nullptr, 0, 0.001, 2,
                                   "V"});
            }
        }
    }
    if (!sensors.empty()) {
        LogInfo(kivlog::General, "Found %d hardware sensors\n", (int)sensors.size());
    }
}

void Sensors::addSensorSources(const Json::Value& list) {
    std::lock_guard<std::mutex> l(lock);
    for (const auto& s : list) {
        // A "type" is optional, but when present it must be the string "iio".
        if (!s.isObject() || !s["name"].isString() || s["name"].asString().empty() || !s["path"].isString() ||
            (s.isMember("type") && (!s["type"].isString() || s["type"].asString() != "iio"))) {
            LogWarn(kivlog::General, "Sensor source skipped: it needs a \"name\", a \"path\" and type \"iio\"\n");
            continue;
        }
        sources.push_back(std::make_unique<SensorSource>(s["name"].asString(), rootPath(s["path"].asString())));
    }
}

bool Sensors::addSensorLocked(const Json::Value& s) {
    if (!s.isObject() || sensors.size() >= MAX_SENSORS) {
        return false;
    }
    Sensor sensor;
    sensor.label = s["label"].isString() ? s["label"].asString() : "";
    sensor.valueType = s["valueType"].isString() ? s["valueType"].asString() : "";
    sensor.multiplier = s["multiplier"].isNumeric() ? s["multiplier"].asDouble() : 1.0;
    const Json::Value& precision = s["precision"];
    // The precision must be a number convertible to int; it is clamped to 0..6, so 9 becomes 6,
    // and anything else falls back to 1.
    sensor.precision = precision.isNumeric() && precision.isConvertibleTo(Json::intValue)
                           ? std::clamp(precision.asInt(), 0, 6) : 1;
    sensor.postfix = s["postfix"].isString() ? s["postfix"].asString() : "";
    // A non-empty path takes precedence over "sensor" and "channel", and it is mapped under the
    // root.
    if (s["path"].isString() && !s["path"].asString().empty()) {
        sensor.path = rootPath(s["path"].asString());
    } else if (s["sensor"].isString() && s["channel"].isNumeric() && s["channel"].isConvertibleTo(Json::intValue)) {
        for (auto& src : sources) {
            if (src->getName() == s["sensor"].asString()) {
                sensor.source = src.get();
            }
        }
        // Naming a source that was not added earlier rejects the sensor.
        if (!sensor.source) {
            return false;
        }
        sensor.channel = s["channel"].asInt();
        // Enabling the channel makes the source's update read it.
        sensor.source->enable(sensor.channel);
    } else {
        return false;
    }
    sensors.push_back(sensor);
    return true;
}

void Sensors::addSensors(const Json::Value& list) {
    std::lock_guard<std::mutex> l(lock);
    for (const auto& s : list) {
        if (!addSensorLocked(s)) {
            LogWarn(kivlog::General, "Sensor \"%s\" skipped: it needs a \"path\", or a known \"sensor\" source "
                    "and a \"channel\"\n", s.isObject() && s["label"].isString() ? s["label"].asString().c_str() : "");
        }
    }
}

void Sensors::Close() {
    std::lock_guard<std::mutex> l(lock);
    sensors.clear();
    sources.clear();
}

SensorSource* Sensors::getSensorSource(const std::string& name) {
    std::lock_guard<std::mutex> l(lock);
    for (auto& s : sources) {
        if (s->getName() == name) {
            return s.get();
        }
    }
    return nullptr;
}

void Sensors::updateSensorSources(bool force) {
    std::lock_guard<std::mutex> l(lock);
    for (auto& s : sources) {
        s->update(force);
    }
}

void Sensors::reportSensors(Json::Value& result) {
    std::lock_guard<std::mutex> l(lock);
    // With no sensors, "sensors" is not added and the sources are not refreshed.
    if (sensors.empty()) {
        return;
    }
    for (auto& s : sources) {
        s->update(false);
    }
    Json::Value list(Json::arrayValue);
    for (const auto& s : sensors) {
        double raw = 0;
        if (s.source) {
            raw = s.source->getValue(s.channel);
        } else if (!readNumber(s.path, raw)) {
            continue;
        }
        double value = raw * s.multiplier;
        char text[64];
        // For example, raw 45000 with multiplier 0.001, precision 1 and postfix "C" gives the
        // value 45.0 and the text "45.0C".
        snprintf(text, sizeof(text), "%.*f%s", s.precision, value, s.postfix.c_str());
        Json::Value v;
        v["label"] = s.label;
        v["valueType"] = s.valueType;
        v["value"] = value;
        v["formatted"] = text;
        list.append(v);
    }
    result["sensors"] = list;
}
