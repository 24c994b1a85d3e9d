/*
 * Builds the retained discovery config messages for the player: a state sensor, a current-playlist
 * sensor and a stop button, plus a playlist select when playlists exist. Each entity is tied to
 * one device entry and takes its availability from <base>/ready. Messages only builds (topic,
 * JSON) pairs; publishDiscovery fills in the fields and publishes them.
 */
#include "MqttDiscovery.h"

#include <json/json.h>

#include "MqttTopics.h"
#include "common.h"

namespace {

// Player states 0 idle, 1 playing, 2-4 stopping, 5 paused.
const char* STATE_TEMPLATE =
    "{% set s = value_json.status | int(0) %}"
    "{{ ['idle','playing','stopping','stopping','stopping','paused'][s] if 0 <= s <= 5 else 'unknown' }}";

} // namespace

std::vector<std::pair<std::string, std::string>> MqttDiscovery::Messages() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (discoveryPrefix.empty()) {
        return out;
    }
    // Host "Stage 1" gives node "kiv_Stage_1". The id goes into topic paths and unique ids, so any
    // character other than a letter, digit, '_' or '-' becomes '_'.
    const std::string node = MqttTopics::DiscoveryNodeId("kiv_" + (hostName.empty() ? std::string("KIV") : hostName));

    Json::Value device;
    // identifiers is an array; its single entry ties every entity below to the same device.
    device["identifiers"].append(node);
    device["name"] = hostName.empty() ? "KIV" : hostName;
    device["model"] = "kiv show player";
    device["sw_version"] = version;

    // These are the fields every entity shares; unique_id and object_id are the node plus the
    // object name, for example "kiv_Stage_1_state".
    auto common = [&](const std::string& object, const std::string& name) {
        Json::Value c;
        c["name"] = name;
        c["unique_id"] = node + "_" + object;
        c["object_id"] = node + "_" + object;
        // Availability follows the ready topic, whose will of "0" marks the player gone.
        c["availability_topic"] = baseTopic + "/ready";
        c["payload_available"] = "1";
        c["payload_not_available"] = "0";
        c["device"] = device;
        return c;
    };
    auto add = [&](const std::string& component, const std::string& object, const Json::Value& config) {
        // For example, "<prefix>/sensor/kiv_Stage_1/state/config".
        out.emplace_back(discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config",
                         SaveJsonToString(config, ""));
    };

    Json::Value state = common("state", "Player state");
    state["state_topic"] = baseTopic + "/playlist_details";
    // The template turns the status number in playlist_details into a word; for example, 5 becomes
    // "paused" and 9 becomes "unknown".
    state["value_template"] = STATE_TEMPLATE;
    state["icon"] = "mdi:play-circle-outline";
    add("sensor", "state", state);

    Json::Value playlist = common("playlist", "Current playlist");
    playlist["state_topic"] = baseTopic + "/playlist_details";
    playlist["value_template"] = "{{ value_json.name }}";
    playlist["icon"] = "mdi:playlist-play";
    add("sensor", "playlist", playlist);

    // Choosing a playlist starts it: the payload becomes the command's argument.
    Json::Value start = common("start", "Start playlist");
    start["command_topic"] = baseTopic + "/set/command/Start Playlist";
    start["state_topic"] = baseTopic + "/playlist_details";
    start["value_template"] = "{{ value_json.name }}";
    start["options"] = Json::Value(Json::arrayValue);
    for (const auto& p : playlists) {
        start["options"].append(p);
    }
    start["icon"] = "mdi:playlist-play";
    // A select without options is refused by the hub; offer it once there is a playlist.
    if (!playlists.empty()) {
        add("select", "start", start);
    }

    Json::Value stop = common("stop", "Stop");
    stop["command_topic"] = baseTopic + "/set/command";
    // Pressing the button sends a fixed JSON command with an empty argument list on the plain
    // command topic.
    stop["payload_press"] = "{\"command\":\"Stop Now\",\"args\":[]}";
    stop["icon"] = "mdi:stop";
    add("button", "stop", stop);
    return out;
}
