/*
 * Drives ProcessCommand, the control request handler, through tables of requests and exact replies
 * against the real player and playback engine from PlaybackTest. The scheduler, volume and media
 * status are replaced by ControlSocketHooks lambdas that read and record fixture fields. SetUp
 * writes two sequences and two playlists into the test media tree and installs the hooks and a
 * shutdown handler; TearDown removes both and clears the command manager before the base teardown.
 * Replies are comma-separated with a trailing newline; timing-dependent tests either run the
 * player's Process loop until a condition holds or mask the elapsed and remaining fields.
 */
#include "PlaybackTestFixture.h"

#include <ctime>
#include <sstream>

#include "ControlCommand.h"
#include "commands/CommandManager.h"
#include "commands/CommandTestSupport.h"
#include "common.h"
#include "overlays/PixelOverlayManager.h"

namespace {

// One request and the full reply it must produce, newline included.
struct Exchange {
    const char* request;
    const char* reply;
};

// The control requests through the real player, engine and recording output. The
// scheduler and media output are the test's own hooks.
class ControlCommandTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        MakeEngine();
        WriteSequence("long.tavo", 400, 25, 4); // 10 s
        WriteSequence("short.tavo", 8, 25, 1);
        // show repeats a sequence followed by a 60 s pause; rest is two 60 s pauses, with no
        // sequence timing to interfere.
        media.Write("playlists/show.json", R"({"name": "show", "repeat": 1,
            "mainPlaylist": [{"type": "sequence", "sequenceName": "long.tavo"},
                             {"type": "pause", "duration": 60}]})");
        media.Write("playlists/rest.json", R"({"name": "rest",
            "mainPlaylist": [{"type": "pause", "duration": 60}, {"type": "pause", "duration": 60}]})");
        // The remote status test turns this on later to change how a local sequence is reported.
        SetSetting("localOverride", "0");

        // Each hook reads or records a fixture field, so a test sets what the scheduler reports
        // and counts what the handler asked for.
        ControlSocketHooks h;
        h.nextPlaylistName = [this] { return nextName; };
        h.nextPlaylistStart = [] { return std::string("Sat @ 18:00"); };
        h.playlistThatShouldBePlaying = [this](int& repeat) {
            repeat = scheduledRepeat;
            return scheduledName;
        };
        h.startScheduledPlaylist = [this] { scheduledStarts++; };
        h.reloadSchedule = [this] { reloads++; };
        h.getVolume = [this] { return volume; };
        h.setVolume = [this](int v) { volume = v; };
        // No media is reported until a test sets mediaFile; then it is fixed at 12 s elapsed and
        // 30 s remaining, which the remote status echoes.
        h.mediaStatus = [this](ControlSocketHooks::MediaStatus& m) {
            if (mediaFile.empty()) {
                return false;
            }
            m.filename = mediaFile;
            m.status = 1;
            m.secondsElapsed = 12;
            m.secondsRemaining = 30;
            return true;
        };
        SetControlSocketHooks(h);
        // Records the restart flag instead of ending the process, so the shutdown and restart
        // requests can be checked.
        RegisterShutdownHandler([this](bool restart) { shutdowns.push_back(restart); });
    }
    void TearDown() override {
        // The hooks and handler capture this fixture, so they are removed before it goes away;
        // Cleanup drops commands a test registered.
        RegisterShutdownHandler(nullptr);
        SetControlSocketHooks({});
        CommandManager::INSTANCE.Cleanup();
        PlaybackTest::TearDown();
    }

    void ExpectTable(const std::vector<Exchange>& table) {
        for (auto& e : table) {
            EXPECT_EQ(ProcessCommand(e.request), e.reply) << "request: " << e.request;
        }
    }
    // Process is called on each poll so the playlist advances while waiting; WaitFor decides how
    // long.
    bool RunUntil(const std::function<bool()>& cond) {
        return WaitFor([&] {
            Player::INSTANCE.Process();
            return cond();
        });
    }
    static std::vector<std::string> Fields(const std::string& reply) {
        std::vector<std::string> out;
        // The newline is dropped before splitting; getline yields no empty last field, so
        // "2,0,50,Evening,Sat @ 18:00\n" gives five fields.
        std::stringstream s(reply.substr(0, reply.size() - (reply.empty() ? 0 : 1)));
        std::string f;
        while (std::getline(s, f, ',')) {
            out.push_back(f);
        }
        return out;
    }
    // Status fields but the two times (10 elapsed, 11 remaining), which it checks add up to
    // about the entry's length.
    std::string StatusWithoutTimes(int totalSeconds) {
        std::string reply = ProcessCommand("s");
        auto f = Fields(reply);
        // A playing status has 14 fields and ends with a newline; anything else is returned as the
        // mismatch text.
        if (f.size() != 14 || reply.back() != '\n') {
            return "bad status: " + reply;
        }
        // Elapsed plus remaining may be up to 2 s below the entry's length but never above it.
        int sum = atoi(f[9].c_str()) + atoi(f[10].c_str());
        EXPECT_GE(sum, totalSeconds - 2) << reply;
        EXPECT_LE(sum, totalSeconds) << reply;
        // Both times become T so the rest can be compared as one exact string.
        f[9] = f[10] = "T";
        std::string out;
        for (auto& x : f) {
            out += (out.empty() ? "" : ",") + x;
        }
        return out;
    }

    // Reported as the next playlist in every player status; a test makes it 3000 characters to hit
    // the reply limit.
    std::string nextName = "Evening";
    // What the schedule hook says should be playing; a start that matches both name and repeat
    // goes to the scheduler instead of the player.
    std::string scheduledName;
    int scheduledRepeat = 0;
    int scheduledStarts = 0;
    int reloads = 0;
    int volume = 50;
    std::string mediaFile;
    std::vector<bool> shutdowns;
};

