/*
 * Sends named events from the daemon to registered EventHandler objects and sends incoming topic
 * messages back to registered callbacks. Both lists, the two status sources and the publish
 * thread's state live in one Hub that lasts for the whole process, each guarded by its own lock.
 * Publish sends a value to each handler under a shared lock, so adding or removing a handler waits
 * for any publish in progress. Ready subscribes to warning changes, announces readiness and
 * version, and may start a thread that periodically publishes the output of the status sources set
 * by SetStatusSources. PrepareForShutdown undoes these steps in reverse.
 */
#include "Events.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "WarningHolder.h"
#include "common.h"
#include "kivversion.h"
#include "log.h"
#include "settings.h"

namespace {

// Hands every change of the warning list to the handlers as a one-line JSON array.
class EventWarningListener : public WarningListener {
public:
    void handleWarnings(const std::list<std::string>& warnings) override {
        // Checked before the JSON is built, so with no handlers a warning change costs only one
        // shared lock.
        if (!Events::HasEventHandlers()) {
            return;
        }
        Json::Value list(Json::arrayValue);
        for (const auto& w : warnings) {
            list.append(w);
        }
        std::string text = SaveJsonToString(list, "");
        LogDebug(kivlog::Control, "Sending warning message: %s\n", text.c_str());
        Events::Publish("warnings", text);
    }
};

// handlerLock is taken shared to publish or iterate and exclusively to add or remove. threadLock
// guards publishRun, listening and publishThread, and `wake` waits on it.
struct Hub {
    std::shared_mutex handlerLock;
    std::vector<EventHandler*> handlers;

    std::mutex callbackLock;
    std::map<std::string, Events::Callback> callbacks;

    std::mutex sourceLock;
    Events::StatusSource playlistSource;
    Events::StatusSource kivdSource;

    std::mutex threadLock;
    std::condition_variable wake;
    std::thread publishThread;
    bool publishRun = true;
    bool listening = false;
};

Hub& hub() {
    static Hub* h = new Hub(); // never destroyed: a late warning may still publish during exit
    return *h;
}

// Lives for the whole process: the warning notifier may hold a copy of its listener list
// just after the listener was removed.
EventWarningListener& warningListener() {
    static EventWarningListener* l = new EventWarningListener();
    return *l;
}

// The topics are copied out so handler code runs without callbackLock held.
std::vector<std::string> callbackTopics() {
    std::vector<std::string> topics;
    std::lock_guard<std::mutex> l(hub().callbackLock);
    for (auto& [topic, cb] : hub().callbacks) {
        topics.push_back(topic);
    }
    return topics;
}

// The stream form of the JSON library (multi-line, tab indented) and a newline.
std::string statusText(const Json::Value& value) {
    std::ostringstream out;
    out << value << "\n";
    return out.str();
}

// Sleeps `seconds` unless shutdown wakes it; false when the thread must end.
bool sleepWhileRunning(int seconds) {
    auto& h = hub();
    std::unique_lock<std::mutex> l(h.threadLock);
    h.wake.wait_for(l, std::chrono::seconds(seconds), [&] { return !h.publishRun; });
    return h.publishRun;
}

void runPublishThread() {
    // Waits 3 seconds before reading the settings. The settings are read once, and negative
    // frequencies count as 0.
    if (!sleepWhileRunning(3)) {
        return;
    }
    int P = std::max(0, getSettingInt("MQTTFrequency", 0));
    int S = std::max(0, getSettingInt("MQTTStatusFrequency", 0));
    LogInfo(kivlog::Control, "Starting Publish Thread with Playlist Frequency: %d and Status Frequency %d\n", P, S);
    if (P == 0 && S == 0) {
        LogInfo(kivlog::Control, "Stopping Publish Thread as frequency is zero.\n");
        return;
    }
    time_t lastPlaylist = time(nullptr);
    time_t lastStatus = lastPlaylist;
    while (true) {
        time_t now = time(nullptr);
        if (P > 0 && now - lastPlaylist >= P) {
            Events::PublishPlaylistStatus();
            lastPlaylist = now;
        }
        if (S > 0 && now - lastStatus >= S) {
            Events::PublishKIVDStatus();
            lastStatus = now;
        }
        // Example: with P = 10 and S = 30 right after both were reset, the delay is min(10, 30) =
        // 10. After the next playlist publish it is min(10, 20) = 10.
        int delay = Events::NextPublishDelay(P, S, int(now - lastPlaylist), int(now - lastStatus));
        // At least one second, so an overdue result of 0 never spins the loop.
        if (!sleepWhileRunning(std::max(1, delay))) {
            return;
        }
    }
}

} // namespace

// Returns -1 when neither period is positive, otherwise the seconds until the earlier one is due,
// with 0 when overdue. Example: periods 10 and 30 with 4 and 25 seconds elapsed give min(6, 5) =
// 5.
int Events::NextPublishDelay(int playlistPeriod, int statusPeriod, int sincePlaylist, int sinceStatus) {
    int delay = -1;
    if (playlistPeriod > 0) {
        delay = std::max(0, playlistPeriod - sincePlaylist);
    }
    if (statusPeriod > 0) {
        int d = std::max(0, statusPeriod - sinceStatus);
        delay = delay < 0 ? d : std::min(delay, d);
    }
    return delay;
}

void Events::AddEventHandler(EventHandler* handler) {
    // Every existing callback topic is registered on the new handler before it joins the list.
    for (auto& topic : callbackTopics()) {
        handler->RegisterCallback(topic);
    }
    std::unique_lock<std::shared_mutex> l(hub().handlerLock);
    hub().handlers.push_back(handler);
}

