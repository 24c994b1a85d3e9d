#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "multisync/MultiSyncRemote.h"

using multisync::Packet;
using multisync::PacketType;

namespace {

// A player that records what the remote asks of it; files in `present` exist.
class FakePlayer : public MultiSyncRemoteActions {
public:
    // The names the fake can open. OpenSequence, StartSequence, OpenMedia and StartMedia fail for
    // anything else, which is how the missing-file test gets its failure.
    std::set<std::string> present = {"show.tavo", "song.mp3"};
    std::string open, media;
    bool running = false, seqPaused = false, mediaPaused = false;
    // With 1000 frames the valid frames are 0..999. followed is the last frame the remote gave the
    // player and stays -1 until there is one; each counter counts one kind of call.
    int frames = 1000, mediaMS = 0, followed = -1, blanks = 0, stops = 0, mediaStarts = 0;
    std::vector<std::string> warnings, commands;

    bool OpenSequence(const std::string& n) override {
        if (!present.count(n)) return false;
        open = n;
        return true;
    }
    bool IsSequenceOpen(const std::string& n) override { return !open.empty() && open == n; }
    // An empty name asks whether any sequence runs; any other name must match the open one.
    bool IsSequenceRunning(const std::string& n) override { return running && (n.empty() || n == open); }
    // Opens the sequence first unless it is already the open one, so a start with no earlier open
    // still plays; a start also clears any hold.
    bool StartSequence(const std::string& n, int f) override {
        if (open != n && !OpenSequence(n)) return false;
        running = true;
        seqPaused = false;
        followed = f;
        return true;
    }
    void StopSequence() override {
        open.clear();
        running = seqPaused = false;
        stops++;
    }
    // Ignored unless a sequence runs, so the held state needs a running sequence.
    void SetSequencePaused(bool p) override {
        if (running) seqPaused = p;
    }
    bool IsSequencePaused() override { return seqPaused; }
    // Moves one frame toward the master's frame per call, and only while held. From 100 with the
    // master at 102, two calls reach 102 and a third stays there.
    void StepHeldSequence(int f) override {
        if (seqPaused) followed += f > followed ? 1 : (f < followed ? -1 : 0);
    }
    int SequenceFrames() override { return frames; }
    // Returns a fixed offset of 2500; the first test reads it back from Stats as offsetMS 2.5.
    int64_t FollowMasterFrame(int f, int64_t) override {
        followed = f;
        return 2500;
    }
    void Blank() override { blanks++; }
    bool OpenMedia(const std::string& n) override { return present.count(n) > 0; }
    bool StartMedia(const std::string& n, int ms) override {
        if (!present.count(n)) return false;
        media = n;
        mediaMS = ms;
        mediaStarts++;
        mediaPaused = false;
        return true;
    }
    // Reports whatever the test last put in mediaMS, which never advances by itself; returns false
    // when no media is playing.
    bool MediaPosition(std::string& n, int& ms) override {
        n = media;
        ms = mediaMS;
        return !media.empty();
    }
    void StopMedia() override {
        media.clear();
        mediaPaused = false;
    }
    void SetMediaPaused(bool p) override {
        if (!media.empty()) mediaPaused = p;
    }
    bool IsMediaPaused() override { return mediaPaused; }

    // The state a step of a table expects, in words.
    std::string state() const {
        // "closed" means nothing is open, "open" means opened but not running, and otherwise the
        // sequence is "held" or "running". For example: "held frame 101, 0 media starts".
        std::string s = open.empty() ? "closed" : (running ? (seqPaused ? "held" : "running") : "open");
        s += " frame " + std::to_string(followed);
        if (!media.empty()) s += ", media at " + std::to_string(mediaMS) + (mediaPaused ? " held" : "");
        return s + ", " + std::to_string(mediaStarts) + " media starts";
    }
    void RunCommand(const std::string& n, const std::vector<std::string>&) override { commands.push_back(n); }
    void Warn(const std::string& text, int) override { warnings.push_back(text); }
};

// Sets only the fields these tests read; the rest of the header stays as Packet's construction
// leaves it.
Packet pkt(PacketType t, const std::string& name, uint32_t frame = 0, uint32_t ms = 0, uint8_t flags = 0) {
    Packet p;
    p.header.type = t;
    p.name = name;
    p.frame = frame;
    p.ms = ms;
    p.flags = flags;
    return p;
}

constexpr uint8_t kPaused = multisync::kSyncPaused;

// The names this player answers to; a Command's hosts list is matched against them.
const std::vector<std::string> kMe = {"porch", "10.0.0.2"};

class MultiSyncRemoteTest : public ::testing::Test {
protected:
    void send(const Packet& p, bool following = true) { remote.Handle(p, "10.0.0.1", now, following, kMe); }
    FakePlayer player;
    // Declared after player, so the player already exists when the remote is built from it.
    MultiSyncRemote remote{player};
    int64_t now = 1000000;
};

} // namespace