// With nothing playing, each request gets its refusal or idle answer; the idle status is mode 2,
// status 0, volume, next playlist and its start, and the final "s," shows the volume set by
// "v,40,".
TEST_F(ControlCommandTest, IdleRepliesToEveryKeyword) {
    ExpectTable({
        {"s", "2,0,50,Evening,Sat @ 18:00\n"},
        {"p", "2,0,Unknown Playlist,,,,,,,,,,\n"},
        {"p,", "2,0,Unknown Playlist,,,,,,,,,,\n"},
        {"P,,2", "2,0,Unknown Playlist,,,,,,,,,,\n"},
        {"p,nosuch,", "2,0,Error Starting Playlist,,,,,,,,,,\n"},
        {"S", "0,Not playing,,,,,,,,,,,\n"},
        {"StopGracefully", "0,Not playing,,,,,,,,,,,\n"},
        {"L", "0,Not playing,,,,,,,,,,,\n"},
        {"StopGracefullyAfterLoop", "0,Not playing,,,,,,,,,,,\n"},
        {"d", "2,0,Not playing,,,,,,,,,,\n"},
        {"StopNow", "2,0,Not playing,,,,,,,,,,\n"},
        {"R", "2,1,Reloading Schedule,,,,,,,,,,\n"},
        {"v", "2,0,Invalid Volume,,,,,,,,,,\n"},
        {"v,,", "2,0,Invalid Volume,,,,,,,,,,\n"},
        {"v,40,", "2,1,Setting Volume,,,,,,,,,,\n"},
        {"e", "2,0,Invalid Effect,,,,,,,,,,\n"},
        {"e,Snow,", "2,0,Invalid Effect,,,,,,,,,,\n"},
        {"e,Snow,1,0,", "2,0,Invalid Effect,,,,,,,,,,\n"}, // no effect can start yet
        {"t", "2,0,Command Preset Failed,,,,,,,,,,\n"},
        {"t,nosuch,", "2,0,Command Preset Failed,,,,,,,,,,\n"},
        {"GetTestMode", "{}\n"},
        {"SetTestMode,{\"enabled\": 1, \"colors\": [1,2]}", "0,1,Test Mode Deactivated,,,,,,,,,\n"},
        {"StopAllEffects", "2,1,All Effects Stopped,,,,,,,,,,\n"},
        {"StopEffectByName,Snow,", "2,0,Stop Effect Failed,,,,,,,,,,\n"},
        {"StopEffectByName", "2,0,Stop Effect Failed,,,,,,,,,,\n"},
        {"StopEffect,3", "2,0,Stop Effect Failed,,,,,,,,,,\n"},
        {"StopEffect", "2,0,Stop Effect Failed,,,,,,,,,,\n"},
        {"GetRunningEffects", "2,1,Running Effects\n"},
        {"StartSequence", "2,0,Invalid Sequence,,,,,,,,,,\n"},
        {"StartSequence,long.tavo", "2,0,Invalid Sequence,,,,,,,,,,\n"},
        {"StartSequence,../../etc/passwd,0", "2,0,Invalid Sequence,,,,,,,,,,\n"},
        {"StartSequence,nosuch.tavo,0", "2,0,Error Starting Sequence,,,,,,,,,,\n"},
        {"StopSequence", "2,0,Not playing,,,,,,,,,,\n"},
        {"ToggleSequencePause", "2,0,No Sequence Playing,,,,,,,,,,\n"},
        {"SingleStepSequence", "2,0,No Paused Sequence,,,,,,,,,,\n"},
        {"SingleStepSequenceBack", "2,0,No Paused Sequence,,,,,,,,,,\n"},
        {"NextPlaylistItem", "2,0,No playlist running\n"},
        {"PrevPlaylistItem", "2,0,No playlist running\n"},
        {"SetupExtGPIO,5,Output,", "2,0,Configuring GPIO,5,Output,,,,,,,,,\n"},
        {"SetupExtGPIO,5,", "2,0,Invalid GPIO,,,,,,,,,,\n"},
        {"ExtGPIO,5,Output,1", "2,0,Setting GPIO,5,Output,1,,,,,,,,\n"},
        {"ExtGPIO,5", "2,0,Invalid GPIO,,,,,,,,,,\n"},
        {"SetSetting,someKey,5", "2,1,Setting Saved,,,,,,,,,,\n"},
        {"SetSetting,someKey", "2,0,Invalid Setting,,,,,,,,,,\n"},
        {"SetSetting,kivMode,x", "2,0,Invalid Setting,,,,,,,,,,\n"},
        {"LogMask,a;b,", "Invalid command: 'LogMask'\n"},
        {"play", "Invalid command: 'play'\n"},
        {"s,", "2,0,40,Evening,Sat @ 18:00\n"},
    });
    // The table's side effects: one reload from R, the volume from v,40, player mode kept after
    // the rejected kivMode value, and someKey saved.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(volume, 40);
    EXPECT_EQ(getKIVmode(), PLAYER_MODE);
    EXPECT_EQ(getSetting("someKey"), "5");
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::IDLE);
    EXPECT_TRUE(shutdowns.empty());
}

