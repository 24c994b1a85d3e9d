/*
 * Wraps one libmosquitto connection for the daemon's event hub. Init builds the library instance
 * and starts its network thread, which then drives HandleConnect, HandleDisconnect and
 * HandleMessage through the static trampolines below. SetReady opens the message path, and topics
 * are subscribed only while both the ready and connected flags hold. Retained values are
 * remembered per sub-topic and sent again, with the discovery config, on every successful connect,
 * while publishing during a disconnect simply fails. The global mqtt pointer, guarded by a shared
 * mutex, lets PublishThroughMqtt run from any thread while ReplaceMqttClient swaps or clears the
 * client.
 */
#include "MosquittoClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>

#include "MqttDiscovery.h"
#include "MqttTopics.h"
#include "WarningHolder.h"
#include "common.h"
#include "kivversion.h"
#include "log.h"
#include "settings.h"

// Changed only through ReplaceMqttClient and the destructor's compare-exchange.
std::atomic<MosquittoClient*> mqtt{nullptr};

namespace {

const char* DISCONNECTED_WARNING = "MQTT Disconnected";

// A function-local static, so the lock is built on first use whatever the order of static
// initialisation.
std::shared_mutex& clientLock() {
    static std::shared_mutex lock;
    return lock;
}

// self is the object pointer given to mosquitto_new, which Init sets to the client itself.
void onConnect(struct mosquitto*, void* self, int rc) {
    static_cast<MosquittoClient*>(self)->HandleConnect(rc);
}

void onDisconnect(struct mosquitto*, void* self, int rc) {
    static_cast<MosquittoClient*>(self)->HandleDisconnect(rc);
}

// Messages without a topic are skipped; the payload is not NUL-terminated, hence the explicit
// length.
void onMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    if (m && m->topic) {
        static_cast<MosquittoClient*>(self)->HandleMessage(m->topic, static_cast<const char*>(m->payload),
                                                           m->payloadlen);
    }
}

// Only warnings and errors are logged, and then at debug level.
void onLog(struct mosquitto*, void*, int level, const char* text) {
    if (level == MOSQ_LOG_WARNING || level == MOSQ_LOG_ERR) {
        LogDebug(kivlog::Control, "Mosquitto Log: %d:%s\n", level, text);
    }
}

// At most this much of a payload goes into a log line.
std::string logPart(const std::string& text) {
    // A 500-byte payload, for example, logs as its first 200 bytes followed by "...".
    return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

} // namespace

int PublishThroughMqtt(const std::string& topic, const std::string& text, bool retain, int qos) {
    // Shared: publishers run side by side, but ReplaceMqttClient's exclusive lock waits for them,
    // so the client loaded here outlives the call.
    std::shared_lock<std::shared_mutex> l(clientLock());
    MosquittoClient* client = mqtt.load();
    if (!client) {
        return -1;
    }
    return client->PublishRaw(topic, text, retain, qos) ? 1 : 0;
}

MosquittoClient* ReplaceMqttClient(MosquittoClient* client) {
    std::unique_lock<std::shared_mutex> l(clientLock());
    // Once this returns no PublishThroughMqtt still holds the old pointer, so the caller may
    // delete it.
    return mqtt.exchange(client);
}

MosquittoClient::MosquittoClient(const std::string& host, int port, const std::string& prefix)
    : m_host(host), m_port(port <= 0 ? 1883 : port) {
    LogDebug(kivlog::Control, "MosquittoClient::MosquittoClient('%s', %d, '%s')\n", host.c_str(), port,
             prefix.c_str());
    m_topicPrefix = prefix.empty() ? "" : prefix + "/";
    m_baseTopic = MqttTopics::BaseTopic(prefix, getSetting("HostName"));
    // The client starts out shown as disconnected; only a successful HandleConnect removes this
    // warning.
    WarningHolder::AddWarning(DISCONNECTED_WARNING);
}

