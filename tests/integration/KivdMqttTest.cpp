// The real kivd against a real mosquitto broker on a free loopback port: its topics, commands
// arriving under ".../set/command", presets, discovery, hostile payloads, a refused login and
// a broker that goes away while a show plays.

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>

#include "TAVOFile.h"
#include "integration/KivdFixture.h"
#include "mqtt/MqttTestBroker.h"

using mqtttest::Broker;
using mqtttest::Message;
using mqtttest::Peer;

namespace {

// Topic root the daemon uses once start() writes MQTTPrefix "kivtest" and HostName "it"; every
// status topic and every ".../set/command" topic below is built on it.
const std::string BASE = "kivtest/moltan/player/it";
constexpr int STEP_MS = 25;
// Matches the 510 channels of the single E1.31 universe in "config/channeloutputs.json", so each
// frame fills exactly that universe.
constexpr int CHANNELS = 510;

// Errors are thrown away, so text that is not JSON yields a null value; the caller's field or
// isArray check then fails instead of the parse throwing.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

// Arrival times of the E1.31 packets of universe 1 on 127.0.0.1:5568, from its own thread.
class FrameClock {
public:
    // Binds the loopback port the daemon's E1.31 output sends to. When another program holds it,
    // m_ok stays false, no thread starts, and the outage test skips.
    FrameClock() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5568);
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        if (m_ok) m_thread = std::thread([this] { run(); });
    }
    // run() polls with a 50 ms timeout, so after m_run turns false the join returns within about
    // one poll.
    ~FrameClock() {
        m_run = false;
        if (m_thread.joinable()) m_thread.join();
        close(m_fd);
    }
    bool ok() const { return m_ok; }
    // Clears the arrivals so the intervals measured later start just before the broker outage.
    void reset() {
        std::lock_guard<std::mutex> l(m_lock);
        m_times.clear();
    }
    // Returns a copy taken under the lock, so the test can read while the receiving thread keeps
    // appending.
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_times;
    }

private:
    void run() {
        while (m_run) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[2048];
            ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            // In an E1.31 data packet the universe is a big-endian 16-bit value at offsets 113 and
            // 114. Requiring more than 126 bytes means at least one channel byte follows the
            // header.
            if (n > 126 && (buf[113] << 8 | buf[114]) == 1) {
                std::lock_guard<std::mutex> l(m_lock);
                m_times.push_back(std::chrono::steady_clock::now());
            }
        }
    }
    int m_fd = -1;
    bool m_ok = false;
    // Written by the destructor and read by the receiving thread, hence atomic.
    std::atomic<bool> m_run{true};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

class KivdMqtt : public ::testing::Test {
protected:
    // Skips before anything is written when mosquitto or the bridge ports are unavailable. The
    // sequence has 60 * 1000 / 25 = 2400 frames, one minute, so "Long" outlasts every test here.
    void SetUp() override {
        if (!broker.ok()) GTEST_SKIP() << "mosquitto could not be started";
        if (!kivtest::bridgePortsFree()) GTEST_SKIP() << "another player holds the bridge ports";
        writeSequence("Long.tavo", 60 * 1000 / STEP_MS);
        dir.write("playlists/Long.json", R"({"name": "Long", "repeat": 1, "leadIn": [], "mainPlaylist": [
            {"type": "sequence", "sequenceName": "Long.tavo"}], "leadOut": []})");
        dir.write("config/channeloutputs.json",
                  R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "startChannel": 0, "channelCount": 510,
                  "interface": "lo", "threaded": 0, "universes": [{"type": 1, "address": "127.0.0.1",
                  "startChannel": 1, "channelCount": 510, "id": 1, "universeCount": 1}]}]})");
        // Preset ANNOUNCE publishes "fired" on kivtest/announce, which the tests watch to see that
        // a triggered preset ran.
        dir.write("config/commandPresets.json", R"({"commands": [{"name": "ANNOUNCE", "presetSlot": 0,
            "command": "MQTT", "args": ["kivtest/announce", "fired", "false"]}]})");
    }
    void TearDown() override { kivd.stop(); }

    // Each frame sets every channel to 1 + i % 250, so values run 1..250 and repeat; for example
    // frame 249 gives 250 and frame 250 gives 1.
    void writeSequence(const std::string& name, int frames) {
        std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(dir.file("sequences/" + name), 2, TAVOFile::zstd));
        ASSERT_TRUE(f);
        f->channelCount = CHANNELS;
        f->numFrames = uint32_t(frames);
        f->stepTime = STEP_MS;
        ASSERT_TRUE(f->writeHeader());
        std::vector<uint8_t> data(CHANNELS);
        for (int i = 0; i < frames; i++) {
            std::fill(data.begin(), data.end(), uint8_t(1 + i % 250));
            f->addFrame(uint32_t(i), data.data());
        }
        ASSERT_TRUE(f->finalize());
    }
    // Rewrites the whole settings file on every call; extraSettings are appended after the broker
    // host, port and prefix lines.
    void start(const std::string& extraSettings, const std::vector<std::string>& args = {"-f"}) {
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\nHostName = \"it\"\nMQTTHost = \"127.0.0.1\"\n"
                              "MQTTPort = \"" + std::to_string(broker.port()) + "\"\nMQTTPrefix = \"kivtest\"\n" +
                              extraSettings);
        kivd.start(dir.path, args);
    }
    // The daemon's current player status from "playlist_details" satisfies `accept`.
    bool statusBecomes(Peer& peer, const std::function<bool(const Json::Value&)>& accept, int ms) {
        // Messages on playlist_details whose parsed payload `accept` rejects are passed over until
        // one matches or `ms` runs out.
        Message m;
        return peer.waitMessage(BASE + "/playlist_details", m, ms,
                                [&](const Message& msg) { return accept(parse(msg.payload)); });
    }

    Broker broker;
    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

} // namespace

