/*
 * Tracks the power side of output ports through a process-wide instance: the GPIO pins that switch
 * port power, eFuse status pins and their shared interrupt pins, current sensors, and per-port
 * pixel counts. During setup, AddOutputPin and AddPortConfiguration fill the pin lists and the
 * ports vector. After that, EnableOutputs and DisableOutputs drive every global power pin, and
 * GPIO callbacks cut power to a port whose fuse reports a fault, announcing each trip once per
 * enable cycle. All shared state is guarded by m_lock. Warnings, presets and GPIO registration
 * happen after the lock is released. The HTTP handlers report the port list and can start or stop
 * a pixel-count test.
 */
#include "channeloutput/OutputMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "GPIOManager.h"
#include "PlayerResource.h"
#include "WarningHolder.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "gpio/PinCapabilities.h"
#include "Sensors.h"
#include "log.h"
#include "settings.h"

using httpserver::http_request;
using httpserver::http_response;

OutputMonitor OutputMonitor::INSTANCE;

namespace {

// A pin specification: optional '!', then (fuse pins) optional '-' or '+', then the name.
struct PinSpec {
    bool inverted = false;
    std::string mode = "gpio";
    std::string name;
};
// Example: "!+name" gives inverted, mode "gpio_pu" and name "name". The '!' must come before the
// '-' or '+'.
PinSpec parseSpec(const std::string& spec) {
    PinSpec s;
    size_t i = 0;
    if (i < spec.size() && spec[i] == '!') {
        s.inverted = true;
        i++;
    }
    if (i < spec.size() && (spec[i] == '-' || spec[i] == '+')) {
        s.mode = spec[i] == '-' ? "gpio_pd" : "gpio_pu";
        i++;
    }
    s.name = spec.substr(i);
    return s;
}

void missingPin(const std::string& text) {
    LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

class OutputsCommand : public Command {
public:
    OutputsCommand(const std::string& name, bool on)
        : Command(name, on ? "Turns on the power of every output port" : "Turns off the power of every output port"),
          m_on(on) {}
    // The arguments are ignored; the command always answers "OK".
    ResultPtr run(const std::vector<std::string>& args) override {
        if (m_on) {
            OutputMonitor::INSTANCE.EnableOutputs();
        } else {
            OutputMonitor::INSTANCE.DisableOutputs();
        }
        return std::make_shared<Result>("OK", "text/plain");
    }

private:
    bool m_on;
};

} // namespace

CurrentMonitorBase::CurrentMonitorBase(const Json::Value& config) {
    scale = config.get("scale", 1.0).asFloat();
    offset = config.get("offset", 0.0).asFloat();
}

FileCurrentMonitor::FileCurrentMonitor(const Json::Value& config) : CurrentMonitorBase(config) {
    std::string path = config["path"].asString();
    // The file is opened non-blocking so a slow sensor file cannot stall the caller; on failure
    // m_fd stays negative and getRawValue returns 0.
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        LogWarn(kivlog::ChannelOut, "Current sensor file %s cannot be opened: that port reads 0 mA\n", path.c_str());
    }
}

FileCurrentMonitor::~FileCurrentMonitor() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

SensorCurrentMonitor::SensorCurrentMonitor(const Json::Value& config) : CurrentMonitorBase(config) {
    std::string name = config["sensor"].asString();
    // A non-numeric or missing "channel" falls back to channel 0.
    m_channel = config["channel"].isNumeric() ? config["channel"].asInt() : 0;
    m_source = Sensors::INSTANCE.getSensorSource(name);
    if (m_source) {
        m_source->enable(m_channel);
    } else {
        LogWarn(kivlog::ChannelOut, "No sensor source named \"%s\": that port reads 0 mA\n", name.c_str());
    }
}

float SensorCurrentMonitor::getRawValue() {
    return m_source ? float(m_source->getValue(m_channel)) : 0.0f;
}

