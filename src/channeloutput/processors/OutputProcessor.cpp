/*
 * Shared parts of every processor: the common keys, a default range covering the whole buffer, and
 * the range check and key conversion that subclass constructors run, so ProcessData can later use
 * their indices unchecked.
 */
#include "channeloutput/processors/OutputProcessor.h"

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/JsonNumbers.h"

OutputProcessor::OutputProcessor(const Json::Value& config) {
    if (config["description"].isString()) {
        m_description = config["description"].asString();
    } else if (config["desription"].isString()) {
        m_description = config["desription"].asString();
    }
    // A missing "active" reads as 1, so a processor is active unless the key is given as 0.
    m_active = JsonReadInt(config, "active", 1) != 0;
}

void OutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = 0;
    last = (int)KIV_MAX_CHANNELS - 1;
}

void OutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    int first = 0, last = 0;
    GetRequiredChannelRange(first, last);
    add(first, last);
}

bool OutputProcessor::checkRange(long long first, long long count, const char* what) {
    // Works in long long so first + count cannot overflow; the message uses 1-based channels, e.g.
    // a missing "start" (-1) with count 3 reports channels 0-2.
    if (first < 0 || count < 1 || first + count > (long long)KIV_MAX_CHANNELS) {
        m_error = std::string(what) + " (channels " + std::to_string(first + 1) + "-" +
                  std::to_string(first + count) + ") must lie within channels 1-" + std::to_string(KIV_MAX_CHANNELS);
        return false;
    }
    return true;
}

int OutputProcessor::channelIndex(const Json::Value& config, const char* key) {
    int n = JsonReadInt(config, key, 0);
    // A missing key reads as 0 and becomes -1; INT32_MIN maps to -1 as well, keeping n - 1 from
    // overflowing.
    return n == INT32_MIN ? -1 : n - 1;
}
