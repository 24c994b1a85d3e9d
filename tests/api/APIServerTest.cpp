/*
 * Starts one APIServer for the whole suite and sends it real HTTP requests on loopback, checking
 * status codes, content types and JSON bodies. SetUpTestSuite writes a two-pause playlist into a
 * scratch media folder and initialises the command manager before the server starts, so the
 * endpoints have both to read. The fixture's tests share that server, folder and player, and
 * TearDown stops any playlist after each test so the next one starts idle. The endpoint table
 * comes from apicases; the other tests cover command description links, file lists, the status
 * object, the player resource, many parallel clients and oversized or unfinished requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "APIServer.h"
#include "api/ApiEndpointCases.h"
#include "Player.h"
#include "PlayerResource.h"
#include "channeloutput/TestMediaDir.h"
#include "commands/CommandManager.h"
#include "commands/VolumeCommands.h"
#include "httpserver/TestHttp.h"
#include "log.h"
#include "settings.h"

// The HTTP API over real HTTP on loopback, on its fixed port.
namespace {

// Parse errors are discarded, not reported, so a body that is not JSON shows up later as a failed
// member or size check in the caller rather than here.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, &errs);
    return v;
}

// The media folder and server are static and built once, so files, settings, volume and player
// state that one test changes are still there for later tests unless that test undoes them.
class APIServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new TestMediaDir();
        media->Write("playlists/Pauses.json", R"({"name": "Pauses", "repeat": 0,
            "mainPlaylist": [{"type": "pause", "duration": 30}, {"type": "pause", "duration": 30}]})");
        // Initialised before the server so the command endpoints already have descriptions to
        // serve when the first request arrives.
        CommandManager::INSTANCE.Init();
        server = new APIServer();
        ASSERT_TRUE(server->Init());
        // Ties the fixed address that Req uses to the port the server actually bound.
        ASSERT_EQ(server->Port(), APIServer::PORT);
    }
    static void TearDownTestSuite() {
        // Teardown runs in reverse order of creation: the server goes first, so no request can
        // reach the player or the command manager while they are cleaned up, and the media folder
        // goes last.
        delete server;
        server = nullptr;
        Player::INSTANCE.Cleanup();
        CommandManager::INSTANCE.Cleanup();
        delete media;
    }
    // Stops any playlist a test left running, because the next test's player and status checks
    // expect idle.
    void TearDown() override { Player::INSTANCE.StopNow(1); }

    static testhttp::Reply Req(const std::string& method, const std::string& path, const std::string* body = nullptr) {
        // The literal port has to agree with APIServer::PORT for these requests to reach the
        // suite's server.
        return testhttp::request(method, "http://127.0.0.1:32322" + path, body, 10);
    }

    static TestMediaDir* media;
    static APIServer* server;
};
TestMediaDir* APIServerTest::media = nullptr;
APIServer* APIServerTest::server = nullptr;

TEST_F(APIServerTest, EndpointTable) {
    // Runs the shared table first. Its volume rows end with Volume Set/40, after earlier rows set
    // 70 and then 55, which is where the 40 checked below comes from.
    apicases::Expect(apicases::Idle());
    // Without a scheduler, its endpoints say so.
    apicases::Expect({
        {"GET", "/kivd/schedule", nullptr, 400, "application/json", "scheduler is not running"},
        {"POST", "/kivd/schedule", R"({"command": "reload"})", 400, "application/json", "scheduler is not running"},
    });
    EXPECT_EQ(VolumeStore::INSTANCE.Get(), 40);
    EXPECT_FALSE(Player::INSTANCE.IsPlaying()) << "the logging-only playlist endpoint started nothing";
}

// Every list and value link that the command descriptions hand out answers on this server.
TEST_F(APIServerTest, EveryLinkInTheCommandDescriptionsAnswers) {
    auto r = Req("GET", "/commands");
    ASSERT_EQ(r.status, 200) << r.body;
    Json::Value commands = Parse(r.body);
    ASSERT_TRUE(commands.isArray() && commands.size() > 0) << r.body;
    // A set, because several commands share the same list link. A command without an args member
    // yields a null value, which iterates as empty.
    std::set<std::string> links;
    for (const auto& c : commands) {
        for (const auto& a : c["args"]) {
            for (const char* key : {"contentListUrl", "adjustableGetValueURL"}) {
                if (a.isMember(key)) {
                    links.insert(a[key].asString());
                }
            }
        }
    }
    // Only a lower bound: at least five distinct links must turn up, even though the message names
    // six kinds.
    EXPECT_GE(links.size(), 5u) << "playlists, sequences, media, scripts, presets, volume";
    for (const auto& link : links) {
        ASSERT_FALSE(link.empty());
        EXPECT_NE(link[0], '/') << link << " is relative to the API root";
        // Links are relative to the API root, so the slash is added here to make a path on this
        // server.
        auto answer = Req("GET", "/" + link);
        EXPECT_EQ(answer.status, 200) << link << ": " << answer.body;
    }
}

// The file lists behind those links: names only, sorted, the lists' own kinds of file.
TEST_F(APIServerTest, MediaFileLists) {
    for (const char* folder : {"scripts", "music", "videos", "effects"}) {
        std::filesystem::create_directories(media->path + "/" + folder);
    }
    // Each list must leave out what the cases below omit: notes.txt from playlists, a.tavo.tmp and
    // the directory folder.tavo from sequences, and .hidden from scripts. Pauses comes from
    // set-up.
    for (const char* file : {"playlists/Zebra.json", "playlists/notes.txt", "sequences/b.tavo", "sequences/a.tavo",
                             "sequences/a.tavo.tmp", "effects/spin.eseq", "music/song.mp3", "videos/clip.mp4",
                             "scripts/on.sh", "scripts/.hidden"}) {
        media->Write(file, "x");
    }
    std::filesystem::create_directories(media->path + "/sequences/folder.tavo");
    // Playlists are listed without their .json extension, while sequences, effects and media keep
    // theirs. Media merges music and videos into one sorted list, and a name placed after the list
    // kind is not found.
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/files/playlists", 200, R"(["Pauses","Zebra"])"},
        {"/files/sequences", 200, R"(["a.tavo","b.tavo"])"},
        {"/files/effects", 200, R"(["spin.eseq"])"},
        {"/files/media", 200, R"(["clip.mp4","song.mp3"])"},
        {"/files/scripts", 200, R"(["on.sh"])"},
        {"/files/nothing", 404, nullptr},
        {"/files/playlists/Zebra", 404, nullptr},
    };
    for (const auto& c : cases) {
        auto r = Req("GET", c.path);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
        // A body is compared only for rows that give one; the 404 rows check the status alone.
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    }
}

TEST_F(APIServerTest, StatusObjectKeys) {
    auto r = Req("GET", "/kivd/status");
    ASSERT_TRUE(r.ok);
    Json::Value s = Parse(r.body);
    for (const char* k : {"kivd", "uuid", "mode", "mode_name", "status", "bridging", "multisync", "status_name",
                          "volume", "time", "timeStrFull", "timeStr", "dateStr", "uptime", "uptimeTotalSeconds",
                          "uptimeSeconds", "uptimeDays", "uptimeMinutes", "uptimeHours", "uptimeStr", "MQTT",
                          "next_playlist", "scheduler"}) {
        EXPECT_TRUE(s.isMember(k)) << k;
    }
    EXPECT_EQ(s["status_name"].asString(), "idle");
    EXPECT_EQ(s["mode_name"].asString(), "player");
    EXPECT_GE(s["uptimeTotalSeconds"].asInt(), 0);

    // Player mode is restored before anything is checked, so a failed expectation cannot leave the
    // remote setting behind for later tests.
    SetSetting("kivMode", "remote");
    s = Parse(Req("GET", "/kivd/status").body);
    SetSetting("kivMode", "player");
    EXPECT_EQ(s["mode"].asInt(), 8);
    EXPECT_EQ(s["current_sequence"].asString(), "");
    EXPECT_EQ(s["seconds_elapsed"].asString(), "0");
    // In remote mode next_playlist is left out of the status, while current_sequence and
    // seconds_elapsed appear, the latter as a string.
    EXPECT_FALSE(s.isMember("next_playlist"));
}

TEST(StatusUptime, CountsFromStartUnlessTheClockJumpedForward) {
    struct Case {
        time_t start, now;
        long systemUptime;
        int uptime;
        time_t startAfter;
    } cases[] = {
        {1000, 1000, 5000, 0, 1000},
        {1000, 1090, 5000, 90, 1000},
        {1000, 1090, 90, 90, 1000},        // up exactly as long as the process
        {1000, 90000, 600, 0, 90000},      // set forward a day after 10 minutes of uptime
        {1000, 900, 5000, 0, 1000},        // set back: no negative uptime
        {1000, 1090, -1, 90, 1000},        // system uptime unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.now) + " " + std::to_string(c.systemUptime));
        // A copy is passed because StatusUptime can move the start it is given; startAfter records
        // whether it did.
        time_t start = c.start;
        // For {1000, 90000, 600}, the 89000 seconds elapsed exceed the system's 600 seconds up, so
        // start becomes now and the uptime is 0. With systemUptime -1 there is nothing to compare,
        // and 1090 - 1000 gives 90. A clock set back gives 0 and leaves start alone.
        EXPECT_EQ(StatusUptime(start, c.now, c.systemUptime), c.uptime);
        EXPECT_EQ(start, c.startAfter);
    }
}

TEST_F(APIServerTest, PlayerResourceStartsAndControlsPlaylists) {
    struct Case {
        const char* body;
        long status;
        const char* contains;
        int playerStatus;  // afterwards; -1: not checked
    } cases[] = {
        {"[]", 400, "must be a JSON object", Player::IDLE},
        {"{oops", 400, "not valid JSON", Player::IDLE},
        {"{}", 400, "'command' field not specified", Player::IDLE},
        {R"({"command": "next"})", 400, "No playlist is playing", Player::IDLE},
        {R"({"command": "start", "playlist": "missing"})", 404, "does not exist", Player::IDLE},
        {R"({"command": "start", "playlist": 7})", 400, "'playlist'", Player::IDLE},
        {R"({"command": "start", "playlist": "Pauses", "repeat": "yes"})", 400, "'repeat'", Player::IDLE},
        {R"({"command": "start", "playlist": "Pauses", "item": "2"})", 400, "'item'", Player::IDLE},
        {R"({"command": "start", "playlist": "Pauses", "repeat": true, "item": 2})", 200, "started",
         Player::PLAYING},
        {R"({"command": "pause"})", 200, "pause", Player::PAUSED},
        {R"({"command": "resume"})", 200, "resume", Player::PLAYING},
        {R"({"command": "stopAfterLoop"})", 200, "stopAfterLoop", Player::STOPPING_AFTER_LOOP},
        {R"({"command": "dance"})", 400, "Unknown player command", -1},
    };
    // The rows run in order against one player. The start row leaves Pauses playing from item 2
    // with repeat on, and pause, resume and stopAfterLoop then act on that playlist. A string item
    // or repeat is refused, while the number and the boolean are accepted.
    for (const auto& c : cases) {
        std::string body = c.body;
        auto r = Req("POST", "/player", &body);
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Only the first 16 characters, the length of application/json, are compared, so a charset
        // suffix still passes.
        EXPECT_EQ(r.contentType.substr(0, 16), "application/json");
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << r.body;
        if (c.playerStatus >= 0) {
            EXPECT_EQ(Player::INSTANCE.GetStatus(), c.playerStatus);
        }
    }
    Json::Value s = Parse(Req("GET", "/player").body);
    EXPECT_EQ(s["Status"].asString(), "OK");
    EXPECT_EQ(s["playlist"]["name"].asString(), "Pauses");
    // Position 2 and repeat 1 come from the start row's item 2 and repeat true; none of the
    // refused rows before it changed the player.
    EXPECT_EQ(Player::INSTANCE.GetPosition(), 2);
    EXPECT_EQ(Player::INSTANCE.GetRepeat(), 1);
}

TEST_F(APIServerTest, ConcurrentClientsAreAllServed) {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; i++) {
        // i is captured by value because the loop variable keeps changing while the threads run;
        // failures is shared by all 50 threads and so is atomic.
        clients.emplace_back([&, i] {
            for (int n = 0; n < 10; n++) {
                // Odd-numbered clients read the status and even ones run Volume Increase by 0,
                // giving 500 requests from 50 threads at once.
                auto r = i % 2 ? Req("GET", "/kivd/status") : Req("GET", "/command/Volume%20Increase/0");
                if (!r.ok || r.status != 200) {
                    failures++;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(APIServerTest, HostileClientsDoNotStallOthers) {
    // Stalled clients: half a request line, and headers that never end.
    testhttp::RawClient stalled(APIServer::PORT), endless(APIServer::PORT);
    ASSERT_TRUE(stalled.connected() && endless.connected());
    stalled.send("GET /kivd/sta");
    endless.send("GET /kivd/status HTTP/1.1\r\nHost: x\r\n");
    // Two hundred header lines of about 215 bytes each, about 43,000 bytes in all, still without
    // the blank line that ends the headers.
    for (int i = 0; i < 200; i++) {
        endless.send("X-Filler-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n");
    }
    // A 3 MiB body counts as refused whether the server answers 413 or the connection fails.
    std::string huge(3 * 1024 * 1024, '{');
    auto big = Req("POST", "/kivd/outputs", &huge);
    EXPECT_TRUE(!big.ok || big.status == 413) << big.status;
    // A 100,000-character path must be answered with a 4xx or dropped.
    auto longUrl = Req("GET", "/kivd/" + std::string(100000, 'a'));
    EXPECT_TRUE(!longUrl.ok || (longUrl.status >= 400 && longUrl.status < 500)) << longUrl.status;
    // Everyone else is still served.
    auto r = Req("GET", "/kivd/status");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
}

} // namespace

namespace {

// What the operator page reads besides the daemon's own endpoints: the playlists to
// offer, and the configured outputs with the preview's port.
TEST_F(APIServerTest, PlaylistNamesAndConfiguredOutputs) {
    // The dot-file checks that hidden files are not offered; Another is added beside set-up's
    // Pauses, and the names come back sorted.
    media->Write("playlists/.hidden.json", "{}");
    media->Write("playlists/Another.json", R"({"name": "Another", "mainPlaylist": []})");
    Json::Value names = Parse(Req("GET", "/player/playlists").body);
    ASSERT_TRUE(names["playlists"].isArray()) << names.toStyledString();
    Json::Value expected(Json::arrayValue);
    expected.append("Another");
    expected.append("Pauses");
    EXPECT_EQ(names["playlists"], expected);
    EXPECT_EQ(Parse(Req("GET", "/player").body)["frame_rate"].asDouble(), 0.0) << "no sequence is open";
    EXPECT_EQ(Req("GET", "/player/nothing").status, 404);

    // Outputs that are not objects, like the 7, are dropped. A preview counts as configured only
    // when an enabled entry has a virtual display type, matched in any letter case and with or
    // without hyphens. Its port is taken from that entry, or is 32328 when the entry gives none. A
    // disabled entry is still listed as an output, and an unreadable file gives 500.
    struct Case {
        const char* file; // null: no outputs file
        long status;
        size_t outputs;
        bool preview;
        int port;
    } cases[] = {
        {nullptr, 200, 0, false, 32328},
        {"{oops", 500, 0, false, 32328},
        {R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "startChannel": 0, "channelCount": 1024,
            "universes": [{"id": 1, "address": "127.0.0.1", "type": 1, "startChannel": 1,
                           "channelCount": 512, "universeCount": 2, "active": 1}]}]})",
         200, 1, false, 32328},
        {R"({"channelOutputs": [{"type": "HTTP-Virtual-Display", "enabled": 0, "port": 4000}]})", 200, 1, false,
         32328},
        {R"({"channelOutputs": [7, {"type": "http-virtual-display", "enabled": true, "port": 4000}]})", 200, 1, true,
         4000},
        {R"({"channelOutputs": [{"type": "HTTPVirtualDisplay", "enabled": 1}]})", 200, 1, true, 32328},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Each row starts without an outputs file, so it never sees the previous row's file.
        unlink((media->path + "/config/channeloutputs.json").c_str());
        if (c.file) media->Write("config/channeloutputs.json", c.file);
        auto r = Req("GET", "/outputs");
        EXPECT_EQ(r.status, c.status) << r.body;
        Json::Value v = Parse(r.body);
        EXPECT_EQ(v["outputs"].size(), c.outputs) << r.body;
        EXPECT_EQ(v["preview"]["configured"].asBool(), c.preview) << r.body;
        EXPECT_EQ(v["preview"]["port"].asInt(), c.port) << r.body;
        // On rows without outputs the first element is null and differs from "UDP", so only the
        // UDP row checks its universe, where active 1 comes back as true.
        if (v["outputs"][0]["type"] == "UDP") {
            const Json::Value& u = v["outputs"][0]["universes"][0];
            EXPECT_EQ(u["address"], "127.0.0.1");
            EXPECT_EQ(u["universeCount"], 2);
            EXPECT_EQ(u["active"], true);
        }
    }
    // Removes what this test added, so later tests see only the playlists from earlier tests.
    unlink((media->path + "/config/channeloutputs.json").c_str());
    unlink((media->path + "/playlists/.hidden.json").c_str());
    unlink((media->path + "/playlists/Another.json").c_str());
}

} // namespace