MosquittoClient::~MosquittoClient() {
    if (m_mosq) {
        if (m_loopStarted) {
            mosquitto_disconnect(m_mosq);
            // Not forced: cancelling the thread inside a callback could leave a lock held.
            mosquitto_loop_stop(m_mosq, false);
        }
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    MosquittoClient* self = this;
    // Clears the global only while it still points at this client, so deleting an already replaced
    // client leaves the newer one in place.
    mqtt.compare_exchange_strong(self, nullptr);
    mosquitto_lib_cleanup();
    // Withdraws any refusal warning this client put on the shared list.
    setConnectWarning("");
}

bool MosquittoClient::Init(const std::string& username, const std::string& password, const std::string& caFile) {
    mosquitto_lib_init();
    // Four random digits, for example "stage_0427", keep the default id apart from other players
    // that share the host name.
    char digits[5];
    for (int i = 0; i < 4; i++) {
        digits[i] = char('0' + rand() % 10);
    }
    digits[4] = 0;
    m_clientId = MqttTopics::ClientId(getSetting("MQTTClientId"), getSetting("HostName"), digits);
    LogInfo(kivlog::Control, "Using MQTT client id of %s \n", m_clientId.c_str());

    // The clean-session flag is true, so the broker keeps no subscriptions across connects;
    // HandleConnect therefore subscribes again each time.
    m_mosq = mosquitto_new(m_clientId.c_str(), true, this);
    if (!m_mosq) {
        LogErr(kivlog::Control, "Error, unable to create new Mosquitto instance.\n");
        return false;
    }
    // Commands are small packets: without this each waits on the peer's delayed ACK.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The message callback is not set here; SetReady installs it, so messages that arrive earlier
    // never reach HandleMessage.
    mosquitto_log_callback_set(m_mosq, onLog);
    mosquitto_connect_callback_set(m_mosq, onConnect);
    mosquitto_disconnect_callback_set(m_mosq, onDisconnect);
    if (!username.empty()) {
        mosquitto_username_pw_set(m_mosq, username.c_str(), password.c_str());
    }
    if (!caFile.empty()) {
        LogInfo(kivlog::Control, "Using CA File: %s for MQTT\n", caFile.c_str());
        int rc = mosquitto_tls_set(m_mosq, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            LogErr(kivlog::Control, "Error, unable to set MQTT_Ca_file. RC=  %d\n", rc);
            return false;
        }
    } else {
        LogInfo(kivlog::Control, "No CA File specified for MQTT\n");
    }
    // A player that vanishes shows as not ready rather than keeping a stale "1".
    std::string readyTopic = m_baseTopic + "/ready";
    // A retained QoS 1 will of "0" on <base>/ready, which the broker sends if the connection drops
    // without a clean disconnect.
    mosquitto_will_set(m_mosq, readyTopic.c_str(), 1, "0", 1, true);

    LogDebug(kivlog::Control, "About to call MQTT Connect (%s, %d, %d)\n", m_host.c_str(), m_port, m_keepalive);
    // Returns before the broker answers; acceptance or refusal arrives later through
    // HandleConnect.
    int rc = mosquitto_connect_async(m_mosq, m_host.c_str(), m_port, m_keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(kivlog::Control, "Error, unable to connect to Mosquitto Broker at %s: %d\n", m_host.c_str(), rc);
        LogErr(kivlog::Control, "MQTT Error: %s\n", rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
        // A name that does not resolve will not get better; a broker that is down may.
        if (rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_REFUSED) {
            return false;
        }
    }
    // The threaded loop keeps reconnecting, so a broker that was down at start-up is reached later
    // without another call here.
    rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(kivlog::Control, "Error, unable to start Mosquitto loop: %d\n", rc);
        return false;
    }
    // The destructor disconnects and stops the thread only when this is set.
    m_loopStarted = true;
    return true;
}

void MosquittoClient::SetReady() {
    LogInfo(kivlog::Control, "Mosquitto SetReady()\n");
    // exchange lets only the first SetReady install the message callback.
    if (!m_ready.exchange(true) && m_mosq) {
        mosquitto_message_callback_set(m_mosq, onMessage);
    }
    // If the connection came up before the daemon was ready, HandleConnect only cleared the
    // warning; calling it again with 0 now subscribes and publishes.
    if (m_connected) {
        HandleConnect(0);
    }
}

bool MosquittoClient::setConnectWarning(const std::string& text) {
    std::lock_guard<std::mutex> l(m_warningLock);
    // Returning false for an unchanged text lets HandleConnect log only the first refusal of each
    // reason.
    if (text == m_connectWarning) {
        return false;
    }
    // The old text is removed before the new one is added, so at most one refusal warning is
    // listed.
    if (!m_connectWarning.empty()) {
        WarningHolder::RemoveWarning(m_connectWarning);
    }
    m_connectWarning = text;
    if (!text.empty()) {
        WarningHolder::AddWarning(text);
    }
    return true;
}

void MosquittoClient::HandleConnect(int rc) {
    // SetReady on the main thread and a connect report on the network thread may meet here.
    std::lock_guard<std::mutex> connecting(m_connectLock);
    // rc is the CONNACK code; for example, 4 becomes "bad user name or password".
    if (rc != 0) {
        // A refused login is no connection: keep "MQTT Disconnected" and say why.
        m_connected = false;
        std::string reason = MqttTopics::ConnackReason(rc);
        // The library retries every second: one warning line per reason, not one per retry.
        if (setConnectWarning("MQTT connection refused: " + reason)) {
            LogWarn(kivlog::Control, "MQTT broker %s:%d refused the connection: %s\n", m_host.c_str(), m_port,
                    reason.c_str());
        }
        return;
    }
    m_connected = true;
    setConnectWarning("");
    if (!m_ready) {
        LogWarn(kivlog::Control, "HandleConnect() called before can process messages.  Won't Register topics yet.\n");
        WarningHolder::RemoveWarning(DISCONNECTED_WARNING);
        return;
    }
    LogInfo(kivlog::Control, "Mosquitto Connected.... Will Subscribe to Topics\n");
    // This one wildcard serves every callback topic that starts with /set/; for example,
    // "/set/volume" needs no subscription of its own, and only other callback topics are added
    // below.
    std::vector<std::string> topics = {m_baseTopic + "/set/#"};
    std::string extra = getSetting("MQTTSubscribe");
    if (!extra.empty()) {
        LogDebug(kivlog::Control, "MQTT Subscribing to topic: '%s'\n", extra.c_str());
        topics.push_back(extra);
    }
    {
        std::lock_guard<std::mutex> l(m_callbackLock);
        // Kept so HandleMessage knows whether messages outside the base topic are expected.
        m_subscribeTopic = extra;
        for (auto& t : m_callbacks) {
            if (!MqttTopics::CoveredBySetFilter(t)) {
                topics.push_back(m_baseTopic + t);
            }
        }
    }
    for (auto& t : topics) {
        subscribe(t);
    }
    // Resends the remembered retained values, since PublishRaw dropped any published while
    // disconnected.
    republish();
    publishDiscovery();
    WarningHolder::RemoveWarning(DISCONNECTED_WARNING);
    LogInfo(kivlog::Control, "MQTT HandleConnect Complete\n");
}

void MosquittoClient::HandleDisconnect(int rc) {
    // Failed retries while the broker is away report here too; only the loss is a warning.
    if (m_connected.exchange(false)) {
        LogWarn(kivlog::Control, "Mosquitto Disconnected. Will try reconnect\n");
        WarningHolder::AddWarning(DISCONNECTED_WARNING);
    } else {
        LogDebug(kivlog::Control, "Mosquitto connection attempt failed (%d). Will try again\n", rc);
    }
}

void MosquittoClient::HandleMessage(const std::string& topic, const char* payload, int length) {
    // A negative length, or a positive length with no data, is dropped.
    if (length < 0 || (length > 0 && !payload)) {
        return;
    }
    if (size_t(length) > MAX_PAYLOAD) {
        LogWarn(kivlog::Control, "MQTT message on '%s' of %d bytes is over the limit of %zu; dropped\n",
                topic.c_str(), length, MAX_PAYLOAD);
        return;
    }
    // A zero-length payload becomes an empty string and is still cached and dispatched.
    std::string text(payload ? payload : "", size_t(length));
    LogDebug(kivlog::Control, "Received Mosquitto message: '%s' on topic '%s'\n", logPart(text).c_str(),
             topic.c_str());
    // Every received message, matched or not, is recorded as the last payload on its full topic.
    CacheSetMessage(topic, text);

    std::vector<std::string> callbacks;
    std::string extra;
    {
        std::lock_guard<std::mutex> l(m_callbackLock);
        // Copied under the lock so the lock is not held while callbacks run.
        callbacks = m_callbacks;
        extra = m_subscribeTopic;
    }
    // rfind at position 0 is a prefix test.
    if (topic.rfind(m_baseTopic, 0) == 0) {
        // The first matching filter wins, in registration order. For example, base ".../KIV" with
        // callback "/set/#" matches ".../KIV/set/volume", and the callback receives "/set/volume".
        for (auto& t : callbacks) {
            std::string filter = m_baseTopic + t;
            LogDebug(kivlog::Control, "Testing Callback '%s'\n", filter.c_str());
            if (MqttTopics::Matches(filter, topic)) {
                Events::InvokeCallback(t, topic.substr(m_baseTopic.size()), text);
                LogDebug(kivlog::Control, "Found and Completed Callback for '%s'\n", filter.c_str());
                return;
            }
        }
        LogWarn(kivlog::Control, "No match found for Mosquitto topic '%s'\n", topic.c_str());
    } else if (extra.empty()) {
        LogWarn(kivlog::Control, "Topic '%s' doesn't match base. How is that possible?\n", topic.c_str());
    }
}

void MosquittoClient::CacheSetMessage(const std::string& topic, const std::string& payload) {
    LogDebug(kivlog::Control, "MosquittoClient::CacheSetMessage('%s', '%s')\n", topic.c_str(),
             logPart(payload).c_str());
    std::lock_guard<std::mutex> l(m_cacheLock);
    m_messageCache[topic] = payload;
}

bool MosquittoClient::CacheCheckMessage(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> l(m_cacheLock);
    auto it = m_messageCache.find(topic);
    // True only when the last payload cached on that exact topic equals this one.
    return it != m_messageCache.end() && it->second == payload;
}

void MosquittoClient::remember(const std::string& subTopic, const std::string& text) {
    std::lock_guard<std::mutex> l(m_lastLock);
    // Only the latest value per sub-topic is kept, so memory is bounded by the number of distinct
    // sub-topics.
    m_lastRetained[subTopic] = text;
}

void MosquittoClient::republish() {
    std::map<std::string, std::string> last;
    {
        std::lock_guard<std::mutex> l(m_lastLock);
        // Copied so m_lastLock is not held while publishing waits on m_publishLock.
        last = m_lastRetained;
    }
    for (auto& [sub, text] : last) {
        // Each remembered value is sent retained again at the QoS of its sub-topic.
        PublishRaw(m_baseTopic + "/" + sub, text, true, MqttTopics::QosFor(sub));
    }
}

void MosquittoClient::publishDiscovery() {
    MqttDiscovery d;
    d.discoveryPrefix = getSetting("MQTTDiscoveryPrefix");
    d.baseTopic = m_baseTopic;
    d.hostName = getSetting("HostName");
    d.version = getKIVVersion();
    std::error_code ec;
    // The error_code overload means a missing playlists folder gives no options instead of
    // throwing.
    for (auto& e : std::filesystem::directory_iterator(getKIVMediaDir("/playlists"), ec)) {
        if (e.path().extension() == ".json") {
            d.playlists.push_back(e.path().stem().string());
        }
    }
    std::sort(d.playlists.begin(), d.playlists.end());
    for (auto& [topic, payload] : d.Messages()) {
        // Retained at QoS 1, so a hub that subscribes later still receives the config.
        PublishRaw(topic, payload, true, 1);
    }
}

bool MosquittoClient::Publish(const std::string& subTopic, const std::string& text) {
    // "ready", "version", "branch" and "warnings" go at QoS 1 and the rest at 0; all are retained.
    return Publish(subTopic, text, MqttTopics::QosFor(subTopic) == 1, 1);
}

bool MosquittoClient::Publish(const std::string& subTopic, int value) {
    // Publishing a non-zero "ready" is what marks the daemon ready to process messages.
    if (subTopic == "ready" && value != 0) {
        SetReady();
    }
    return Publish(subTopic, value, MqttTopics::QosFor(subTopic) == 1, 1);
}

bool MosquittoClient::Publish(const std::string& subTopic, const std::string& text, bool qos1, int retain) {
    // Only retained values are remembered for republishing.
    if (retain) {
        remember(subTopic, text);
    }
    return PublishRaw(m_baseTopic + "/" + subTopic, text, retain != 0, qos1 ? 1 : 0);
}

bool MosquittoClient::Publish(const std::string& subTopic, int value, bool qos1, int retain) {
    return Publish(subTopic, std::to_string(value), qos1, retain);
}

bool MosquittoClient::PublishRaw(const std::string& topic, const std::string& text, bool retain, int qos) {
    LogDebug(kivlog::Control, "Publishing message '%s' on topic '%s'\n", logPart(text).c_str(), topic.c_str());
    if (!m_mosq || !m_connected) {
        // The library would queue QoS 1 messages without bound while the broker is away.
        return false;
    }
    int rc;
    {
        std::lock_guard<std::mutex> l(m_publishLock);
        // No message id is requested, so delivery is not tracked per message.
        rc = mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(text.size()), text.data(), qos, retain);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(kivlog::Control, "Error running mosquitto_publish: %d\n", rc);
        return false;
    }
    return true;
}

