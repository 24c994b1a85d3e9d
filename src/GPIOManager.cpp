/*
 * Reads GPIO inputs, debounces their level changes and acts on each accepted change, either
 * through a registered callback or by running the rising or falling command object. addInput
 * requests a chip line with edge events when the pin supports it and exposes its event descriptor
 * in the main loop's callback map. Otherwise it configures the pin for polling. Edge callbacks and
 * CheckGPIOInputs both feed readings to observe, which keeps each input's level, candidate and
 * timestamp. render_GET reports the pin table, the configured inputs or a single pin.
 */
#include "GPIOManager.h"

#include "PlayerResource.h"
#include "common.h"
#include "commands/CommandManager.h"
#include "gpio/GPIOChipLayer.h"
#include "gpio/PinCapabilities.h"
#include "log.h"
#include "settings.h"

GPIOManager GPIOManager::INSTANCE;

namespace {
// Monotonic milliseconds, so debounce timing does not jump when the wall clock is set.
uint64_t nowMS() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
} // namespace

void GPIOManager::Initialize(std::map<int, std::function<bool(int)>>& callbacks) {
    std::string path = getKIVMediaDir("/config/gpio.json");
    // A missing file just means no configured inputs and is not logged.
    if (!FileExists(path)) {
        return;
    }
    Json::Value config;
    if (!LoadJsonFromFile(path, config)) {
        LogWarn(kivlog::GPIO, "Could not parse %s: GPIO inputs are disabled\n", path.c_str());
        return;
    }
    AddInputs(config, callbacks);
}

void GPIOManager::AddInputs(const Json::Value& config, std::map<int, std::function<bool(int)>>& callbacks) {
    if (!config.isArray()) {
        LogWarn(kivlog::GPIO, "gpio.json must be an array of inputs: GPIO inputs are disabled\n");
        return;
    }
    for (const auto& entry : config) {
        if (!entry.isObject() || !entry["pin"].isString()) {
            LogWarn(kivlog::GPIO, "Skipping a gpio.json entry without a \"pin\" name\n");
            continue;
        }
        // An input is skipped only when "enabled" is present and false; a missing "enabled" counts
        // as on.
        if (entry.isMember("enabled") && !entry["enabled"].asBool()) {
            continue;
        }
        std::string name = entry["pin"].asString();
        const PinCapabilities* pin = PinCapabilities::getPinByName(name).ptr();
        if (!pin) {
            LogWarn(kivlog::GPIO, "gpio.json: no pin named \"%s\"; that input is skipped\n", name.c_str());
            continue;
        }
        Input in;
        in.pin = pin;
        in.mode = entry.get("mode", "gpio").asString();
        // An unknown mode falls back to plain "gpio" instead of dropping the input.
        if (in.mode != "gpio" && in.mode != "gpio_pu" && in.mode != "gpio_pd") {
            LogWarn(kivlog::GPIO, "gpio.json: pin %s has mode \"%s\"; using \"gpio\"\n", name.c_str(), in.mode.c_str());
            in.mode = "gpio";
        }
        int debounce = entry.get("debounceTime", DEFAULT_DEBOUNCE_MS).asInt();
        // Clamped to 0..10000 ms: -5 becomes 0 and 20000 becomes 10000.
        in.debounceMS = debounce < 0 ? 0 : (debounce > 10000 ? 10000 : debounce);
        // Stored as given. observe checks the shape when the edge fires, so a missing or malformed
        // command does nothing.
        in.rising = entry["rising"];
        in.falling = entry["falling"];
        addInput(std::move(in), &callbacks);
    }
}

void GPIOManager::AddGPIOCallback(const PinCapabilities* pin, const std::string& mode,
                                  std::function<bool(int)> callback, int debounceMS) {
    if (!pin) {
        return;
    }
    Input in;
    in.pin = pin;
    in.mode = mode;
    in.callback = std::move(callback);
    in.debounceMS = debounceMS;
    addInput(std::move(in), nullptr);
}

