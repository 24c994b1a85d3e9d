// MosquittoClient against a real mosquitto broker on loopback, with an independent
// libmosquitto peer on the other side.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "Events.h"
#include "MQTTCommand.h"
#include "MosquittoClient.h"
#include "WarningHolder.h"
#include "mqtt/MqttTestBroker.h"
#include "settings.h"

using mqtttest::Broker;
using mqtttest::Message;
using mqtttest::Peer;
using mqtttest::waitUntil;

namespace {

// Matches BaseTopic("home", "yard"), which is the prefix connect passes together with the HostName
// set in SetUp.
const std::string BASE = "home/moltan/player/yard";

// rfind(prefix, 0) can only match at position 0, so this is a starts-with test over every current
// warning.
bool hasWarning(const std::string& prefix) {
    for (auto& w : WarningHolder::GetWarnings())
        if (w.rfind(prefix, 0) == 0) return true;
    return false;
}

class MosquittoClientTest : public ::testing::Test {
protected:
    // Each test starts with no extra subscription and no discovery prefix, so BASE holds. Warnings
    // left by an earlier test are cleared.
    void SetUp() override {
        SetSetting("HostName", "yard");
        SetSetting("MQTTSubscribe", "");
        SetSetting("MQTTDiscoveryPrefix", "");
        WarningHolder::ClearWarnings();
    }
    // The client is removed from the event hub before it is destroyed, so the hub holds no pointer
    // to a dead client. Callbacks are removed by the topics recorded in addCallback.
    void TearDown() override {
        for (auto& t : m_callbacks) Events::RemoveCallback(t);
        if (client) {
            Events::RemoveEventHandler(client.get());
            client.reset();
        }
        WarningHolder::ClearWarnings();
    }
    // A client of `broker` registered with the hub and ready, as the daemon runs it.
    bool connect(const Broker& broker, const std::string& user = "", const std::string& password = "",
                 const std::string& ca = "", bool ready = true) {
        // An Init failure returns false before the client is registered. A refused or
        // TLS-mismatched connection is registered, times out on IsConnected after 5 s and returns
        // false, and the caller then unregisters and resets the client itself.
        client = std::make_unique<MosquittoClient>("127.0.0.1", broker.port(), "home");
        if (!client->Init(user, password, ca)) return false;
        Events::AddEventHandler(client.get());
        // Passing ready as false leaves the client without its ready publish.
        // NothingSubscribedBeforeReady relies on this to test subscriptions held back until
        // SetReady.
        if (ready) client->Publish("ready", 1);
        return waitUntil([&] { return client->IsConnected(); }, 5000);
    }
    void addCallback(const std::string& topic) {
        m_callbacks.push_back(topic);
        // received is guarded by lock because the test thread reads it through receivedSnapshot
        // while callbacks run.
        Events::AddCallback(topic, [this](const std::string& t, const std::string& p) {
            std::lock_guard<std::mutex> l(lock);
            received.push_back({t, p});
        });
    }
    // Returns a copy taken under the lock, so waitUntil predicates and assertions see a consistent
    // vector.
    std::vector<std::pair<std::string, std::string>> receivedSnapshot() {
        std::lock_guard<std::mutex> l(lock);
        return received;
    }

    std::unique_ptr<MosquittoClient> client;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> received;
    std::vector<std::string> m_callbacks;
};

} // namespace

