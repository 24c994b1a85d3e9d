/*
 * Tests the command-line client's parsing and reply handling: ParseKivClientArgs turns an argument
 * vector into an action, with a request string for Send or a list of words for PostCommand;
 * KivClientReplyStatus turns the reply to a request into an exit status; KivClientUsage builds the
 * help text. Every case puts "kiv" in front as the program name, where argv would hold it.
 */
#include <gtest/gtest.h>

#include "KivClientRequest.h"

namespace {

// The cases show that a single-dash word starting with a known letter acts as that option, as
// -status-please does for -s; most requests end in a comma, but -g and the bare keyword commands
// do not; -e fills in 1,0 after a lone name; only uppercase ALL stops every effect; --log-mask
// turns commas into semicolons; and an unknown -c word still sends, with an empty request.
TEST(KivClientRequest, OptionsBecomeRequests) {
    struct Case {
        std::vector<std::string> args;
        const char* request;
    } cases[] = {
        {{"-s"}, "s"},
        {{"-status-please"}, "s"},
        {{"-v", "70"}, "v,70,"},
        {{"-p", "Show"}, "p,Show,,"},
        {{"-p", "Show", "3"}, "p,Show,3,"},
        {{"-play", "Show"}, "p,Show,,"},
        {{"-P", "Show", "2"}, "P,Show,2,"},
        {{"-S"}, "StopGracefully"},
        {{"-L"}, "StopGracefullyAfterLoop"},
        {{"-d"}, "StopNow"},
        {{"-q"}, "q"},
        {{"-r"}, "restart"},
        {{"-R"}, "R"},
        {{"-c", "next"}, "NextPlaylistItem"},
        {{"-c", "prev"}, "PrevPlaylistItem"},
        {{"-c", "pause"}, "ToggleSequencePause"},
        {{"-c", "step"}, "SingleStepSequence"},
        {{"-c", "stepback"}, "SingleStepSequenceBack"},
        {{"-c", "stop"}, "StopNow"},
        {{"-c", "graceful"}, "StopGracefully"},
        {{"-c", "dance"}, ""},
        {{"-e", "Snow"}, "e,Snow,1,0,"},
        {{"-e", "Snow,100,1"}, "e,Snow,100,1,"},
        {{"-E", "ALL"}, "StopAllEffects,"},
        {{"-E", "all"}, "StopEffectByName,all,"},
        {{"-t", "7"}, "t,7,"},
        {{"-G", "5"}, "SetupExtGPIO,5,"},
        {{"-G", "5", "Output"}, "SetupExtGPIO,5,Output,"},
        {{"-g", "5"}, "ExtGPIO,5"},
        {{"-g", "5", "Output", "1"}, "ExtGPIO,5,Output,1"},
        {{"--log-level", "debug:Sync,Sequence"}, "LogLevel,debug:Sync,Sequence,"},
        {{"--log-mask", "a,b,c"}, "LogMask,a;b;c,"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = {"kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ParseKivClientArgs(args);
        EXPECT_EQ(r.action, KivClientAction::Send) << c.args[0];
        EXPECT_EQ(r.request, c.request) << c.args[0];
    }
}

// Arity is checked: -G takes one or two arguments and -g one or three, so -G with three or -g with
// two is a usage error, and a double-dash option must match whole, as --log-levels is refused.
TEST(KivClientRequest, OtherActions) {
    struct Case {
        std::vector<std::string> args;
        KivClientAction action;
    } cases[] = {
        {{}, KivClientAction::UsageError},
        {{"-h"}, KivClientAction::Help},
        {{"--help"}, KivClientAction::Help},
        {{"-x"}, KivClientAction::UsageError},
        {{"--bogus"}, KivClientAction::UsageError},
        {{"plain"}, KivClientAction::UsageError},
        {{"-V"}, KivClientAction::Version},
        {{"--version"}, KivClientAction::Version},
        {{"-FB"}, KivClientAction::ListDisplays},
        {{"-FBdebug"}, KivClientAction::ListDisplaysDebug},
        {{"-C", "Stop Now"}, KivClientAction::PostCommand},
        // options that take arguments are usage errors without them
        {{"-p"}, KivClientAction::UsageError},
        {{"-v"}, KivClientAction::UsageError},
        {{"-c"}, KivClientAction::UsageError},
        {{"-e"}, KivClientAction::UsageError},
        {{"-t"}, KivClientAction::UsageError},
        {{"-C"}, KivClientAction::UsageError},
        {{"-G"}, KivClientAction::UsageError},
        {{"-G", "1", "2", "3"}, KivClientAction::UsageError},
        {{"-g", "1", "2"}, KivClientAction::UsageError},
        {{"--log-level"}, KivClientAction::UsageError},
        {{"--log-levels", "x"}, KivClientAction::UsageError},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = {"kiv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseKivClientArgs(args).action, c.action) << (c.args.empty() ? "(none)" : c.args[0]);
    }
    // -C keeps each following argument as one word, spaces included.
    auto r = ParseKivClientArgs({"kiv", "-C", "Volume Set", "50", "x y"});
    EXPECT_EQ(r.command, (std::vector<std::string>{"Volume Set", "50", "x y"}));
}

// The cases show that success is read from the reply's second field, 1 meaning success, except in
// the status reply, where that field is the player state and any value succeeds; a reply without
// such a field, like the JSON one, succeeds, while an invalid-command reply or no reply at all
// fails.
TEST(KivClientRequest, ExitStatusFollowsTheReplysSuccessFlag) {
    struct Case {
        const char* request;
        const char* reply; // nullptr: no reply came
        int status;
    } cases[] = {
        {"p,Show,,", "2,1,Playlist Started,,,,,,,,,,\n", KIV_EXIT_OK},
        {"p,Show,,", "2,0,Error Starting Playlist,,,,,,,,,,\n", KIV_EXIT_FAILED},
        {"t,99,", "2,0,Command Preset Failed,,,,,,,,,,\n", KIV_EXIT_FAILED},
        {"t,3,", "2,1,Command Preset Triggered,1,,,,,,,,,\n", KIV_EXIT_OK},
        {"NextPlaylistItem", "8,0,No playlist running\n", KIV_EXIT_FAILED},
        {"ExtGPIO,5,Output,1", "2,1,Setting GPIO,5,Output,1,0,,,,,,,\n", KIV_EXIT_OK},
        // "Not playing" carries its 0 where other replies carry the mode
        {"StopGracefully", "0,Not playing,,,,,,,,,,,\n", KIV_EXIT_FAILED},
        {"LogMask,a,", "Invalid command: 'LogMask'\n", KIV_EXIT_FAILED},
        // the status line's second field is the player state: idle is no failure
        {"s", "2,0,70,Evening,Sat @ 18:00\n", KIV_EXIT_OK},
        {"s", "2,1,70,Show,sequence,a.tavo,,1,2,3,4,,,1\n", KIV_EXIT_OK},
        // a reply without a flag
        {"GetTestMode", "{\"enabled\":0}\n", KIV_EXIT_OK},
        {"s", nullptr, KIV_EXIT_FAILED},
        {"", nullptr, KIV_EXIT_FAILED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " -> " + (c.reply ? c.reply : "(none)"));
        // The second argument says whether any reply came; when none did, the text passed is
        // empty.
        EXPECT_EQ(KivClientReplyStatus(c.request, c.reply != nullptr, c.reply ? c.reply : ""), c.status);
    }
}

// A 20000-character playlist name must not grow the request past KIV_CLIENT_REQUEST_SIZE - 1
// characters, and the --log-mask argument is cut to 127 characters before its trailing comma is
// added.
TEST(KivClientRequest, LongArgumentsStayBounded) {
    std::string huge(20000, 'a');
    auto r = ParseKivClientArgs({"kiv", "-p", huge});
    EXPECT_EQ(r.request.size(), KIV_CLIENT_REQUEST_SIZE - 1);
    auto m = ParseKivClientArgs({"kiv", "--log-mask", huge});
    EXPECT_EQ(m.request, "LogMask," + std::string(127, 'a') + ",");
}

TEST(KivClientRequest, UsageText) {
    std::string u = KivClientUsage("/usr/bin/kiv");
    EXPECT_EQ(u.rfind("Usage: /usr/bin/kiv [OPTION...]\n\nkiv is the Moltan Player CLI helper utility.", 0), 0u);
    EXPECT_NE(u.find("\nOptions:\n"), std::string::npos);
    EXPECT_NE(u.find("\n  -s                           - Get kivd status\n"), std::string::npos);
    EXPECT_NE(u.find("\n  -P PLAYLISTNAME [STARTITEM]  - Play Playlist PLAYLISTNAME once, optionally\n"
                     "                                 starting on item STARTITEM in the playlist\n"),
              std::string::npos);
    EXPECT_NE(u.find("stepback - step a paused sequence backwards\n"), std::string::npos);
    // --log-level and -FBdebug parse as options yet are left out of the help text.
    EXPECT_EQ(u.find("--log-level"), std::string::npos);
    EXPECT_EQ(u.find("FBdebug"), std::string::npos);
}

} // namespace
