/*
 * Drives the built-in commands through a CommandManager by name and checks what they leave in the
 * shared singletons: Player::INSTANCE, VolumeStore::INSTANCE, PixelOverlayManager::INSTANCE and
 * the recording output. SetUp builds the engine, writes two sequences and the "show" playlist, and
 * only then calls manager.Init. Each test sends commands through Run and reads back the result's
 * isError flag and text. Because the player and the stores are process-wide, tests stop the player
 * or remove what they added before they end. TearDown calls manager.Cleanup before the base
 * fixture tears down.
 */
#include "PlaybackTestFixture.h"

#include "CommandManager.h"
#include "VolumeCommands.h"
#include "overlays/PixelOverlayManager.h"

// The built-in commands: their descriptions, the playlist commands driving the
// player through the real engine and the recording output, volume, the
// commands whose subsystem is missing, overlay model commands, and playlist entries of
// type "command".
namespace {

// Each test gets a fresh CommandManager over the same media folder, while the player state is
// shared.
class BuiltinCommandsTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        MakeEngine();
        WriteSequence("a.tavo", 6, 25, 1);
        WriteSequence("long.tavo", 400, 25, 4);
        // In "show", position 1 is the lead-in pause, and positions 2, 3 and 4 are the main
        // entries long.tavo, long.tavo and a.tavo; the assertions below on GetPosition count this
        // way.
        media.Write("playlists/show.json", R"({"name": "show", "repeat": 0,
            "leadIn": [{"type": "pause", "duration": 0.05}],
            "mainPlaylist": [{"type": "sequence", "sequenceName": "long.tavo"},
                             {"type": "sequence", "sequenceName": "long.tavo"},
                             {"type": "sequence", "sequenceName": "a.tavo"}]})");
        manager.Init();
    }
    // Cleanup comes first so the manager is shut down while the base fixture's engine still
    // exists.
    void TearDown() override {
        manager.Cleanup();
        PlaybackTest::TearDown();
    }

    // Forwards to manager.run; the result's get() holds either the reply text or the error
    // message.
    Command::ResultPtr Run(const std::string& name, const std::vector<std::string>& args = {}) {
        return manager.run(name, args);
    }

    CommandManager manager;
};

TEST_F(BuiltinCommandsTest, AllAreDescribedForUserInterfaces) {
    const char* names[] = {
        "Stop Now", "Stop Gracefully", "Restart Playlist Item", "Next Playlist Item", "Prev Playlist Item",
        "Start Playlist", "Toggle Playlist", "Start Playlist At Item", "Start Playlist At Random Item",
        "Insert Playlist After Current", "Insert Playlist Immediate", "Insert Random Item From Playlist",
        "Play Media", "Pause Playlist", "Resume Playlist", "Trigger Preset", "Trigger Preset In Future",
        "Trigger Preset Slot", "Trigger Multiple Presets", "Trigger Multiple Preset Slots", "Run Script",
        "Effect Start", "TAVO Effect Start", "TAVO Effect Stop", "Effect Stop", "Effects Stop", "Volume Set",
        "Volume Adjust", "Volume Increase", "Volume Decrease", "URL", "All Lights Off", "Remote Trigger Preset",
        "Remote Trigger Preset Slot", "Remote Effect Start", "Remote Effect Stop", "Remote Run Script",
        "Remote TAVO Effect Start", "Remote Playlist Start", "Overlay Model Effect", "Overlay Model State",
        "Overlay Model Fill", "Overlay Model Clear"};
    Json::Value all = manager.getDescriptions();
    ASSERT_TRUE(all.isArray());
    // The count must match exactly, so adding or removing a built-in means changing this list too.
    EXPECT_EQ(all.size(), std::size(names));
    for (const char* n : names) {
        Json::Value d = manager.getDescription(n);
        ASSERT_TRUE(d.isObject()) << n;
        EXPECT_EQ(d["name"].asString(), n);
        EXPECT_FALSE(d["description"].asString().empty()) << n;
        // Every argument description must carry a string name, a string type and a boolean
        // optional flag, whatever else it adds.
        for (const auto& a : d["args"]) {
            EXPECT_TRUE(a["name"].isString() && a["type"].isString() && a["optional"].isBool()) << n;
        }
    }
    // The first argument of "Volume Set" is described as an adjustable value from 0 to 100,
    // matching the range VolumeIsKeptAndClamped enforces.
    Json::Value vol = manager.getDescription("Volume Set")["args"][0];
    EXPECT_EQ(vol["min"].asInt(), 0);
    EXPECT_EQ(vol["max"].asInt(), 100);
    EXPECT_TRUE(vol["adjustable"].asBool());
    Json::Value pl = manager.getDescription("Start Playlist")["args"][0];
    EXPECT_EQ(pl["contentListUrl"].asString(), "files/playlists");
    // The third argument of "Toggle Playlist" offers three choices;
    // StartAtItemsToggleAndStopAfterLoop passes "After Loop" here.
    Json::Value stop = manager.getDescription("Toggle Playlist")["args"][2];
    EXPECT_EQ(stop["contents"].size(), 3u);
    // The remote forms put the player's address first.
    EXPECT_EQ(manager.getDescription("Remote Playlist Start")["args"][0]["name"].asString(), "Remote IP");
}

