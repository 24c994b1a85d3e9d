#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "httpserver/http_resource.h"

// Test patterns that let an operator check wiring with nothing playing: laid over the
// channel data on the output thread (every channel at a value, every pixel one colour, a
// chase or cycle through a pattern of colours, red-green-blue by default), or handed to
// the pixel outputs, which replace their ports' bytes with a pixel tester's pattern
// (pixel counting, port numbers, one colour per string, the current-based count).
// Started and stopped by the commands "Test Start" / "Test Stop", the control socket's
// SetTestMode and "/kivd/testing" (GET: the running test, POST: a new one; see README
// "Channel tests").
//
// Threads: set-up from commands, HTTP workers and the main loop under m_lock; the output
// thread copies the small fixed-size configuration under the same lock and draws without it.
class ChannelTester : public httpserver::http_resource {
public:
    static ChannelTester INSTANCE;

    // Buffer patterns and output-specific tests.
    enum Mode { NONE = 0, FILL, SINGLE_COLOR, RGB_CHASE, RGB_CYCLE, OUTPUT_SPECIFIC };

    // Registers "Test Start" and "Test Stop".
    void RegisterCommands();
    bool Testing() const { return m_testing.load(std::memory_order_relaxed); }
    // The running test as JSON text ("{}" when none runs, for the control socket).
    std::string GetConfig();
    // The running test ({"enabled": 0} when none runs, for "/kivd/testing").
    Json::Value GetConfigJson();
    // Starts the test the JSON describes ("enabled" 1) or stops it; true when a test runs
    // afterwards. `error` says what was wrong with a refused configuration.
    bool SetupTest(const std::string& config);
    bool SetupTest(const Json::Value& config, std::string& error);
    void StopTest();

    // Output thread: writes the running buffer pattern into channelData, or prepares the
    // pixel tester of an output-specific test for this frame.
    void OverlayTestData(unsigned char* channelData);
    // The same at a given time since the test started (tests).
    void OverlayTestDataAt(unsigned char* channelData, int64_t elapsedMS);
    // Output thread: whether an output of configured type `type` runs a pixel test now, and
    // which, with the cycle and the fraction of it for this frame.
    bool OutputTestFor(const std::string& type, int& testType, int& cycleCount, float& percentOfCycle);

    // GET and POST "/kivd/testing".
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& req) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& req) override;

    static constexpr int MAX_RANGES = 16;
    // Colours of a chase or cycle pattern.
    static constexpr int MAX_COLORS = 16;

private:
    // Trivially copyable: the output thread copies it under the lock without allocating.
    struct Config {
        Mode mode = NONE;
        int cycleMS = 1000;
        int value = 255;    // fill value
        // SINGLE_COLOR: colors[0]; chases and cycles: colors[0..colorCount).
        int colorCount = 0;
        unsigned char colors[MAX_COLORS][3] = {};
        int testType = 0;   // output-specific pixel test
        int rangeCount = 0; // 0-based first, last (inclusive)
        int ranges[MAX_RANGES][2] = {};
        char outputType[64] = {}; // empty: every output
    };
    Config snapshot(int64_t& startMS);
    // Draws the test `c` at elapsedMS into the buffer (output thread).
    void overlay(const Config& c, unsigned char* channelData, int64_t elapsedMS);

    std::mutex m_lock;
    Config m_config;             // under m_lock
    Json::Value m_configJson;    // under m_lock; what GET shows
    int64_t m_startMS = 0;       // under m_lock
    std::atomic<bool> m_testing{false};
    // Output thread: the cycle and fraction of the current frame.
    int m_cycle = 0;
    float m_percent = 0.0f;
};