void Events::RemoveEventHandler(EventHandler* handler) {
    for (auto& topic : callbackTopics()) {
        handler->RemoveCallback(topic);
    }
    // Waits for publishes in progress: afterwards the owner may delete the handler.
    std::unique_lock<std::shared_mutex> l(hub().handlerLock);
    auto& v = hub().handlers;
    v.erase(std::remove(v.begin(), v.end(), handler), v.end());
}

bool Events::HasEventHandlers() {
    std::shared_lock<std::shared_mutex> l(hub().handlerLock);
    return !hub().handlers.empty();
}

bool Events::HandlersConnected() {
    std::shared_lock<std::shared_mutex> l(hub().handlerLock);
    if (hub().handlers.empty()) {
        return false;
    }
    for (auto* h : hub().handlers) {
        if (!h->IsConnected()) {
            return false;
        }
    }
    return true;
}

bool Events::Publish(const std::string& topic, const std::string& value) {
    std::shared_lock<std::shared_mutex> l(hub().handlerLock);
    bool ok = true;
    for (auto* h : hub().handlers) {
        // The handler's Publish is called first, so a failure does not skip the remaining
        // handlers. The result is true only when all succeed, and also when there are none.
        ok = h->Publish(topic, value) && ok;
    }
    return ok;
}

bool Events::Publish(const std::string& topic, int value) {
    std::shared_lock<std::shared_mutex> l(hub().handlerLock);
    bool ok = true;
    for (auto* h : hub().handlers) {
        ok = h->Publish(topic, value) && ok;
    }
    return ok;
}

void Events::AddCallback(const std::string& topic, Callback callback) {
    {
        std::lock_guard<std::mutex> l(hub().callbackLock);
        // A second callback for the same topic replaces the first; each handler is asked to
        // register the topic again.
        hub().callbacks[topic] = std::move(callback);
    }
    std::shared_lock<std::shared_mutex> l(hub().handlerLock);
    for (auto* h : hub().handlers) {
        h->RegisterCallback(topic);
    }
}

// Handlers drop the topic before the callback is erased. After this returns, InvokeCallback for
// the topic returns false.
void Events::RemoveCallback(const std::string& topic) {
    {
        std::shared_lock<std::shared_mutex> l(hub().handlerLock);
        for (auto* h : hub().handlers) {
            h->RemoveCallback(topic);
        }
    }
    std::lock_guard<std::mutex> l(hub().callbackLock);
    hub().callbacks.erase(topic);
}

// callbackTopic selects the registered callback; `topic` is the message's own topic and is passed
// through. The callback is copied so it can run without the lock.
bool Events::InvokeCallback(const std::string& callbackTopic, const std::string& topic,
                            const std::string& payload) {
    Callback callback;
    {
        std::lock_guard<std::mutex> l(hub().callbackLock);
        auto it = hub().callbacks.find(callbackTopic);
        if (it == hub().callbacks.end()) {
            return false;
        }
        callback = it->second;
    }
    // Outside the lock: a callback may add or remove callbacks, or publish.
    callback(topic, payload);
    return true;
}

// Publishers copy a source under sourceLock and call the copy, so a replacement here does not
// affect a status already being built.
void Events::SetStatusSources(StatusSource playlist, StatusSource kivd) {
    std::lock_guard<std::mutex> l(hub().sourceLock);
    hub().playlistSource = std::move(playlist);
    hub().kivdSource = std::move(kivd);
}

void Events::Ready() {
    auto& h = hub();
    bool addListener = false;
    {
        std::lock_guard<std::mutex> l(h.threadLock);
        // The warning listener is added only on the first Ready since start or since
        // PrepareForShutdown, while the ready, version and branch topics are published on every
        // call.
        addListener = !h.listening;
        h.listening = true;
    }
    if (addListener) {
        WarningHolder::AddWarningListener(&warningListener());
    }
    Publish("ready", 1);
    Publish("version", getKIVVersion());
    Publish("branch", getKIVBranch());

    int P = getSettingInt("MQTTFrequency", 0);
    int S = getSettingInt("MQTTStatusFrequency", 0);
    std::lock_guard<std::mutex> l(h.threadLock);
    // A thread starts only when none is running, shutdown has not begun, and a frequency is
    // positive. After PrepareForShutdown, publishRun stays false, so no thread starts again.
    if (!h.publishThread.joinable() && h.publishRun && (P > 0 || S > 0)) {
        h.publishThread = std::thread(runPublishThread);
    }
}

void Events::PrepareForShutdown() {
    auto& h = hub();
    std::thread thread;
    bool removeListener = false;
    {
        std::lock_guard<std::mutex> l(h.threadLock);
        h.publishRun = false;
        // The thread is moved out under the lock and joined after it is released, because the
        // thread's sleep needs threadLock to wake.
        thread = std::move(h.publishThread);
        removeListener = h.listening;
        h.listening = false;
    }
    h.wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    if (removeListener) {
        WarningHolder::RemoveWarningListener(&warningListener());
    }
    // Sent after the thread has ended, so no periodic status can follow the "ready" 0.
    Publish("ready", 0);
    std::shared_lock<std::shared_mutex> l(h.handlerLock);
    for (auto* handler : h.handlers) {
        handler->PrepareForShutdown();
    }
}

void Events::PublishPlaylistStatus() {
    StatusSource source;
    {
        std::lock_guard<std::mutex> l(hub().sourceLock);
        source = hub().playlistSource;
    }
    // Nothing is published while no playlist source is set; the source runs outside sourceLock.
    if (source) {
        Publish("playlist_details", statusText(source()));
    }
}

void Events::PublishKIVDStatus() {
    StatusSource source;
    {
        std::lock_guard<std::mutex> l(hub().sourceLock);
        source = hub().kivdSource;
    }
    if (source) {
        Publish("kivd_status", statusText(source()));
    }
}