float FileCurrentMonitor::getRawValue() {
    if (m_fd < 0) {
        return 0;
    }
    float sum = 0;
    // The value is read three times from offset 0 and averaged. A failed read yields an empty
    // string, which counts as 0 in the average.
    for (int i = 0; i < 3; i++) {
        char buf[13];
        // At most 12 bytes are read, leaving room in the 13-byte buffer for the terminating NUL.
        ssize_t n = pread(m_fd, buf, 12, 0);
        buf[n > 0 ? n : 0] = 0;
        // strtol takes only the leading integer, so "1500\n" reads as 1500 and non-numeric text
        // reads as 0.
        sum += (float)strtol(buf, nullptr, 10);
    }
    return sum / 3;
}

OutputMonitor::~OutputMonitor() { Cleanup(); }

void OutputMonitor::Cleanup() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto* p : ports) {
        delete p;
    }
    ports.clear();
    onPins.clear();
    offPins.clear();
    interruptPins.clear();
    // Back to one group, with no group lock (-1), the same state as before any configuration.
    portGroupCount = 1;
    lockedGroup = -1;
}

void OutputMonitor::Initialize() {
    CommandManager::INSTANCE.addCommand(new OutputsCommand("Outputs On", true));
    CommandManager::INSTANCE.addCommand(new OutputsCommand("Outputs Off", false));
}

const PinCapabilities* OutputMonitor::AddOutputPin(const std::string& name, const std::string& pinSpec) {
    std::lock_guard<std::mutex> lock(m_lock);
    return addOutputPinLocked(name, pinSpec);
}

// Caller must hold m_lock. A pin already listed under the same name and polarity is returned as
// is, without being configured again, so ports that share one enable pin share one entry.
const PinCapabilities* OutputMonitor::addOutputPinLocked(const std::string& name, const std::string& pinSpec) {
    PinSpec spec = parseSpec(pinSpec);
    auto& list = spec.inverted ? offPins : onPins;
    for (auto* p : list) {
        if (p->name == spec.name) {
            return p;
        }
    }
    const PinCapabilities* pin = PinCapabilities::getPinByName(spec.name).ptr();
    if (!pin) {
        missingPin("Could not find pin " + spec.name + " to enable output " + name);
        return nullptr;
    }
    list.push_back(pin);
    pin->configPin("gpio", true);
    // Outputs start switched off.
    pin->setValue(spec.inverted);
    return pin;
}

