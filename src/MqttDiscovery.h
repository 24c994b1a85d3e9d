#pragma once

#include <string>
#include <utility>
#include <vector>

// Discovery messages in the usual home-automation convention
// ("<prefix>/<component>/<node id>/<object id>/config", retained), so a home hub shows the
// player's state and current playlist, starts a playlist and stops playback without hand
// configuration. Pure: the caller publishes them.
struct MqttDiscovery {
    std::string discoveryPrefix; // empty: no discovery
    std::string baseTopic;       // the player's base topic
    std::string hostName;        // shown as the device name
    std::string version;
    std::vector<std::string> playlists; // options of the playlist select

    // (topic, JSON payload) pairs; empty when discoveryPrefix is empty.
    std::vector<std::pair<std::string, std::string>> Messages() const;
};
