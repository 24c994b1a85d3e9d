/*
 * Implements the GPIO chip layer on libgpiod's C++ bindings. A private class opens chips by
 * number, requests lines, and keeps each requested line in a map keyed by (chip, line), so later
 * value, event and release calls can find it. Every method that touches the map first takes a
 * mutex. instance() returns a function-local libgpiod layer unless setInstance stored another
 * pointer, and it checks that pointer on every call. request must succeed before getValue,
 * setValue, eventFd or readEvent do anything; before that they answer -1 or false.
 */
#include "gpio/GPIOChipLayer.h"

#include <map>
#include <mutex>

#include <gpiod.hpp>

#include "log.h"

namespace {

class LibGPIODLayer : public GPIOChipLayer {
public:
    std::string version() const override { return gpiod_version_string(); }

    std::vector<Chip> chips() const override {
        std::vector<Chip> result;
        try {
            // Opening gpiochip0 first separates a machine with no chips, which returns an empty
            // list without logging, from a failure while listing chips, which is logged.
            gpiod::chip first("0", gpiod::chip::OPEN_BY_NUMBER);
            (void)first;
        } catch (const std::exception&) {
            return result; // no GPIO chips on this machine: nothing to say
        }
        try {
            // If the walk throws partway, the chips collected so far are still returned, with one
            // warning.
            for (auto& c : gpiod::make_chip_iter()) {
                result.push_back({c.label(), c.num_lines()});
            }
        } catch (const std::exception& e) {
            LogWarn(kivlog::GPIO, "Could not list the GPIO chips: %s\n", e.what());
        }
        return result;
    }

    bool request(int chip, int line, const std::string& consumer, bool output, int initial, Bias bias,
                 Edge edge) override {
        // The lock covers the whole request, so replacing an existing entry and storing the new
        // line happen as one step for other threads.
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            gpiod::chip c(std::to_string(chip), gpiod::chip::OPEN_BY_NUMBER);
            gpiod::line l = c.get_line(line);
            gpiod::line_request req;
            req.consumer = consumer;
            // Outputs get no bias or edge flags; only the input branch sets them.
            if (output) {
                req.request_type = gpiod::line_request::DIRECTION_OUTPUT;
            } else {
                switch (edge) {
                case Edge::RISING:
                    req.request_type = gpiod::line_request::EVENT_RISING_EDGE;
                    break;
                case Edge::FALLING:
                    req.request_type = gpiod::line_request::EVENT_FALLING_EDGE;
                    break;
                case Edge::BOTH:
                    req.request_type = gpiod::line_request::EVENT_BOTH_EDGES;
                    break;
                // Edge::NONE gives a plain input that reports no events.
                default:
                    req.request_type = gpiod::line_request::DIRECTION_INPUT;
                }
                // Bias::AS_IS leaves the request's flags at their default.
                if (bias == Bias::PULL_UP) {
                    req.flags = gpiod::line_request::FLAG_BIAS_PULL_UP;
                } else if (bias == Bias::PULL_DOWN) {
                    req.flags = gpiod::line_request::FLAG_BIAS_PULL_DOWN;
                } else if (bias == Bias::DISABLE) {
                    req.flags = gpiod::line_request::FLAG_BIAS_DISABLE;
                }
            }
            // A line this layer already holds is released and forgotten before the new request, so
            // requesting it again (for example to switch direction) replaces the old request.
            auto it = m_lines.find({chip, line});
            if (it != m_lines.end()) {
                it->second.release();
                m_lines.erase(it);
            }
            l.request(req, initial);
            // Only a successful request reaches this point, so the map holds only lines that were
            // granted.
            m_lines[{chip, line}] = l;
            return true;
        } catch (const std::exception& e) {
            LogWarn(kivlog::GPIO, "Could not request GPIO chip %d line %d: %s\n", chip, line, e.what());
            return false;
        }
    }

    // Library errors on release are swallowed and the entry is always dropped. An unknown (chip,
    // line) does nothing.
    void release(int chip, int line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_lines.find({chip, line});
        if (it != m_lines.end()) {
            try {
                it->second.release();
            } catch (const std::exception&) {
            }
            m_lines.erase(it);
        }
    }

    int getValue(int chip, int line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_lines.find({chip, line});
        if (it == m_lines.end()) {
            return -1;
        }
        try {
            // Returns the line's level as 0 or 1; any exception becomes -1, the same value as for
            // an unrequested line.
            return it->second.get_value();
        } catch (const std::exception& e) {
            return -1;
        }
    }

    bool setValue(int chip, int line, int value) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_lines.find({chip, line});
        if (it == m_lines.end()) {
            return false;
        }
        try {
            it->second.set_value(value);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    int eventFd(int chip, int line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_lines.find({chip, line});
        if (it == m_lines.end()) {
            return -1;
        }
        try {
            // The descriptor belongs to the line's current request, so it changes after a
            // re-request and must not be kept past release.
            return it->second.event_get_fd();
        } catch (const std::exception&) {
            return -1;
        }
    }

    int readEvent(int chip, int line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_lines.find({chip, line});
        if (it == m_lines.end()) {
            return -1;
        }
        try {
            auto ev = it->second.event_read();
            // A rising edge maps to 1 and any other event type to 0.
            return ev.event_type == gpiod::line_event::RISING_EDGE ? 1 : 0;
        } catch (const std::exception&) {
            return -1;
        }
    }

private:
    std::mutex m_lock;
    // Holds only the lines currently requested through this layer.
    std::map<std::pair<int, int>, gpiod::line> m_lines;
};

// Not owned; null selects the libgpiod layer.
GPIOChipLayer* installed = nullptr;

} // namespace

GPIOChipLayer& GPIOChipLayer::instance() {
    // Constructed on the first call to instance(), even when a fake is installed.
    static LibGPIODLayer real;
    return installed ? *installed : real;
}

void GPIOChipLayer::setInstance(GPIOChipLayer* layer) { installed = layer; }