void OutputMonitor::AddPortConfiguration(const std::string& name, const Json::Value& config, bool hasPixels) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto* port = new PortPinInfo();
    port->name = name;
    port->config = config;
    port->hasPixels = hasPixels;

    std::string enableSpec = config.get("enablePin", "").asString();
    if (!enableSpec.empty()) {
        port->enablePin = addOutputPinLocked(name, enableSpec);
        // A leading '!' marks an active-low pin, so the port's power is on when the pin reads
        // false.
        port->enableOnValue = enableSpec[0] != '!';
        if (!hasPixels && port->enablePin) {
            port->followsGlobalEnable = false;
            // A pin shared with a port that has pixels stays under the global switch.
            bool shared = std::any_of(ports.begin(), ports.end(), [&](PortPinInfo* p) {
                return p->hasPixels && p->enablePin == port->enablePin;
            });
            // Removing the pin from the global lists keeps EnableOutputs and DisableOutputs from
            // switching ports that have no pixels. Only ports added earlier are checked for
            // sharing.
            if (!shared) {
                auto& list = port->enableOnValue ? onPins : offPins;
                list.erase(std::remove(list.begin(), list.end(), port->enablePin), list.end());
            }
        }
    }
    if (config.isMember("group")) {
        port->group = config["group"].asInt();
        // Only groups 0 to 1023 raise the group count; group 3, for example, makes it at least 4.
        // Any other value is still stored on the port.
        if (port->group >= 0 && port->group < 1024) {
            portGroupCount = std::max(portGroupCount, port->group + 1);
        }
    }
    std::string fuseSpec = config.get("eFusePin", "").asString();
    std::vector<std::pair<const PinCapabilities*, std::string>> callbacks;
    if (!fuseSpec.empty()) {
        std::string intSpec = config.get("eFuseInterruptPin", "").asString();
        if (!intSpec.empty()) {
            PinSpec is = parseSpec(intSpec);
            port->eFuseInterruptPin = PinCapabilities::getPinByName(is.name).ptr();
            if (!port->eFuseInterruptPin) {
                missingPin("Could not find pin " + is.name + " to handle fuse interrupts for output " + name);
            } else {
                port->eFuseInterruptPin->configPin(is.mode, false);
                // An interrupt pin shared by several ports is registered for a callback only once;
                // that callback checks every port that uses it.
                if (!interruptPins[is.name]) {
                    interruptPins[is.name] = true;
                    callbacks.emplace_back(port->eFuseInterruptPin, is.mode);
                }
            }
        }
        PinSpec fs = parseSpec(fuseSpec);
        port->eFusePin = PinCapabilities::getPinByName(fs.name).ptr();
        // With '!' the fuse is OK while its pin reads 1; without it, the fuse is OK while the pin
        // reads 0.
        port->eFuseOkValue = fs.inverted;
        if (!port->eFusePin) {
            missingPin("Could not find pin " + fs.name + " to handle fuse for output " + name);
        } else {
            port->eFusePin->configPin(fs.mode, false);
            // When an interrupt pin exists it signals fuse changes, so the fuse pin itself gets no
            // callback of its own.
            if (!port->eFuseInterruptPin) {
                callbacks.emplace_back(port->eFusePin, fs.mode);
            }
        }
    }
    const Json::Value& sensor = config["currentSensor"];
    // A "path" takes priority over "sensor" when both are given.
    if (sensor.isObject() && sensor.isMember("path")) {
        port->currentMonitor = std::make_unique<FileCurrentMonitor>(sensor);
    } else if (sensor.isObject() && sensor.isMember("sensor")) {
        port->currentMonitor = std::make_unique<SensorCurrentMonitor>(sensor);
    }
    // Only ports with something to watch or switch are kept. The index used by the pixel-count and
    // group calls therefore counts only kept ports.
    if (port->currentMonitor || port->eFusePin || (port->enablePin && hasPixels)) {
        ports.push_back(port);
    } else {
        delete port;
        port = nullptr;
    }
    lock.unlock();

    // Registered outside the lock: the manager reads the pin's level at once.
    for (auto& cb : callbacks) {
        const PinCapabilities* pin = cb.first;
        GPIOManager::INSTANCE.AddGPIOCallback(pin, cb.second, [this, pin](int value) {
            std::vector<Trip> trips;
            {
                std::lock_guard<std::mutex> l(m_lock);
                for (auto* p : ports) {
                    if (p->eFuseInterruptPin == pin) {
                        // An interrupt only tells that some fuse changed, so each port's own fuse
                        // pin is read to find which one has tripped.
                        if (p->eFusePin && p->eFusePin->getValue() != p->eFuseOkValue && tripLocked(*p)) {
                            trips.push_back({p->name});
                        }
                    } else if (p->eFusePin == pin && !p->eFuseInterruptPin) {
                        // A fuse pin wired directly carries its new level in `value`, so it is not
                        // read again.
                        if ((value != 0) != p->eFuseOkValue && tripLocked(*p)) {
                            trips.push_back({p->name});
                        }
                    }
                }
            }
            // Warnings and presets are raised after m_lock is released, so a preset that calls
            // back into this monitor does not block on the lock.
            announce(trips);
            return true;
        });
    }
}

