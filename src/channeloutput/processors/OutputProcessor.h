#pragma once

#include <functional>
#include <string>

#include <json/json.h>

// One step that rewrites the channel-data buffer on the output thread before the outputs
// read it (copy a block elsewhere, dim a range, hold values, swap colours, ...). Built from
// one entry of "config/outputprocessors.json" by OutputProcessors; a processor whose keys
// do not fit the buffer is not valid() and is never run. ProcessData allocates nothing and
// touches only the channels the processor was built for.
class OutputProcessor {
public:
    enum OutputProcessorType {
        REMAP = 1,
        BRIGHTNESS = 2,
        SET_VALUE = 3,
        HOLD_VALUE = 4,
        REORDER_COLORS = 5,
        THREE_TO_FOUR = 6,
    };

    virtual ~OutputProcessor() = default;

    // Output thread, once per frame, with the whole buffer.
    virtual void ProcessData(unsigned char* channelData) = 0;
    virtual int getType() const = 0;
    // First and last channel (0-based) the processor reads or writes; by default all.
    virtual void GetRequiredChannelRange(int& first, int& last);
    // add(first, last) per range, as outputs report theirs.
    virtual void GetRequiredChannelRanges(const std::function<void(int, int)>& add);
    // add(first, last) per range ProcessData may change; by default every required range.
    virtual void GetWrittenChannelRanges(const std::function<void(int, int)>& add) { GetRequiredChannelRanges(add); }

    bool isActive() const { return m_active; }
    const std::string& getDescription() const { return m_description; }
    bool valid() const { return m_error.empty(); }
    // What to fix when the processor is not valid.
    const std::string& error() const { return m_error; }

protected:
    OutputProcessor() = default;
    // Reads "description" (also the old spelling "desription") and "active".
    explicit OutputProcessor(const Json::Value& config);
    // Refuses (sets the error) unless channels first .. first + count - 1 lie in the buffer.
    bool checkRange(long long first, long long count, const char* what);
    // A 1-based channel key as a 0-based index (a missing key gives -1, which checkRange refuses).
    static int channelIndex(const Json::Value& config, const char* key);

    std::string m_description;
    bool m_active = true;
    std::string m_error;
};