// A 2x2 framebuffer model gives effect requests a target; with updates held, a stop leaves the
// model listed with "Stop Effects", as the second running-effects reply shows.
TEST_F(ControlCommandTest, EffectKeywordsReachOverlayEffects) {
    auto& overlays = PixelOverlayManager::INSTANCE;
    overlays.holdPeriodicUpdates(true); // the effects stay as started
    const std::string m = "ctl" + std::to_string(getpid());
    Json::Value def;
    def["Name"] = m;
    def["Type"] = "FB";
    def["Width"] = 2;
    def["Height"] = 2; // channels 1-12
    std::string error;
    ASSERT_TRUE(overlays.addModel(def, false, error)) << error;
    // An effect needs a model over its start channel, a known effect and a numeric last argument;
    // StopEffectByName matches the effect's name or the model's.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"e,Bars,13,0,Up,", "2,0,Invalid Effect,,,,,,,,,,\n"}, // no model over channel 13
        {"e,Sparkle,1,0,", "2,0,Invalid Effect,,,,,,,,,,\n"},
        {"e,Bars,1,0,Up,fast", "2,0,Invalid Effect,,,,,,,,,,\n"},
        {"e,Bars,5,0,Up,60000", "2,1,Starting Effect,0,,,,,,,,,\n"},
        {"GetRunningEffects", "2,1,Running Effects," + m + ":Bars\n"},
        {"StopEffectByName,Bars,", "2,1,Stopping Effect,Bars,,,,,,,,,\n"}, // by the effect's name
        {"GetRunningEffects", "2,1,Running Effects," + m + ":Stop Effects\n"},
        {"e,Bars,1,0,Up,60000", "2,1,Starting Effect,0,,,,,,,,,\n"},
        {"StopEffectByName," + m + ",", "2,1,Stopping Effect," + m + ",,,,,,,,,\n"}, // by the model's
        {"StopEffectByName,Sparkle,", "2,0,Stop Effect Failed,,,,,,,,,,\n"},
    };
    for (auto& [request, reply] : table) EXPECT_EQ(ProcessCommand(request), reply) << "request: " << request;
    // The model is removed and the hold released so later tests see the usual overlay state.
    EXPECT_TRUE(overlays.removeModel(m, false, error)) << error;
    overlays.holdPeriodicUpdates(false);
}

