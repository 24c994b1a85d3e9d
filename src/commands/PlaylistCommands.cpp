/*
 * Defines the playlist commands, all of which drive the Player singleton: stop, graceful stop,
 * restart, next, previous, start, toggle, start at an item, start at a random item, pause and
 * resume, plus three insert commands that always refuse. Helpers read arguments by index,
 * returning "" when one is missing, so trailing optional arguments can be left out. Starting
 * always goes through Start, which checks the name and reports whether the player accepted it.
 * Starting at an item first loads the playlist file into a local Playlist to count its items, so
 * an out-of-range position is rejected before the player sees it. CommandArgIsTrue is shared with
 * other command files.
 */
#include "PlaylistCommands.h"

#include <algorithm>
#include <random>
#include <strings.h>

#include "CommandManager.h"
#include "Player.h"
#include "log.h"
#include "playlist/Playlist.h"

namespace {

using ResultPtr = Command::ResultPtr;

ResultPtr Ok(const std::string& text) { return std::make_shared<Command::Result>(text); }
ResultPtr Error(const std::string& text) { return std::make_shared<Command::ErrorResult>(text); }

// Returns "" for an index past the end, so an omitted optional argument reads the same as an empty
// one.
std::string Arg(const std::vector<std::string>& args, size_t i) { return i < args.size() ? args[i] : ""; }

// Repeat as the player takes it: an empty argument keeps the playlist file's own setting.
int RepeatArg(const std::vector<std::string>& args, size_t i) {
    // For example, "yes" gives 1, "false" gives 0 and "" gives -1.
    std::string v = Arg(args, i);
    return v.empty() ? -1 : (CommandArgIsTrue(v) ? 1 : 0);
}

// "If Not Running": true leaves a playlist that is already playing alone.
bool SkipBecauseRunning(const std::vector<std::string>& args, size_t i, const std::string& name) {
    // Skips only when the playlist named is the one now playing. When a different playlist is
    // playing, the start goes ahead.
    return CommandArgIsTrue(Arg(args, i)) && Player::INSTANCE.IsPlaying() &&
           Player::INSTANCE.GetPlaylistName() == name;
}

ResultPtr Start(const std::string& name, int repeat, int position) {
    // An empty name is refused here, before the player is asked.
    if (name.empty()) {
        return Error("No playlist name given");
    }
    if (!Player::INSTANCE.StartPlaylist(name, repeat, position)) {
        return Error("Could not start playlist \"" + name + "\"");
    }
    return Ok("Playlist Starting");
}

// Produces messages such as "No playlist is running to pause".
ResultPtr NeedsPlaying(const char* what) {
    return Error(std::string("No playlist is running to ") + what);
}

// The item counts of a playlist file, as the player will number them.
bool CountItems(const std::string& name, int& leadIn, int& main, int& total) {
    // A local Playlist that is thrown away on return. It is used only to read the file's counts.
    Playlist probe;
    if (name.empty() || !probe.Load(name)) {
        return false;
    }
    const Json::Value& cfg = probe.GetConfig();
    // A missing or non-array leadIn or mainPlaylist section counts as 0. The total comes from
    // GetSize rather than from adding the two, and that total is what the item bound is checked
    // against.
    leadIn = cfg["leadIn"].isArray() ? (int)cfg["leadIn"].size() : 0;
    main = cfg["mainPlaylist"].isArray() ? (int)cfg["mainPlaylist"].size() : 0;
    total = probe.GetSize();
    return true;
}

Command::CommandArg BoolArg(const std::string& name, const std::string& description) {
    Command::CommandArg a(name, "bool", description, true);
    a.defaultValue = "false";
    return a;
}

} // namespace

// Matches "true" and "yes" in any letter case, or exactly "1". Anything else, including "" and
// text with spaces around it, is false.
bool CommandArgIsTrue(const std::string& v) {
    return strcasecmp(v.c_str(), "true") == 0 || v == "1" || strcasecmp(v.c_str(), "yes") == 0;
}

Command::CommandArg PlaylistNameArg() {
    Command::CommandArg a("Playlist", "string", "Playlist");
    a.contentListUrl = "files/playlists";
    return a;
}
Command::CommandArg PlaylistRepeatArg() { return BoolArg("Repeat", "Repeat"); }
Command::CommandArg PlaylistIfNotRunningArg() { return BoolArg("IfNotRunning", "If Not Running"); }

StopPlaylistCommand::StopPlaylistCommand() : Command("Stop Now", "Stop the playlist now") {}
ResultPtr StopPlaylistCommand::run(const std::vector<std::string>&) {
    Player::INSTANCE.StopNow(1);
    return Ok("Stopped");
}

