#pragma once

#include <string>

// Pure rules of the player's MQTT topic tree and identity, free of the library and the
// daemon so they can be checked alone.
namespace MqttTopics {

// prefix + "/" (when the prefix is set) + "moltan/player/" + host name, or "KIV" for an
// empty host name. Example: "home", "yard" -> "home/moltan/player/yard".
std::string BaseTopic(const std::string& prefix, const std::string& hostName);

// The configured id, or host name (or "KIV") + "_" + `digits` (4 decimal digits).
std::string ClientId(const std::string& configured, const std::string& hostName, const std::string& digits);

// Callback topics under "/set/" are covered by the one subscription base + "/set/#".
bool CoveredBySetFilter(const std::string& callbackTopic);

// QoS and retain of the hub's relative topics: "ready", "version", "branch" and "warnings"
// go at QoS 1, everything else at QoS 0; the hub's topics are all retained.
int QosFor(const std::string& subTopic);

// MQTT topic-filter matching: "+" is one level, a trailing "#" the rest (and the parent).
bool Matches(const std::string& filter, const std::string& topic);

// A broker's CONNACK code as a sentence for a warning.
std::string ConnackReason(int code);

// Letters, digits, "_" and "-" kept, anything else "_": the node id a discovery topic allows.
std::string DiscoveryNodeId(const std::string& text);

} // namespace MqttTopics
