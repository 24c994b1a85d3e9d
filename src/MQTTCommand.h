#pragma once

#include "commands/Command.h"

// "MQTT" (topic, message, retain): publishes the message on exactly that topic at QoS 1
// through the daemon's MQTT client. Errors when MQTT is off or the message was not sent.
// Any thread; safe against the client being deleted at shutdown.
class MQTTCommand : public Command {
public:
    MQTTCommand();
    ResultPtr run(const std::vector<std::string>& args) override;
};