TEST_F(MosquittoClientTest, RetainedTopicsWithTheirQos) {
    Broker broker;
    ASSERT_TRUE(broker.ok());
    ASSERT_TRUE(connect(broker));
    EXPECT_FALSE(hasWarning("MQTT Disconnected"));
    EXPECT_TRUE(client->Publish("version", "9.9"));
    EXPECT_TRUE(client->Publish("playlist_details", "{\"status\": 0}\n"));
    EXPECT_TRUE(client->Publish("count", 42, false, 0));
    // The broker log shows a PUBLISH once it has taken a message. The extra 200 ms lets it store
    // the rest before the peer subscribes.
    ASSERT_TRUE(waitUntil([&] { return broker.log().find("PUBLISH") != std::string::npos; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // A peer that arrives later gets what was retained, with the QoS it was published at.
    Peer peer(broker.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.subscribe(BASE + "/#"));
    struct Expect {
        const char* sub;
        const char* payload;
        int qos;
    } expected[] = {{"ready", "1", 1}, {"version", "9.9", 1}, {"playlist_details", "{\"status\": 0}\n", 0}};
    for (auto& e : expected) {
        Message m;
        ASSERT_TRUE(peer.waitMessage(BASE + "/" + e.sub, m, 3000)) << e.sub;
        EXPECT_EQ(m.payload, e.payload);
        EXPECT_TRUE(m.retain) << e.sub;
        EXPECT_EQ(m.qos, e.qos) << e.sub;
    }
    Message m;
    // count was published with retain false, so a newcomer gets nothing on it within the 300 ms
    // bound.
    EXPECT_FALSE(peer.waitMessage(BASE + "/count", m, 300)) << "not retained";
}

TEST_F(MosquittoClientTest, CallbacksGetExactPayloadsAndHostileOnesAreDropped) {
    Broker broker;
    ASSERT_TRUE(broker.ok());
    SetSetting("MQTTSubscribe", "elsewhere/#");
    addCallback("/set/command");
    addCallback("/set/command/#");
    addCallback("/system/shutdown");
    ASSERT_TRUE(connect(broker));
    Peer peer(broker.port());
    ASSERT_TRUE(peer.ok());
    // The subscriptions are in place once a message on each arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The payload holds a NUL and 0xff. Receiving all 4 bytes shows the payload is taken by its
    // length rather than cut at the NUL.
    const std::string binary("a\0b\xff", 4);
    peer.publish(BASE + "/set/command", binary);
    peer.publish(BASE + "/set/command/Start Playlist/Demo", "");
    peer.publish(BASE + "/system/shutdown", "now");
    // MAX_PAYLOAD + 1 bytes is one byte over the limit, so this message reaches no callback.
    peer.publish(BASE + "/set/command", std::string(MosquittoClient::MAX_PAYLOAD + 1, 'x'));
    peer.publish(BASE + "/unregistered", "x");
    peer.publish("elsewhere/sensor", "21.5");
    peer.publish(BASE + "/set/command", "last");
    // After four messages arrive, a further 200 ms gives any unexpected fifth time to show up
    // before the count is asserted.
    ASSERT_TRUE(waitUntil([&] { return receivedSnapshot().size() >= 4; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto got = receivedSnapshot();
    ASSERT_EQ(got.size(), 4u) << "the oversized and unregistered messages run nothing";
    EXPECT_EQ(got[0], std::make_pair(std::string("/set/command"), binary)) << "payload taken by its length";
    EXPECT_EQ(got[1], std::make_pair(std::string("/set/command/Start Playlist/Demo"), std::string()));
    EXPECT_EQ(got[2], std::make_pair(std::string("/system/shutdown"), std::string("now")));
    EXPECT_EQ(got[3], std::make_pair(std::string("/set/command"), std::string("last")));
    EXPECT_TRUE(client->CacheCheckMessage("elsewhere/sensor", "21.5")) << "the extra subscription is cached";
    // The cache compares the whole payload: "21" does not match the stored "21.5".
    EXPECT_FALSE(client->CacheCheckMessage("elsewhere/sensor", "21"));
}

TEST_F(MosquittoClientTest, NothingSubscribedBeforeReady) {
    Broker broker;
    ASSERT_TRUE(broker.ok());
    addCallback("/set/command");
    ASSERT_TRUE(connect(broker, "", "", "", false));
    Peer peer(broker.port());
    peer.publish(BASE + "/set/command", "early");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(receivedSnapshot().empty());

    // The 300 ms pause after SetReady lets the subscription take effect before "late" is
    // published. "early" was sent before any subscription and is lost.
    client->SetReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.publish(BASE + "/set/command", "late");
    ASSERT_TRUE(waitUntil([&] { return !receivedSnapshot().empty(); }, 3000));
    EXPECT_EQ(receivedSnapshot()[0].second, "late");
}

TEST_F(MosquittoClientTest, PasswordRefusedThenAccepted) {
    Broker broker({"kiv", "s3cret"});
    ASSERT_TRUE(broker.ok());
    // The wrong password makes connect return false after its 5 s wait. The refusal shows up as a
    // warning starting "MQTT connection refused: " followed by the reason text.
    EXPECT_FALSE(connect(broker, "kiv", "wrong")) << "a refused login is no connection";
    EXPECT_TRUE(waitUntil([&] { return hasWarning("MQTT connection refused: "); }, 3000));
    EXPECT_TRUE(hasWarning("MQTT Disconnected"));
    Events::RemoveEventHandler(client.get());
    client.reset();
    // Destroying the refused client also removes its refusal warning.
    EXPECT_FALSE(hasWarning("MQTT connection refused: ")) << "the reason goes with its client";

    ASSERT_TRUE(connect(broker, "kiv", "s3cret"));
    // A successful connect clears the Disconnected warning.
    EXPECT_TRUE(waitUntil([&] { return !hasWarning("MQTT Disconnected"); }, 2000));
    EXPECT_FALSE(hasWarning("MQTT connection refused: "));
}

TEST_F(MosquittoClientTest, TlsNeedsTheCaFile) {
    Broker broker({"", "", true});
    ASSERT_TRUE(broker.ok()) << "openssl or mosquitto could not set up the TLS listener";
    // A plain connection to the TLS listener never completes, so connect returns false. The client
    // is then unregistered and dropped before the next attempt.
    EXPECT_FALSE(connect(broker)) << "plain MQTT against the TLS listener";
    Events::RemoveEventHandler(client.get());
    client.reset();

    ASSERT_TRUE(connect(broker, "", "", broker.caFile()));
    EXPECT_TRUE(client->Publish("version", "tls"));
}

TEST_F(MosquittoClientTest, ReconnectsResubscribesAndRepublishesWithoutQueueing) {
    Broker broker;
    ASSERT_TRUE(broker.ok());
    addCallback("/set/command");
    ASSERT_TRUE(connect(broker));
    client->Publish("playlist_details", "before");

    // The broker is started with persistence false, so "before", retained before the stop, is gone
    // after the restart. Anything retained afterwards must come from the client publishing again.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !client->IsConnected(); }, 5000));
    EXPECT_TRUE(hasWarning("MQTT Disconnected"));
    // While away nothing is handed to the library; only the latest value per topic is kept.
    for (int i = 0; i < 1000; i++) EXPECT_FALSE(client->Publish("playlist_details", "while away " + std::to_string(i)));
    // -1 because this client was never installed with ReplaceMqttClient.
    EXPECT_EQ(PublishThroughMqtt("x", "y", false, 1), -1) << "not installed as the daemon's client";

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return client->IsConnected(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !hasWarning("MQTT Disconnected"); }, 2000));
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(BASE + "/playlist_details"));
    Message m;
    ASSERT_TRUE(peer.waitMessage(BASE + "/playlist_details", m, 3000));
    EXPECT_EQ(m.payload, "while away 999") << "the current value, published again at the connect";
    // A single message shows that only the current value was republished.
    EXPECT_EQ(peer.messages().size(), 1u);

    peer.publish(BASE + "/set/command", "after");
    ASSERT_TRUE(waitUntil([&] { return !receivedSnapshot().empty(); }, 3000)) << "subscribed again";
    EXPECT_EQ(receivedSnapshot()[0].second, "after");
}

TEST_F(MosquittoClientTest, MqttCommandReportsThePublish) {
    MQTTCommand command;
    auto r = command.run({"a/b", "m"});
    // With no client installed the command fails with a "not configured" message. A single
    // argument is refused before any client is needed.
    EXPECT_TRUE(r->isError());
    EXPECT_NE(r->get().find("not configured"), std::string::npos) << "MQTT off: " << r->get();
    EXPECT_EQ(command.run({"only"})->get(), "MQTT Requires two arguments");

    Broker broker;
    ASSERT_TRUE(broker.ok());
    ASSERT_TRUE(connect(broker));
    // Installs this client as the one MQTTCommand publishes through. It is taken out again at the
    // end of the test.
    ReplaceMqttClient(client.get());
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe("raw/#"));
    struct Case {
        std::vector<std::string> args;
        bool retained;
    } cases[] = {{{"raw/plain", "p"}, false}, {{"raw/true", "t", "true"}, true},
                 {{"raw/one", "o", "1"}, true}, {{"raw/yes", "y", "yes"}, false}};
    for (auto& c : cases) {
        auto res = command.run(c.args);
        EXPECT_FALSE(res->isError()) << c.args[0];
        EXPECT_EQ(res->get(), "OK");
    }
    for (auto& c : cases) {
        Message m;
        ASSERT_TRUE(peer.waitMessage(c.args[0], m, 3000)) << c.args[0];
        EXPECT_EQ(m.payload, c.args[1]);
        EXPECT_EQ(m.qos, 1);
    }
    // Retained ones are still there for a newcomer; the others are not.
    Peer late(broker.port(), "late-peer");
    ASSERT_TRUE(late.subscribe("raw/#"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& c : cases) {
        Message m;
        // The 300 ms pause above already let retained messages arrive, so a 1 ms wait is enough to
        // see whether each one is present.
        EXPECT_EQ(late.waitMessage(c.args[0], m, 1), c.retained) << c.args[0];
    }

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !client->IsConnected(); }, 5000));
    auto down = command.run({"raw/plain", "p"});
    EXPECT_TRUE(down->isError()) << "the publish result is reported";
    // ReplaceMqttClient returns the client it replaces. Clearing it here leaves nothing installed
    // once TearDown destroys the client.
    EXPECT_EQ(ReplaceMqttClient(nullptr), client.get());
}