TEST_F(BuiltinCommandsTest, PlaylistCommandsDriveThePlayer) {
    // With nothing loaded, stepping to the next item is an error rather than a silent no-op.
    EXPECT_TRUE(Run("Next Playlist Item")->isError()) << "nothing plays yet";
    // An unknown playlist name and a missing name are both refused before the player changes
    // state.
    EXPECT_TRUE(Run("Start Playlist", {"missing"})->isError());
    EXPECT_TRUE(Run("Start Playlist", {})->isError());

    auto r = Run("Start Playlist", {"show", "false"});
    ASSERT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::PLAYING);
    EXPECT_EQ(Player::INSTANCE.GetPlaylistName(), "show");
    // The 0.05 s lead-in pause has to end before position 2, the first long.tavo entry, is
    // reached.
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPosition() == 2; }));
    // Already running: "If Not Running" leaves it alone.
    EXPECT_EQ(Run("Start Playlist", {"show", "false", "true"})->get(), "Playlist is already running");
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);

    // Next moves from position 2 to 3, and Prev moves back from 3 to 2.
    EXPECT_FALSE(Run("Next Playlist Item")->isError());
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPosition() == 3; }));
    EXPECT_FALSE(Run("Prev Playlist Item")->isError());
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPosition() == 2; }));

    // Resume is refused while the player is playing, and only succeeds after Pause has set PAUSED.
    EXPECT_TRUE(Run("Resume Playlist")->isError()) << "not paused";
    EXPECT_FALSE(Run("Pause Playlist")->isError());
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::PAUSED);
    EXPECT_FALSE(Run("Resume Playlist")->isError());
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::PLAYING);

    // Restart plays the current item again, so the position stays at 2.
    EXPECT_FALSE(Run("Restart Playlist Item")->isError());
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);

    // With "false" the stop waits for the current item (STOPPING_GRACEFULLY); with "true" it waits
    // for the end of the loop instead (STOPPING_AFTER_LOOP), as checked at the end of the next
    // test.
    EXPECT_FALSE(Run("Stop Gracefully", {"false"})->isError());
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::STOPPING_GRACEFULLY);
    EXPECT_FALSE(Run("Stop Now")->isError());
    // Stop Now reaches IDLE only through the player's processing, hence RunUntil rather than an
    // immediate check.
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
    // The sequence that played reached the recording output.
    EXPECT_FALSE(Rec().Snapshot().empty());
}

// Item numbers count the lead-in. "3" lands on position 3, while "0", a non-number and "99" beyond
// the four entries are all errors.
TEST_F(BuiltinCommandsTest, StartAtItemsToggleAndStopAfterLoop) {
    struct Case {
        std::vector<std::string> args;
        bool error;
        int position;
    } cases[] = {
        {{"show", "3"}, false, 3}, {{"show", "0"}, true, 0}, {{"show", "x"}, true, 0}, {{"show", "99"}, true, 0},
    };
    for (const auto& c : cases) {
        auto r = Run("Start Playlist At Item", c.args);
        EXPECT_EQ(r->isError(), c.error) << c.args[1] << ": " << r->get();
        if (!c.error) {
            EXPECT_EQ(Player::INSTANCE.GetPosition(), c.position);
        }
        // Each case stops the player and waits for IDLE, so the next start begins from a stopped
        // player.
        Player::INSTANCE.StopNow(1);
        RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; });
    }

    // Five tries only sample the random choice; every result must fall in 2 to 4, never on the
    // lead-in at 1.
    for (int i = 0; i < 5; i++) {
        ASSERT_FALSE(Run("Start Playlist At Random Item", {"show"})->isError());
        int p = Player::INSTANCE.GetPosition();
        EXPECT_TRUE(p >= 2 && p <= 4) << "random items come from the main list, got " << p;
    }

    // Toggling a playlist that is already running stops it, using the given stop style.
    EXPECT_FALSE(Run("Toggle Playlist", {"show", "true", "After Loop"})->isError());
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::STOPPING_AFTER_LOOP) << "toggling a running playlist stops it";
    Player::INSTANCE.StopNow(1);
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
    // Toggling an idle playlist starts it, and "true" as the second argument gives GetRepeat() ==
    // 1.
    EXPECT_FALSE(Run("Toggle Playlist", {"show", "true"})->isError());
    EXPECT_EQ(Player::INSTANCE.GetRepeat(), 1);
    EXPECT_FALSE(Run("Stop Gracefully", {"true"})->isError());
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::STOPPING_AFTER_LOOP);
}

