/*
 * Drives the scheduler through `SchedulerHarness`: each test writes a schedule JSON, sets a time
 * zone with `ScopedTZ`, starts the harness at a chosen instant and steps it with `RunUntil` to
 * later instants. It then checks what the harness player shows as playing, the ordered list of
 * calls made on it, the countdown presets and commands recorded, and the scheduler's info and
 * schedule JSON. The fixture resets the global settings and warnings before and after each test,
 * so a `SetSetting` in one test does not reach the next. Several tests use the harness player's
 * hooks (`slowStopNow`, `onStopNow`, `Finish`, `endsAt`, `UserStop`) to act as a player that stops
 * slowly, blocks or ends by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "SchedulerTestSupport.h"
#include "WarningHolder.h"
#include "log.h"
#include "settings.h"

namespace {

// Every test below uses this fixture, so each one starts in player mode with default settings and
// no warnings.
class SchedulerTest : public ::testing::Test {
protected:
    // Settings are process-wide, so defaults are reloaded before each test; the mode is set after
    // `LoadDefaults`, because that call would otherwise overwrite it.
    void SetUp() override {
        settings.LoadDefaults();
        settings.mode = PLAYER_MODE;
        WarningHolder::ClearWarnings();
    }
    // Undoes any `SetSetting` and any warnings a test left behind, so the state of one test cannot
    // pass to the next.
    void TearDown() override {
        settings.LoadDefaults();
        WarningHolder::ClearWarnings();
    }
    // Matches a substring, not a whole warning, so a test names only the stable part of a message.
    // For example, "Latitude" matches the longer warning about needing Latitude and Longitude.
    static bool HasWarning(const std::string& part) {
        for (const auto& w : WarningHolder::GetWarnings()) {
            if (w.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A single entry from 18:00 to 23:00. The expected strings below show its day index as
// "(Everyday)", and it has no "repeat" key.
const char* kEvening = R"({"playlist": "Evening", "dayIndex": 7, "startTime": "18:00:00", "endTime": "23:00:00"})";

// A schedule, the daemon started shortly before the instant, and what the displays show then.
TEST_F(SchedulerTest, WhatPlaysAndWhatIsNext) {
    // One table row per scenario. `playing` is the name expected at `instant`, with "" meaning
    // nothing plays. `nextName` and `nextStart` are the display strings for the next start.
    struct Case {
        const char* what;
        const char* zone;
        const char* schedule;
        const char* instant;
        const char* playing;
        const char* nextName;  // nullptr: not checked
        const char* nextStart;
        int distance = 0; // "ScheduleDistance"
    } cases[] = {
        {"evening at start-up", "Europe/Berlin", kEvening, "2026-12-11 19:30:00", "Evening", "Evening",
         "2026-12-12 @ 18:00:00 - (Everyday)"},
        {"before the start", "Europe/Berlin", kEvening, "2026-12-11 17:59:59", "", "Evening",
         "2026-12-11 @ 18:00:00 - (Everyday)"},
        {"after the end", "Europe/Berlin", kEvening, "2026-12-11 23:00:05", "", "Evening",
         "2026-12-12 @ 18:00:00 - (Everyday)"},
        {"Tues-Thurs skips Wednesday", "Europe/Berlin",
         R"({"playlist": "Mid", "dayIndex": 11, "startTime": "18:00:00", "endTime": "23:00:00"})",
         "2026-12-09 19:00:00", "", "Mid", "2026-12-10 @ 18:00:00 - (Tues-Thurs)"},
        {"Tues-Thurs on Thursday", "Europe/Berlin",
         R"({"playlist": "Mid", "dayIndex": 11, "startTime": "18:00:00", "endTime": "23:00:00"})",
         "2026-12-10 19:00:00", "Mid", "No playlist scheduled.", ""},
        {"Saturday night found on Sunday", "Europe/Berlin",
         R"({"playlist": "Late", "dayIndex": 6, "startTime": "22:00:00", "endTime": "02:00:00"})",
         "2026-12-13 01:00:00", "Late", "Late", "2026-12-19 @ 22:00:00 - (Saturday)"},
        {"midnight ends it", "Europe/Berlin",
         R"({"playlist": "Late", "dayIndex": 6, "startTime": "22:00:00", "endTime": "02:00:00"})",
         "2026-12-13 02:00:05", "", "Late", "2026-12-19 @ 22:00:00 - (Saturday)"},
        {"new year's eve into new year's day", "Europe/Berlin",
         R"({"playlist": "NYE", "startTime": "22:00:00", "endTime": "01:00:00",
             "startDate": "0000-12-31", "endDate": "0000-12-31"})",
         "2027-01-01 00:30:00", "NYE", "No playlist scheduled.", ""},
        {"holiday range across the new year", "Europe/Berlin",
         R"({"playlist": "Holiday", "startTime": "17:00:00", "endTime": "22:00:00",
             "startDate": "0000-12-20", "endDate": "0000-01-06"})",
         "2027-01-05 18:00:00", "Holiday", "Holiday", "2027-01-06 @ 17:00:00 - (Everyday)"},
        {"holiday range over", "Europe/Berlin",
         R"({"playlist": "Holiday", "startTime": "17:00:00", "endTime": "22:00:00",
             "startDate": "0000-12-20", "endDate": "0000-01-06"})",
         "2027-01-07 18:00:00", "", "No playlist scheduled.", ""},
        {"dated range of one year only", "Europe/Berlin",
         R"({"playlist": "Once", "startTime": "17:00:00", "endTime": "22:00:00",
             "startDate": "2025-12-01", "endDate": "2025-12-31"})",
         "2026-12-11 18:00:00", "", "No playlist scheduled.", ""},
        {"odd day", "Europe/Berlin",
         R"({"playlist": "OddShow", "dayIndex": 14, "startTime": "19:00:00", "endTime": "20:00:00"})",
         "2026-12-11 19:30:00", "OddShow", "OddShow", "2026-12-13 @ 19:00:00 - (Odd Days)"},
        {"even day is tomorrow", "Europe/Berlin",
         R"({"playlist": "EvenShow", "dayIndex": 15, "startTime": "19:00:00", "endTime": "20:00:00"})",
         "2026-12-11 19:30:00", "", "EvenShow", "2026-12-12 @ 19:00:00 - (Even Days)"},
        {"custom mask Monday and Friday", "Europe/Berlin",
         R"({"playlist": "MF", "dayIndex": 74240, "startTime": "19:00:00", "endTime": "20:00:00"})",
         "2026-12-11 19:30:00", "MF", "MF", "2026-12-14 @ 19:00:00 - (Mask: -M---F-)", 7},
        {"custom mask leaves out Thursday", "Europe/Berlin",
         R"({"playlist": "MF", "dayIndex": 74240, "startTime": "19:00:00", "endTime": "20:00:00"})",
         "2026-12-10 19:30:00", "", "MF", "2026-12-11 @ 19:00:00 - (Mask: -M---F-)"},
        {"earlier entry wins at start-up", "Europe/Berlin",
         R"({"playlist": "Holiday", "startTime": "18:00:00", "endTime": "22:00:00"},
            {"playlist": "Evening", "startTime": "17:00:00", "endTime": "23:00:00"})",
         "2026-12-11 18:30:00", "Holiday", "Evening", "2026-12-11 @ 17:00:00 - (Everyday)"},
        {"disabled entry", "Europe/Berlin",
         R"({"enabled": 0, "playlist": "Evening", "startTime": "18:00:00", "endTime": "23:00:00"})",
         "2026-12-11 19:30:00", "", "No playlist scheduled.", ""},
        {"spring forward: 02:30 is 03:30", "Europe/Berlin",
         R"({"playlist": "Night", "startTime": "02:30:00", "endTime": "04:00:00"})", "2026-03-29 03:30:00",
         "Night", nullptr, nullptr},
        {"spring forward: not before", "Europe/Berlin",
         R"({"playlist": "Night", "startTime": "02:30:00", "endTime": "04:00:00"})", "2026-03-29 03:29:59", "",
         "Night", "2026-03-29 @ 03:30:00 - (Everyday)"},
        {"fall back: first 02:30", "Europe/Berlin",
         R"({"playlist": "Night", "startTime": "02:30:00", "endTime": "02:45:00"})", "2026-10-25 02:31:00",
         "Night", nullptr, nullptr},
        {"spring forward in New York", "America/New_York",
         R"({"playlist": "Night", "startTime": "02:15:00", "endTime": "05:00:00"})", "2026-03-08 03:15:00",
         "Night", nullptr, nullptr},
        {"the demo show's all-day schedule", "Europe/Berlin",
         R"({"enabled": 1, "sequence": 0, "playlist": "Demo", "dayIndex": 7, "startTime": "00:00:00",
             "endTime": "23:59:59", "repeat": 1, "stopType": 0, "startDate": "0000-01-01", "endDate": "0000-12-31"})",
         "2026-12-31 12:00:00", "Demo", "Demo", "2027-01-01 @ 00:00:00 - (Everyday)"},
        {"sequence entry", "Europe/Berlin",
         R"({"playlist": "show.tavo", "sequence": 1, "startTime": "18:00:00", "endTime": "23:00:00"})",
         "2026-12-11 19:30:00", "show.tavo", nullptr, nullptr},
    };
    // Each row builds a fresh harness, so no row inherits a started playlist or a schedule from
    // the row before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The zone is set per row because the daylight-saving rows depend on local time; for
        // example, Europe/Berlin has no 02:30 on 2026-03-29.
        ScopedTZ tz(c.zone);
        // Set on every row, even when 0, because the settings are reset only per test, not per
        // row; without this, the 7 from the custom-mask row would carry over into the rows after
        // it.
        SetSetting("ScheduleDistance", c.distance);
        SchedulerHarness h;
        h.WriteSchedule(std::string("[") + c.schedule + "]");
        time_t instant = At(c.instant);
        // Starting three seconds early means the row sees the scheduler start up and then run to
        // the instant. For "before the start", for example, the run goes from 17:59:56 to 17:59:59
        // and stops one second short of 18:00.
        h.Start(instant - 3);
        h.RunUntil(instant);
        EXPECT_EQ(h.Playing(), c.playing);
        // The daylight-saving and sequence rows pass nullptr, so only what plays is checked there.
        if (c.nextName) {
            EXPECT_EQ(h.scheduler->GetNextPlaylistName(), c.nextName);
            EXPECT_EQ(h.scheduler->GetNextPlaylistStartStr(), c.nextStart);
        }
    }
}

// Starting at 19:30 inside the 18:00–23:00 window starts Evening at once. The player receives the
// window's scheduled bounds, not the actual start time.
TEST_F(SchedulerTest, StartsWithinASecondWithTheScheduledEnd) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 19:30:00"));
    EXPECT_EQ(h.Playing(), "Evening");
    EXPECT_EQ(h.player.schedEnd, At("2026-12-11 23:00:00"));
    EXPECT_EQ(h.player.schedStart, At("2026-12-11 18:00:00"));
    // At the end the scheduler winds it down by its stop method, and does not restart it.
    h.RunUntil(At("2026-12-11 23:00:00"));
    // Status 2 is the graceful wind-down, as the comment in the pre-emption test notes.
    EXPECT_EQ(h.player.status, 2);
    h.RunUntil(At("2026-12-11 23:10:00"));
    EXPECT_EQ(h.Playing(), "");
    // Exactly one start and one stop: the scheduler did not restart Evening between 23:00 and
    // 23:10.
    EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Evening", "stop-graceful 0"}));
}

// The date changes (and with it the week, or the year) while a show runs: the reload at
// midnight keeps the record of what ran, so the show carries on without a restart.
TEST_F(SchedulerTest, ShowsRunThroughMidnightWithoutARestart) {
    ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* what;
        const char* schedule;
        const char* start;
        const char* afterMidnight;
        const char* afterEnd;
    } cases[] = {
        {"Saturday into Sunday, a new week",
         R"({"playlist": "Late", "dayIndex": 6, "startTime": "22:00:00", "endTime": "02:00:00"})",
         "2026-12-12 21:59:58", "2026-12-13 00:00:05", "2026-12-13 02:00:05"},
        {"New Year's Eve into a new year",
         R"({"playlist": "Late", "startTime": "22:00:00", "endTime": "01:00:00",
             "startDate": "0000-12-31", "endDate": "0000-12-31"})",
         "2026-12-31 21:59:58", "2027-01-01 00:00:05", "2027-01-01 01:00:05"},
        {"across the autumn change",
         R"({"playlist": "Late", "dayIndex": 6, "startTime": "23:00:00", "endTime": "04:00:00"})",
         "2026-10-24 22:59:58", "2026-10-25 00:00:05", "2026-10-25 04:00:05"},
    };
    // Each row starts two seconds before 22:00 or 23:00, runs past midnight and then past the end.
    // The date changes in between, and the week or the year changes with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SchedulerHarness h;
        h.WriteSchedule(std::string("[") + c.schedule + "]");
        // The 2026-10-24 row runs into 2026-10-25, the Berlin autumn change that the "fall back"
        // row above also uses.
        h.Start(At(c.start));
        h.RunUntil(At(c.afterMidnight));
        EXPECT_EQ(h.Playing(), "Late");
        h.RunUntil(At(c.afterEnd));
        EXPECT_EQ(h.Playing(), "");
        // A second "start Late" in this list would mean the midnight reload lost track of the
        // running show and started it again.
        EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Late", "stop-graceful 0"}));
    }
}

// Two overlapping entries: the earlier one pre-empts, the other resumes afterwards, and
// the loser is never started again while the player winds down.
TEST_F(SchedulerTest, PreemptionAndResumption) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    // Both entries cover 18:00–19:00. Holiday is listed first and wins there, even though Evening
    // starts earlier in the day.
    h.WriteSchedule(R"([{"playlist": "Holiday", "startTime": "18:00:00", "endTime": "19:00:00"},
                        {"playlist": "Evening", "startTime": "17:00:00", "endTime": "23:00:00"}])");
    // Starting two seconds before 17:00 makes Evening start from the running loop rather than at
    // start-up.
    h.Start(At("2026-12-11 16:59:58"));
    h.RunUntil(At("2026-12-11 17:00:00"));
    EXPECT_EQ(h.Playing(), "Evening");
    // At 18:00 Holiday becomes due. Evening is wound down gracefully first, so Holiday is not yet
    // playing at this instant.
    h.RunUntil(At("2026-12-11 18:00:00"));
    EXPECT_EQ(h.player.status, 2); // winding down gracefully
    h.RunUntil(At("2026-12-11 18:00:03"));
    EXPECT_EQ(h.Playing(), "Holiday");
    // The winner is checked for priority 0, not only for its name.
    EXPECT_EQ(h.player.priority, 0);
    h.RunUntil(At("2026-12-11 19:00:04"));
    // After Holiday's 19:00 end, Evening comes back with its own 23:00 end, not a new window.
    EXPECT_EQ(h.Playing(), "Evening");
    EXPECT_EQ(h.player.schedEnd, At("2026-12-11 23:00:00"));
    h.RunUntil(At("2026-12-11 23:00:04"));
    EXPECT_EQ(h.Playing(), "");
    // The six calls show each playlist started once per stretch of play: Evening, Holiday, then
    // Evening again.
    EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Evening", "stop-graceful 0", "start Holiday",
                                                        "stop-graceful 0", "start Evening", "stop-graceful 0"}));
}

// A player that takes a while to stop: the winner waits, nothing is restarted in
// between, and the stop is asked for once rather than in a loop.
TEST_F(SchedulerTest, SlowStopLetsTheWinnerStartWhenIdle) {
    ScopedTZ tz("Europe/Berlin");
    // The loser is either a manual playlist or a scheduled Evening. Both paths must end in a
    // single stop request followed by Holiday.
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual loser" : "scheduled loser");
        SchedulerHarness h;
        // With `slowStopNow`, a stop leaves the player in status 4 until `Finish` is called, which
        // stands for the moment the player becomes idle.
        h.player.slowStopNow = true;
        h.WriteSchedule(R"([{"playlist": "Holiday", "startTime": "18:00:00", "endTime": "19:00:00"},
                            {"playlist": "Evening", "startTime": "17:00:00", "endTime": "23:00:00",
                             "stopType": 1}])");
        if (manual) {
            h.Start(At("2026-12-11 16:00:00"));
            h.player.StartManual("Manual");
            h.RunUntil(At("2026-12-11 17:00:00"));
            // At 17:00 Evening is due but the manual playlist is still stopping, so Evening must
            // not start yet.
            EXPECT_EQ(h.player.status, 4);
            h.RunUntil(At("2026-12-11 17:00:10"));
            h.player.Finish();
            h.RunUntil(At("2026-12-11 17:00:11"));
            EXPECT_EQ(h.Playing(), "Evening");
        } else {
            h.Start(At("2026-12-11 17:30:00"));
            EXPECT_EQ(h.Playing(), "Evening");
        }
        h.RunUntil(At("2026-12-11 18:00:10"));
        // Ten seconds after 18:00 the stop is still pending. The `calls` check below proves it was
        // requested only once in those ten seconds.
        EXPECT_EQ(h.player.status, 4);
        h.player.Finish(); // the player is idle at last
        h.RunUntil(At("2026-12-11 18:00:11"));
        EXPECT_EQ(h.Playing(), "Holiday");
        std::vector<std::string> expected;
        if (manual) {
            expected = {"stop-now 1", "start Evening"};
        } else {
            expected = {"start Evening"};
        }
        expected.push_back("stop-now 0");
        expected.push_back("start Holiday");
        // The calls hold no start between a stop and `Finish`, and no repeated stop.
        EXPECT_EQ(h.player.calls, expected);
        // Holiday ends at 19:00. Once that stop finishes, Evening resumes, which shows the loser
        // was kept and not dropped.
        h.RunUntil(At("2026-12-11 19:00:00"));
        h.player.Finish();
        h.RunUntil(At("2026-12-11 19:00:01"));
        EXPECT_EQ(h.Playing(), "Evening");
    }
}

// While the player takes its time inside a stop, the schedule stays answerable: the
// stop is issued with the schedule lock released.
TEST_F(SchedulerTest, QueriesAnswerWhileThePlayerStops) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(R"([{"playlist": "Show", "startTime": "18:00:00", "endTime": "19:00:00"}])");
    h.Start(At("2026-12-11 17:59:58"));
    h.player.StartManual("Manual");
    std::mutex m;
    std::condition_variable cv;
    bool inStop = false, release = false;
    // The hook blocks inside the player's stop until the test releases it. The 10-second limit
    // stops a hang from running forever.
    h.player.onStopNow = [&] {
        std::unique_lock<std::mutex> lk(m);
        inStop = true;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return release; });
    };
    // The loop runs on its own thread, because it stays inside the blocked stop until `release` is
    // set.
    std::thread loop([&] { h.RunUntil(At("2026-12-11 18:00:00")); });
    {
        std::unique_lock<std::mutex> lk(m);
        // Waits until the loop is really inside the stop, so the query below is made while that
        // stop is in progress.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return inStop; }));
    }
    // If the scheduler held its schedule lock across the stop, this call would block until the
    // release below.
    auto query = std::async(std::launch::async, [&] { return h.scheduler->GetSchedule()["entries"].size(); });
    // The answer is sampled before the stop is released; this is what proves the query did not
    // wait for the stop.
    bool answered = query.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    loop.join();
    EXPECT_TRUE(answered);
    // Not asserted inside the wait: `get` may only be called once the future is ready, and by now
    // the stop has been released.
    EXPECT_EQ(query.get(), 1u);
    EXPECT_EQ(h.Playing(), "Show");
}

// A reload that renumbers the entries while a pre-empted playlist waits: the one that
// was pre-empted resumes, not whichever entry now has its old number.
TEST_F(SchedulerTest, ResumesThePreemptedPlaylistAfterARenumberingReload) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    const char* other = R"({"playlist": "Other", "startTime": "16:00:00", "endTime": "23:00:00"})";
    const char* holiday = R"({"playlist": "Holiday", "startTime": "18:00:00", "endTime": "19:00:00"})";
    const char* evening = R"({"playlist": "Evening", "startTime": "17:00:00", "endTime": "23:00:00"})";
    // The entries are ordered holiday, evening, other. Only Other's 16:00–23:00 window is open at
    // 16:00.
    h.WriteSchedule(std::string("[") + holiday + "," + evening + "," + other + "]");
    h.Start(At("2026-12-11 16:00:00"));
    EXPECT_EQ(h.Playing(), "Other");
    h.RunUntil(At("2026-12-11 16:30:00"));
    // The argument 1 marks the stop as made by hand. Other does not come back even though its
    // window is still open.
    h.player.StopNow(1); // stopped by hand: Other does not come back by itself
    h.RunUntil(At("2026-12-11 17:00:00"));
    EXPECT_EQ(h.Playing(), "Evening");
    h.RunUntil(At("2026-12-11 18:00:05"));
    EXPECT_EQ(h.Playing(), "Holiday");
    // Other and Evening swap places, so the position Evening held now belongs to Other.
    h.WriteSchedule(std::string("[") + holiday + "," + other + "," + evening + "]");
    h.scheduler->ReloadScheduleFile();
    h.RunUntil(At("2026-12-11 19:00:05"));
    // Evening, the playlist Holiday pre-empted, is what resumes, not Other at its old position.
    EXPECT_EQ(h.Playing(), "Evening");
}

// A command entry has a start time but no end. It runs only if the loop passes through that exact
// second.
TEST_F(SchedulerTest, CommandsRunOnlyInTheirSecond) {
    ScopedTZ tz("Europe/Berlin");
    const char* schedule =
        R"([{"command": "Volume Set", "args": ["70"], "multisyncCommand": true, "multisyncHosts": "10.0.0.2",
             "startTime": "08:00:00"}])";
    {
        SchedulerHarness h;
        h.WriteSchedule(schedule);
        h.Start(At("2026-12-11 07:59:58"));
        h.RunUntil(At("2026-12-11 08:00:05"));
        // The whole command entry is recorded as JSON, so the multisync fields and args can be
        // checked as well as the name.
        ASSERT_EQ(h.actions.commands.size(), 1u);
        Json::Value cmd = LoadJsonFromString(h.actions.commands[0]);
        EXPECT_EQ(cmd["command"], "Volume Set");
        EXPECT_EQ(cmd["args"][0], "70");
        EXPECT_EQ(cmd["multisyncCommand"], true);
        EXPECT_EQ(cmd["multisyncHosts"], "10.0.0.2");
    }
    {
        SchedulerHarness h; // the loop stalled over 08:00:00
        h.WriteSchedule(schedule);
        h.Start(At("2026-12-11 07:59:58"));
        // Jumping the clock straight from 07:59:58 to 08:00:03 skips the 08:00:00 second.
        h.now = At("2026-12-11 08:00:03");
        h.Pass();
        h.RunUntil(At("2026-12-11 08:00:10"));
        // The skipped command is not run late, and it is gone from the expanded items too, so it
        // will not run later today.
        EXPECT_TRUE(h.actions.commands.empty());
        Json::Value schedule = h.scheduler->GetSchedule();
        for (const auto& item : schedule["items"]) {
            EXPECT_NE(item["startTime"].asInt64(), (Json::Int64)At("2026-12-11 08:00:00"));
        }
    }
}

TEST_F(SchedulerTest, CountdownPresets) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(R"([{"playlist": "Show", "startTime": "18:00:00", "endTime": "19:00:00"}])");
    // Starting at 17:54 puts every preset from T-300 (17:55) onward inside the run, and none
    // before it.
    h.Start(At("2026-12-11 17:54:00"));
    h.RunUntil(At("2026-12-11 17:59:50"));
    // This extra check in the 17:59:50 second must not fire T-010 a second time; the expected list
    // holds each preset once.
    h.scheduler->CheckIfShouldBePlayingNow(0, -1); // a second check in the same second
    h.RunUntil(At("2026-12-11 18:00:00"));
    std::vector<std::string> expected;
    // The presets are 19 steps: every minute from 300 down to 60 seconds, every 10 seconds down to
    // 10, then every second down to 1. The names are zero-padded to three digits.
    for (int d : {300, 240, 180, 120, 60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}) {
        char name[64];
        snprintf(name, sizeof(name), "PLAYLIST_START_TMINUS_%03d Show", d);
        expected.push_back(name);
    }
    EXPECT_EQ(h.actions.presets, expected);
    EXPECT_EQ(h.Playing(), "Show");
}

TEST_F(SchedulerTest, ExtendSchedule) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 12:00:00"));
    // At 12:00 Evening is not yet playing, so only argument errors and "nothing playing" errors
    // can show up here.
    auto r = h.scheduler->RunExtendSchedule({});
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.text, "Command needs at least 1 argument, found 0");
    r = h.scheduler->RunExtendSchedule({"600"});
    EXPECT_TRUE(r.error); // nothing scheduled is playing
    EXPECT_EQ(r.text, "Error extending Schedule");
    // A non-numeric seconds argument is rejected as an error.
    EXPECT_TRUE(h.scheduler->RunExtendSchedule({"6oo"}).error);

    h.RunUntil(At("2026-12-11 19:00:00"));
    // The second argument 0 limits the extension to the item playing now: 600 seconds moves its
    // 23:00 end to 23:10.
    r = h.scheduler->RunExtendSchedule({"600", "0"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.text, "Schedule Updated");
    EXPECT_EQ(h.player.actualEnd, At("2026-12-11 23:10:00"));
    EXPECT_EQ(h.scheduler->GetSchedule()["items"][0]["endTime"].asInt64(), (Json::Int64)At("2026-12-11 23:10:00"));
    // With a limit the expansion carries the extension for items starting within it.
    r = h.scheduler->RunExtendSchedule({"600", "90000"});
    EXPECT_FALSE(r.error);
    // Running two more seconds lets the loop rebuild the items before they are inspected.
    h.RunUntil(At("2026-12-11 19:00:02"));
    bool sawTomorrow = false;
    Json::Value schedule = h.scheduler->GetSchedule();
    for (const auto& item : schedule["items"]) {
        if (item["startTime"].asInt64() == (Json::Int64)At("2026-12-12 18:00:00")) {
            sawTomorrow = true;
            EXPECT_EQ(item["endTime"].asInt64(), (Json::Int64)At("2026-12-12 23:10:00"));
        }
    }
    EXPECT_TRUE(sawTomorrow);
    // Both extensions together give 23:20. The player is still on at 23:19:59 and wound down one
    // second later.
    h.RunUntil(At("2026-12-11 23:19:59"));
    EXPECT_EQ(h.Playing(), "Evening");
    h.RunUntil(At("2026-12-11 23:20:00"));
    EXPECT_EQ(h.player.status, 2);
    EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Evening", "stop-graceful 0"}));
}

TEST_F(SchedulerTest, StartNextScheduledItem) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 12:00:00"));
    // Called at 12:00, six hours early: the next item, Evening, starts at once.
    auto r = h.scheduler->RunStartNextScheduledItem();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.text, "Next scheduled item started");
    EXPECT_EQ(h.Playing(), "Evening");
    // The start reported is the actual 12:00, while the end stays the scheduled 23:00.
    EXPECT_EQ(h.player.schedStart, At("2026-12-11 12:00:00"));
    EXPECT_EQ(h.player.schedEnd, At("2026-12-11 23:00:00"));
    h.RunUntil(At("2026-12-11 18:00:05"));
    // When 18:00 comes, Evening is already playing and is not started a second time.
    EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Evening"}));

    // With an empty schedule there is no next item, and the command reports an error instead of
    // starting anything.
    SchedulerHarness empty;
    empty.WriteSchedule("[]");
    empty.Start(At("2026-12-11 12:00:00"));
    r = empty.scheduler->RunStartNextScheduledItem();
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.text, "Unable to start next scheduled item");
}

// Four entries: a bad time, a bare string, a playlist with no file, and kEvening. Only kEvening
// survives the load.
TEST_F(SchedulerTest, MalformedAndMissingEntriesAreSkippedWithWarnings) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(std::string(R"([{"playlist": "Broken", "startTime": "8pm", "endTime": "23:00:00"},
                                     "not an entry",
                                     {"playlist": "Nope", "startTime": "18:00:00", "endTime": "23:00:00"},)") +
                    kEvening + "]");
    // Deleting the playlist file is what makes Nope's entry fail the existence check.
    std::filesystem::remove(h.media + "/playlists/Nope.json");
    h.Start(At("2026-12-11 19:30:00"));
    EXPECT_EQ(h.Playing(), "Evening");
    // Entry numbers in warnings start at 1, while the id of the remaining valid entry below starts
    // at 0.
    EXPECT_TRUE(HasWarning("Schedule entry 1 ('Broken') skipped: \"startTime\" '8pm'"));
    EXPECT_TRUE(HasWarning("Schedule entry 2 skipped: not a JSON object"));
    EXPECT_TRUE(HasWarning("Scheduled Playlist 'Nope' does not exist"));
    Json::Value s = h.scheduler->GetSchedule();
    // Nope is dropped from the entries too, not only warned about.
    ASSERT_EQ(s["entries"].size(), 1u);
    EXPECT_EQ(s["entries"][0]["id"], 0);
    EXPECT_EQ(s["entries"][0]["type"], "playlist");
    EXPECT_EQ(s["entries"][0]["dayStr"], "Everyday");

    // Mended file, playlist created: the warnings go at the next load.
    h.WriteSchedule(std::string(R"([{"playlist": "Nope", "startTime": "18:00:00", "endTime": "23:00:00"},)") +
                    kEvening + "]");
    h.scheduler->ReloadScheduleFile();
    h.RunUntil(At("2026-12-11 19:30:01"));
    // No "skipped" or "does not exist" warning survives the reload once the file is mended and the
    // playlist exists.
    EXPECT_FALSE(HasWarning("skipped"));
    EXPECT_FALSE(HasWarning("does not exist"));

    // A file that is not valid JSON loads as zero entries, and the warning gives the parse
    // position.
    PutFileContents(h.media + "/config/schedule.json", "{ not json");
    h.scheduler->ReloadScheduleFile();
    h.RunUntil(At("2026-12-11 19:30:02"));
    EXPECT_EQ(h.scheduler->GetSchedule()["entries"].size(), 0u);
    EXPECT_TRUE(HasWarning("could not be read: " + h.media + "/config/schedule.json: line 1, column 3: "));
}

// A sun-based start needs a location. Without one, nothing is due, and the warning says why.
TEST_F(SchedulerTest, SunTimesFollowTheLocationSettings) {
    ScopedTZ tz("America/New_York");
    SchedulerHarness h;
    h.WriteSchedule(R"([{"playlist": "Lights", "startTime": "SunSet", "startTimeOffset": 30,
                         "endTime": "23:00:00"}])");
    h.Start(At("2026-12-21 16:00:00")); // no place yet: the operator is told why nothing is due
    EXPECT_TRUE(HasWarning("need the settings Latitude and Longitude"));
    EXPECT_EQ(h.scheduler->GetNextPlaylistName(), "No playlist scheduled.");
    // The location only takes effect at the next reload, which also clears the warning.
    SetSetting("Latitude", "40.7128");
    SetSetting("Longitude", "-74.006");
    h.scheduler->ReloadScheduleFile();
    h.RunUntil(At("2026-12-21 16:00:01"));
    EXPECT_FALSE(HasWarning("Latitude"));
    h.RunUntil(At("2026-12-21 17:05:00")); // sunset 16:32, plus half an hour
    EXPECT_EQ(h.Playing(), "Lights");
    // Sunset near 16:32 plus the 30-minute offset gives about 17:02. The 180-second tolerance
    // absorbs small differences in the sun calculation.
    EXPECT_NEAR((double)h.player.schedStart, (double)At("2026-12-21 17:02:00"), 180.0);
}

TEST_F(SchedulerTest, InfoAndScheduleJson) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    // "stopType": 2 is reported back below as "Graceful Loop".
    h.WriteSchedule(R"([{"playlist": "Evening", "startTime": "18:00:00", "endTime": "23:00:00", "stopType": 2}])");
    h.Start(At("2026-12-11 12:00:00"));
    Json::Value info = h.scheduler->GetInfo();
    EXPECT_EQ(info["status"], "idle");
    EXPECT_EQ(info["enabled"], 1);
    EXPECT_EQ(info["nextPlaylist"]["playlistName"], "Evening");
    EXPECT_EQ(info["nextPlaylist"]["scheduledStartTimeStr"], "2026-12-11 @ 18:00:00 - (Everyday)");

    // A manual playlist reports "manual" as the status. `Finish` clears it so the schedule can
    // start Evening later.
    h.player.StartManual("Manual");
    EXPECT_EQ(h.scheduler->GetInfo()["status"], "manual");
    h.player.Finish();

    h.RunUntil(At("2026-12-11 20:00:00"));
    info = h.scheduler->GetInfo();
    EXPECT_EQ(info["status"], "playing");
    const Json::Value& cur = info["currentPlaylist"];
    EXPECT_EQ(cur["playlistName"], "Evening");
    // At 20:00 with a 23:00 end: 3 hours, or 10800 seconds, remain.
    EXPECT_EQ(cur["secondsRemaining"], 3 * 3600);
    EXPECT_EQ(cur["stopType"], 2);
    EXPECT_EQ(cur["stopTypeStr"], "Graceful Loop");
    EXPECT_EQ(cur["scheduledStartTimeStr"], "2026-12-11 @ 18:00:00");
    EXPECT_EQ(cur["actualStartTimeStr"], "2026-12-11 @ 18:00:00");
    EXPECT_EQ(cur["scheduledEndTime"].asInt64(), (Json::Int64)At("2026-12-11 23:00:00"));

    // Item 0 is today's 18:00 start and item 1 is tomorrow's. The args for item 1 show the
    // playlist name followed by two flags.
    Json::Value s = h.scheduler->GetSchedule();
    ASSERT_GE(s["items"].size(), 2u);
    EXPECT_EQ(s["items"][0]["command"], "Start Playlist");
    EXPECT_EQ(s["items"][0]["args"][0], "Evening");
    EXPECT_EQ(s["items"][0]["id"], 0);
    EXPECT_EQ(s["items"][1]["startTimeStr"], "2026-12-12 @ 18:00:00");
    EXPECT_EQ(s["items"][1]["args"], LoadJsonFromString(R"(["Evening", "false", "false"])"));

    // The display strings follow the DateFormat and TimeFormat settings when they are built, with
    // no reload needed.
    SetSetting("DateFormat", "%d.%m.%Y");
    SetSetting("TimeFormat", "%H:%M");
    EXPECT_EQ(h.scheduler->GetNextPlaylistStartStr(), "12.12.2026 @ 18:00 - (Everyday)");
}

TEST_F(SchedulerTest, LogTableAndItemDump) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    std::string logPath = h.media + "/log";
    // The log is sent to a file in the harness media folder, and the "Schedule" level is raised to
    // debug so the dump is written.
    SetLogFile(logPath.c_str(), false);
    KIVLogger::INSTANCE.SetLevel("Schedule", LOG_LEVEL_DEBUG);
    SetSetting("Latitude", "52.52");
    SetSetting("Longitude", "13.405");
    h.WriteSchedule(R"([{"playlist": "Holiday", "startTime": "Dusk", "endTime": "22:00:00", "repeat": 1,
                         "stopType": 2, "startDate": "0000-12-01", "endDate": "0000-01-06"},
                        {"command": "Volume Set", "args": ["70"], "dayIndex": 8, "startTime": "08:00:00",
                         "startDate": "2026-01-01", "endDate": "2026-06-30"}])");
    h.Start(At("2026-12-11 12:00:00"));
    h.scheduler->DumpScheduledItems();
    // The level and the log file are reset before the file is read. The fixture does not reset
    // them, because they are not part of the settings.
    KIVLogger::INSTANCE.SetLevel("Schedule", LOG_LEVEL_INFO);
    SetLogFile("", true);
    std::string log = GetFileContents(logPath);
    EXPECT_NE(log.find("Stat Start & End Dates       Days          Start & End Times   Playlist/Command\n"),
              std::string::npos);
    // Both the table header and the row columns are checked character for character, including the
    // flag columns and the padding.
    EXPECT_NE(log.find("+ *L 0000-12-01 - 0000-01-06 Everyday      Dusk     - 22:00:00 Holiday\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("+! G 2026-01-01 - 2026-06-30 Weekdays      08:00:00            Volume Set\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(":  0 'Start Playlist' - '\"Holiday\" \"true\" \"false\" '\n"), std::string::npos) << log;
}

TEST_F(SchedulerTest, DisabledSchedulerStartsNothing) {
    ScopedTZ tz("Europe/Berlin");
    // This is set before the harness is built, so the scheduler starts already disabled.
    SetSetting("DisableScheduler", "1");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 19:30:00"));
    h.RunUntil(At("2026-12-11 19:30:05"));
    EXPECT_EQ(h.Playing(), "");
    EXPECT_TRUE(HasWarning("KIV Scheduler is disabled"));
    // When disabled, the next-playlist name says so and the start string is empty.
    EXPECT_EQ(h.scheduler->GetNextPlaylistName(), "Scheduler is disabled.");
    EXPECT_EQ(h.scheduler->GetNextPlaylistStartStr(), "");
    EXPECT_EQ(h.scheduler->GetInfo()["enabled"], 0);
}

TEST_F(SchedulerTest, RestartResumesAtTheSavedPosition) {
    ScopedTZ tz("Europe/Berlin");
    // These three settings together stand for a daemon restart with Evening at position 3.
    SetSetting("restarted", "1");
    SetSetting("resumePlaylist", "Evening");
    SetSetting("resumePosition", "3");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 19:30:00"));
    // The only start carries the saved position.
    EXPECT_EQ(h.player.calls, (std::vector<std::string>{"start Evening @3"}));
    // The resume settings are cleared once used, which the test checks.
    EXPECT_EQ(getSetting("resumePlaylist"), "");
    EXPECT_EQ(getSettingInt("resumePosition"), 0);
}

// What the control socket's "p" relies on: after a manual stop the schedule still says
// what should be playing, and a forced check starts it again as scheduled.
TEST_F(SchedulerTest, ForcedCheckRestartsTheScheduledPlaylist) {
    ScopedTZ tz("Europe/Berlin");
    SchedulerHarness h;
    h.WriteSchedule(std::string("[") + kEvening + "]");
    h.Start(At("2026-12-11 19:30:00"));
    h.player.StopNow(1);
    h.RunUntil(At("2026-12-11 19:30:05"));
    EXPECT_EQ(h.Playing(), "");
    // Starts at -1 so the test can see that the call writes the repeat flag; kEvening has no
    // "repeat" key and comes back 0.
    int repeat = -1;
    EXPECT_EQ(h.scheduler->GetPlaylistThatShouldBePlaying(repeat), "Evening");
    EXPECT_EQ(repeat, 0);
    // A reload the same day remembers that it ran.
    h.scheduler->ReloadScheduleFile();
    h.RunUntil(At("2026-12-11 19:30:10"));
    EXPECT_EQ(h.Playing(), "");
    // The first argument 1 forces the check. Evening is started again with its window's 23:00 end.
    h.scheduler->CheckIfShouldBePlayingNow(1, -1);
    EXPECT_EQ(h.Playing(), "Evening");
    EXPECT_EQ(h.player.schedEnd, At("2026-12-11 23:00:00"));
}

// A user's stop (kiv, HTTP, MQTT, a command) inside a schedule window is never undone by
// the schedule: it starts again at its next start time, when asked to, or when a manual
// playlist ends by itself (the one case that hands back to the schedule).
TEST_F(SchedulerTest, UserStopInsideAWindowStaysStopped) {
    // In every row, Show (18:00–20:00, repeating) is stopped at 18:20 in some way. The row then
    // records what plays at 18:59 and at 19:00, when Late starts.
    ScopedTZ tz("Europe/Berlin");
    struct Case {
        const char* name;
        std::function<void(SchedulerHarness&)> stop; // at 18:20, "Show" playing since 18:00
        const char* playingAt1859;
        const char* playingAt1900;
    } cases[] = {
        {"manual playlist stopped now",
         [](SchedulerHarness& h) {
             h.player.StartManual("Manual");
             h.RunUntil(h.now + 5);
             h.player.UserStop(false);
         },
         "", "Late"},
        {"manual playlist stopped gracefully",
         [](SchedulerHarness& h) {
             h.player.StartManual("Manual");
             h.RunUntil(h.now + 5);
             h.player.UserStop(true);
         },
         "", "Late"},
        {"scheduled playlist stopped now", [](SchedulerHarness& h) { h.player.UserStop(false); }, "", "Late"},
        {"scheduled playlist stopped gracefully", [](SchedulerHarness& h) { h.player.UserStop(true); }, "",
         "Late"},
        {"stopped, then the next scheduled item asked for",
         [](SchedulerHarness& h) {
             h.player.UserStop(false);
             h.RunUntil(h.now + 5);
             EXPECT_FALSE(h.scheduler->RunStartNextScheduledItem().error);
         },
         "Late", "Late"},
        {"stopped, then the schedule's playlist asked for (kiv -p)",
         [](SchedulerHarness& h) {
             h.player.UserStop(false);
             h.RunUntil(h.now + 5);
             h.scheduler->CheckIfShouldBePlayingNow(1, -1);
         },
         "Show", "Show"},
        {"manual playlist that ends by itself",
         [](SchedulerHarness& h) {
             h.player.StartManual("Manual");
             // The manual playlist ends on its own five seconds later, which hands control back to
             // the schedule, so Show comes back.
             h.player.endsAt = h.now + 5;
         },
         "Show", "Show"},
    };
    // If Show were restarted after a user stop, "Show" would be expected at 19:00, since it is
    // listed first. Late playing then shows the stop was kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerHarness h;
        h.WriteSchedule(R"([{"playlist": "Show", "startTime": "18:00:00", "endTime": "20:00:00", "repeat": 1},
                            {"playlist": "Late", "startTime": "19:00:00", "endTime": "20:00:00"}])");
        // Starting just before 18:00 lets Show start from the loop and then run for 20 minutes
        // before the stop.
        h.Start(At("2026-12-11 17:59:58"));
        h.RunUntil(At("2026-12-11 18:20:00"));
        ASSERT_EQ(h.Playing(), "Show");
        // Each row's action begins at 18:20. Some rows start a manual playlist and let five
        // seconds pass before stopping it.
        c.stop(h);
        h.RunUntil(At("2026-12-11 18:59:59"));
        EXPECT_EQ(h.Playing(), c.playingAt1859);
        h.RunUntil(At("2026-12-11 19:00:01"));
        EXPECT_EQ(h.Playing(), c.playingAt1900);
    }
}

} // namespace
