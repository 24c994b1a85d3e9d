/*
 * Checks the retained discovery configs that MqttDiscovery builds from its public fields.
 * messagesOf parses each payload as JSON and keys it by topic, and yard gives a filled-in instance
 * that each test then varies.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>

#include "MqttDiscovery.h"
#include "common.h"

namespace {

// A payload that is not valid JSON fails the test and maps to an empty value. A topic repeated in
// Messages() keeps its last payload.
std::map<std::string, Json::Value> messagesOf(const MqttDiscovery& d) {
    std::map<std::string, Json::Value> out;
    for (auto& [topic, payload] : d.Messages()) {
        Json::Value v;
        EXPECT_TRUE(LoadJsonFromString(payload, v)) << payload;
        out[topic] = v;
    }
    return out;
}

// The dot in "yard.1" is there to show it becoming an underscore in the node id "kiv_yard_1", as
// DiscoveryNodeId maps "kiv_my yard.local" in MqttTopicsTest.
MqttDiscovery yard() {
    MqttDiscovery d;
    d.discoveryPrefix = "homeassistant";
    d.baseTopic = "home/moltan/player/yard.1";
    d.hostName = "yard.1";
    d.version = "1.2";
    d.playlists = {"Demo", "Xmas"};
    return d;
}

} // namespace

// With a prefix and two playlists there are exactly four configs: a state sensor, a playlist
// sensor, a start select and a stop button. Every one points its availability at base + "/ready",
// with "1" and "0" as the ready values.
TEST(MqttDiscovery, ConfigTopicsAndEntities) {
    auto m = messagesOf(yard());
    const std::string base = "home/moltan/player/yard.1";
    ASSERT_EQ(m.size(), 4u);
    ASSERT_TRUE(m.count("homeassistant/sensor/kiv_yard_1/state/config"));
    ASSERT_TRUE(m.count("homeassistant/sensor/kiv_yard_1/playlist/config"));
    ASSERT_TRUE(m.count("homeassistant/select/kiv_yard_1/start/config"));
    ASSERT_TRUE(m.count("homeassistant/button/kiv_yard_1/stop/config"));

    for (auto& [topic, c] : m) {
        EXPECT_EQ(c["availability_topic"].asString(), base + "/ready") << topic;
        EXPECT_EQ(c["payload_available"].asString(), "1");
        EXPECT_EQ(c["payload_not_available"].asString(), "0");
        EXPECT_EQ(c["device"]["identifiers"][0].asString(), "kiv_yard_1");
        EXPECT_EQ(c["device"]["sw_version"].asString(), "1.2");
        EXPECT_FALSE(c["unique_id"].asString().empty());
    }
    auto& state = m["homeassistant/sensor/kiv_yard_1/state/config"];
    EXPECT_EQ(state["state_topic"].asString(), base + "/playlist_details");
    EXPECT_NE(state["value_template"].asString().find("value_json.status"), std::string::npos);

    auto& start = m["homeassistant/select/kiv_yard_1/start/config"];
    EXPECT_EQ(start["command_topic"].asString(), base + "/set/command/Start Playlist");
    ASSERT_EQ(start["options"].size(), 2u);
    EXPECT_EQ(start["options"][1].asString(), "Xmas");

    auto& stop = m["homeassistant/button/kiv_yard_1/stop/config"];
    EXPECT_EQ(stop["command_topic"].asString(), base + "/set/command");
    Json::Value press;
    // The button's press payload is itself a JSON string, so it is parsed a second time.
    ASSERT_TRUE(LoadJsonFromString(stop["payload_press"].asString(), press));
    EXPECT_EQ(press["command"].asString(), "Stop Now");
}

// An empty discovery prefix turns discovery off entirely. With no playlists the select has no
// options, so it is left out and three configs remain.
TEST(MqttDiscovery, OffWithoutPrefixAndNoSelectWithoutPlaylists) {
    MqttDiscovery off = yard();
    off.discoveryPrefix = "";
    EXPECT_TRUE(off.Messages().empty());

    MqttDiscovery none = yard();
    none.playlists.clear();
    auto m = messagesOf(none);
    EXPECT_EQ(m.size(), 3u);
    EXPECT_FALSE(m.count("homeassistant/select/kiv_yard_1/start/config"));
}
