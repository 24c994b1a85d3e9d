#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "httpserver/httpserver.h"

class PinCapabilities;

// GPIO inputs: pins listed in "config/gpio.json" run a command object on their rising and
// falling edges, and other subsystems (the output monitor's fuses) register change
// callbacks. Chip lines report edges through a descriptor in the main loop; other pins
// (the Pi header, test pins) are polled on every main-loop pass. Every change is
// debounced: a new level counts once it has held for the input's debounce time.
//
// gpio.json: an array of {"pin": name, "enabled": bool, "mode": "gpio" | "gpio_pu" |
// "gpio_pd", "debounceTime": ms (default 100), "rising": command object, "falling":
// command object}. Bad entries are skipped with one log line each.
//
// Threads: configuration, polling, callbacks and commands run on the main thread; the
// HTTP resource ("/gpio") runs on the server's workers and only reads under m_lock.
class GPIOManager : public httpserver::http_resource {
public:
    static GPIOManager INSTANCE;
    static constexpr int DEFAULT_DEBOUNCE_MS = 100;

    // Loads gpio.json from the media directory; adds edge descriptors to callbacks.
    void Initialize(std::map<int, std::function<bool(int)>>& callbacks);
    // Same from a parsed configuration (tests, and Initialize).
    void AddInputs(const Json::Value& config, std::map<int, std::function<bool(int)>>& callbacks);
    // Called with the new level (0/1) after the debounce; returns whether it produced
    // channel data. The pin is configured as an input with mode. Main thread only.
    void AddGPIOCallback(const PinCapabilities* pin, const std::string& mode, std::function<bool(int)> callback,
                         int debounceMS = 0);
    // Main loop, every pass: polls inputs without a descriptor and settles debounces.
    void CheckGPIOInputs();
    void CheckGPIOInputs(uint64_t nowMS);
    void Cleanup();

    // GET "/gpio": the pin table; "/gpio/inputs": the configured inputs with their levels;
    // "/gpio/<pin>": one pin with its level.
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;

private:
    struct Input {
        const PinCapabilities* pin = nullptr;
        std::string mode;
        Json::Value rising, falling;
        std::function<bool(int)> callback;
        int debounceMS = DEFAULT_DEBOUNCE_MS;
        int fd = -1;
        int level = 0;     // last accepted level
        int candidate = 0; // level waiting out the debounce
        uint64_t candidateSince = 0;
    };
    void addInput(Input input, std::map<int, std::function<bool(int)>>* callbacks);
    // Feeds one raw reading; fires when a change has held long enough.
    bool observe(Input& in, int raw, uint64_t nowMS);

    std::mutex m_lock;
    std::vector<Input> m_inputs;
};
