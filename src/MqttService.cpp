/*
 * Wires MQTT into the daemon. StartMqtt registers the MQTT command and the status sources in every
 * case; only when a host is configured does it create and initialise the client, install it as the
 * global and add it to the event hub. StopMqtt removes the client from the hub, then clears the
 * global and deletes it.
 */
#include "MqttService.h"

#include "Events.h"
#include "MQTTCommand.h"
#include "MosquittoClient.h"
#include "Player.h"
#include "PlayerResource.h"
#include "commands/CommandManager.h"
#include "log.h"
#include "settings.h"

void StartMqtt() {
    CommandManager::INSTANCE.addCommand(new MQTTCommand());
    Events::SetStatusSources([] { return Player::INSTANCE.GetMqttStatusJSON(); },
                             [] {
                                 Json::Value status;
                                 GetCurrentKIVDStatus(status);
                                 return status;
                             });
    if (getSetting("MQTTHost").empty()) {
        return;
    }
    LogInfo(kivlog::General, "Creating MQTT\n");
    auto* client = new MosquittoClient(getSetting("MQTTHost"), getSettingInt("MQTTPort"), getSetting("MQTTPrefix"));
    if (!client->Init(getSetting("MQTTUsername"), getSetting("MQTTPassword"), getSetting("MQTTCaFile"))) {
        LogErr(kivlog::General, "MQTT Init failed. Starting without MQTT. -- Maybe MQTT host doesn't resolve\n");
        // Deleted before it was ever made global, so no publisher can hold it.
        delete client;
        return;
    }
    ReplaceMqttClient(client);
    Events::AddEventHandler(client);
}

void StopMqtt() {
    MosquittoClient* client = mqtt.load();
    if (!client) {
        return;
    }
    // Removed from the hub first, so no event reaches the client while it is deleted;
    // ReplaceMqttClient then waits for any publisher still using it.
    Events::RemoveEventHandler(client);
    delete ReplaceMqttClient(nullptr);
}
