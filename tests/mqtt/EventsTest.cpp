/*
 * Covers the static Events hub: it registers topic callbacks on every event handler, publishes to
 * all handlers, computes the wait before the next periodic publish, and runs a publish thread that
 * announces readiness, forwards warning changes and stops on shutdown. RecordingHandler stands in
 * for a real handler, logging each publish as "topic=value" and each callback change or shutdown
 * as a string, while its result field decides what its Publish returns. Because Events and
 * WarningHolder are process-wide, each test removes the handlers and callbacks it added before it
 * ends, and the last test runs the publish thread just once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Events.h"
#include "WarningHolder.h"
#include "kivversion.h"
#include "settings.h"

namespace {

// Records every call; its publish result is chosen by the test.
class RecordingHandler : public EventHandler {
public:
    // Takes the lock because the publish and warning threads call this while the test reads
    // snapshots.
    bool Publish(const std::string& topic, const std::string& value) override {
        std::lock_guard<std::mutex> l(lock);
        published.push_back(topic + "=" + value);
        return result;
    }
    // The int form goes through the string form, so Publish("t", 3) is logged as "t=3".
    bool Publish(const std::string& topic, int value) override { return Publish(topic, std::to_string(value)); }
    void RegisterCallback(const std::string& topic) override { calls.push_back("+" + topic); }
    void RemoveCallback(const std::string& topic) override { calls.push_back("-" + topic); }
    void PrepareForShutdown() override { calls.push_back("shutdown"); }

    std::vector<std::string> publishedSnapshot() {
        std::lock_guard<std::mutex> l(lock);
        return published;
    }
    bool sawPrefix(const std::string& prefix) {
        for (auto& p : publishedSnapshot())
            if (p.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::mutex lock;
    std::vector<std::string> published;
    std::vector<std::string> calls;
    bool result = true;
};

// Polls every 20 ms until the deadline, then tries once more so a condition that comes true at the
// very end still counts.
bool waitFor(const std::function<bool()>& f, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

} // namespace

TEST(Events, HandlersCallbacksAndPublishResults) {
    EXPECT_FALSE(Events::HasEventHandlers());
    // With no handlers, Publish returns true.
    EXPECT_TRUE(Events::Publish("anything", "x")) << "no handler: nothing to fail";

    std::vector<std::string> seen;
    Events::AddCallback("/set/command", [&](const std::string& t, const std::string& p) { seen.push_back(t + ":" + p); });
    Events::AddCallback("/a/first", [](const std::string&, const std::string&) {});

    RecordingHandler a, b;
    Events::AddEventHandler(&a);
    // A handler added later is handed every callback already present, sorted by topic: "/a/first"
    // before "/set/command".
    EXPECT_EQ(a.calls, (std::vector<std::string>{"+/a/first", "+/set/command"})) << "earlier callbacks, map order";
    Events::AddEventHandler(&b);
    EXPECT_TRUE(Events::HasEventHandlers());

    // A later callback reaches both; adding the same topic again replaces it and registers again.
    Events::AddCallback("/later", [](const std::string&, const std::string&) {});
    Events::AddCallback("/set/command", [&](const std::string& t, const std::string& p) { seen.push_back("new " + t + ":" + p); });
    EXPECT_EQ(a.calls.back(), "+/set/command");
    // b got 4 registrations: the two callbacks that existed when it was added, then "/later", then
    // "/set/command" again.
    EXPECT_EQ(b.calls.size(), 4u);

    EXPECT_TRUE(Events::InvokeCallback("/set/command", "/set/command", "{}"));
    EXPECT_EQ(seen, (std::vector<std::string>{"new /set/command:{}"}));
    // "/gone" has no callback, so InvokeCallback returns false.
    EXPECT_FALSE(Events::InvokeCallback("/gone", "/gone", "")) << "a removed callback does nothing";

    EXPECT_TRUE(Events::Publish("t", 3));
    b.result = false;
    // a returns true and b false, so the combined result is false.
    EXPECT_FALSE(Events::Publish("t", "v")) << "the AND of the handlers' results";
    EXPECT_EQ(a.publishedSnapshot(), (std::vector<std::string>{"t=3", "t=v"})) << "every handler is still asked";

    Events::RemoveCallback("/later");
    EXPECT_EQ(a.calls.back(), "-/later");
    Events::RemoveEventHandler(&b);
    // Removing a handler takes its callbacks off it; "/later" is gone already, so the last removal
    // is "/set/command".
    EXPECT_EQ(b.calls.back(), "-/set/command");
    Events::Publish("only", "a");
    // b still holds only "t=3" and "t=v".
    EXPECT_EQ(b.publishedSnapshot().size(), 2u) << "a removed handler is not called";

    Events::RemoveEventHandler(&a);
    Events::RemoveCallback("/set/command");
    Events::RemoveCallback("/a/first");
    EXPECT_FALSE(Events::HasEventHandlers());
}

// Each case gives a publish period P, a status period S and the time since each was last sent; the
// result is the wait until the sooner one is due, with 0 meaning off.
TEST(Events, NextPublishDelay) {
    struct Case {
        int P, S, sinceP, sinceS, delay;
    } cases[] = {
        {10, 0, 0, 0, 10}, {10, 0, 4, 99, 6}, {0, 5, 99, 2, 3}, {10, 5, 0, 0, 5},
        {10, 5, 8, 1, 2},  {10, 5, 12, 0, 0}, {0, 0, 0, 0, -1},
    };
    // Example: {10, 5, 8, 1} gives 10 − 8 = 2 and 5 − 1 = 4, so 2; {10, 5, 12, 0} is overdue and
    // gives 0; both periods 0 gives −1.
    for (auto& c : cases)
        EXPECT_EQ(Events::NextPublishDelay(c.P, c.S, c.sinceP, c.sinceS), c.delay)
            << c.P << " " << c.S << " " << c.sinceP << " " << c.sinceS;
}

// Ready announces, warnings follow every change, the publish thread runs at its period, and
// shutdown stops and joins it at once. (Once per process: the thread is never restarted.)
TEST(Events, ReadyWarningsPublishThreadAndShutdown) {
    // A publish period of 1 and a daemon status period of 0.
    SetSetting("MQTTFrequency", "1");
    SetSetting("MQTTStatusFrequency", "0");
    Events::SetStatusSources([] {
        Json::Value v;
        v["status"] = 1;
        return v;
    }, [] { return Json::Value("daemon"); });
    // Starts from an empty warning list so the first warnings publish shows only the one added
    // below.
    WarningHolder::ClearWarnings();
    WarningHolder::StartNotifyThread();

    RecordingHandler h;
    Events::AddEventHandler(&h);
    Events::Ready();
    auto first = h.publishedSnapshot();
    // Ready sends ready, version and branch in that order before anything else.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], "ready=1");
    EXPECT_EQ(first[1], std::string("version=") + getKIVVersion());
    EXPECT_EQ(first[2], std::string("branch=") + getKIVBranch());

    WarningHolder::AddWarning("Disk \"full\"");
    // The warnings arrive from the notify thread, as a JSON array whose inner quotes are escaped.
    EXPECT_TRUE(waitFor([&] { return h.sawPrefix("warnings=[\"Disk \\\"full\\\"\"]"); }, 3000));
    WarningHolder::RemoveWarning("Disk \"full\"");
    EXPECT_TRUE(waitFor([&] { return h.sawPrefix("warnings=[]"); }, 3000));

    // 3 s start delay plus one period; never the daemon status (its period is 0).
    EXPECT_TRUE(waitFor([&] { return h.sawPrefix("playlist_details={"); }, 6000));
    EXPECT_FALSE(h.sawPrefix("kivd_status="));
    for (auto& p : h.publishedSnapshot()) {
        if (p.rfind("playlist_details=", 0) == 0) {
            EXPECT_EQ(p.back(), '\n') << "stream form and a newline";
        }
    }

    auto before = std::chrono::steady_clock::now();
    Events::PrepareForShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the thread is woken and joined";
    // Shutdown ends with ready=0, and the handler's own PrepareForShutdown is the last call it
    // gets.
    EXPECT_EQ(h.publishedSnapshot().back(), "ready=0");
    EXPECT_EQ(h.calls.back(), "shutdown");
    size_t after = h.publishedSnapshot().size();
    WarningHolder::AddWarning("late");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A warning added after shutdown is not published.
    EXPECT_EQ(h.publishedSnapshot().size(), after) << "no warnings after shutdown";

    // Tear down in reverse order so no handler or notify thread outlives the test.
    Events::RemoveEventHandler(&h);
    WarningHolder::StopNotifyThread();
    WarningHolder::ClearWarnings();
}
