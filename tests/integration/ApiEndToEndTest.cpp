// The HTTP API of the real kivd on its API port (32322 unless "APIPort" says otherwise),
// with the demo show in its media directory:
// every endpoint idle and while the show plays, the status object, the player resource,
// many clients at once, and clients that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "api/ApiEndpointCases.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

// The API of the daemon under test (its media directory's "APIPort"), set by the fixture.
std::string API = "http://127.0.0.1:32322";

// A null body sends no body at all, unlike an empty string; the timeout is in seconds.
testhttp::Reply call(const std::string& method, const std::string& path, const char* body = nullptr,
                     long timeoutSeconds = 10) {
    const std::string text = body ? body : "";
    return testhttp::request(method, API + path, body ? &text : nullptr, timeoutSeconds);
}

// Parse errors are discarded; the tests only look at fields of the result.
Json::Value parse(const std::string& text) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

// Returns an object's member names as a set, so comparisons ignore order.
std::set<std::string> keys(const Json::Value& object) {
    const auto names = object.getMemberNames();
    return {names.begin(), names.end()};
}

// Resident memory of a process in kB, from /proc.
long residentKB(pid_t pid) {
    // atol skips the spaces after the six characters of "VmRSS:" and stops at " kB"; -1 means the
    // line is missing.
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A listening socket that never accepts: an HTTP request to it waits until its own time-out.
class SilentServer {
public:
    // Binding port 0 lets the kernel pick a free loopback port, read back with getsockname; port()
    // stays 0 if any step fails. The kernel completes connections up to the backlog without
    // accept, so a client connects and then waits for a reply that never comes.
    SilentServer() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(m_fd, 16) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// kivd -f on the demo show, with no schedule: the tests start and stop the show themselves.
class ApiEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A player already holding one of these ports would keep the daemon from getting it, so
        // the test is skipped instead.
        if (!bridgePortsFree()) GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
        ASSERT_TRUE(dir.generateDemo()) << dir.read("kivdemo.txt");
        API = apiUrl(dir.path);
        // With no schedule nothing starts by itself, so every change to the show comes from a
        // request.
        unlink(dir.file("config/schedule.json").c_str());
        // Three 30-second pauses give the player test items 1 to 3, each lasting long enough for
        // its position to be read.
        dir.write("playlists/Pauses.json", R"({"name": "Pauses", "repeat": 0, "mainPlaylist": [
            {"type": "pause", "duration": 30}, {"type": "pause", "duration": 30},
            {"type": "pause", "duration": 30}]})");
    }
    void startDaemon(const std::vector<std::string>& args = {"-f"}) {
        kivd.start(dir.path, args);
        ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
        // The daemon counts as ready once /kivd/version answers. Each try gives up after two
        // seconds, and the whole wait after five.
        ASSERT_TRUE(waitFor([] { return call("GET", "/kivd/version", nullptr, 2).ok; }, 5000)) << kivd.output();
    }
    Json::Value status() { return parse(call("GET", "/kivd/status").body); }
    // Polls the status until status_name equals name, for at most ms milliseconds.
    bool statusBecomes(const std::string& name, int ms = 5000) {
        return waitFor([&] { return status()["status_name"].asString() == name; }, ms);
    }
    void startDemo() {
        // With repeat on, the demo keeps playing for the rest of the test.
        auto r = call("POST", "/player", R"({"command": "start", "playlist": "Demo", "repeat": true})");
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_TRUE(statusBecomes("playing")) << status().toStyledString();
    }

    MediaDir dir;
    KivdProcess kivd;
};

