// kiv: sends one request to the running kivd and prints its reply. The exit status tells
// scripts how it went: 0 the daemon answered with success, 1 it answered with a failure
// or not at all, 2 the command line was not understood.
#include <cstdio>
#include <string>
#include <vector>

#include <json/json.h>

#include "ControlSocketClient.h"
#include "FrameBufferDevices.h"
#include "KivClientConfig.h"
#include "KivClientRequest.h"
#include "KivCommandPost.h"
#include "kivversion.h"
#include "log.h"

namespace {

int postCommand(const KivClientRequest& req) {
    const std::string url = KivCommandUrl(KivClientApiPort(KivClientMediaDir()));
    KivCommandPostResult r = PostKivCommand(url, KivCommandObject(req.command));
    if (!r.answered) {
        fprintf(stderr, "kiv: no answer from kivd at %s: %s\n", url.c_str(), r.error.c_str());
        return KIV_EXIT_FAILED;
    }
    printf("Result: %s\n", r.body.c_str());
    return r.httpStatus >= 200 && r.httpStatus < 300 ? KIV_EXIT_OK : KIV_EXIT_FAILED;
}

int listDisplays(bool debug) {
    Json::Value result;
    std::string dir = ReadSettingsFileValue(KivClientMediaDir() + "/settings", "framebufferControlSocketPath", "/dev");
    GetFrameBufferDevices(result, debug, dir + "/");
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    printf("%s\n", result.empty() ? "[]" : Json::writeString(b, result).c_str());
    return KIV_EXIT_OK;
}

} // namespace

int main(int argc, char* argv[]) {
    // Standard output carries only the reply, which scripts parse; diagnostics go to stderr.
    SetLogFile("stderr", false);

    std::vector<std::string> args(argv, argv + argc);
    KivClientRequest req = ParseKivClientArgs(args);
    switch (req.action) {
    case KivClientAction::UsageError:
        fputs(KivClientUsage(args[0]).c_str(), stderr);
        return KIV_EXIT_USAGE;
    case KivClientAction::Help:
        fputs(KivClientUsage(args[0]).c_str(), stdout);
        return KIV_EXIT_OK;
    case KivClientAction::Version:
        printVersionInfo();
        return KIV_EXIT_OK;
    case KivClientAction::PostCommand:
        return postCommand(req);
    case KivClientAction::ListDisplays:
    case KivClientAction::ListDisplaysDebug:
        return listDisplays(req.action == KivClientAction::ListDisplaysDebug);
    case KivClientAction::Send:
        break;
    }

    ControlSocketClient client;
    std::string reply;
    bool answered = client.Exchange(req.request, reply);
    fputs(answered ? reply.c_str() : "false", stdout);
    return KivClientReplyStatus(req.request, answered, reply);
}
