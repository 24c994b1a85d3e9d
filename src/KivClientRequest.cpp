/*
 * Maps the client's command line to a single action and, for daemon requests, to the exact
 * comma-separated control-socket text. The send helper keeps each request inside the request
 * buffer through bounded. After the request is sent, KivClientReplyStatus reads the reply's
 * success flag to pick an exit status, and KivClientUsage builds the help text. Nothing here
 * touches the network or files.
 */
#include "KivClientRequest.h"

#include <cstdio>

namespace {

// A request never grows past the client's request buffer.
std::string bounded(std::string s) {
    // KIV_CLIENT_REQUEST_SIZE - 1 characters leave room for the buffer's terminating byte.
    if (s.size() > KIV_CLIENT_REQUEST_SIZE - 1) {
        s.resize(KIV_CLIENT_REQUEST_SIZE - 1);
    }
    return s;
}

KivClientRequest send(const std::string& request) {
    KivClientRequest r;
    r.action = KivClientAction::Send;
    r.request = bounded(request);
    return r;
}

KivClientRequest action(KivClientAction a) {
    KivClientRequest r;
    r.action = a;
    return r;
}

KivClientRequest usage() { return action(KivClientAction::UsageError); }

std::string playlistAction(const std::string& word) {
    static const struct {
        const char* word;
        const char* request;
    } actions[] = {
        {"next", "NextPlaylistItem"},      {"prev", "PrevPlaylistItem"}, {"pause", "ToggleSequencePause"},
        {"step", "SingleStepSequence"},    {"stepback", "SingleStepSequenceBack"},
        {"stop", "StopNow"},               {"graceful", "StopGracefully"},
    };
    // A linear search; the first exact, case-sensitive match wins.
    for (auto& a : actions) {
        if (word == a.word) {
            return a.request;
        }
    }
    return ""; // the daemon does not answer an empty request, so the client prints "false"
}

} // namespace

KivClientRequest ParseKivClientArgs(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return usage();
    }
    const std::string& opt = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    const size_t n = rest.size();

    // Long options are tested first: the switch below reads only opt[1], so "--version" would
    // otherwise fall to its default case.
    if (opt == "--version") {
        return action(KivClientAction::Version);
    }
    if (opt == "--help") {
        return action(KivClientAction::Help);
    }
    if (opt == "--log-level") {
        return n ? send("LogLevel," + rest[0] + ",") : usage();
    }
    if (opt == "--log-mask") {
        if (!n) {
            return usage();
        }
        // The mask is capped at 127 characters and its commas become semicolons, since a comma
        // would split the comma-separated request.
        std::string mask = rest[0].substr(0, 127);
        for (auto& c : mask) {
            if (c == ',') {
                c = ';';
            }
        }
        return send("LogMask," + mask + ",");
    }
    // "-FBdebug" is tested before "-FB" because "-FB" is also its prefix. Both accept any suffix,
    // so "-FBx" lists displays too.
    if (opt.compare(0, 8, "-FBdebug") == 0) {
        return action(KivClientAction::ListDisplaysDebug);
    }
    if (opt.compare(0, 3, "-FB") == 0) {
        return action(KivClientAction::ListDisplays);
    }
    if (opt.size() < 2 || opt[0] != '-') {
        return usage();
    }
    // Only the second character counts, so "-sx" behaves as "-s". Arguments beyond those an option
    // uses are ignored.
    switch (opt[1]) {
    case 's':
        return send("s");
    case 'h':
        return action(KivClientAction::Help);
    case 'v':
        // Without a volume there is nothing sound to send: an empty value would mute the show.
        return n ? send("v," + rest[0] + ",") : usage();
    case 'V':
        return action(KivClientAction::Version);
    case 'p':
    case 'P':
        if (!n) {
            return usage();
        }
        // Example: -P show 3 sends "P,show,3,"; without a start item the field stays empty, as in
        // "p,show,,".
        return send(std::string(1, opt[1]) + "," + rest[0] + "," + (n > 1 ? rest[1] : "") + ",");
    case 'S':
        return send("StopGracefully");
    case 'L':
        return send("StopGracefullyAfterLoop");
    case 'd':
        return send("StopNow");
    case 'q':
        return send("q");
    case 'r':
        return send("restart");
    case 'R':
        return send("R");
    case 'c':
        return n ? send(playlistAction(rest[0])) : usage();
    case 'e':
        if (!n) {
            return usage();
        }
        // A name that already carries ",CH[,LOOP]" is passed on as typed. A bare name gets start
        // channel 1 and loop 0, so -e fire sends "e,fire,1,0,".
        if (rest[0].find(',') != std::string::npos) {
            return send("e," + rest[0] + ",");
        }
        return send("e," + rest[0] + ",1,0,");
    case 'E':
        if (!n) {
            return usage();
        }
        return rest[0] == "ALL" ? send("StopAllEffects,") : send("StopEffectByName," + rest[0] + ",");
    case 't':
        return n ? send("t," + rest[0] + ",") : usage();
    case 'G':
        // Takes one argument or two; any other count is a usage error.
        if (n == 1) {
            return send("SetupExtGPIO," + rest[0] + ",");
        }
        if (n == 2) {
            return send("SetupExtGPIO," + rest[0] + "," + rest[1] + ",");
        }
        return usage();
    case 'g':
        // Takes one argument or at least three; two is a usage error, and arguments past the third
        // are dropped. These requests have no trailing comma.
        if (n == 1) {
            return send("ExtGPIO," + rest[0]);
        }
        if (n >= 3) {
            return send("ExtGPIO," + rest[0] + "," + rest[1] + "," + rest[2]);
        }
        return usage();
    case 'C': {
        if (!n) {
            return usage();
        }
        KivClientRequest r;
        r.action = KivClientAction::PostCommand;
        // All arguments after -C go through unchanged, the first being the command name.
        r.command = rest;
        return r;
    }
    default:
        return usage();
    }
}