TEST_F(MultiSyncRemoteTest, FollowsOpenStartSyncStop) {
    send(pkt(PacketType::SeqOpen, "show.tavo"));
    EXPECT_EQ(player.open, "show.tavo");
    send(pkt(PacketType::SeqStart, "show.tavo"));
    EXPECT_TRUE(player.running);
    send(pkt(PacketType::SeqSync, "show.tavo", 40, 1000));
    EXPECT_EQ(player.followed, 40);
    send(pkt(PacketType::Blank, ""));
    EXPECT_EQ(player.blanks, 1);
    send(pkt(PacketType::SeqStop, "show.tavo"));
    EXPECT_FALSE(player.running);
    // Five packets from one master give one entry; the fake's offset of 2500 shows up here as 2.5
    // ms.
    Json::Value stats = remote.Stats(now);
    ASSERT_EQ(stats["systems"].size(), 1u);
    EXPECT_EQ(stats["systems"][0]["address"], "10.0.0.1");
    EXPECT_EQ(stats["systems"][0]["packets"].asUInt64(), 5u);
    EXPECT_EQ(stats["systems"][0]["syncPackets"].asUInt64(), 2u) << "start and sync";
    EXPECT_DOUBLE_EQ(stats["systems"][0]["offsetMS"].asDouble(), 2.5);
    // After a reset no master is listed until one is heard again.
    remote.ResetStats();
    EXPECT_EQ(remote.Stats(now)["systems"].size(), 0u);
}

namespace {

// The stats table holds 16 masters; 10.0.1.10 .. 10.0.1.25 fill it in `heard` order (one
// packet each, 1 ms apart, then `again` speak once more), then 10.0.1.99 arrives.
struct EvictionCase {
    const char* name;
    std::vector<int> heard; // last octets, in the order their packets arrive
    // Last octets that speak a second time after the first round, so they count as recently heard.
    std::vector<int> again;
    // The 17th address to speak; when it is already listed, nothing is dropped.
    const char* newcomer;
    const char* dropped; // "" when nothing is dropped
};

class MultiSyncStatsEvictionTest : public ::testing::TestWithParam<EvictionCase> {};

// An inclusive run of last octets that counts down when from is above to: octets(25, 10) gives 25,
// 24, ..., 10.
std::vector<int> octets(int from, int to) {
    std::vector<int> v;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) {
        v.push_back(i);
    }
    return v;
}

} // namespace

TEST_P(MultiSyncStatsEvictionTest, DropsTheMasterSilentLongest) {
    const EvictionCase& c = GetParam();
    FakePlayer player;
    MultiSyncRemote remote{player};
    int64_t now = 1000000;
    // Each packet arrives 1000 us after the one before, so the order heard is also the order of
    // last contact.
    auto hear = [&](const std::string& from) {
        now += 1000;
        remote.Handle(pkt(PacketType::Blank, ""), from, now, true, kMe);
    };
    for (int o : c.heard) {
        hear("10.0.1." + std::to_string(o));
    }
    for (int o : c.again) {
        hear("10.0.1." + std::to_string(o));
    }
    hear(c.newcomer);

    std::set<std::string> listed;
    const Json::Value stats = remote.Stats(now);
    for (const auto& s : stats["systems"]) {
        listed.insert(s["address"].asString());
    }
    // The newcomer takes the dropped master's place, so the table stays full at 16.
    EXPECT_EQ(listed.size(), 16u);
    EXPECT_TRUE(listed.count(c.newcomer));
    for (int o : octets(10, 25)) {
        const std::string a = "10.0.1." + std::to_string(o);
        // Every original master is listed except the one the case expects to be dropped; with
        // dropped "" all 16 stay.
        EXPECT_EQ(listed.count(a), a == c.dropped ? 0u : 1u) << a;
    }
}

