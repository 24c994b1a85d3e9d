#pragma once

#include <string>
#include <vector>

// What one run of the command-line client does, decided from its arguments alone.
enum class KivClientAction {
    UsageError,    // no option, an unknown one, or one missing its arguments: usage on stderr
    Help,          // -h or --help: usage on stdout
    Version,       // -V or --version: print the version information
    Send,          // send `request` to the daemon's control socket and print the reply
    PostCommand,   // post `command` to the local web server's command endpoint
    ListDisplays,  // list framebuffer and DRM devices
    ListDisplaysDebug,
};

struct KivClientRequest {
    KivClientAction action = KivClientAction::UsageError;
    std::string request;                 // for Send: the control-socket request text
    std::vector<std::string> command;    // for PostCommand: the command name and its arguments
};

// The control-socket request is formatted into a buffer of this size (the last byte ends it).
constexpr size_t KIV_CLIENT_REQUEST_SIZE = 8192;

// Exit statuses of `kiv`, for scripts.
constexpr int KIV_EXIT_OK = 0;      // the daemon answered, with success where the reply says
constexpr int KIV_EXIT_FAILED = 1;  // the daemon answered with a failure, or not at all
constexpr int KIV_EXIT_USAGE = 2;   // the command line was not understood

// Turns the program's arguments (args[0] is the program name) into one action.
KivClientRequest ParseKivClientArgs(const std::vector<std::string>& args);

// The usage text with the program name filled in.
std::string KivClientUsage(const std::string& programName);

// The exit status for the reply to `request` (answered false: no reply came). Most replies
// carry a success flag in their second field ("2,0,Command Preset Failed,..."); the "Not
// playing" reply puts a 0 in front of its text, and "Invalid command: ..." has no fields.
// The status line ("s") holds the player state where others hold the flag, so any status
// reply is a success; so is a reply without a flag.
int KivClientReplyStatus(const std::string& request, bool answered, const std::string& reply);
