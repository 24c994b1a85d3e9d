/*
 * Pure string helpers for MQTT: the base topic and default client id, which callback topics the
 * /set/# wildcard covers, QoS per sub-topic, filter matching with "+" and "#", CONNACK reason text
 * and discovery node ids.
 */
#include "MqttTopics.h"

#include <cctype>

namespace MqttTopics {

std::string BaseTopic(const std::string& prefix, const std::string& hostName) {
    std::string base = prefix.empty() ? "" : prefix + "/";
    // Prefix "venue" with an empty host gives "venue/moltan/player/KIV".
    return base + "moltan/player/" + (hostName.empty() ? "KIV" : hostName);
}

std::string ClientId(const std::string& configured, const std::string& hostName, const std::string& digits) {
    if (!configured.empty()) {
        return configured;
    }
    return (hostName.empty() ? "KIV" : hostName) + "_" + digits;
}

bool CoveredBySetFilter(const std::string& callbackTopic) {
    // "/set/volume" is covered; "/status" and "set/x" are not.
    return callbackTopic.rfind("/set/", 0) == 0;
}

int QosFor(const std::string& subTopic) {
    return (subTopic == "ready" || subTopic == "version" || subTopic == "branch" || subTopic == "warnings") ? 1 : 0;
}

bool Matches(const std::string& filter, const std::string& topic) {
    // Walks the filter and the topic one level at a time, with f and t marking where the current
    // level starts in each.
    size_t f = 0, t = 0;
    while (true) {
        size_t fEnd = filter.find('/', f);
        std::string fLevel = filter.substr(f, fEnd == std::string::npos ? std::string::npos : fEnd - f);
        if (fLevel == "#" && fEnd == std::string::npos) {
            return true; // also matches the parent level itself
        }
        if (t > topic.size()) {
            return false;
        }
        size_t tEnd = topic.find('/', t);
        std::string tLevel = topic.substr(t, tEnd == std::string::npos ? std::string::npos : tEnd - t);
        // "+" matches any single level, an empty one included; "a/+/c" matches "a/b/c" but not
        // "a/b/d".
        if (fLevel != "+" && fLevel != tLevel) {
            return false;
        }
        if (fEnd == std::string::npos || tEnd == std::string::npos) {
            if (fEnd == std::string::npos && tEnd == std::string::npos) {
                return true;
            }
            // "a/#" matches "a": the filter goes on with only "#"
            return tEnd == std::string::npos && filter.compare(fEnd, std::string::npos, "/#") == 0;
        }
        f = fEnd + 1;
        t = tEnd + 1;
    }
}

std::string ConnackReason(int code) {
    switch (code) {
    case 0: return "accepted";
    case 1: return "unacceptable protocol version";
    case 2: return "client id rejected";
    case 3: return "broker unavailable";
    case 4: return "bad user name or password";
    case 5: return "not authorised";
    default: return "refused with code " + std::to_string(code);
    }
}

std::string DiscoveryNodeId(const std::string& text) {
    std::string out = text;
    for (auto& c : out) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            c = '_';
        }
    }
    return out;
}

} // namespace MqttTopics
