/*
 * Drives ControllerPinger through two injected callbacks, one that answers ping requests and one
 * that answers HTTP probes, so no network is used. The fixture scripts each host's answers in maps
 * and records every ping's host and timeout and every probe's host list, and the tests compare
 * these records and each entry's failCount and valid flag after each round of PingControllers. The
 * rounds trace rising timeouts, an HTTP probe on the second failure, removal with a warning on the
 * third, restoring on an answer, one ping and probe per host, a machine that refuses ICMP, and
 * which entries are pinged at all.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <list>
#include <map>
#include <memory>

#include "ControllerPinger.h"
#include "DDPOutputData.h"
#include "E131OutputData.h"
#include "WarningHolder.h"

namespace {

// Scripted controllers: whether each host answers pings and HTTP, and what was asked.
class ControllerPingerTest : public ::testing::Test {
protected:
    // Warnings are held globally, so each test starts and ends with none and sees only its own.
    void SetUp() override { WarningHolder::ClearWarnings(); }
    void TearDown() override { WarningHolder::ClearWarnings(); }

    // Builds a 30-channel DDP entry (type 4) for the address; only the texts "unmonitored" and
    // "inactive" change it, setting monitor or active to 0.
    std::unique_ptr<UDPOutputData> entry(const std::string& address, const std::string& extra = "") {
        Json::Value v;
        v["type"] = 4;
        v["startChannel"] = 1;
        v["channelCount"] = 30;
        v["address"] = address;
        v["description"] = "tree";
        if (extra == "unmonitored") v["monitor"] = 0;
        if (extra == "inactive") v["active"] = 0;
        return std::make_unique<DDPOutputData>(v, UDPOutputContext{});
    }

    // The lambdas read the fields declared below only when the pinger calls them, after the whole
    // fixture is built. Each returns one result per request or host, in order; map lookups insert
    // false for a host never scripted, so such a host fails both checks.
    ControllerPinger pinger{
        [this](const std::vector<PingRequest>& requests) {
            std::vector<int> r;
            for (const PingRequest& q : requests) {
                pings.push_back({q.host, q.timeoutMs});
                r.push_back(pingRefused ? PING_NOT_ALLOWED : pingAnswers[q.host] ? 1 : 0);
            }
            return r;
        },
        [this](const std::vector<std::string>& hosts) {
            probes.push_back(hosts);
            std::vector<bool> r;
            for (const auto& h : hosts) r.push_back(httpAnswers[h]);
            return r;
        }};
    std::map<std::string, bool> pingAnswers, httpAnswers;
    bool pingRefused = false; // the machine allows no ICMP socket
    // One pair per ping request, in the order asked: host and timeout in milliseconds.
    std::vector<std::pair<std::string, int>> pings;
    std::vector<std::vector<std::string>> probes;
};

TEST_F(ControllerPingerTest, EscalatesThenRemovesAndRestores) {
    auto o = entry("127.0.0.5");
    std::vector<UDPOutputData*> list = {o.get()};
    const std::string warning = "Cannot Ping DDP Channel Data Target 127.0.0.5 tree";

    // After each round: whether the host answered, the ping timeout expected, the entry's
    // failCount and valid, what PingControllers returns (true only when valid changed), and the
    // probes made so far.
    struct Step { bool answers; int timeout; int failCount; bool valid; bool changed; size_t probes; };
    const Step steps[] = {
        {false, 250, 1, true, false, 0},
        {false, 500, 2, true, false, 1},   // the second failure starts an HTTP probe
        {false, 1000, 3, false, true, 1},  // the third removes it with a warning
        {false, 250, 4, false, false, 1},
        {false, 250, 0, false, false, 1},  // past 4 the count starts over
        {false, 250, 1, false, false, 1},
        {true, 500, 0, true, true, 1},     // an answer puts it back
    };
    int n = 0;
    for (const Step& s : steps) {
        pingAnswers["127.0.0.5"] = s.answers;
        pings.clear();
        EXPECT_EQ(pinger.PingControllers(list, false), s.changed) << "step " << n;
        ASSERT_EQ(pings.size(), 1u);
        EXPECT_EQ(pings[0].second, s.timeout) << "step " << n;
        EXPECT_EQ(o->failCount, s.failCount) << "step " << n;
        EXPECT_EQ(o->valid, s.valid) << "step " << n;
        EXPECT_EQ(probes.size(), s.probes) << "step " << n;
        const auto w = WarningHolder::GetWarnings();
        // The warning is present exactly while the entry is removed, and goes again when it is
        // restored.
        EXPECT_EQ(std::find(w.begin(), w.end(), warning) != w.end(), !s.valid) << "step " << n;
        n++;
    }
}

// An answer resets the count to 0, so a later single failure counts as the first again, not the
// third.
TEST_F(ControllerPingerTest, OneAnswerEndsTheRunOfFailures) {
    auto o = entry("127.0.0.5");
    std::vector<UDPOutputData*> list = {o.get()};
    pinger.PingControllers(list, false);
    pinger.PingControllers(list, false);
    ASSERT_EQ(o->failCount, 2);
    pingAnswers["127.0.0.5"] = true;
    pinger.PingControllers(list, false);
    EXPECT_EQ(o->failCount, 0);
    pingAnswers["127.0.0.5"] = false;
    pinger.PingControllers(list, false);
    EXPECT_TRUE(o->valid) << "a single later failure does not remove it";
}

// The first round only counts a failure; the second failure starts the probe, whose answer resets
// both entries sharing the host to 0.
TEST_F(ControllerPingerTest, HttpAnswerKeepsControllerThatIgnoresPings) {
    auto a = entry("127.0.0.6");
    auto b = entry("127.0.0.6"); // a second entry for the same controller
    std::vector<UDPOutputData*> list = {a.get(), b.get()};
    httpAnswers["127.0.0.6"] = true;
    pinger.PingControllers(list, false);
    pings.clear();
    pinger.PingControllers(list, false);
    EXPECT_EQ(pings.size(), 1u) << "one ping per host and round";
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0], std::vector<std::string>{"127.0.0.6"}) << "one probe per host";
    EXPECT_EQ(a->failCount, 0);
    EXPECT_EQ(b->failCount, 0);
    for (int n = 0; n < 5; n++) pinger.PingControllers(list, false);
    EXPECT_TRUE(a->valid);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
}

TEST_F(ControllerPingerTest, MachineThatRefusesPingsKeepsEveryControllerWithOneWarning) {
    auto a = entry("127.0.0.5");
    auto b = entry("127.0.0.6");
    std::vector<UDPOutputData*> list = {a.get(), b.get()};
    // One failure already counted before pinging stopped working.
    pinger.PingControllers(list, false);
    ASSERT_EQ(a->failCount, 1);
    pingRefused = true;
    // A refused ping neither fails nor answers, so no entry's valid changes and each round returns
    // false.
    for (int n = 0; n < 6; n++) EXPECT_FALSE(pinger.PingControllers(list, false)) << "round " << n;
    EXPECT_TRUE(a->valid);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(a->failCount, 1) << "a refused ping is no failure";
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(WarningHolder::GetWarnings(), std::list<std::string>{ControllerPinger::NO_PING_WARNING});

    // Allowed again: the warning goes and the checks count as before.
    pingRefused = false;
    // The held count goes on from 1, and the single refusal warning is taken away.
    pinger.PingControllers(list, false);
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());
    EXPECT_EQ(a->failCount, 2);
}

// The multicast E1.31 entry is type 0 with an id and no address.
TEST_F(ControllerPingerTest, SkipsWhatIsNotWatched) {
    auto healthy = entry("127.0.0.7");
    auto failing = entry("127.0.0.8");
    auto unmonitored = entry("127.0.0.9", "unmonitored");
    auto inactive = entry("127.0.0.10", "inactive");
    Json::Value mc;
    mc["type"] = 0;
    mc["startChannel"] = 1;
    mc["channelCount"] = 10;
    mc["id"] = 1;
    E131OutputData multicast(mc, UDPOutputContext{});
    pingAnswers["127.0.0.7"] = true;
    std::vector<UDPOutputData*> list = {healthy.get(), failing.get(), unmonitored.get(),
                                        inactive.get(), &multicast};
    // Pings follow list order, and only the monitored, active, unicast entries are asked.
    pinger.PingControllers(list, false);
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].first, "127.0.0.7");
    EXPECT_EQ(pings[1].first, "127.0.0.8");
    pings.clear();
    // With true, only the entry whose last ping failed is pinged again.
    pinger.PingControllers(list, true);
    ASSERT_EQ(pings.size(), 1u) << "failed only";
    EXPECT_EQ(pings[0].first, "127.0.0.8");
}

} // namespace
