// The Twinkly entry of the UDP output against a fake controller (fake_twinkly.py). The
// controller's address has no port, so the fake binds port 80: every test of this program
// runs in a network namespace of its own, made at start.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "CurlManager.h"
#include "PythonPeer.h"
#include "Timers.h"
#include "TwinklyOutputData.h"
#include "TwinklySender.h"
#include "UDPOutputEngine.h"
#include "common.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const CONTROLLER = "127.0.0.2";

// unshare() moves this process into a fresh network namespace; only its loopback exists.
bool privateNetwork() {
    static const bool ok = unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up 2>/dev/null") == 0;
    return ok;
}

std::vector<size_t> pieceLengths(int channels, std::string* error = nullptr) {
    TwinklySender s;
    TwinklySender::Config c;
    c.channelCount = channels;
    c.address = htonl(0x7F000002);
    std::string e;
    std::vector<size_t> out;
    if (!s.configure(c, e)) {
        if (error) *error = e;
        return out;
    }
    for (size_t i = 0; i < s.size(); i++) out.push_back(s.sourceLength(i));
    return out;
}

TEST(TwinklySender, SplitsIntoPiecesOf900) {
    EXPECT_EQ(pieceLengths(1800), (std::vector<size_t>{900, 900})); // not 900, 900, 0
    EXPECT_EQ(pieceLengths(901), (std::vector<size_t>{900, 1}));
    EXPECT_EQ(pieceLengths(900), (std::vector<size_t>{900}));
    EXPECT_EQ(pieceLengths(3), (std::vector<size_t>{3}));
    std::string error;
    EXPECT_TRUE(pieceLengths(900 * 256 + 1, &error).empty());
    EXPECT_NE(error.find("must be 1 to 230400"), std::string::npos) << error;
    EXPECT_TRUE(pieceLengths(0).empty());
}

TEST(TwinklySender, HeaderCarriesZerosUntilATokenThenTheToken) {
    TwinklySender s;
    std::string e;
    ASSERT_TRUE(s.configure({1000, htonl(0x7F000002)}, e));
    std::vector<uint8_t> range(1000);
    for (size_t i = 0; i < range.size(); i++) range[i] = uint8_t(i * 7);
    s.fill(1, range.data());
    const uint8_t* d = s.datagram(1);
    // version, 8 token bytes (none yet), two zeros, index 1; then channels 900..999
    const uint8_t head[12] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, memcmp(d, head, 12));
    EXPECT_EQ(s.length(1), 12u + 100u);
    EXPECT_EQ(0, memcmp(d + 12, range.data() + 900, 100));
    EXPECT_EQ(ntohs(s.destination(1).sin_port), 7777);
    const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.setToken(token, 8);
    s.fill(0, range.data());
    const uint8_t head0[12] = {3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0};
    EXPECT_EQ(0, memcmp(s.datagram(0), head0, 12));
    // A shorter token replaces only its own bytes.
    const uint8_t shorter[3] = {9, 9, 9};
    s.setToken(shorter, 3);
    s.fill(0, range.data());
    const uint8_t head1[12] = {3, 9, 9, 9, 4, 5, 6, 7, 8, 0, 0, 0};
    EXPECT_EQ(0, memcmp(s.datagram(0), head1, 12));
}

class TwinklyController : public ::testing::Test {
protected:
    static constexpr int START = 11, CHANNELS = 1800;