StopGracefullyPlaylistCommand::StopGracefullyPlaylistCommand()
    : Command("Stop Gracefully", "Stop the playlist after the current item, or after the current loop") {
    args.push_back(BoolArg("After Loop", "After the current loop"));
}
ResultPtr StopGracefullyPlaylistCommand::run(const std::vector<std::string>& a) {
    // A missing argument reads as false and gives a plain graceful stop.
    bool afterLoop = CommandArgIsTrue(Arg(a, 0));
    Player::INSTANCE.StopGracefully(1, afterLoop ? 1 : 0);
    return Ok(afterLoop ? "Stopping after the current loop" : "Stopping gracefully");
}

RestartPlaylistCommand::RestartPlaylistCommand()
    : Command("Restart Playlist Item", "Restart the current playlist item") {}
ResultPtr RestartPlaylistCommand::run(const std::vector<std::string>&) {
    // The current name, repeat setting and position are read only while a playlist is playing.
    if (!Player::INSTANCE.IsPlaying()) {
        return NeedsPlaying("restart");
    }
    // Restarting the playlist at the item's position plays the item from its start.
    return Start(Player::INSTANCE.GetPlaylistName(), Player::INSTANCE.GetRepeat(),
                 Player::INSTANCE.GetPosition());
}

NextPlaylistCommand::NextPlaylistCommand() : Command("Next Playlist Item", "Skip to the next playlist item") {}
ResultPtr NextPlaylistCommand::run(const std::vector<std::string>&) {
    if (!Player::INSTANCE.IsPlaying()) {
        return NeedsPlaying("skip in");
    }
    Player::INSTANCE.NextItem();
    return Ok("Skipping to the next item");
}

PrevPlaylistCommand::PrevPlaylistCommand()
    : Command("Prev Playlist Item", "Go back to the previous playlist item") {}
ResultPtr PrevPlaylistCommand::run(const std::vector<std::string>&) {
    if (!Player::INSTANCE.IsPlaying()) {
        return NeedsPlaying("go back in");
    }
    Player::INSTANCE.PrevItem();
    return Ok("Going back to the previous item");
}

StartPlaylistCommand::StartPlaylistCommand() : Command("Start Playlist", "Start a playlist") {
    args.push_back(PlaylistNameArg());
    args.push_back(PlaylistRepeatArg());
    args.push_back(PlaylistIfNotRunningArg());
}
ResultPtr StartPlaylistCommand::run(const std::vector<std::string>& a) {
    // IfNotRunning is the third argument. It is tested before the start, so a running playlist is
    // left untouched.
    if (SkipBecauseRunning(a, 2, Arg(a, 0))) {
        return Ok("Playlist is already running");
    }
    return Start(Arg(a, 0), RepeatArg(a, 1), -1);
}

TogglePlaylistCommand::TogglePlaylistCommand()
    : Command("Toggle Playlist", "Start a playlist, or stop it when it is running") {
    args.push_back(PlaylistNameArg());
    args.push_back(PlaylistRepeatArg());
    CommandArg stop("Stop Type", "string", "Stop Type", true);
    stop.contents = {"Gracefully", "After Loop", "Now"};
    stop.defaultValue = "Gracefully";
    args.push_back(stop);
}
ResultPtr TogglePlaylistCommand::run(const std::vector<std::string>& a) {
    std::string name = Arg(a, 0);
    // Stops only when the named playlist is the one playing. Otherwise, even while another
    // playlist plays, the named one is started.
    if (Player::INSTANCE.IsPlaying() && Player::INSTANCE.GetPlaylistName() == name) {
        // "Now" stops at once, "After Loop" stops after the loop, and any other text, including
        // "Gracefully" or empty, stops after the current item.
        std::string how = Arg(a, 2);
        if (how == "Now") {
            Player::INSTANCE.StopNow(1);
        } else {
            Player::INSTANCE.StopGracefully(1, how == "After Loop" ? 1 : 0);
        }
        return Ok("Stopping playlist");
    }
    return Start(name, RepeatArg(a, 1), -1);
}