// The handler sees true for restart and false for q, in request order.
TEST_F(ControlCommandTest, ShutdownAndRestartAnswerBeforeTheDaemonWindsDown) {
    ExpectTable({
        {"restart", "2,1,Restarting,,,,,,,,,,\n"},
        {"q", "2,1,Shutting Down,,,,,,,,,,\n"},
    });
    EXPECT_EQ(shutdowns, (std::vector<bool>{true, false}));
}

// The socket start is set 100 s back; the reply may be one second below the value computed after
// the call if the clock ticked in between.
TEST_F(ControlCommandTest, UptimeCountsFromTheSocketStart) {
    long now = (long)time(nullptr);
    SetControlSocketStartTime(now - 100);
    std::string reply = ProcessCommand("GetKIVDUptime");
    long up = (long)time(nullptr) - now + 100;
    EXPECT_TRUE(reply == "2,1,KIVD Uptime," + std::to_string(up) + ",,,,,,,,,\n" ||
                reply == "2,1,KIVD Uptime," + std::to_string(up - 1) + ",,,,,,,,,\n")
        << reply;
}

// Both a known logger and a known level are needed; debug on one logger raises the warning and
// setting it back to info clears it.
TEST_F(ControlCommandTest, LogLevelsNeedLoggerAndLevelAndRaiseTheWarning) {
    ExpectTable({
        {"LogLevel,Command,debug,", "2,1,Log Level Updated,Command,debug,,,,,,,,,\n"},
        {"LogLevel,Nope,debug", "2,0,Error Updating Log Level,Nope,debug,,,,,,,,,\n"},
        {"LogLevel,Command,loud", "2,0,Error Updating Log Level,Command,loud,,,,,,,,,\n"},
        {"LogLevel,Command,", "2,0,Error Updating Log Level,Command,,,,,,,,,,\n"},
        {"LogLevel", "2,0,Error Updating Log Level,,,,,,,,,,,\n"},
    });
    EXPECT_TRUE(HasWarningContaining("A Log Level is set to Debug"));
    EXPECT_EQ(ProcessCommand("LogLevel,Command,info"), "2,1,Log Level Updated,Command,info,,,,,,,,,\n");
    EXPECT_FALSE(HasWarningContaining("A Log Level is set to"));
}

// The same level specifications as `kivd --log-level` and the HTTP API take; the commas
// inside one are part of it, not further request fields.
TEST_F(ControlCommandTest, LogLevelTakesLevelSpecifications) {
    // The current levels are restored at the end, and starting from all info makes the expected
    // level string fixed.
    const std::string before = KIVLogger::INSTANCE.GetLogLevelString();
    KIVLogger::INSTANCE.SetAllLevel(LOG_LEVEL_INFO);
    // Logger names are matched with their case, so "sequence" is refused.
    ExpectTable({
        {"LogLevel,debug:Sequence,", "2,1,Log Level Updated,debug:Sequence,,,,,,,,,,\n"},
        {"LogLevel,excess:Sync,Plugin;warn:HTTP,", "2,1,Log Level Updated,excess:Sync,Plugin;warn:HTTP,,,,,,,,,\n"},
        {"LogLevel,debug:sequence", "2,0,Error Updating Log Level,debug:sequence,,,,,,,,,,\n"},
        {"LogLevel,loud:Sync", "2,0,Error Updating Log Level,loud:Sync,,,,,,,,,,\n"},
    });
    // Loggers that sit next to each other in a fixed order and share a level form one group, so
    // each changed logger splits the info group around it.
    EXPECT_EQ(KIVLogger::INSTANCE.GetLogLevelString(),
              "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule;"
              "debug:Sequence;info:Settings,Control;excess:Sync,Plugin;info:GPIO;warn:HTTP");
    EXPECT_TRUE(HasWarningContaining("A Log Level is set to Excessive"));
    // One level word sets every logger.
    EXPECT_EQ(ProcessCommand("LogLevel,info,"), "2,1,Log Level Updated,info,,,,,,,,,,\n");
    EXPECT_EQ(KIVLogger::INSTANCE.MinimumLogLevel(), LOG_LEVEL_INFO);
    EXPECT_FALSE(HasWarningContaining("A Log Level is set to"));
    SetLogLevelComplex(before.c_str());
}