// Caller must hold m_lock. Power is cut every time, but the trip is reported only for an enabled
// port that has not already been reported since the last EnableOutputs.
bool OutputMonitor::tripLocked(PortPinInfo& port) {
    if (port.enablePin) {
        port.enablePin->setValue(!port.enableOnValue);
    }
    if (!port.enabled || port.fuseReported) {
        return false;
    }
    port.fuseReported = true;
    return true;
}

void OutputMonitor::announce(const std::vector<Trip>& trips) {
    for (const auto& t : trips) {
        std::string text = "eFUSE Triggered for " + t.port;
        LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        std::map<std::string, std::string> keywords = {{"PORT", t.port}};
        CommandManager::INSTANCE.TriggerPreset("EFUSE_TRIGGERED", keywords);
    }
}

void OutputMonitor::EnableOutputs() {
    std::vector<std::string> intact;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!onPins.empty() || !offPins.empty()) {
            LogDebug(kivlog::ChannelOut, "Enabling outputs\n");
        }
        for (auto* p : onPins) {
            p->setValue(true);
        }
        for (auto* p : offPins) {
            p->setValue(false);
        }
        for (auto* p : ports) {
            if (p->followsGlobalEnable) {
                p->enabled = true;
            }
            // Only fuses that read OK again are re-armed and have their warning cleared. A fuse
            // still in fault keeps its warning and is not reported a second time.
            if (p->eFusePin && p->eFusePin->getValue() == p->eFuseOkValue) {
                p->fuseReported = false;
                // This text must match the warning that announce adds, or RemoveWarning will not
                // find it.
                intact.push_back("eFUSE Triggered for " + p->name);
            }
        }
    }
    for (auto& w : intact) {
        WarningHolder::RemoveWarning(w);
    }
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_ENABLED");
}

void OutputMonitor::DisableOutputs() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!onPins.empty() || !offPins.empty()) {
            LogDebug(kivlog::ChannelOut, "Disabling outputs\n");
        }
        for (auto* p : ports) {
            // Ports are marked disabled before their power is cut, so a fuse change caused by
            // switching off is not reported as a trip.
            p->enabled = false;
        }
        for (auto* p : onPins) {
            p->setValue(false);
        }
        for (auto* p : offPins) {
            p->setValue(true);
        }
    }
    CommandManager::INSTANCE.TriggerPreset("OUTPUTS_DISABLED");
}

void OutputMonitor::AutoEnableOutputs() {
    if (getSettingInt("AutoEnableOutputs", 1) != 0) {
        EnableOutputs();
    }
}

// Uses the same AutoEnableOutputs setting as AutoEnableOutputs, so automatic switching is either
// on in both directions or off in both.
void OutputMonitor::AutoDisableOutputs() {
    if (getSettingInt("AutoEnableOutputs", 1) != 0) {
        DisableOutputs();
    }
}

std::vector<float> OutputMonitor::GetPortCurrentValues() {
    // true forces a fresh sensor read, unlike the cached read in the overload this calls.
    Sensors::INSTANCE.updateSensorSources(true);
    std::vector<float> values;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        values.resize(ports.size());
    }
    // A port added in between is read next time.
    values.resize(GetPortCurrentValues(values.data(), values.size()));
    return values;
}

size_t OutputMonitor::GetPortCurrentValues(float* values, size_t max) {
    // Readings up to the sensors' cache age (100 ms) old: a frame-path caller must not
    // read every sensor file each frame.
    Sensors::INSTANCE.updateSensorSources(false);
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t n = std::min(max, ports.size());
    for (size_t i = 0; i < n; i++) {
        const PortPinInfo* p = ports[i];
        // While a group is locked, ports of other groups read 0 even if they have a sensor.
        const bool excluded = lockedGroup >= 0 && p->group != lockedGroup;
        values[i] = !p->currentMonitor || excluded ? 0.0f : p->currentMonitor->getCurrent();
    }
    return n;
}

void OutputMonitor::lockToGroup(int group) {
    std::lock_guard<std::mutex> lock(m_lock);
    // -1 removes the lock, so all groups are read and written again.
    lockedGroup = group;
}