TEST_F(KivdMqtt, TopicsCommandsPresetsDiscoveryAndHostilePayloads) {
    // MQTTSubscribe "outside/#" is checked later only through the broker's log of subscriptions.
    start("MQTTFrequency = \"1\"\nMQTTSubscribe = \"outside/#\"\n");
    ASSERT_TRUE(kivd.loopRunning()) << kivd.log();

    // Once the periodic status was published, a peer that subscribes gets the retained state.
    {
        // Scoped so that the scout disconnects before the main peer subscribes; it only waits
        // until a first status has been published.
        Peer scout(broker.port(), "scout");
        ASSERT_TRUE(scout.subscribe(BASE + "/playlist_details"));
        Message m;
        ASSERT_TRUE(scout.waitMessage(BASE + "/playlist_details", m, 8000)) << kivd.log();
    }
    Peer peer(broker.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.subscribe(BASE + "/#"));
    ASSERT_TRUE(peer.subscribe("homeassistant/#"));
    ASSERT_TRUE(peer.subscribe("kivtest/announce"));
    struct Expect {
        const char* sub;
        int qos;
    } retained[] = {{"ready", 1}, {"version", 1}, {"branch", 1}, {"warnings", 1}, {"playlist_details", 0}};
    for (auto& e : retained) {
        Message m;
        ASSERT_TRUE(peer.waitMessage(BASE + "/" + e.sub, m, 3000, [](const Message& x) { return x.retain; }))
            << e.sub << " retained\n" << kivd.log();
        EXPECT_EQ(m.qos, e.qos) << e.sub;
        if (std::string(e.sub) == "ready") {
            EXPECT_EQ(m.payload, "1");
        } else if (std::string(e.sub) == "warnings") {
            EXPECT_TRUE(parse(m.payload).isArray()) << m.payload;
        }
    }
    Message config;
    ASSERT_TRUE(peer.waitMessage("homeassistant/select/kiv_it/start/config", config, 3000));
    EXPECT_TRUE(config.retain);
    // "Long" is the only playlist written in SetUp, so it must be the first option of the
    // discovery select.
    EXPECT_EQ(parse(config.payload)["options"][0].asString(), "Long");
    EXPECT_TRUE(peer.waitMessage("homeassistant/sensor/kiv_it/state/config", config, 1000));
    EXPECT_NE(broker.log().find("outside/#"), std::string::npos) << "the MQTTSubscribe filter is subscribed";

    // A JSON command starts a playlist; the periodic status shows it playing.
    peer.clear();
    // The clear just before this drops earlier status messages, so only a status published after
    // the command can satisfy the wait.
    peer.publish(BASE + "/set/command", R"({"command": "Start Playlist", "args": ["Long"]})");
    EXPECT_TRUE(statusBecomes(peer, [](const Json::Value& s) { return s["name"] == "Long" && s["status"] == 1; }, 8000))
        << kivd.log();

    // A preset triggered through the topic form runs its MQTT command.
    peer.publish(BASE + "/set/command/Trigger Preset", "ANNOUNCE");
    Message fired;
    EXPECT_TRUE(peer.waitMessage("kivtest/announce", fired, 3000)) << kivd.log();
    EXPECT_EQ(fired.payload, "fired");

    // Hostile payloads: each one logged, the daemon keeps serving.
    const std::string hostile[] = {"", std::string(1 << 20, '{'), std::string("\0\x01\xfe\xff", 4),
                                   "{\"command\": ", R"({"command": "No Such Command"})"};
    // Empty, 1 MiB of '{', four raw bytes including NUL, truncated JSON, and an unknown command.
    // All are sent before Stop Now, which then proves the daemon still acts on commands.
    for (auto& h : hostile) peer.publish(BASE + "/set/command", h);
    peer.clear();
    peer.publish(BASE + "/set/command/Stop Now", "");
    EXPECT_TRUE(statusBecomes(peer, [](const Json::Value& s) { return s["status"] == 0; }, 8000)) << kivd.log();
    EXPECT_TRUE(kivd.running());
    const std::string log = kivd.log();
    // Two of the five payloads are matched by their log lines: bad JSON and the oversized one.
    EXPECT_NE(log.find("Invalid JSON Payload"), std::string::npos);
    EXPECT_NE(log.find("over the limit"), std::string::npos) << "the 1 MB payload";

    // Shutdown leaves "ready" 0 retained.
    EXPECT_TRUE(kivd.stop());
    // The daemon has exited, so the "0" can only come from the message the broker retained.
    Peer after(broker.port(), "after-peer");
    ASSERT_TRUE(after.subscribe(BASE + "/ready"));
    Message ready;
    ASSERT_TRUE(after.waitMessage(BASE + "/ready", ready, 3000));
    EXPECT_EQ(ready.payload, "0");
}