// t,3 runs the preset in slot 3 and a name with a space is matched whole; t,0 runs the preset
// named "0", t,3abc matches no name and t,9 finds an empty slot.
TEST_F(ControlCommandTest, PresetsBySlotOrByName) {
    cmdtest::RunLog log;
    CommandManager::INSTANCE.addCommand(new cmdtest::RecordingCommand("Echo", log));
    media.Write("config/commandPresets.json", R"({"commands": [
        {"name": "Two Words", "command": "Echo", "args": ["named"]},
        {"name": "0", "command": "Echo", "args": ["zero"]},
        {"name": "third", "command": "Echo", "args": ["slot3"], "presetSlot": 3}]})");
    CommandManager::INSTANCE.LoadPresets();
    struct Case {
        const char* request;
        const char* ran; // the argument of the Echo that ran, "" for none
    };
    const Case cases[] = {
        {"t,3,", "slot3"},
        {"t,Two Words,", "named"},
        {"t,0", "zero"},
        {"t,3abc", ""}, // not a number, so a name, and no preset has it
        {"t,9", ""},    // a slot that holds no preset
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.request);
        bool ran = *c.ran != 0;
        EXPECT_EQ(ProcessCommand(c.request),
                  ran ? "2,1,Command Preset Triggered,1,,,,,,,,,\n" : "2,0,Command Preset Failed,,,,,,,,,,\n");
        // Each case expects only its own run, or none, from the log.
        auto runs = log.take();
        ASSERT_EQ(runs.size(), ran ? 1u : 0u);
        if (ran) {
            EXPECT_EQ(runs[0].second, std::vector<std::string>{c.ran});
        }
    }
}

// Playing status fields are mode, status 1, volume, playlist, entry type, sequence, media,
// position, entry count, the two times, next playlist, its start and a last field that is 1 for
// show and 0 for rest.
TEST_F(ControlCommandTest, PlaylistPlayingStepsAndStops) {
    EXPECT_EQ(ProcessCommand("p,show,"), "2,1,Playlist Started,,,,,,,,,,\n");
    ASSERT_TRUE(RunUntil([] { return sequence->IsSequenceRunning() != 0; }));
    EXPECT_EQ(StatusWithoutTimes(10), "2,1,50,show,sequence,long.tavo,,1,2,T,T,Evening,Sat @ 18:00,1");

    // Skips are answered at once but take effect in Process, so RunUntil waits for the new
    // position.
    EXPECT_EQ(ProcessCommand("NextPlaylistItem"), "2,1,Skipping to next playlist item\n");
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPosition() == 2; }));
    EXPECT_EQ(StatusWithoutTimes(60), "2,1,50,show,pause,,,2,2,T,T,Evening,Sat @ 18:00,1");
    EXPECT_EQ(ProcessCommand("PrevPlaylistItem"), "2,1,Skipping to previous playlist item\n");
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPosition() == 1; }));

    // "S" and "L" turn one graceful stop into the other; each refuses its own state.
    ExpectTable({
        {"S", "2,1,Playlist Stopping Gracefully,,,,,,,,,,\n"},
        {"S", "0,Not playing,,,,,,,,,,,\n"},
        {"NextPlaylistItem", "2,0,Playlist is stopping gracefully\n"},
        {"L", "2,1,Playlist Stopping Gracefully After Loop,,,,,,,,,,\n"},
        {"L", "0,Not playing,,,,,,,,,,,\n"},
        {"S", "2,1,Playlist Stopping Gracefully,,,,,,,,,,\n"},
        {"StartSequence,short.tavo,0", "2,0,Already Playing,,,,,,,,,,\n"},
        {"StopSequence", "2,0,Not playing,,,,,,,,,,\n"},
        {"d", "2,1,Playlist Stopping Now,,,,,,,,,,\n"},
    });
    // d answers at once; the player needs Process calls to reach idle.
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
    EXPECT_EQ(ProcessCommand("s"), "2,0,50,Evening,Sat @ 18:00\n");
}