void GPIOManager::addInput(Input in, std::map<int, std::function<bool(int)>>* callbacks) {
    if (in.pin->supportsGpiod()) {
        // Pull resistors are only set on pins that support them; other chip pins keep AS_IS
        // whatever the mode asks.
        GPIOChipLayer::Bias bias = GPIOChipLayer::Bias::AS_IS;
        if (in.pin->supportsPullUp()) {
            bias = in.mode == "gpio_pu"   ? GPIOChipLayer::Bias::PULL_UP
                   : in.mode == "gpio_pd" ? GPIOChipLayer::Bias::PULL_DOWN
                                          : GPIOChipLayer::Bias::DISABLE;
        }
        GPIOChipLayer& layer = GPIOChipLayer::instance();
        // When the request fails, fd stays -1 and the input is polled instead.
        if (layer.request(in.pin->gpioChip, in.pin->gpioLine, PinCapabilities::consumerName(), false, 0, bias,
                          GPIOChipLayer::Edge::BOTH)) {
            in.fd = layer.eventFd(in.pin->gpioChip, in.pin->gpioLine);
        }
    } else {
        in.pin->configPin(in.mode, false);
    }
    // Level and candidate start at the current reading, so the state at start-up fires nothing.
    in.level = in.candidate = in.pin->getValue() ? 1 : 0;
    LogDebug(kivlog::GPIO, "GPIO input %s (%s, %d ms debounce, %s)\n", in.pin->name.c_str(), in.mode.c_str(),
             in.debounceMS, in.fd >= 0 ? "edge events" : "polled");
    // The lock covers the vector change because HTTP workers read m_inputs under it.
    std::lock_guard<std::mutex> lock(m_lock);
    m_inputs.push_back(std::move(in));
    size_t index = m_inputs.size() - 1;
    int fd = m_inputs[index].fd;
    if (fd >= 0 && callbacks) {
        (*callbacks)[fd] = [this, index](int) {
            Input& i = m_inputs[index];
            GPIOChipLayer& layer = GPIOChipLayer::instance();
            // Drain what is pending; the level read afterwards is what counts.
            for (int n = 0; n < 64 && layer.readEvent(i.pin->gpioChip, i.pin->gpioLine) >= 0; n++) {
            }
            return observe(i, i.pin->getValue() ? 1 : 0, nowMS());
        };
    }
}

bool GPIOManager::observe(Input& in, int raw, uint64_t now) {
    // A reading equal to the accepted level cancels any pending change.
    if (raw == in.level) {
        in.candidate = raw;
        return false;
    }
    // A new differing value restarts the timer. With 100 ms debounce, high seen at 1000 and still
    // high at 1100 is accepted; a low reading at 1050 in between would have cancelled it.
    if (raw != in.candidate) {
        in.candidate = raw;
        in.candidateSince = now;
    }
    if (now - in.candidateSince < (uint64_t)in.debounceMS) {
        return false;
    }
    {
        // Only level is written under the lock, because it is the field the HTTP workers report.
        std::lock_guard<std::mutex> lock(m_lock);
        in.level = raw;
    }
    if (in.callback) {
        // Callback inputs return the callback's result; command inputs always return false.
        return in.callback(raw);
    }
    // A new level of 1 picks the rising command and 0 picks the falling one.
    const Json::Value& cmd = raw ? in.rising : in.falling;
    if (cmd.isObject() && cmd["command"].isString() && !cmd["command"].asString().empty()) {
        LogDebug(kivlog::GPIO, "GPIO %s went %s: running \"%s\"\n", in.pin->name.c_str(), raw ? "high" : "low",
                 cmd["command"].asString().c_str());
        CommandManager::INSTANCE.run(cmd);
    }
    return false;
}

void GPIOManager::CheckGPIOInputs() {
    if (!m_inputs.empty()) {
        CheckGPIOInputs(nowMS());
    }
}

void GPIOManager::CheckGPIOInputs(uint64_t now) {
    for (auto& in : m_inputs) {
        // Edge inputs are read here only while a change waits out its debounce.
        if (in.fd < 0 || in.candidate != in.level) {
            observe(in, in.pin->getValue() ? 1 : 0, now);
        }
    }
}

void GPIOManager::Cleanup() {
    // Chip lines are released before the inputs are dropped.
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& in : m_inputs) {
        if (in.fd >= 0) {
            GPIOChipLayer::instance().release(in.pin->gpioChip, in.pin->gpioLine);
        }
    }
    m_inputs.clear();
}

std::shared_ptr<httpserver::http_response> GPIOManager::render_GET(const httpserver::http_request& req) {
    std::vector<std::string> parts = split(req.get_path(), '/');
    std::vector<std::string> pieces;
    // Empty segments are dropped, so "/gpio" and "/gpio/" both give one piece.
    for (auto& p : parts) {
        if (!p.empty()) {
            pieces.push_back(p);
        }
    }
    Json::Value result;
    if (pieces.size() == 1) {
        result = PinCapabilities::getPinsJSON();
    } else if (pieces.size() == 2 && pieces[1] == "inputs") {
        result = Json::Value(Json::arrayValue);
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& in : m_inputs) {
            // Only gpio.json inputs are listed; inputs registered with a callback are left out.
            if (in.callback) {
                continue;
            }
            Json::Value v;
            v["pin"] = in.pin->name;
            v["mode"] = in.mode;
            v["debounceTime"] = in.debounceMS;
            v["value"] = in.level;
            v["edgeEvents"] = in.fd >= 0;
            result.append(v);
        }
    } else if (pieces.size() == 2) {
        const PinCapabilities& pin = PinCapabilities::getPinByName(pieces[1]);
        if (!pin.ptr()) {
            SetErrorResult(result, 404, "No pin named " + pieces[1]);
            return JsonResultResponse(req, result, 404);
        }
        result = pin.toJSON();
        // Read live from the pin, unlike "/gpio/inputs", which reports the debounced level.
        result["value"] = pin.getValue() ? 1 : 0;
    } else {
        SetErrorResult(result, 404, "Not found: " + req.get_path());
        return JsonResultResponse(req, result, 404);
    }
    return JsonResultResponse(req, result, 200);
}
