#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channeloutput/ChannelOutput.h"

// Watches one channel of the show and runs command presets whenever it changes to a
// configured value, so a sequence can trigger actions (plugin "control-channel-output",
// type "ControlChannel"). Keys: "startChannel" (0-based, the channel watched) and "values":
// [{"value": 0-255, "preset": "NAME"}, ...]; entries sharing a value run in file order.
//
// SendData runs on the output thread and only notes a change; presets run on the output's
// own thread, because a preset may run a script or a URL that must never hold up a frame.
// Changes are queued (up to QUEUE_SIZE between two runs; beyond that the oldest are
// dropped with one log line).
class ControlChannelOutput : public ChannelOutput {
public:
    ControlChannelOutput(unsigned int startChannel, unsigned int channelCount);
    ~ControlChannelOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void DumpConfig() override;

    static constexpr int QUEUE_SIZE = 64;

private:
    void RunLoop();

    std::vector<std::string> m_presets[256]; // by value, in configuration order; set in Init
    uint8_t m_lastValue = 0;                 // output thread

    std::mutex m_lock;
    std::condition_variable m_wake;
    uint8_t m_queue[QUEUE_SIZE] = {}; // under m_lock
    int m_queued = 0;
    int m_dropped = 0;
    bool m_stop = false;
    std::thread m_thread;
};
