#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "httpserver/http_resource.h"

class PinCapabilities;

// A port's current sensor: raw reading, then mA = max(raw - offset, 0) * scale.
class CurrentMonitorBase {
public:
    explicit CurrentMonitorBase(const Json::Value& config);
    virtual ~CurrentMonitorBase() = default;
    virtual float getRawValue() = 0;
    float getCurrent() {
        float v = getRawValue() - offset;
        return (v < 0 ? 0 : v) * scale;
    }
    float scale = 1.0f;
    float offset = 0.0f;
};

// Reads a decimal integer from the start of a file (an ADC's sysfs value), three times,
// and averages. Reads 0 when the file could not be opened.
class FileCurrentMonitor : public CurrentMonitorBase {
public:
    explicit FileCurrentMonitor(const Json::Value& config);
    ~FileCurrentMonitor() override;
    float getRawValue() override;

private:
    int m_fd = -1;
};

class SensorSource;

// One channel of a named sensor source (Sensors), enabled at set-up. Reads 0 when there is
// no such source.
class SensorCurrentMonitor : public CurrentMonitorBase {
public:
    explicit SensorCurrentMonitor(const Json::Value& config);
    float getRawValue() override;

private:
    SensorSource* m_source = nullptr;
    int m_channel = 0;
};

// The physical ports of a pixel board: power-enable pins, eFuses, current sensors and port
// groups. Pixel outputs register their ports while they initialise; "Outputs On"/"Outputs
// Off" switch every enable pin; "/kivd/ports" reports them.
//
// Threads: fuse callbacks run on the main thread (GPIOManager), the resource on the HTTP
// workers, commands on whichever thread runs them. m_lock guards every field; presets and
// warnings are raised after it is released, so a preset that runs "Outputs Off" cannot
// deadlock.
class OutputMonitor : public httpserver::http_resource {
public:
    static OutputMonitor INSTANCE;
    ~OutputMonitor() override;

    // Registers "Outputs On" and "Outputs Off".
    void Initialize();
    void AddPortConfiguration(const std::string& name, const Json::Value& config, bool hasPixels = true);
    // An enable pin from its specification ("!" for powered-when-low); null when missing.
    const PinCapabilities* AddOutputPin(const std::string& name, const std::string& pinSpec);

    void EnableOutputs();
    void DisableOutputs();
    void AutoEnableOutputs();
    void AutoDisableOutputs();

    std::vector<float> GetPortCurrentValues();
    // The same into `values` (at most `max` ports, 0 mA for ports outside a locked group)
    // without allocating, for the frame path, from readings up to the sensors' cache age
    // (100 ms) old; the number of ports written.
    size_t GetPortCurrentValues(float* values, size_t max);
    void lockToGroup(int group);
    bool isPortInGroup(int group, int port);
    void SetPixelCount(int port, int count);
    int GetPixelCount(int port);
    int GetPortGroupCount();
    // The array GET "/kivd/ports" answers.
    Json::Value GetPortsJSON();
    // Forgets every port and pin (shutdown, tests).
    void Cleanup();

    // GET "/kivd/ports": the port list. POST "/kivd/ports/pixelCount" starts the
    // current-based pixel count test, POST "/kivd/ports/stop" stops it; both answer the list.
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;

private:
    struct PortPinInfo {
        std::string name;
        Json::Value config;
        bool enabled = false;
        bool followsGlobalEnable = true;
        bool hasPixels = true;
        int group = 0;
        const PinCapabilities* enablePin = nullptr;
        bool enableOnValue = true;
        const PinCapabilities* eFusePin = nullptr;
        bool eFuseOkValue = false;
        const PinCapabilities* eFuseInterruptPin = nullptr;
        std::unique_ptr<CurrentMonitorBase> currentMonitor;
        int pixelCount = -1;
        bool fuseReported = false;
    };
    // What a fuse trip must announce once m_lock is released.
    struct Trip {
        std::string port;
    };
    const PinCapabilities* addOutputPinLocked(const std::string& name, const std::string& pinSpec);
    // Switches the port off; a trip to announce when it was enabled and not yet reported.
    bool tripLocked(PortPinInfo& port);
    void announce(const std::vector<Trip>& trips);

    std::mutex m_lock;
    std::vector<const PinCapabilities*> onPins;
    std::vector<const PinCapabilities*> offPins;
    std::map<std::string, bool> interruptPins;
    std::vector<PortPinInfo*> ports;
    int portGroupCount = 1;
    int lockedGroup = -1;
};