// Each case's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Full, MultiSyncStatsEvictionTest,
    ::testing::Values(
        EvictionCase{"FirstHeardGoes", octets(10, 25), {}, "10.0.1.99", "10.0.1.10"},
        // The lowest address spoke last: it stays, the highest (heard first) goes.
        EvictionCase{"NotByAddress", octets(25, 10), {}, "10.0.1.99", "10.0.1.25"},
        EvictionCase{"HeardAgainStays", octets(10, 25), {10, 11}, "10.0.1.99", "10.0.1.12"},
        EvictionCase{"KnownMasterDropsNone", octets(10, 25), {}, "10.0.1.17", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A sync for a sequence that was never opened opens it and starts it at the sync's frame.
TEST_F(MultiSyncRemoteTest, LateJoinerStartsFromASync) {
    send(pkt(PacketType::SeqSync, "show.tavo", 200, 5000));
    EXPECT_TRUE(player.running);
    EXPECT_EQ(player.followed, 200);
}

// The start leaves followed at the start packet's frame 0. A sync for frame 1000 is out of range
// and leaves followed there, while frame 999 is followed.
TEST_F(MultiSyncRemoteTest, FramePastTheEndIsDropped) {
    send(pkt(PacketType::SeqStart, "show.tavo"));
    send(pkt(PacketType::SeqSync, "show.tavo", 1000, 25000));
    EXPECT_EQ(player.followed, 0) << "the file has 1000 frames: 0..999";
    send(pkt(PacketType::SeqSync, "show.tavo", 999, 24975));
    EXPECT_EQ(player.followed, 999);
}

TEST_F(MultiSyncRemoteTest, MissingFileWarnsOnceAndTheNextSequenceStillPlays) {
    send(pkt(PacketType::SeqOpen, "gone.tavo"));
    send(pkt(PacketType::SeqStart, "gone.tavo"));
    // Twenty syncs for the missing file must not each raise a warning.
    for (int f = 0; f < 20; f++) send(pkt(PacketType::SeqSync, "gone.tavo", f, f * 25));
    EXPECT_FALSE(player.running);
    ASSERT_EQ(player.warnings.size(), 1u);
    EXPECT_NE(player.warnings[0].find("gone.tavo"), std::string::npos);
    // After the stop, a file that exists must open, start and follow as usual.
    send(pkt(PacketType::SeqStop, "gone.tavo"));
    send(pkt(PacketType::SeqOpen, "show.tavo"));
    send(pkt(PacketType::SeqStart, "show.tavo"));
    send(pkt(PacketType::SeqSync, "show.tavo", 3, 75));
    EXPECT_TRUE(player.running);
    EXPECT_EQ(player.followed, 3);
}

// The watchdog lands just before and just after the silence limit.
TEST_F(MultiSyncRemoteTest, SilentMasterStopsPlaybackWithAWarning) {
    send(pkt(PacketType::SeqSync, "show.tavo", 10, 250));
    send(pkt(PacketType::MediaSync, "song.mp3", 0, 250));
    // Exactly the limit after the last packet is still within it. One microsecond more trips the
    // watchdog, which stops both the sequence and the media.
    remote.Check(now + MultiSyncRemote::kMasterSilenceUS);
    EXPECT_TRUE(player.running);
    EXPECT_TRUE(player.warnings.empty());
    remote.Check(now + MultiSyncRemote::kMasterSilenceUS + 1);
    EXPECT_FALSE(player.running);
    EXPECT_TRUE(player.media.empty());
    ASSERT_EQ(player.warnings.size(), 1u);
    EXPECT_NE(player.warnings[0].find("silent"), std::string::npos);
    // Later checks during the same silence add no second warning.
    remote.Check(now + 10 * MultiSyncRemote::kMasterSilenceUS);
    EXPECT_EQ(player.warnings.size(), 1u) << "warned once";
    // The watchdog also clears the recorded sync offset.
    EXPECT_EQ(remote.LastOffsetUS(), multisync::kNoSyncOffset);
}

TEST_F(MultiSyncRemoteTest, IdleRemoteNeverTimesOut) {
    // No master has ever been heard, so even a long silence stops nothing.
    remote.Check(now + 100 * MultiSyncRemote::kMasterSilenceUS);
    EXPECT_EQ(player.stops, 0);
}

TEST_F(MultiSyncRemoteTest, MediaRestartsOnlyBeyondTheDeadBand) {
    send(pkt(PacketType::MediaStart, "song.mp3", 0, 0));
    EXPECT_EQ(player.mediaStarts, 1);
    // Pretends the media has reached 10000 ms, since the fake's position never advances.
    player.mediaMS = 10000;
    // A drift of exactly kMediaResyncMS is still inside the dead band, so the media is not
    // restarted.
    send(pkt(PacketType::MediaSync, "song.mp3", 0, 10000 + MultiSyncRemote::kMediaResyncMS));
    EXPECT_EQ(player.mediaStarts, 1);
    // One more millisecond restarts the media at the master's position.
    send(pkt(PacketType::MediaSync, "song.mp3", 0, 10000 + MultiSyncRemote::kMediaResyncMS + 1));
    EXPECT_EQ(player.mediaStarts, 2);
    EXPECT_EQ(player.mediaMS, 10000 + MultiSyncRemote::kMediaResyncMS + 1);
    send(pkt(PacketType::MediaStop, "song.mp3"));
    EXPECT_TRUE(player.media.empty());
}

TEST_F(MultiSyncRemoteTest, PlayerThatIsNotARemoteIgnoresSyncButRunsItsCommands) {
    // With following false, a sequence start is ignored.
    send(pkt(PacketType::SeqStart, "show.tavo"), false);
    EXPECT_FALSE(player.running);
    // Empty hosts run anywhere. Entries are trimmed and compared against kMe without regard to
    // case, and a list matches if any entry does. Partial names, other addresses and empty entries
    // do not match.
    struct Case {
        const char* hosts;
        bool runs;
    } cases[] = {
        {"", true}, {"porch", true}, {" PORCH ", true}, {"10.0.0.3,10.0.0.2", true},
        {"10.0.0.3", false}, {"porch2", false}, {",", false},
    };
    for (const auto& c : cases) {
        Packet p = pkt(PacketType::Command, "Next Playlist Item");
        p.hosts = c.hosts;
        // Cleared for each case so the count covers only that case's packet.
        player.commands.clear();
        send(p, false);
        EXPECT_EQ(player.commands.size(), c.runs ? 1u : 0u) << "\"" << c.hosts << "\"";
    }
}

// The master pauses and resumes: each step is a packet and the remote's state after it.
TEST_F(MultiSyncRemoteTest, PauseAndResumeFollowTheMaster) {
    struct Step {
        Packet packet;
        const char* state;
    };
    // In the media scenarios the held position is 0. A master at 300 ms resumes the media without
    // a restart, while a master at 4000 ms restarts it there. A paused sync for other.tavo stops
    // show.tavo and leaves a sequence open but not running.
    struct Scenario {
        const char* what;
        std::vector<Step> steps;
    } scenarios[] = {
        {"held a frame at a time onto the master's frame, resumed there",
         {{pkt(PacketType::SeqSync, "show.tavo", 100, 2500), "running frame 100, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 102, 2550, kPaused), "held frame 101, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 102, 2550, kPaused), "held frame 102, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 102, 2550, kPaused), "held frame 102, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 103, 2575), "running frame 103, 0 media starts"}}},
        {"the master's steps while held, either way",
         {{pkt(PacketType::SeqSync, "show.tavo", 50, 1250), "running frame 50, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 50, 1250, kPaused), "held frame 50, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 51, 1275, kPaused), "held frame 51, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 50, 1250, kPaused), "held frame 50, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 49, 1225, kPaused), "held frame 49, 0 media starts"}}},
        {"media held and resumed where it stood",
         {{pkt(PacketType::MediaStart, "song.mp3", 0, 0), "closed frame -1, media at 0, 1 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 0, kPaused), "closed frame -1, media at 0 held, 1 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 300), "closed frame -1, media at 0, 1 media starts"}}},
        {"media resumed far from where it stood restarts at the master's position",
         {{pkt(PacketType::MediaStart, "song.mp3", 0, 0), "closed frame -1, media at 0, 1 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 0, kPaused), "closed frame -1, media at 0 held, 1 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 4000), "closed frame -1, media at 4000, 2 media starts"}}},
        {"joined during a pause: files ready, started by the first sync after it",
         {{pkt(PacketType::SeqSync, "show.tavo", 200, 5000, kPaused), "open frame -1, 0 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 5000, kPaused), "open frame -1, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 200, 5000), "running frame 200, 0 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 5000), "running frame 200, media at 5000, 1 media starts"}}},
        {"a pause of another sequence stops this one",
         {{pkt(PacketType::SeqSync, "show.tavo", 10, 250), "running frame 10, 0 media starts"},
          {pkt(PacketType::SeqSync, "other.tavo", 10, 250, kPaused), "open frame 10, 0 media starts"}}},
        {"a stop while held closes",
         {{pkt(PacketType::SeqSync, "show.tavo", 10, 250), "running frame 10, 0 media starts"},
          {pkt(PacketType::SeqSync, "show.tavo", 10, 250, kPaused), "held frame 10, 0 media starts"},
          {pkt(PacketType::SeqStop, "show.tavo"), "closed frame 10, 0 media starts"}}},
        {"flag bits it does not know change nothing",
         {{pkt(PacketType::SeqSync, "show.tavo", 10, 250, uint8_t(~kPaused)), "running frame 10, 0 media starts"},
          {pkt(PacketType::MediaSync, "song.mp3", 0, 250, uint8_t(~kPaused)),
           "running frame 10, media at 250, 1 media starts"}}},
    };
    // Each scenario gets a fresh player and remote, so no state carries over between scenarios.
    for (const auto& sc : scenarios) {
        FakePlayer p;
        // Lets the scenario that pauses another sequence open that sequence.
        p.present.insert("other.tavo");
        MultiSyncRemote r(p);
        for (size_t i = 0; i < sc.steps.size(); i++) {
            r.Handle(sc.steps[i].packet, "10.0.0.1", now, true, kMe);
            EXPECT_EQ(p.state(), sc.steps[i].state) << sc.what << ", step " << i + 1;
        }
        // No step of pausing or resuming should raise a warning.
        EXPECT_TRUE(p.warnings.empty()) << sc.what;
    }
}