StartPlaylistAtCommand::StartPlaylistAtCommand()
    : Command("Start Playlist At Item", "Start a playlist at the given item (1 is the first)") {
    args.push_back(PlaylistNameArg());
    // A required item from 1 to 100 that defaults to 1.
    CommandArg item("Item", "int", "Item number", false);
    item.min = 1;
    item.max = 100;
    item.defaultValue = "1";
    args.push_back(item);
    args.push_back(PlaylistRepeatArg());
    args.push_back(PlaylistIfNotRunningArg());
}
ResultPtr StartPlaylistAtCommand::run(const std::vector<std::string>& a) {
    int item = 0;
    // The item number is checked first, so a bad number gives an error even when the playlist is
    // already running.
    if (!CommandManager::ParseSlot(Arg(a, 1), item) || item < 1) {
        return Error("Invalid item number \"" + Arg(a, 1) + "\"");
    }
    if (SkipBecauseRunning(a, 3, Arg(a, 0))) {
        return Ok("Playlist is already running");
    }
    int leadIn = 0, main = 0, total = 0;
    if (!CountItems(Arg(a, 0), leadIn, main, total)) {
        return Error("Could not load playlist \"" + Arg(a, 0) + "\"");
    }
    // The player would quietly start at the top instead.
    if (item > total) {
        // Items are numbered from 1, so item == total is accepted. For example, total 8 and item 9
        // gives "has only 8 items".
        return Error("Playlist \"" + Arg(a, 0) + "\" has only " + std::to_string(total) + " items");
    }
    return Start(Arg(a, 0), RepeatArg(a, 2), item);
}

StartPlaylistAtRandomCommand::StartPlaylistAtRandomCommand()
    : Command("Start Playlist At Random Item", "Start a playlist at a random item of its main list") {
    args.push_back(PlaylistNameArg());
    args.push_back(PlaylistRepeatArg());
    args.push_back(PlaylistIfNotRunningArg());
}
ResultPtr StartPlaylistAtRandomCommand::run(const std::vector<std::string>& a) {
    std::string name = Arg(a, 0);
    if (SkipBecauseRunning(a, 2, name)) {
        return Ok("Playlist is already running");
    }
    int leadIn = 0, main = 0, total = 0;
    if (!CountItems(name, leadIn, main, total)) {
        return Error("Could not load playlist \"" + name + "\"");
    }
    // Positions count the lead-in first; the random item comes from the main list.
    if (main <= 0) {
        return Error("Playlist \"" + name + "\" has no main items");
    }
    // One generator per thread, seeded once, so concurrent commands never share its state.
    static thread_local std::mt19937 rng{std::random_device{}()};
    // For example, leadIn 2 and main 5 give rng() % 5 in 0..4, so position 3..7: the first to the
    // last main item, counting from 1.
    int position = leadIn + 1 + (int)(rng() % (unsigned)main);
    return Start(name, RepeatArg(a, 1), position);
}

namespace {
// The three insert commands keep their arguments so they can still be configured, but each run
// returns this error.
ResultPtr NoInsert() {
    return Error("Inserting playlists is not available: the player plays one playlist at a time and has no queue");
}
} // namespace

InsertPlaylistCommand::InsertPlaylistCommand()
    : Command("Insert Playlist After Current", "Play a playlist after the current item") {
    args.push_back(PlaylistNameArg());
}
ResultPtr InsertPlaylistCommand::run(const std::vector<std::string>&) { return NoInsert(); }

InsertPlaylistImmediate::InsertPlaylistImmediate()
    : Command("Insert Playlist Immediate", "Play a playlist now, then go on with the current one") {
    args.push_back(PlaylistNameArg());
}
ResultPtr InsertPlaylistImmediate::run(const std::vector<std::string>&) { return NoInsert(); }

InsertRandomItemFromPlaylistCommand::InsertRandomItemFromPlaylistCommand()
    : Command("Insert Random Item From Playlist", "Play a random item of a playlist after the current item") {
    args.push_back(PlaylistNameArg());
}
ResultPtr InsertRandomItemFromPlaylistCommand::run(const std::vector<std::string>&) { return NoInsert(); }

PlaylistPauseCommand::PlaylistPauseCommand() : Command("Pause Playlist", "Pause the playlist") {}
ResultPtr PlaylistPauseCommand::run(const std::vector<std::string>&) {
    if (!Player::INSTANCE.IsPlaying()) {
        return NeedsPlaying("pause");
    }
    Player::INSTANCE.Pause();
    return Ok("Pausing");
}

PlaylistResumeCommand::PlaylistResumeCommand() : Command("Resume Playlist", "Resume the paused playlist") {}
ResultPtr PlaylistResumeCommand::run(const std::vector<std::string>&) {
    // Requires the PAUSED status, not merely IsPlaying, so a playlist that is playing but not
    // paused is refused.
    if (Player::INSTANCE.GetStatus() != Player::PAUSED) {
        return Error("No paused playlist to resume");
    }
    Player::INSTANCE.Resume();
    return Ok("Resuming");
}