TEST_F(ControlCommandTest, PausedPlaylistAnswersPausedAndStillStops) {
    // P,rest,2 starts rest once at entry 2; paused, the status field becomes 5 and skips are
    // refused without moving, but d still stops it.
    EXPECT_EQ(ProcessCommand("P,rest,2"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_EQ(StatusWithoutTimes(60), "2,1,50,rest,pause,,,2,2,T,T,Evening,Sat @ 18:00,0");
    Player::INSTANCE.Pause();
    ASSERT_EQ(Player::INSTANCE.GetStatus(), Player::PAUSED);
    EXPECT_EQ(StatusWithoutTimes(60), "2,5,50,rest,pause,,,2,2,T,T,Evening,Sat @ 18:00,0");
    ExpectTable({
        {"NextPlaylistItem", "2,0,Playlist is paused\n"},
        {"PrevPlaylistItem", "2,0,Playlist is paused\n"},
    });
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    EXPECT_EQ(ProcessCommand("d"), "2,1,Playlist Stopping Now,,,,,,,,,,\n");
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
}

TEST_F(ControlCommandTest, ThePlaylistTheScheduleCallsForStartsThroughTheScheduler) {
    scheduledName = "rest";
    scheduledRepeat = 1;
    // p,rest matches the schedule's name and repeat 1, so the scheduler hook starts it and the
    // player stays idle.
    EXPECT_EQ(ProcessCommand("p,rest"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_EQ(scheduledStarts, 1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::IDLE);
    // Once rather than repeating: not what the schedule asks for, so the player starts it.
    EXPECT_EQ(ProcessCommand("P,rest"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_EQ(scheduledStarts, 1);
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::PLAYING);
    EXPECT_EQ(Player::INSTANCE.GetRepeat(), 0);
}

TEST_F(ControlCommandTest, LoneSequencePausesStepsAndStops) {
    // The third field is the start second, so from second 2 of a 10 s sequence at most 8 s remain;
    // with no playlist the status shows the sequence in the sixth field and position and count 0.
    EXPECT_EQ(ProcessCommand("StartSequence,long.tavo,2"), "2,1,Sequence Started,,,,,,,,,,\n");
    ASSERT_TRUE(WaitFor([] { return sequence->IsSequenceRunning() != 0; }));
    std::string reply = ProcessCommand("s");
    auto f = Fields(reply);
    ASSERT_EQ(f.size(), 14u) << reply;
    EXPECT_EQ(f[0] + f[1] + f[2] + "|" + f[5], "2150|long.tavo");
    EXPECT_LE(atoi(f[10].c_str()), 8); // started at second 2 of 10
    EXPECT_EQ(reply.substr(reply.find(",,0,0,")), ",,0,0," + f[9] + "," + f[10] + ",Evening,Sat @ 18:00,0\n");

    // Steps need a pause, the toggle pauses and resumes, and d stops a lone sequence before the
    // reply, as the check right after shows.
    ExpectTable({
        {"StartSequence,short.tavo,0", "2,0,Already Playing,,,,,,,,,,\n"},
        {"SingleStepSequence", "2,0,No Paused Sequence,,,,,,,,,,\n"},
        {"ToggleSequencePause", "2,1,Sequence Paused,,,,,,,,,,\n"},
        {"SingleStepSequence", "2,1,Sequence Stepped,,,,,,,,,,\n"},
        {"SingleStepSequenceBack", "2,1,Sequence Stepped Back,,,,,,,,,,\n"},
        {"ToggleSequencePause", "2,1,Sequence Resumed,,,,,,,,,,\n"},
        {"NextPlaylistItem", "2,0,No playlist running\n"},
        {"d", "2,1,Sequence Stopping Now,,,,,,,,,,\n"},
    });
    EXPECT_FALSE(sequence->IsSequenceRunning());

    // StopSequence also stops before it replies.
    EXPECT_EQ(ProcessCommand("StartSequence,long.tavo,0"), "2,1,Sequence Started,,,,,,,,,,\n");
    ASSERT_TRUE(WaitFor([] { return sequence->IsSequenceRunning() != 0; }));
    EXPECT_EQ(ProcessCommand("StopSequence"), "2,1,Sequence Stopping,,,,,,,,,,\n");
    EXPECT_FALSE(sequence->IsSequenceRunning());
}

// In remote mode the status is mode 8 with volume, the sequence playing here, the media file and
// its two times from the hook, which read 0 with no media.
TEST_F(ControlCommandTest, RemoteStatusReportsMediaAndSequence) {
    SetSetting("kivMode", "remote");
    EXPECT_EQ(ProcessCommand("s"), "8,0,50,,,0,0\n");
    mediaFile = "song.mp3";
    EXPECT_EQ(ProcessCommand("s"), "8,0,50,,song.mp3,12,30\n");
    ASSERT_EQ(ProcessCommand("StartSequence,long.tavo,0"), "8,1,Sequence Started,,,,,,,,,,\n");
    ASSERT_TRUE(WaitFor([] { return sequence->IsSequenceRunning() != 0; }));
    EXPECT_EQ(ProcessCommand("s"), "8,0,50,long.tavo,song.mp3,12,30\n");
    // With the local override a sequence playing here is reported as playing alone.
    SetSetting("localOverride", "1");
    EXPECT_EQ(ProcessCommand("s").substr(0, 20), "8,1,50,,,long.tavo,,");
}

TEST_F(ControlCommandTest, HostileRequestsGetClearReplies) {
    const std::string longName(5000, 'x');
    std::string nul("s\0junk", 6);
    // The keyword is taken up to the first comma as given, so an empty keyword, a newline or
    // format characters are echoed back as an invalid command.
    ExpectTable({
        {"", "Invalid command: ''\n"},
        {",", "Invalid command: ''\n"},
        {",,,,,,,,,,", "Invalid command: ''\n"},
        {",s", "Invalid command: ''\n"},
        {"s\n", "Invalid command: 's\n'\n"},
        {"%s%s%n%n", "Invalid command: '%s%s%n%n'\n"},
        {"v,99999999999", "2,1,Setting Volume,,,,,,,,,,\n"}, // out of range reads as 0
        {"e,%s,%n,", "2,0,Invalid Effect,,,,,,,,,,\n"},
    });
    // The overflowing volume request left 0, and the NUL ends the request so it answers a plain s
    // showing that volume.
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(ProcessCommand(nul), "2,0,0,Evening,Sat @ 18:00\n");

    // The keyword is echoed on its first 63 characters only.
    EXPECT_EQ(ProcessCommand(longName), "Invalid command: '" + std::string(63, 'x') + "'\n");
    // Only the first 4095 bytes count: the name is cut, and then there is no such playlist.
    EXPECT_EQ(ProcessCommand("p," + longName + ",1"), "2,0,Error Starting Playlist,,,,,,,,,,\n");
    // A request of only commas has an empty keyword, and ExtGPIO followed by empty fields is
    // refused as an invalid GPIO.
    std::string commas(10000, ',');
    EXPECT_EQ(ProcessCommand(commas), "Invalid command: ''\n");
    EXPECT_EQ(ProcessCommand("ExtGPIO" + commas), "2,0,Invalid GPIO,,,,,,,,,,\n");
    // A field of 4000 characters in a reply that echoes it.
    std::string big = "LogLevel," + std::string(2000, 'a') + "," + std::string(2000, 'b');
    // The 4000 characters echoed push the reply to CONTROL_REPLY_MAX, cut while still inside the
    // 2000 a's.
    std::string reply = ProcessCommand(big);
    EXPECT_EQ(reply.size(), CONTROL_REPLY_MAX);
    EXPECT_EQ(reply.substr(0, 33), "2,0,Error Updating Log Level,aaaa");
    EXPECT_EQ(reply.back(), 'a'); // cut inside the first echoed field
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::IDLE);
}

TEST_F(ControlCommandTest, LongStatusIsCutAt1499Characters) {
    // The idle status echoes the 3000-character next name and is cut at the limit.
    nextName = std::string(3000, 'n');
    std::string reply = ProcessCommand("s");
    EXPECT_EQ(reply.size(), CONTROL_REPLY_MAX);
    EXPECT_EQ(reply.substr(0, 10), "2,0,50,nnn");
    // A playing playlist's status with a long playlist name, sequence name and next name.
    std::string name(200, 'q');
    media.Write("playlists/" + name + ".json",
                R"({"name": ")" + name + R"(", "mainPlaylist": [{"type": "sequence", "sequenceName": ")" + name +
                    R"(.tavo"}]})");
    WriteSequence(name + ".tavo", 400, 25, 4);
    ASSERT_EQ(ProcessCommand("P," + name), "2,1,Playlist Started,,,,,,,,,,\n");
    reply = ProcessCommand("s");
    EXPECT_EQ(reply.size(), CONTROL_REPLY_MAX);
    // 7 characters of prefix, the 200-character name and ",sequ" make 212, so the cut falls later
    // in the reply.
    EXPECT_EQ(reply.substr(0, 12 + name.size()), "2,1,50," + name + ",sequ");
}

} // namespace
