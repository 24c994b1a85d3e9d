/*
 * Turns changes of one show channel into command presets. Init builds a value-to-preset table and
 * starts a worker thread. On the output thread, SendData compares each frame's value with the last
 * one and queues changes under m_lock. RunLoop drains the queue and triggers the presets with the
 * lock released. Close sets m_stop, wakes the worker and joins it; the destructor calls Close only
 * while the worker still runs.
 */
#include "channeloutput/ControlChannelOutput.h"

#include <cstring>
#include <string>

#include "WarningHolder.h"
#include "channeloutput/JsonNumbers.h"
#include "commands/CommandManager.h"
#include "log.h"

ControlChannelOutput::ControlChannelOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {}

ControlChannelOutput::~ControlChannelOutput() {
    if (m_thread.joinable()) {
        ControlChannelOutput::Close();
    }
}

int ControlChannelOutput::Init(Json::Value config) {
    // An out-of-range channel returns 0 with a warning before any preset is read, so neither the
    // worker thread nor ChannelOutput::Init runs.
    if (m_startChannel >= KIV_MAX_CHANNELS) {
        std::string text = "ControlChannel: \"startChannel\" " + std::to_string(m_startChannel) +
                           " lies outside the channels 0-" + std::to_string(KIV_MAX_CHANNELS - 1);
        LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        return 0;
    }
    const Json::Value& values = config["values"];
    for (Json::ArrayIndex i = 0; values.isArray() && i < values.size(); i++) {
        const Json::Value& entry = values[i];
        // Entries without a non-empty string preset are skipped silently. A missing value reads as
        // -1 and is rejected with a warning.
        const std::string preset = entry["preset"].isString() ? entry["preset"].asString() : "";
        if (preset.empty()) {
            continue;
        }
        const int value = JsonReadInt(entry, "value", -1);
        if (value < 0 || value > 255) {
            std::string text = "ControlChannel: value of preset '" + preset + "' must be 0-255; entry ignored";
            LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
            WarningHolder::AddWarning(text);
            continue;
        }
        m_presets[value].push_back(preset);
    }
    {
        // m_stop is reset under the lock, so a worker started again after Close does not exit at
        // once.
        std::lock_guard<std::mutex> lk(m_lock);
        m_stop = false;
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread(&ControlChannelOutput::RunLoop, this);
    }
    return ChannelOutput::Init(config);
}

int ControlChannelOutput::Close() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return ChannelOutput::Close();
}

int ControlChannelOutput::SendData(unsigned char* channelData) {
    const uint8_t v = channelData[m_startChannel];
    // m_lastValue starts at 0, so a channel that stays at 0 from the first frame triggers nothing.
    // A change to a value without presets still updates it, so returning to a configured value
    // fires again.
    if (v == m_lastValue) {
        return 0;
    }
    m_lastValue = v;
    if (m_presets[v].empty()) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // When the queue is full the oldest value is shifted out and counted. For example, 64
        // queued values plus a new one leave 64 queued and m_dropped at 1.
        if (m_queued == QUEUE_SIZE) {
            memmove(m_queue, m_queue + 1, QUEUE_SIZE - 1);
            m_queued--;
            m_dropped++;
        }
        m_queue[m_queued++] = v;
    }
    m_wake.notify_one();
    return 0;
}

void ControlChannelOutput::RunLoop() {
    std::unique_lock<std::mutex> lk(m_lock);
    while (true) {
        m_wake.wait(lk, [this] { return m_stop || m_queued > 0; });
        // Stop wins over pending values, which are then discarded.
        if (m_stop) {
            return;
        }
        uint8_t values[QUEUE_SIZE];
        const int n = m_queued;
        memcpy(values, m_queue, (size_t)n);
        m_queued = 0;
        const int dropped = m_dropped;
        m_dropped = 0;
        // Presets run with the lock released, so SendData never waits behind a running preset.
        lk.unlock();
        if (dropped > 0) {
            LogWarn(kivlog::ChannelOut, "ControlChannel: %d changes of channel %u came faster than their presets ran; "
                                        "the oldest were skipped\n",
                    dropped, m_startChannel + 1);
        }
        for (int i = 0; i < n; i++) {
            for (const std::string& name : m_presets[values[i]]) {
                LogDebug(kivlog::ChannelOut, "ControlChannel: value %d triggers preset '%s'\n", values[i], name.c_str());
                CommandManager::INSTANCE.TriggerPreset(name);
            }
        }
        lk.lock();
    }
}

void ControlChannelOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    add((int)m_startChannel, (int)m_startChannel);
}

void ControlChannelOutput::DumpConfig() {
    ChannelOutput::DumpConfig();
    for (int v = 0; v < 256; v++) {
        if (m_presets[v].empty()) {
            continue;
        }
        std::string line = "    Value " + std::to_string(v) + ":";
        for (const std::string& p : m_presets[v]) {
            line += " \"" + p + "\"";
        }
        LogDebug(kivlog::ChannelOut, "%s\n", line.c_str());
    }
}
