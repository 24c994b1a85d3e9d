#pragma once

// The daemon's MQTT service around MosquittoClient. Main thread only.

// Start-up, after the command registry: registers the "MQTT" command, gives the event hub
// its status sources and, when "MQTTHost" is set, creates the client, initialises it from
// the settings and registers it with the hub. A client that fails to initialise is
// deleted and the daemon runs without MQTT.
void StartMqtt();

// Shutdown, after Events::PrepareForShutdown: removes the client from the hub and deletes it.
void StopMqtt();
