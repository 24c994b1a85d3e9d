// MQTT against a real mosquitto broker on loopback:
//  - command round trip: a peer publishes a command on ".../set/command"; the client hands it
//    to the command registry, whose "MQTT" command publishes its effect back; the peer's
//    receipt ends the trip (p50/p99 in microseconds);
//  - status publish: what one Events::PublishPlaylistStatus() costs its caller (p50/p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Events.h"
#include "MQTTCommand.h"
#include "MosquittoClient.h"
#include "commands/CommandManager.h"
#include "mqtt/MqttTestBroker.h"
#include "settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the samples and reads p50 at size/2 and p99 at floor(size × 0.99), clamped to the last
// one; with 500 samples that is us[250] and us[495]. With no samples, no counters are set.
void percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, size_t(us.size() * 0.99))];
}

// Members are destroyed in reverse order, so the client goes before the broker it is connected to.
// The destructor body first removes the event handler and clears the MQTT client.
struct Setup {
    mqtttest::Broker broker;
    std::unique_ptr<MosquittoClient> client;
    bool ok = false;
    Setup() {
        SetSetting("HostName", "bench");
        SetSetting("MQTTDiscoveryPrefix", "");
        if (!broker.ok()) return;
        client = std::make_unique<MosquittoClient>("127.0.0.1", broker.port(), "");
        if (!client->Init("", "", "")) return;
        Events::AddEventHandler(client.get());
        client->Publish("ready", 1);
        // ok stays false unless the client reports connected within the wait.
        ok = mqtttest::waitUntil([&] { return client->IsConnected(); }, 5000);
    }
    ~Setup() {
        Events::RemoveEventHandler(client.get());
        ReplaceMqttClient(nullptr);
    }
};

// The command and the "/set/command" callback are registered before the client connects. The
// callback routes each message on that topic to the command registry.
void BM_CommandRoundTrip(benchmark::State& state) {
    CommandManager::INSTANCE.addCommand(new MQTTCommand());
    Events::AddCallback("/set/command", [](const std::string& t, const std::string& p) {
        CommandManager::INSTANCE.HandleMQTTMessage(t, p);
    });
    Setup s;
    if (!s.ok) {
        state.SkipWithError("no broker connection");
        return;
    }
    ReplaceMqttClient(s.client.get());
    mqtttest::Peer peer(s.broker.port());
    peer.subscribe("bench/echo");
    // Gives the peer's subscription time to take hold before the first timed publish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string topic = s.client->BaseTopic() + "/set/command";
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        // A distinct id per trip lets the wait below match only this trip's echo. For example,
        // trip 3 sends args ["bench/echo", "3"] and waits for payload "3".
        const std::string id = std::to_string(n++);
        auto t0 = Clock::now();
        peer.publish(topic, R"({"command": "MQTT", "args": ["bench/echo", ")" + id + R"("]})");
        mqtttest::Message m;
        if (!peer.waitMessage("bench/echo", m, 2000, [&](const mqtttest::Message& x) { return x.payload == id; })) {
            state.SkipWithError("no echo");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // After every 100th sample (100, 200, …) the peer's received messages are cleared.
        if (us.size() % 100 == 0) peer.clear();
    }
    percentiles(state, us);
    Events::RemoveCallback("/set/command");
}
// Real time is used because most of each trip passes on the broker's and client's threads, not
// this one.
BENCHMARK(BM_CommandRoundTrip)->Iterations(500)->UseRealTime();

void BM_StatusPublish(benchmark::State& state) {
    // A player status of the usual size: a playlist with its current entry.
    Json::Value status;
    status["name"] = "Christmas Show";
    status["status"] = 1;
    status["position"] = 3;
    status["size"] = 12;
    status["repeat"] = 1;
    status["currentEntry"]["type"] = "sequence";
    status["currentEntry"]["sequenceName"] = "Carol of the Bells.tavo";
    status["currentEntry"]["secondsElapsed"] = 42;
    // The lambda returns a copy of the local status on each call.
    Events::SetStatusSources([&] { return status; }, nullptr);
    Setup s;
    if (!s.ok) {
        state.SkipWithError("no broker connection");
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Only the caller's side is timed, not the delivery to the broker.
        Events::PublishPlaylistStatus();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    percentiles(state, us);
}
BENCHMARK(BM_StatusPublish)->Iterations(5000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
