#pragma once

// `kiv -C`: one command posted to the daemon's own HTTP API ("POST /command"), which runs
// it through the command registry and answers with the command's result text.

#include <string>
#include <vector>

struct KivCommandPostResult {
    bool answered = false; // an HTTP answer came (of any status)
    long httpStatus = 0;   // 200 when the command ran; 404 no such command; 500 it failed
    std::string body;      // the result text
    std::string error;     // why no answer came
};

// The command object {"command": name, "args": [the rest]} as compact JSON; `command`
// holds the name first, then the arguments.
std::string KivCommandObject(const std::vector<std::string>& command);

// "http://127.0.0.1:<port>/command".
std::string KivCommandUrl(int port);

// Posts `body` to `url` and waits for the answer (connecting at most 2 s, at most 10 s in
// all, enough for the API's one-second command wait). Blocks the calling thread.
KivCommandPostResult PostKivCommand(const std::string& url, const std::string& body);