    void SetUp() override {
        if (!privateNetwork()) GTEST_SKIP() << "no network namespace of our own (needs CAP_SYS_ADMIN)";
        fake = std::make_unique<PythonPeer>(KIV_SOURCE_DIR "/tests/channeloutput/fake_twinkly.py",
                                            std::vector<std::string>{CONTROLLER});
        ASSERT_EQ(fake->readLine(), "\"ready\"");
        Json::Value cfg = LoadJsonFromString(R"({"type": "UDP", "enabled": 1, "interface": "lo", "threaded": 0,
                                                 "universes": []})");
        ASSERT_TRUE(engine.Init(cfg));
        Json::Value entry = LoadJsonFromString(R"({"type": 8, "address": "127.0.0.2", "description": "tree"})");
        entry["startChannel"] = START;
        entry["channelCount"] = CHANNELS;
        twinkly = new TwinklyOutputData(entry, UDPOutputContext());
        ASSERT_TRUE(twinkly->configError().empty()) << twinkly->configError();
        engine.addOutput(twinkly); // the engine owns it
    }
    void TearDown() override {
        engine.Close();
        fake.reset();
    }

    // Plays the main loop (transfers, timers) and takes what the fake saw until `want`
    // lines containing `part` have come, or 5 s passed. Lines not taken wait for a later
    // call, in order.
    std::vector<Json::Value> until(const std::string& part, size_t want = 1) {
        std::vector<Json::Value> matched;
        auto take = [&](size_t i) {
            if (!taken[i] && matched.size() < want && lines[i].find(part) != std::string::npos) {
                taken[i] = true;
                matched.push_back(LoadJsonFromString(lines[i]));
            }
        };
        for (size_t i = 0; i < lines.size(); i++) take(i);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (matched.size() < want && Clock::now() < deadline) {
            CurlManager::INSTANCE.processCurls();
            Timers::INSTANCE.fireTimers();
            const std::string line = fake->readLine(5);
            if (line.empty()) continue;
            lines.push_back(line);
            taken.push_back(false);
            take(lines.size() - 1);
        }
        return matched;
    }
    // Plays the main loop until every request has been answered.
    void settle() {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (CurlManager::INSTANCE.pendingCount() > 0 && Clock::now() < deadline) {
            CurlManager::INSTANCE.processCurls();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Frame n's channel data: every channel of the range differs from frame to frame.
    void frame(int n) {
        for (int c = 0; c < CHANNELS; c++) channels[START - 1 + c] = uint8_t(c * 3 + n * 11);
        engine.PrepData(channels.data());
        engine.SendData(channels.data());
    }
    // The datagrams the controller must receive for frame n with `token` (8 bytes).
    std::vector<std::string> expected(int n, const std::string& token) {
        std::vector<std::string> out;
        for (int i = 0; i * 900 < CHANNELS; i++) {
            std::vector<uint8_t> d = {3};
            d.insert(d.end(), token.begin(), token.end());
            d.insert(d.end(), {0, 0, uint8_t(i)});
            for (int c = i * 900; c < std::min(CHANNELS, i * 900 + 900); c++) d.push_back(uint8_t(c * 3 + n * 11));
            static const char* hex = "0123456789abcdef";
            std::string h;
            for (uint8_t b : d) h += std::string{hex[b >> 4], hex[b & 15]};
            out.push_back(h);
        }
        return out;
    }
    void expectFrames(int first, int count, const std::string& token) {
        std::vector<std::string> want, got;
        for (int n = first; n < first + count; n++) {
            frame(n);
            for (auto& d : expected(n, token)) want.push_back(d);
        }
        for (auto& j : until("\"udp\"", want.size())) got.push_back(j["udp"].asString());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "datagram " << i;
    }

    std::unique_ptr<PythonPeer> fake;
    UDPOutputEngine engine;
    TwinklyOutputData* twinkly = nullptr;
    std::vector<uint8_t> channels = std::vector<uint8_t>(4096, 0);
    std::vector<std::string> lines; // everything the fake printed
    std::vector<bool> taken;
};

TEST_F(TwinklyController, LogsInSendsFramesWithTheTokenRenewsItAndSwitchesOff) {
    // Before any login the token bytes are zeros, not leftovers.
    expectFrames(0, 1, std::string(8, '\0'));

    engine.StartingOutput();
    auto login = until("/xled/v1/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["http"].asString(), "POST /xled/v1/login");
    Json::Value body = LoadJsonFromString(login[0]["body"].asString());
    EXPECT_EQ(base64Decode(body["challenge"].asString()).size(), 32u);
    EXPECT_EQ(login[0]["token"].asString(), "");
    auto rt = until("\\\"rt\\\"");
    ASSERT_EQ(rt.size(), 1u);
    settle();
    EXPECT_EQ(rt[0]["http"].asString(), "POST /xled/v1/led/mode");
    EXPECT_EQ(rt[0]["token"].asString(), base64Encode((const uint8_t*)"TOKEN-01-extra", 14));
    // verify came between login and mode, with the token
    auto verify = until("POST /xled/v1/verify");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_EQ(verify[0]["token"], rt[0]["token"]);

    expectFrames(1, 10, "TOKEN-01");

    // The periodic check: a controller that no longer knows the token gets a new login.
    ASSERT_TRUE(fake->send("bad-verify"));
    until("bad-verify set");
    twinkly->Session().VerifyToken();
    ASSERT_EQ(until("/xled/v1/login").size(), 1u);
    until("\\\"rt\\\"");
    settle();
    expectFrames(11, 3, "TOKEN-02");

    // Frames alone never log in, however many; the check renews a token four hours old,
    // and until then only verifies it.
    frame(14);
    ASSERT_EQ(until("\"udp\"", 2).size(), 2u);
    twinkly->Session().CheckToken(Clock::now() + TwinklySession::RELOGIN_AFTER - std::chrono::minutes(1));
    EXPECT_EQ(CurlManager::INSTANCE.pendingCount(), 1) << "a young, accepted token is only verified";
    settle();
    twinkly->Session().CheckToken(Clock::now() + TwinklySession::RELOGIN_AFTER + std::chrono::seconds(1));
    ASSERT_EQ(until("/xled/v1/login").size(), 1u);
    until("\\\"rt\\\"");
    settle();
    expectFrames(15, 2, "TOKEN-03");

    engine.StoppingOutput();
    auto off = until("\\\"off\\\"");
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0]["http"].asString(), "POST /xled/v1/led/mode");
    EXPECT_EQ(off[0]["token"].asString(), base64Encode((const uint8_t*)"TOKEN-03-extra", 14));
    EXPECT_EQ(off[0]["type"].asString(), "application/json");
    EXPECT_FALSE(twinkly->Session().LoggedIn());
}

} // namespace