int KivClientReplyStatus(const std::string& request, bool answered, const std::string& reply) {
    if (!answered) {
        return KIV_EXIT_FAILED;
    }
    // The status reply puts the player state where the flag would be, so a "0" there must not
    // count as a failure.
    if (request == "s") {
        return KIV_EXIT_OK;
    }
    if (reply.rfind("Invalid command:", 0) == 0) {
        return KIV_EXIT_FAILED;
    }
    size_t first = reply.find(',');
    if (first == std::string::npos) {
        return KIV_EXIT_OK;
    }
    // The flag ends at the next comma or newline. Examples: "2,0,Command Preset Failed" gives the
    // flag "0", a failure; "true" has no comma, so it is a success.
    size_t second = reply.find_first_of(",\n", first + 1);
    std::string head = reply.substr(0, first);
    std::string flag = reply.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (flag == "0") {
        return KIV_EXIT_FAILED;
    }
    if (flag == "1") {
        return KIV_EXIT_OK;
    }
    // "0,Not playing,...": no mode is 0, so a leading 0 before text is the failure flag.
    bool numeric = !flag.empty() && flag.find_first_not_of("0123456789") == std::string::npos;
    // Traced: "0,Not playing,..." has head "0" and a non-numeric flag, so it fails. "1,3,..." has
    // the numeric flag "3" and succeeds.
    return head == "0" && !numeric ? KIV_EXIT_FAILED : KIV_EXIT_OK;
}

std::string KivClientUsage(const std::string& programName) {
    struct Line {
        const char* option;
        std::vector<const char*> text;
    };
    static const Line lines[] = {
        {"-s", {"Get kivd status"}},
        {"-v VOLUME", {"Set volume to 'VOLUME'"}},
        {"-V", {"Print version information"}},
        {"-p PLAYLISTNAME [STARTITEM]", {"Play Playlist PLAYLISTNAME in repeat mode"}},
        {"-P PLAYLISTNAME [STARTITEM]",
         {"Play Playlist PLAYLISTNAME once, optionally", "starting on item STARTITEM in the playlist"}},
        {"-S", {"Stop Playlist gracefully"}},
        {"-L", {"Stop Playlist gracefully after current loop"}},
        {"-d", {"Stop Playlist immediately"}},
        {"-q", {"Shutdown kivd daemon"}},
        {"-r", {"Restart kivd daemon"}},
        {"-R", {"Reload schedule config file"}},
        {"-c PLAYLIST_ACTION",
         {"Perform a playlist action.  Actions include:", "next     - skip to next item in the playlist",
          "prev     - jump back to previous item", "stop     - stop the playlist immediately",
          "graceful - stop the playlist gracefully", "pause    - pause a sequence (not media)",
          "step     - single-step a paused sequence", "stepback - step a paused sequence backwards"}},
        {"-e EFFECTNAME[,CH[,LOOP]]",
         {"Start Effect EFFECTNAME with optional", "start channel set to CH and optional",
          "looping if LOOP is set to 1"}},
        {"-E EFFECTNAME", {"Stop Effect EFFECTNAME"}},
        {"-t CommandPresetSlot", {"Trigger KIV Command Preset via Slot # or Preset Name"}},
        {"-G GPIO [MODE]",
         {"Configure the given GPIO to MODE. MODEs include:",
          "Input    - Set to Input. For PiFace inputs this only enables the pull-up",
          "Output   - Set to Output. (This is not needed for PiFace outputs)", "SoftPWM  - Set to Software PWM."}},
        {"-g GPIO MODE VALUE",
         {"Set the given GPIO to VALUE applicable to the given MODEs defined above",
          "VALUE is ignored for Input mode"}},
        {"-C KIVCOMMAND ARG1 ARG2 ...", {"Trigger the KIV Command"}},
        {"-FB", {"Query usable framebuffer devices"}},
    };
    std::string out = "Usage: " + programName + " [OPTION...]\n\n";
    out += "kiv is the Moltan Player CLI helper utility.  It can be used to query\n";
    out += "certain information and send commands to a running kivd daemon.\n\nOptions:\n";
    char buf[512];
    for (auto& l : lines) {
        bool first = true;
        for (auto* t : l.text) {
            // An option's first text line shows the option padded to 29 columns, followed by "- ".
            // Later lines leave that column blank and indent two spaces so their text lines up.
            snprintf(buf, sizeof(buf), "  %-29s%s%s\n", first ? l.option : "", first ? "- " : "  ", t);
            out += buf;
            first = false;
        }
    }
    return out;
}
