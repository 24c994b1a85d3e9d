#pragma once

#include <json/json.h>

#include <functional>
#include <string>

// A connection to an outside message system (the MQTT client). It publishes values on
// topics relative to its own base and delivers incoming messages of registered callback
// topics back through Events::InvokeCallback.
//
// Threads: Publish is called from any thread at once (main loop, publish thread, warning
// notifier, HTTP workers) and must be safe for that. The hub never calls a handler after
// RemoveEventHandler returned, so the owner may delete it then.
class EventHandler {
public:
    EventHandler() = default;
    virtual ~EventHandler() = default;

    virtual bool Publish(const std::string& topic, const std::string& value) = 0;
    virtual bool Publish(const std::string& topic, int value) = 0;
    // The hub has a callback for this topic; deliver matching messages.
    virtual void RegisterCallback(const std::string& topic) = 0;
    virtual void RemoveCallback(const std::string& topic) = 0;
    virtual void PrepareForShutdown() = 0;
    // For the daemon's status object; a handler without a connection is always up.
    virtual bool IsConnected() const { return true; }
};

// The event hub: the daemon publishes through it without knowing the handlers, and
// registers callbacks for incoming topics that handlers invoke. It also announces readiness,
// version, branch, every change of the warning list, and runs the periodic status thread.
//
// Threads: every operation may be called from any thread. The handler list is guarded by a
// reader/writer lock held across each Publish, so RemoveEventHandler waits for publishes in
// progress. Callbacks run on the invoking handler's thread, outside the hub's locks.
class Events {
public:
    using Callback = std::function<void(const std::string& topic, const std::string& payload)>;
    using StatusSource = std::function<Json::Value()>;

    // Not owned. The handler receives RegisterCallback for every callback topic first.
    static void AddEventHandler(EventHandler* handler);
    static void RemoveEventHandler(EventHandler* handler);
    static bool HasEventHandlers();
    // True when there are handlers and all are connected.
    static bool HandlersConnected();

    // The AND of every handler's result; true with no handler.
    static bool Publish(const std::string& topic, const std::string& value);
    static bool Publish(const std::string& topic, int value);

    // Replaces an earlier callback of the same topic and registers the topic with every handler.
    static void AddCallback(const std::string& topic, Callback callback);
    static void RemoveCallback(const std::string& topic);
    // Runs the callback stored under callbackTopic on this thread; false when there is none
    // (it may have been removed while the message was being matched).
    static bool InvokeCallback(const std::string& callbackTopic, const std::string& topic,
                               const std::string& payload);

    // Where the periodic player ("playlist_details") and daemon ("kivd_status") status
    // objects come from; set by the daemon before Ready. Unset sources publish nothing.
    static void SetStatusSources(StatusSource playlist, StatusSource kivd);

    // The main loop starts serving: warnings listener, "ready" 1, version, branch, and the
    // publish thread when "MQTTFrequency" or "MQTTStatusFrequency" is above 0.
    static void Ready();
    // Shutdown, before the handlers are removed: stops and joins the publish thread,
    // "ready" 0, then PrepareForShutdown on every handler.
    static void PrepareForShutdown();

    static void PublishPlaylistStatus();
    static void PublishKIVDStatus();

    // Seconds until the next periodic publication is due, given the periods P (playlist) and
    // S (status), both > 0 only when enabled, and the seconds since each was last published.
    // -1 when neither is enabled.
    static int NextPublishDelay(int playlistPeriod, int statusPeriod, int sincePlaylist, int sinceStatus);
};
