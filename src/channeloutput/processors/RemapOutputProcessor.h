#pragma once

#include <cstdint>
#include <vector>

#include "channeloutput/processors/OutputProcessor.h"

// Copies count channels from source to destination, loops times in a row, optionally
// reversed by channel (1), by 3-channel node (2) or by 4-channel node (3). Overlapping
// source and destination behave as if the source were read whole before writing.
// Keys: "source", "destination" (1-based), "count", "loops", "reverse".
class RemapOutputProcessor : public OutputProcessor {
public:
    explicit RemapOutputProcessor(const Json::Value& config);
    // 0-based channels; active.
    RemapOutputProcessor(int source, int destination, int count, int loops, int reverse);

    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return REMAP; }
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void GetWrittenChannelRanges(const std::function<void(int, int)>& add) override;

    int sourceChannel = 0;
    int destChannel = 0;
    int count = 0;
    int loops = 1;
    int reverse = 0;

private:
    void check();
    std::vector<uint8_t> m_scratch; // the source, when it overlaps the first destination
    bool m_overlaps = false;
};
