// The channel tester's commands and its HTTP resource "/kivd/testing".
#include <algorithm>

#include "ChannelTester.h"
#include "PlayerResource.h"
#include "commands/Command.h"
#include "commands/CommandManager.h"
#include "common.h"
#include "log.h"

using httpserver::http_request;
using httpserver::http_response;

namespace {

// Command test types and the JSON modes they start.
struct TestTypeName {
    // command is the label offered in the "Test Type" choices, and mode is the JSON "mode" value
    // that SetupTest receives.
    const char* command;
    const char* mode;
};
// The first four entries are buffer patterns and the rest are output tests. run() tells them apart
// by the mode being none of Fill, SingleColor, RGBChase or RGBCycle.
const TestTypeName TEST_TYPES[] = {
    {"RGB Chase", "RGBChase"},       {"RGB Cycle", "RGBCycle"},         {"Fill", "Fill"},
    {"Single Color", "SingleColor"},
    {"Pixel Count", "PixelCount"},   {"Pixel Count By String", "PixelCountByString"},
    {"Port Number", "PortNumber"},   {"String Colors", "StringColors"}, {"Output Specific", "OutputSpecific"},
};

class TestStartCommand : public Command {
public:
    // Arguments are positional. run() reads a[0] as the cycle, a[1] the type, a[2] the channels or
    // output type, a[3] the value and a[4] the colours, so this push order must stay in step with
    // those indices.
    TestStartCommand() : Command("Test Start", "Start a channel test pattern") {
        CommandArg cycle("Cycle MS", "int", "Milliseconds per step of the pattern");
        cycle.min = 20;
        cycle.max = 60000;
        cycle.defaultValue = "1000";
        args.push_back(cycle);
        CommandArg type("Test Type", "string", "Pattern");
        for (auto& t : TEST_TYPES) {
            type.contents.push_back(t.command);
        }
        type.defaultValue = "RGB Chase";
        args.push_back(type);
        CommandArg channels("Channels", "string", "Channel ranges (1-512,1025-1536) or --ALL--; for output "
                                                  "tests the output type or --ALL--",
                            true);
        channels.defaultValue = "--ALL--";
        args.push_back(channels);
        CommandArg value("Value", "int", "Fill value 0-255, or the pixel test number of Output Specific", true);
        value.defaultValue = "255";
        args.push_back(value);
        CommandArg colors("Colors", "string",
                          "Single Color: the colour #rrggbb; chases and cycles: RRGGBB colours one after another "
                          "(default red, green, blue)",
                          true);
        args.push_back(colors);
    }

    // Builds the same JSON configuration that POST "/kivd/testing" sends, so both paths go through
    // SetupTest. Example: {"500","Fill","1-512","128"} becomes
    // {"enabled":1,"cycleMS":"500","mode":"Fill","channelSet":"1-512","value":"128"}. Numbers are
    // passed on as strings.
    ResultPtr run(const std::vector<std::string>& a) override {
        Json::Value config(Json::objectValue);
        config["enabled"] = 1;
        config["cycleMS"] = a.size() > 0 ? a[0] : "1000";
        const std::string type = a.size() > 1 ? a[1] : "RGB Chase";
        const TestTypeName* found = nullptr;
        // Either the command label or the JSON mode name is accepted. The loop does not stop at a
        // match, so the last matching entry is kept.
        for (auto& t : TEST_TYPES) {
            if (type == t.command || type == t.mode) {
                found = &t;
            }
        }
        if (!found) {
            return std::make_shared<ErrorResult>("Unknown test type '" + type + "'");
        }
        config["mode"] = found->mode;
        const std::string third = a.size() > 2 ? a[2] : "--ALL--";
        const std::string mode = found->mode;
        const bool outputTest = mode != "Fill" && mode != "SingleColor" && mode != "RGBChase" && mode != "RGBCycle";
        // The third argument is a channel range list for buffer patterns but an output type for
        // output tests. An empty one becomes "--ALL--".
        config[outputTest ? "outputType" : "channelSet"] = third.empty() ? "--ALL--" : third;
        if (a.size() > 3 && !a[3].empty()) {
            // For OutputSpecific the fourth argument is the pixel test number, for the others the
            // fill value. An empty field adds no member.
            config[mode == "OutputSpecific" ? "testType" : "value"] = a[3];
        }
        if (a.size() > 4 && !a[4].empty()) {
            // SingleColor takes one colour as "color", while chases and cycles take the list as
            // "colorPattern".
            config[mode == "SingleColor" ? "color" : "colorPattern"] = a[4];
        }
        std::string error;
        // A refused configuration reports SetupTest's error text in the command's reply.
        if (!ChannelTester::INSTANCE.SetupTest(config, error)) {
            return std::make_shared<ErrorResult>("Test not started: " + error);
        }
        return std::make_shared<Result>("Test Started");
    }
};

class TestStopCommand : public Command {
public:
    TestStopCommand() : Command("Test Stop", "Stop the channel test") {}
    ResultPtr run(const std::vector<std::string>&) override {
        ChannelTester::INSTANCE.StopTest();
        return std::make_shared<Result>("Test Stopped");
    }
};

} // namespace

void ChannelTester::RegisterCommands() {
    // The registry owns the commands from here on.
    CommandManager::INSTANCE.addCommand(new TestStartCommand());
    CommandManager::INSTANCE.addCommand(new TestStopCommand());
}

std::shared_ptr<http_response> ChannelTester::render_GET(const http_request& req) {
    return JsonResultResponse(req, GetConfigJson(), 200);
}

// A body that is not JSON, or is JSON but not an object, gets a 400 before SetupTest sees it.
std::shared_ptr<http_response> ChannelTester::render_POST(const http_request& req) {
    Json::Value body;
    if (!LoadJsonFromString(req.get_content(), body) || !body.isObject()) {
        Json::Value result;
        SetErrorResult(result, 400, "the body must be a JSON object such as {\"enabled\": 1, \"mode\": \"RGBChase\"}");
        return JsonResultResponse(req, result, 400);
    }
    std::string error;
    // A false return with an empty error is treated as a stop rather than a refusal. It falls
    // through to the 200 reply, which GetConfigJson fills with {"enabled": 0} when no test runs.
    if (!SetupTest(body, error) && !error.empty()) {
        Json::Value result;
        SetErrorResult(result, 400, "Test not started: " + error);
        return JsonResultResponse(req, result, 400);
    }
    // The reply shows the configuration as stored after SetupTest, not the body as posted.
    return JsonResultResponse(req, GetConfigJson(), 200);
}