TEST_F(KivdMqtt, BrokerOutageLeavesFrameTimingAlone) {
    FrameClock frames;
    if (!frames.ok()) GTEST_SKIP() << "another program holds 127.0.0.1:5568";
    start("", {"-f", "-p", "Long"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.log();
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(BASE + "/ready"));
    Message m;
    ASSERT_TRUE(peer.waitMessage(BASE + "/ready", m, 5000));
    // More than 40 arrivals at 25 ms per frame is about one second of playing show.
    ASSERT_TRUE(kivtest::waitFor([&] { return frames.times().size() > 40; }, 5000)) << "the show plays";

    frames.reset();
    // One second of normal frames before the 5 s outage, so the series covers both sides of it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    broker.stop();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(broker.start());
    Peer back(broker.port(), "back-peer");
    ASSERT_TRUE(back.subscribe(BASE + "/#"));
    // Reconnected and subscribed again: the current state is published again, commands act.
    ASSERT_TRUE(back.waitMessage(BASE + "/ready", m, 10000, [](const Message& x) { return x.payload == "1"; }))
        << kivd.log();
    // This publish may arrive before the announce subscription and go unseen; the one after the
    // subscribe is the one awaited.
    back.publish(BASE + "/set/command/Trigger Preset", "ANNOUNCE");
    ASSERT_TRUE(back.subscribe("kivtest/announce"));
    back.publish(BASE + "/set/command/Trigger Preset", "ANNOUNCE");
    EXPECT_TRUE(back.waitMessage("kivtest/announce", m, 3000)) << "subscribed again after the reconnect";
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto times = frames.times();
    // 6000 / 25 = 240 frames, what the 1 s before and 5 s during the outage alone should produce.
    ASSERT_GT(times.size(), size_t(6000 / STEP_MS)) << "frames throughout the outage";
    double worst = 0;
    for (size_t i = 1; i < times.size(); i++)
        worst = std::max(worst, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    // A busy machine may delay one frame by a few periods; a reconnect run on the frame path
    // would stop the show for the connect's whole attempt.
    EXPECT_LE(worst, 10.0 * STEP_MS) << "longest interval between frames, ms";
    EXPECT_TRUE(kivd.stop());
}

TEST_F(KivdMqtt, RefusedLoginIsAWarningNotAConnection) {
    // This broker accepts only user "kiv" with password "right"; the settings below give the
    // daemon "wrong".
    Broker locked({"kiv", "right"});
    ASSERT_TRUE(locked.ok());
    dir.write("settings", "DisableFakeNetworkBridges = \"1\"\nHostName = \"it\"\nMQTTHost = \"127.0.0.1\"\n"
                          "MQTTPort = \"" + std::to_string(locked.port()) + "\"\nMQTTUsername = \"kiv\"\n"
                          "MQTTPassword = \"wrong\"\n");
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.log();
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find("MQTT connection refused") !=
                                              std::string::npos; }, 5000))
        << dir.read("tmp/warnings.json");
    EXPECT_NE(dir.read("tmp/warnings.json").find("MQTT Disconnected"), std::string::npos);
    // The refused login must never reach the daemon's completed-connect path.
    EXPECT_EQ(kivd.log().find("MQTT HandleConnect Complete"), std::string::npos);
}