TEST_F(ApiEndToEnd, EveryEndpointIdleThenWhileTheShowPlays) {
    startDaemon();
    // The idle cases come from the shared endpoint table. The cases added here only read, log or
    // reload, and the status must stay idle afterwards.
    apicases::Expect(apicases::Idle());
    apicases::Expect({
        {"GET", "/kivd/e131stats", nullptr, 200, "application/json", R"("universes":[])"},
        {"GET", "/kivd/schedule", nullptr, 200, "application/json", R"("schedule":)"},
        {"POST", "/kivd/schedule", R"({"command": "reload"})", 200, "application/json", "Schedule reload triggered"},
    });
    EXPECT_EQ(status()["volume"].asInt(), 40);
    EXPECT_EQ(status()["status_name"].asString(), "idle") << "the logging-only endpoints started nothing";

    startDemo();
    apicases::Expect({
        {"GET", "/kivd/playlists", nullptr, 200, "application/json", R"("playlists":["Demo"])"},
        {"GET", "/kivd/playlist/config", nullptr, 200, "application/json", R"("mainPlaylist")"},
        {"GET", "/kivd/status", nullptr, 200, "application/json", R"("current_sequence":")"},
        {"GET", "/player", nullptr, 200, "application/json", R"("name":"Demo")"},
        {"GET", "/kivd/schedule", nullptr, 200, "application/json", R"("Status":"OK")"},
    });
    const auto fileTime = parse(call("GET", "/kivd/playlist/filetime").body)["fileTime"];
    EXPECT_GT(fileTime.asInt64(), 0) << "the playing playlist's file time";
    // The command-line client asks over the control socket. Its answer must start with the same
    // mode 2 and status 1 that /kivd/status reports while playing.
    EXPECT_EQ(kiv(dir.path, "-s").rfind("2,1,", 0), 0u) << "the control socket agrees: playing";
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

TEST_F(ApiEndToEnd, StatusObjectIdlePlayingAndRemote) {
    startDaemon();
    // Every mode reports these fields; player mode adds its playlist fields and remote mode its
    // sequence and media fields.
    const std::set<std::string> common = {
        "kivd", "uuid", "mode", "mode_name", "status", "bridging", "multisync", "status_name", "volume", "time",
        "timeStrFull", "timeStr", "dateStr", "uptime", "uptimeTotalSeconds", "uptimeSeconds", "uptimeDays",
        "uptimeMinutes", "uptimeHours", "uptimeStr", "MQTT"};
    std::set<std::string> player = common;
    for (const char* k : {"next_playlist", "scheduler", "current_playlist", "current_sequence", "current_song",
                          "seconds_played", "seconds_elapsed", "seconds_remaining", "time_elapsed",
                          "time_remaining", "repeat_mode"})
        player.insert(k);

    Json::Value s = status();
    EXPECT_EQ(keys(s), player) << s.toStyledString();
    EXPECT_EQ(s["kivd"], "running");
    EXPECT_EQ(s["mode"], 2);
    EXPECT_EQ(s["mode_name"], "player");
    EXPECT_EQ(s["status"], 0);
    EXPECT_EQ(s["bridging"], false);
    EXPECT_EQ(s["MQTT"]["configured"], false);
    EXPECT_EQ(s["current_sequence"], "");
    EXPECT_FALSE(s["timeStr"].asString().empty()) << "a time is shown without a TimeFormat setting";
    EXPECT_FALSE(s["dateStr"].asString().empty()) << "a date is shown without a DateFormat setting";
    EXPECT_GT(s["timeStrFull"].asString().size(), s["timeStr"].asString().size()) << "the full time has seconds";
    EXPECT_LT(s["uptimeTotalSeconds"].asInt(), 60);
    // uptimeSeconds is the remainder of the total, so a total of 75 gives 15; the total stays
    // under 60 because the daemon has just started.
    EXPECT_EQ(s["uptimeSeconds"].asInt(), s["uptimeTotalSeconds"].asInt() % 60);

    startDemo();
    s = status();
    EXPECT_EQ(keys(s), player) << s.toStyledString();
    EXPECT_EQ(s["status"], 1);
    EXPECT_EQ(s["current_playlist"]["playlist"], "Demo");
    // The demo playlist has four entries.
    EXPECT_EQ(s["current_playlist"]["count"], 4) << s.toStyledString();
    EXPECT_NE(s["current_sequence"].asString().find(".tavo"), std::string::npos) << s.toStyledString();
    EXPECT_EQ(s["repeat_mode"], 1);
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";

    // Remote: nothing plays, so the sequence and media fields are empty and it is idle.
    startDaemon({"-f", "-m", "remote"});
    s = status();
    std::set<std::string> remote = common;
    for (const char* k : {"playlist", "sequence_filename", "media_filename", "current_sequence", "current_song",
                          "seconds_played", "seconds_elapsed", "seconds_remaining", "time_elapsed",
                          "time_remaining"})
        remote.insert(k);
    EXPECT_EQ(keys(s), remote) << s.toStyledString();
    // Remote is mode 8, against 2 for player.
    EXPECT_EQ(s["mode"], 8);
    EXPECT_EQ(s["mode_name"], "remote");
    EXPECT_EQ(s["status_name"], "idle");
    EXPECT_EQ(s["current_sequence"], "");
    // In remote mode seconds_elapsed is a string, "0" while nothing plays.
    EXPECT_EQ(s["seconds_elapsed"], "0");
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

TEST_F(ApiEndToEnd, PlayerResourceDrivesThePlaylist) {
    startDaemon();
    // Each step posts a body, checks the reply's status and text, then waits for status_name. A
    // nonzero position is then awaited in /player for up to three seconds.
    struct Step {
        const char* body;
        long status;
        const char* contains;
        const char* statusName; // afterwards
        int position;           // afterwards; 0: not checked
    } steps[] = {
        {"[]", 400, "must be a JSON object", "idle", 0},
        {"{oops", 400, "not valid JSON", "idle", 0},
        {R"({"command": "next"})", 400, "No playlist is playing", "idle", 0},
        {R"({"command": "start", "playlist": "Missing"})", 404, "does not exist", "idle", 0},
        {R"({"command": "start", "playlist": "Pauses", "item": "2"})", 400, "'item'", "idle", 0},
        {R"({"command": "start", "playlist": "Pauses", "repeat": true, "item": 2})", 200, "started", "playing", 2},
        {R"({"command": "next"})", 200, "next", "playing", 3},
        {R"({"command": "previous"})", 200, "previous", "playing", 2},
        {R"({"command": "pause"})", 200, "pause", "paused", 2},
        {R"({"command": "resume"})", 200, "resume", "playing", 2},
        {R"({"command": "dance"})", 400, "Unknown player command", "playing", 2},
        {R"({"command": "stopAfterLoop"})", 200, "stopAfterLoop", "stopping gracefully after loop", 2},
        {R"({"command": "stopNow"})", 200, "stopNow", "idle", 0},
    };
    // Steps build on each other in order. Pauses starts at item 2, next moves to 3 and previous
    // back to 2. Pause, resume and an unknown command keep position 2 until stopNow.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.body);
        const auto r = call("POST", "/player", s.body);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.status, s.status) << r.body;
        // Only the first 16 characters, "application/json", are compared, so a charset suffix is
        // allowed.
        EXPECT_EQ(r.contentType.substr(0, 16), "application/json");
        EXPECT_NE(r.body.find(s.contains), std::string::npos) << r.body;
        EXPECT_TRUE(statusBecomes(s.statusName)) << status().toStyledString();
        if (s.position) {
            EXPECT_TRUE(waitFor([&] { return parse(call("GET", "/player").body)["playlist"]["position"] == s.position; },
                                3000))
                << call("GET", "/player").body;
        }
    }
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

// 50 clients for 10 s while the show plays; one more waits on a command that never ends.
TEST_F(ApiEndToEnd, FiftyClientsAreAllServedWhileACommandHangs) {
    startDaemon();
    startDemo();
    // Its port goes to the URL command, so that command waits on a server that never answers.
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);

    // The "URL" command waits up to 10 s for the silent server; the request waits one second.
    std::atomic<long> hungStatus{0};
    std::atomic<double> hungSeconds{0};
    // The hung request runs alongside the clients and must return 500 well before the command's
    // own wait is over.
    std::thread hung([&] {
        const auto begin = std::chrono::steady_clock::now();
        const std::string body =
            R"({"command": "URL", "args": ["http://127.0.0.1:)" + std::to_string(silent.port()) + R"(/"]})";
        const auto r = call("POST", "/command", body.c_str());
        hungStatus = r.status;
        hungSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });

    std::atomic<int> failures{0}, served{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::thread> clients;
    // Fifty clients come in five kinds by i % 5, ten of each, and volume requests use 50 + i. Any
    // transport failure or status other than 200 counts as a failure.
    for (int i = 0; i < 50; i++) {
        clients.emplace_back([&, i] {
            while (std::chrono::steady_clock::now() < end) {
                testhttp::Reply r;
                switch (i % 5) {
                case 0: r = call("GET", "/kivd/status"); break;
                case 1: r = call("GET", "/player"); break;
                case 2: r = call("POST", "/kivd/volume/" + std::to_string(50 + i), ""); break;
                case 3: r = call("GET", "/command/Volume%20Set/" + std::to_string(i)); break;
                default: r = call("GET", "/kivd/e131stats"); break;
                }
                (r.ok && r.status == 200 ? served : failures)++;
            }
        });
    }
    for (auto& t : clients) t.join();
    hung.join();
    EXPECT_EQ(failures.load(), 0) << served.load() << " served";
    // A count above fifty means the clients averaged more than one request each.
    EXPECT_GT(served.load(), 50);
    EXPECT_EQ(hungStatus.load(), 500) << "a command that has not finished answers 'Timeout running command'";
    EXPECT_LT(hungSeconds.load(), 9.0) << "the request waited for the command instead of about one second";
    EXPECT_EQ(status()["status_name"], "playing") << "the show went on";
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

TEST_F(ApiEndToEnd, HostileClientsNeitherStallOthersNorGrowMemory) {
    // An AddressSanitizer build holds freed blocks back in a quarantine (256 MB, plus a
    // cache per thread) to catch use after free, and the megabytes of refused bodies below
    // would fill it: capped for this daemon, so that the bound measures what kivd keeps,
    // not what the sanitizer keeps. Other builds ignore the variable.
    const char* given = getenv("ASAN_OPTIONS");
    // The capped options are set only while the daemon starts, so the child inherits them. The
    // test process then gets its own value back, or none if it had none.
    const bool had = given != nullptr;
    const std::string saved = had ? given : "";
    const std::string capped = (had ? saved + ":" : "") + "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
    setenv("ASAN_OPTIONS", capped.c_str(), 1);
    startDaemon();
    had ? setenv("ASAN_OPTIONS", saved.c_str(), 1) : unsetenv("ASAN_OPTIONS");
    // Memory is measured after startup, so the bound below covers only what the hostile clients
    // leave behind.
    const long before = residentKB(kivd.pid());

    // Half a request line, and headers that never end, held open by twenty clients each.
    std::vector<std::unique_ptr<testhttp::RawClient>> stalled;
    // Twenty rounds leave forty connections open: each round adds half a request line and a
    // request that never ends its headers. The latter sends 50 filler headers of about 200 bytes
    // each but never the blank line that would end them.
    for (int i = 0; i < 20; i++) {
        auto half = std::make_unique<testhttp::RawClient>(apiPort(dir.path));
        half->send("GET /kivd/sta");
        stalled.push_back(std::move(half));
        auto endless = std::make_unique<testhttp::RawClient>(apiPort(dir.path));
        endless->send("GET /kivd/status HTTP/1.1\r\nHost: x\r\n");
        for (int h = 0; h < 50; h++) endless->send("X-Filler-" + std::to_string(h) + ": " + std::string(200, 'a') + "\r\n");
        stalled.push_back(std::move(endless));
    }
    // Garbage instead of a request line.
    testhttp::RawClient garbage(apiPort(dir.path));
    // The length 32 is passed explicitly because the bytes contain zeros, where a plain C string
    // would stop. The reply must be either nothing, with the connection closed, or a 4xx.
    garbage.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n", 32));
    const std::string garbageReply = garbage.receive(std::chrono::seconds(5));
    EXPECT_TRUE(garbageReply.empty() || garbageReply.find("HTTP/1.1 4") == 0) << garbageReply;

    // Large bodies, declared and chunked, and a huge URL, many times over.
    const std::string huge(3 * 1024 * 1024, '{');
    for (int i = 0; i < 10; i++) {
        const auto big = testhttp::request("POST", API + "/kivd/outputs", &huge, 10);
        EXPECT_TRUE(!big.ok || big.status == 413) << big.status;
        const auto chunked =
            testhttp::request("POST", API + "/player", &huge, 10, {"Transfer-Encoding: chunked"});
        EXPECT_TRUE(!chunked.ok || chunked.status == 413) << chunked.status;
        const auto longUrl = call("GET", "/kivd/" + std::string(100000, 'a'));
        EXPECT_TRUE(!longUrl.ok || (longUrl.status >= 400 && longUrl.status < 500)) << longUrl.status;
    }
    // Every JSON type where an object belongs.
    apicases::Expect({
        {"POST", "/kivd/outputs", "\"enable\"", 400, "application/json", "must be a JSON object"},
        {"POST", "/kivd/schedule", "12", 400, "application/json", "must be a JSON object"},
        {"POST", "/player", "null", 400, "application/json", "must be a JSON object"},
        {"POST", "/command", R"({"command": 7})", 400, "text/plain", ""},
        {"POST", "/command/Volume%20Set", R"({"not": "an array"})", 400, "text/plain", ""},
    });

    // Everyone else is still served, and the daemon kept none of it.
    const auto r = call("GET", "/kivd/status");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(kivd.running());
    const long after = residentKB(kivd.pid());
    // Resident memory may grow by at most 32 * 1024 kB over its value after startup, against 60
    // MiB of bodies sent.
    EXPECT_LT(after - before, 32 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

} // namespace
