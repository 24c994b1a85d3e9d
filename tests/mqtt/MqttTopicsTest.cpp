/*
 * Checks MqttTopics' pure helpers: building the base topic and client id, choosing QoS per topic,
 * matching topic filters, and the text for CONNACK codes and node ids. No broker is involved.
 */
#include <gtest/gtest.h>

#include "MqttTopics.h"

using namespace MqttTopics;

// BaseTopic joins the prefix and host around "moltan/player"; an empty prefix leaves no leading
// slash and an empty host becomes KIV. ClientId uses a fixed id when given, else host + "_" + the
// last argument, with KIV standing in for an empty host.
TEST(MqttTopics, BaseTopicAndClientId) {
    EXPECT_EQ(BaseTopic("home", "yard"), "home/moltan/player/yard");
    EXPECT_EQ(BaseTopic("", ""), "moltan/player/KIV") << "no leading slash, KIV for an empty host name";
    EXPECT_EQ(BaseTopic("a/b", "x"), "a/b/moltan/player/x");

    EXPECT_EQ(ClientId("fixed", "yard", "1234"), "fixed");
    EXPECT_EQ(ClientId("", "yard", "0042"), "yard_0042");
    EXPECT_EQ(ClientId("", "", "9999"), "KIV_9999");
}

TEST(MqttTopics, SetFilterAndQos) {
    EXPECT_TRUE(CoveredBySetFilter("/set/command"));
    EXPECT_TRUE(CoveredBySetFilter("/set/command/#"));
    EXPECT_FALSE(CoveredBySetFilter("/system/shutdown"));
    // "/settings" starts with "/set" but is not covered, which shows the check compares whole
    // levels.
    EXPECT_FALSE(CoveredBySetFilter("/settings")) << "only the whole level \"set\"";

    // Only ready, version, branch and warnings use QoS 1; every other topic, known or not, uses 0.
    for (auto t : {"ready", "version", "branch", "warnings"}) EXPECT_EQ(QosFor(t), 1) << t;
    for (auto t : {"playlist_details", "kivd_status", "other"}) EXPECT_EQ(QosFor(t), 0) << t;
}

// Each case states a filter, a topic and whether they match. "+" takes exactly one level,
// including an empty one. A trailing "#" takes any number of levels, zero included.
TEST(MqttTopics, FilterMatching) {
    struct Case {
        const char* filter;
        const char* topic;
        bool match;
    } cases[] = {
        {"b/set/command", "b/set/command", true},
        {"b/set/command", "b/set/command/x", false},
        {"b/set/command/#", "b/set/command/Start Playlist/Demo", true},
        {"b/set/command/#", "b/set/command", true}, // "#" includes the parent level
        {"b/set/command/#", "b/set/commands", false},
        {"b/+/shutdown", "b/system/shutdown", true},
        {"b/+/shutdown", "b/system/x/shutdown", false},
        {"b/+", "b/", true}, // an empty level is a level
        {"b/system/kivd/#", "b/system/kivd/stop", true},
        {"b/system/kivd/#", "b/system/kiv", false},
        {"#", "anything/at/all", true},
        {"b/x", "b", false},
        {"b", "b/x", false},
    };
    for (auto& c : cases) EXPECT_EQ(Matches(c.filter, c.topic), c.match) << c.filter << " vs " << c.topic;
}

// Codes 4 and 5 get a text; any other code is reported by its number. DiscoveryNodeId replaces
// spaces and dots with underscores.
TEST(MqttTopics, ConnackReasonAndNodeId) {
    EXPECT_EQ(ConnackReason(5), "not authorised");
    EXPECT_EQ(ConnackReason(4), "bad user name or password");
    EXPECT_EQ(ConnackReason(77), "refused with code 77");
    EXPECT_EQ(DiscoveryNodeId("kiv_my yard.local"), "kiv_my_yard_local");
}