// The cases run in order on one shared store, so each expected volume builds on the one before:
// 50, then +20 = 70, then +90 clamped to 100, then -30 = 70, then -80 clamped to 0.
TEST_F(BuiltinCommandsTest, VolumeIsKeptAndClamped) {
    struct Case {
        const char* command;
        const char* arg;
        bool error;
        int volume;
    } cases[] = {
        {"Volume Set", "50", false, 50},     {"Volume Increase", "20", false, 70},
        {"Volume Increase", "90", false, 100}, {"Volume Decrease", "30", false, 70},
        {"Volume Adjust", "-80", false, 0},  {"Volume Set", "101", true, 0},
        {"Volume Set", "loud", true, 0},     {"Volume Decrease", "", true, 0},
    };
    // The failing cases come after the volume reached 0, so expecting 0 shows that a refused value
    // ("101" out of range, "loud", or an empty argument) leaves the volume untouched instead of
    // clamping it.
    for (const auto& c : cases) {
        auto r = Run(c.command, {c.arg});
        EXPECT_EQ(r->isError(), c.error) << c.command << " " << c.arg << ": " << r->get();
        EXPECT_EQ(VolumeStore::INSTANCE.Get(), c.volume) << c.command << " " << c.arg;
    }
}

TEST_F(BuiltinCommandsTest, MissingSubsystemsAnswerAnErrorNamingThem) {
    struct Case {
        const char* command;
        const char* mentions;
    } cases[] = {
        {"Effect Start", "effect engine"},   {"TAVO Effect Start", "effect engine"},
        {"TAVO Effect Stop", "effect engine"}, {"Effect Stop", "effect engine"},
        {"Effects Stop", "effect engine"},   {"Play Media", "media output"},
        {"Insert Playlist After Current", "queue"}, {"Insert Playlist Immediate", "queue"},
        {"Insert Random Item From Playlist", "queue"},
    };
    // A single dummy argument is enough, since the error comes from the missing subsystem and not
    // from argument checking.
    for (const auto& c : cases) {
        auto r = Run(c.command, {"x"});
        EXPECT_TRUE(r->isError()) << c.command;
        EXPECT_NE(r->get().find(c.mentions), std::string::npos) << c.command << ": " << r->get();
    }
}

TEST_F(BuiltinCommandsTest, OverlayCommandsDriveModelsAndNameWhatIsWrong) {
    auto& overlays = PixelOverlayManager::INSTANCE;
    // The model name carries the process id, so it is distinct for each test process in the shared
    // overlay manager.
    const std::string name = "cmd" + std::to_string(getpid());
    Json::Value def;
    def["Name"] = name;
    def["Type"] = "FB";
    def["Width"] = 2;
    def["Height"] = 1;
    std::string error;
    // The model is two pixels of three channels each, so bytes 0-2 are the first pixel and bytes
    // 3-5 the second.
    ASSERT_TRUE(overlays.addModel(def, false, error)) << error;
    auto m = overlays.findModel(name);

    EXPECT_FALSE(Run("Overlay Model Fill", {name, "#010203"})->isError());
    // Fill with #010203 puts 3 in byte 2, the third channel of the first pixel; Clear sets it back
    // to 0.
    EXPECT_EQ(m->getChannelData()[2], 3);
    EXPECT_FALSE(Run("Overlay Model State", {name, "Transparent"})->isError());
    EXPECT_EQ(m->getState(), PixelOverlayState::Transparent);
    EXPECT_FALSE(Run("Overlay Model Clear", {name})->isError());
    EXPECT_EQ(m->getChannelData()[2], 0);
    auto r = Run("Overlay Model Effect", {name, "Enabled", "Color Fade", "blue", "0", "60000"});
    EXPECT_FALSE(r->isError()) << r->get();
    EXPECT_EQ(m->runningEffectName(), "Color Fade");
    // Byte 5 is the third channel of the second pixel, and a "blue" Color Fade has it at 255 right
    // after it starts.
    EXPECT_EQ(m->getChannelData()[5], 255);

    struct Case {
        const char* command;
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {"Overlay Model Fill", {"nope", "red"}, "No overlay model named \"nope\""},
        {"Overlay Model Fill", {name, "reddish"}, "Color must be"},
        {"Overlay Model Fill", {name}, "needs 2 arguments"},
        {"Overlay Model State", {name, "Sideways"}, "State must be"},
        {"Overlay Model Clear", {}, "needs 1 arguments"},
        {"Overlay Model Effect", {name, "Enabled"}, "needs a model"},
        {"Overlay Model Effect", {name, "Enabled", "Sparkle"}, "No overlay effect named \"Sparkle\""},
        {"Overlay Model Effect", {"nope", "Enabled", "Bars", "Up"}, "No overlay model"},
        {"Overlay Model Effect", {name, "Enabled", "Bars", "Up", "soon"}, "time must be a whole number"},
    };
    // Each refusal must name the problem: an unknown model or effect, a bad colour or state, too
    // few arguments, or a non-integer time.
    for (const auto& c : cases) {
        auto res = Run(c.command, c.args);
        EXPECT_TRUE(res->isError()) << c.command;
        EXPECT_NE(res->get().find(c.mentions), std::string::npos) << c.command << ": " << res->get();
    }
    EXPECT_EQ(m->runningEffectName(), "Color Fade") << "refused effects leave the running one alone";
    // The test's own pointer to the model is dropped before the model is removed from the manager.
    m.reset();
    EXPECT_TRUE(overlays.removeModel(name, false, error)) << error;
}