bool OutputMonitor::isPortInGroup(int group, int port) {
    std::lock_guard<std::mutex> lock(m_lock);
    return port >= 0 && port < (int)ports.size() && ports[port]->group == group;
}

void OutputMonitor::SetPixelCount(int port, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Counts for an out-of-range port, or for a port outside the locked group, are dropped without
    // notice.
    if (port >= 0 && port < (int)ports.size() && (lockedGroup < 0 || ports[port]->group == lockedGroup)) {
        ports[port]->pixelCount = count;
    }
}

int OutputMonitor::GetPixelCount(int port) {
    std::lock_guard<std::mutex> lock(m_lock);
    return port >= 0 && port < (int)ports.size() ? ports[port]->pixelCount : 0;
}

int OutputMonitor::GetPortGroupCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return portGroupCount;
}

Json::Value OutputMonitor::GetPortsJSON() {
    Sensors::INSTANCE.updateSensorSources(false);
    std::lock_guard<std::mutex> lock(m_lock);
    Json::Value result(Json::arrayValue);
    for (auto* p : ports) {
        Json::Value v;
        v["name"] = p->name;
        if (p->enablePin) {
            // "enabled" reflects the actual pin level, not the port's enabled flag, and is present
            // only for ports with an enable pin.
            v["enabled"] = p->enablePin->getValue() == p->enableOnValue;
        }
        // A port with no fuse pin, or one that is disabled, always reports status true, so a fuse
        // pin that is low after power-off is not shown as a fault.
        v["status"] = p->eFusePin && p->enabled ? p->eFusePin->getValue() == p->eFuseOkValue : true;
        if (p->currentMonitor) {
            v["ma"] = (int)std::lround(p->currentMonitor->getCurrent());
        }
        for (const char* k : {"row", "col"}) {
            if (p->config.isMember(k)) {
                v[k] = p->config[k];
            }
        }
        // Negative counts are left out of the JSON, as if no count were known.
        if (p->pixelCount >= 0) {
            v["pixelCount"] = p->pixelCount;
        }
        result.append(v);
    }
    return result;
}

namespace {
std::vector<std::string> pathPieces(const std::string& path) {
    std::vector<std::string> pieces;
    // Empty pieces are dropped, so "/a//ports/" gives ["a", "ports"].
    for (auto& p : split(path, '/')) {
        if (!p.empty()) {
            pieces.push_back(p);
        }
    }
    return pieces;
}
} // namespace

std::shared_ptr<http_response> OutputMonitor::render_GET(const http_request& req) {
    auto pieces = pathPieces(req.get_path());
    // Only a path of exactly two pieces whose second piece is "ports" is served; the first piece
    // can be anything.
    if (pieces.size() < 2 || pieces[1] != "ports" || pieces.size() > 2) {
        return std::make_shared<httpserver::string_response>("Not Found", 404, "text/plain");
    }
    return JsonResultResponse(req, GetPortsJSON(), 200);
}

std::shared_ptr<http_response> OutputMonitor::render_POST(const http_request& req) {
    auto pieces = pathPieces(req.get_path());
    if (pieces.size() != 3 || pieces[1] != "ports" || (pieces[2] != "pixelCount" && pieces[2] != "stop")) {
        return std::make_shared<httpserver::string_response>("Not Found", 404, "text/plain");
    }
    if (pieces[2] == "pixelCount") {
        // "Test Start" is run with fixed arguments. The response below shows the port state at the
        // moment of the request, so pixel counts reported by the test appear in later reads.
        CommandManager::INSTANCE.run("Test Start", std::vector<std::string>{"50", "Output Specific", "--ALL--", "999"});
    } else {
        // Both actions answer with the same port list that GET returns.
        CommandManager::INSTANCE.run("Test Stop", std::vector<std::string>{});
    }
    return JsonResultResponse(req, GetPortsJSON(), 200);
}