// A master that holds for minutes keeps its remotes held; once it falls silent they stop.
TEST_F(MultiSyncRemoteTest, HeldRemoteStopsOnlyWhenTheMasterFallsSilent) {
    send(pkt(PacketType::SeqSync, "show.tavo", 10, 250));
    send(pkt(PacketType::MediaSync, "song.mp3", 0, 250));
    // 240 rounds of 250000 us each move the clock 60 s, while the master keeps sending paused
    // syncs.
    for (int i = 0; i < 4 * 60; i++) { // a minute of paused syncs, four a second
        now += 250000;
        send(pkt(PacketType::SeqSync, "show.tavo", 10, 250, kPaused));
        send(pkt(PacketType::MediaSync, "song.mp3", 0, 250, kPaused));
        // Checking at the time of the latest packet never finds the master silent, so the remote
        // stays held throughout.
        remote.Check(now);
    }
    EXPECT_EQ(player.state(), "held frame 10, media at 250 held, 1 media starts");
    // Silence beyond the limit closes the sequence and stops the media, with a single warning.
    remote.Check(now + MultiSyncRemote::kMasterSilenceUS + 1);
    EXPECT_EQ(player.state(), "closed frame 10, 1 media starts");
    ASSERT_EQ(player.warnings.size(), 1u);
}