TEST_F(BuiltinCommandsTest, AllLightsOffBlanksTheBuffer) {
    // The output thread has to run so that frames reach the recording output at all.
    StartChannelOutputThread();
    ASSERT_FALSE(Run("Start Playlist", {"show"})->isError());
    // More than five recorded frames shows that output is flowing before the player is stopped.
    ASSERT_TRUE(RunUntil([this] { return Rec().Snapshot().size() > 5; }));
    Player::INSTANCE.StopNow(1);
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
    auto r = Run("All Lights Off");
    EXPECT_FALSE(r->isError()) << r->get();
    // The last recorded frame is compared with the checksum of an all-zero buffer of kChannels, so
    // a frame that is only partly blank does not pass.
    std::vector<unsigned char> zeros(kChannels, 0);
    uint64_t zero = FrameChecksum(zeros.data(), kChannels);
    EXPECT_TRUE(WaitFor([&] {
        auto s = Rec().Snapshot();
        return !s.empty() && s.back().checksum == zero;
    }));
}

TEST_F(BuiltinCommandsTest, CommandEntriesRunThroughTheRegistry) {
    media.Write("playlists/cmds.json", R"({"name": "cmds", "repeat": 0,
        "mainPlaylist": [{"type": "command", "command": "Volume Set", "args": ["33"]},
                         {"type": "command", "command": "No Such Command"},
                         {"type": "command", "command": "Volume Increase", "args": [2]}]})");
    // The volume starts at 70, so reaching 35 shows both that Set 33 ran and that Increase 2 ran
    // after the unknown command failed.
    VolumeStore::INSTANCE.Set(70);
    ASSERT_FALSE(Run("Start Playlist", {"cmds"})->isError());
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetStatus() == Player::IDLE; }));
    EXPECT_EQ(VolumeStore::INSTANCE.Get(), 35) << "numbers in \"args\" pass as text; a failing command does not stop the list";

    // A command entry that replaces its own playlist.
    media.Write("playlists/hop.json", R"({"name": "hop", "repeat": 0,
        "mainPlaylist": [{"type": "command", "command": "Start Playlist", "args": ["show"]},
                         {"type": "pause", "duration": 5}]})");
    // The first entry of "hop" starts "show", which replaces "hop" before its 5 s pause is ever
    // reached.
    ASSERT_FALSE(Run("Start Playlist", {"hop"})->isError());
    ASSERT_TRUE(RunUntil([] { return Player::INSTANCE.GetPlaylistName() == "show"; }));
    EXPECT_EQ(Player::INSTANCE.GetStatus(), Player::PLAYING);

    // Entries without a name, or with args that are not an array, are refused.
    media.Write("playlists/bad.json", R"({"name": "bad", "repeat": 0,
        "mainPlaylist": [{"type": "command"}, {"type": "command", "command": "Stop Now", "args": "x"}]})");
    // The malformed entries make the start itself fail rather than being skipped while the list
    // plays.
    EXPECT_TRUE(Run("Start Playlist", {"bad"})->isError());
}

} // namespace
