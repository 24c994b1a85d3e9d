#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"

struct mosquitto;
struct mosquitto_message;

// The daemon's one MQTT connection: an event handler of the hub that publishes under the
// player's base topic (MqttTopics::BaseTopic) and hands messages of registered callback
// topics back to the hub.
//
// Lifetime: created and owned by StartMqtt, deleted by StopMqtt after the hub let go of it.
// Threads: connect, disconnect and message callbacks run on the library's network thread;
// Publish may be called from any thread (m_publishLock serialises the library calls).
// Nothing is queued while disconnected: the latest value of each hub topic is kept and
// published again at the next connect, so memory stays bounded by the number of topics.
class MosquittoClient : public EventHandler {
public:
    // Largest incoming payload handled; bigger ones are dropped with one log line.
    static constexpr size_t MAX_PAYLOAD = 64 * 1024;

    MosquittoClient(const std::string& host, int port, const std::string& prefix);
    ~MosquittoClient() override;

    // Creates the library instance and starts connecting in the library's network thread.
    // False when the instance or TLS could not be set up, or the thread did not start.
    bool Init(const std::string& username, const std::string& password, const std::string& caFile);

    // The daemon can now process messages: subscribes when connected.
    void SetReady();
    bool IsConnected() const override { return m_connected; }

    bool Publish(const std::string& subTopic, const std::string& text) override;
    bool Publish(const std::string& subTopic, int value) override;
    // Under the base topic; `qos1` picks QoS 1, `retain` non-zero retains.
    bool Publish(const std::string& subTopic, const std::string& text, bool qos1, int retain);
    bool Publish(const std::string& subTopic, int value, bool qos1, int retain);
    // Exactly on `topic`. False when not connected or the library refused it.
    bool PublishRaw(const std::string& topic, const std::string& text, bool retain, int qos);

    void RegisterCallback(const std::string& topic) override;
    void RemoveCallback(const std::string& topic) override;
    void PrepareForShutdown() override;

    // Library events (network thread).
    void HandleConnect(int rc);
    void HandleDisconnect(int rc);
    void HandleMessage(const std::string& topic, const char* payload, int length);

    void CacheSetMessage(const std::string& topic, const std::string& payload);
    bool CacheCheckMessage(const std::string& topic, const std::string& payload);

    const std::string& BaseTopic() const { return m_baseTopic; }

private:
    void subscribe(const std::string& topic);
    void unsubscribe(const std::string& topic);
    void remember(const std::string& subTopic, const std::string& text);
    void republish();
    void publishDiscovery();
    // False when that warning was already shown.
    bool setConnectWarning(const std::string& text);

    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_connected{false};
    std::string m_host;
    int m_port;
    int m_keepalive = 60;
    std::string m_topicPrefix;
    std::string m_baseTopic;
    std::mutex m_connectLock;     // one HandleConnect at a time
    std::string m_clientId;
    mosquitto* m_mosq = nullptr;
    bool m_loopStarted = false;

    std::mutex m_publishLock;
    std::mutex m_callbackLock; // guards m_callbacks and m_subscribeTopic
    std::vector<std::string> m_callbacks;
    std::string m_subscribeTopic; // "MQTTSubscribe" as read at the last connect
    std::mutex m_cacheLock;
    std::map<std::string, std::string> m_messageCache;
    std::mutex m_lastLock;
    std::map<std::string, std::string> m_lastRetained; // hub topic -> latest value
    std::mutex m_warningLock;
    std::string m_connectWarning; // the refusal reason shown as a warning, if any
};

// The client, or null when MQTT is off. Set and cleared by the start-up and shutdown.
extern std::atomic<MosquittoClient*> mqtt;

// Publishes on exactly `topic` through the client, safe against a concurrent shutdown
// deleting it. 1 sent, 0 refused (not connected or a library error), -1 MQTT is off.
int PublishThroughMqtt(const std::string& topic, const std::string& text, bool retain, int qos);

// Installs `client` as the global one (null clears it), waiting for PublishThroughMqtt calls
// in progress. Returns the previous client, now the caller's to delete.
MosquittoClient* ReplaceMqttClient(MosquittoClient* client);
