/*
 * Takes topic, message and an optional retain flag, and turns PublishThroughMqtt's return code
 * into a result.
 */
#include "MQTTCommand.h"

#include "MosquittoClient.h"

MQTTCommand::MQTTCommand() : Command("MQTT") {
    args.push_back(CommandArg("topic", "string", "Topic"));
    args.push_back(CommandArg("message", "string", "Message"));
    args.push_back(CommandArg("retain", "bool", "Retain"));
    args.back().defaultValue = "false";
}

Command::ResultPtr MQTTCommand::run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return std::make_shared<ErrorResult>("MQTT Requires two arguments");
    }
    // Only "true" or "1" retains; a missing or other value publishes unretained.
    bool retain = args.size() > 2 && (args[2] == "true" || args[2] == "1");
    // 1 means sent, 0 means the broker is not connected, and any other value means MQTT is not
    // configured.
    switch (PublishThroughMqtt(args[0], args[1], retain, 1)) {
    case 1:
        return std::make_shared<Result>("OK");
    case 0:
        return std::make_shared<ErrorResult>("MQTT message not sent: the broker is not connected");
    default:
        return std::make_shared<ErrorResult>("MQTT is not configured (MQTTHost is empty)");
    }
}