void MosquittoClient::subscribe(const std::string& topic) {
    LogDebug(kivlog::Control, "MQTT: Preparing to Subscribe to %s\n", topic.c_str());
    // Subscriptions use QoS 0, so incoming messages arrive at most once.
    int rc = mosquitto_subscribe(m_mosq, nullptr, topic.c_str(), 0);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(kivlog::Control, "Error, unable to subscribe to %s: %d\n", topic.c_str(), rc);
    }
}

void MosquittoClient::unsubscribe(const std::string& topic) {
    LogDebug(kivlog::Control, "MQTT: Preparing to Unsubscribe to %s\n", topic.c_str());
    int rc = mosquitto_unsubscribe(m_mosq, nullptr, topic.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        LogErr(kivlog::Control, "Error, unable to Unsubscribe to %s: %d\n", topic.c_str(), rc);
    }
}

void MosquittoClient::RegisterCallback(const std::string& topic) {
    LogDebug(kivlog::Control, "MQTT: In AddCallback with %s\n", topic.c_str());
    {
        std::lock_guard<std::mutex> l(m_callbackLock);
        m_callbacks.push_back(topic);
    }
    // While not ready or not connected, the topic is only stored, and HandleConnect subscribes it
    // later.
    if (m_ready && m_connected && !MqttTopics::CoveredBySetFilter(topic)) {
        subscribe(m_baseTopic + topic);
    }
}

void MosquittoClient::RemoveCallback(const std::string& topic) {
    // Topics covered by the /set/# wildcard never had a subscription of their own, so only the
    // others are unsubscribed.
    if (m_ready && m_connected && !MqttTopics::CoveredBySetFilter(topic)) {
        unsubscribe(m_baseTopic + topic);
    }
    std::lock_guard<std::mutex> l(m_callbackLock);
    m_callbacks.erase(std::remove(m_callbacks.begin(), m_callbacks.end(), topic), m_callbacks.end());
}

void MosquittoClient::PrepareForShutdown() {
    std::vector<std::string> callbacks;
    {
        std::lock_guard<std::mutex> l(m_callbackLock);
        callbacks = m_callbacks;
    }
    for (auto& t : callbacks) {
        // RemoveCallback takes m_callbackLock itself, hence iterating over a copy.
        RemoveCallback(t);
    }
    if (m_ready && m_connected) {
        // The wildcard subscription from HandleConnect is dropped last, after each callback's own.
        unsubscribe(m_baseTopic + "/set/#");
    }
}
