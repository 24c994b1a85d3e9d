// A master and a remote kivd, each in its own network and mount namespace joined by a
// veth pair (SyncPair): the remote plays what the master plays, frame for frame on the
// wire; follows next and stop; skips a file it lacks and picks up the next; follows the
// song of a "both" entry, holding and going on with the master's pause and resume; shows
// the master's video on a model of its own; runs
// only the commands named for it; stops with a warning when the master vanishes; and both
// shrug off hostile sync packets. Every wait is bounded.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integration/SyncPair.h"
#include "media/MediaTestFiles.h"
#include "multisync/MultiSyncProtocol.h"

namespace {

using kivtest::SyncPair;
using kivtest::waitFor;
constexpr SyncPair::Side MASTER = SyncPair::MASTER, REMOTE = SyncPair::REMOTE;

std::string entry(const std::string& sequence) {
    return R"({"type": "sequence", "sequenceName": ")" + sequence + R"("})";
}

class MultiSyncEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pair.ok()) GTEST_SKIP() << "no network namespaces here (needs CAP_NET_ADMIN)";
    }
    void startPlaylist(const std::string& name) {
        std::string r = pair.api(MASTER, "POST", "/player", R"({"command": "start", "playlist": ")" + name + R"("})");
        ASSERT_NE(r.find("started"), std::string::npos) << r << pair.kivd(MASTER).output();
    }
    // Waits until `side` sends show `show` (0: blank or silent for 300 ms).
    bool waitShow(SyncPair::Side side, int show, int ms) {
        return waitFor([&] {
            auto [last, us] = pair.last(side);
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            int64_t age = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000 - us;
            return show == 0 ? (last <= 0 || age > 300000) : (last == show && age < 300000);
        }, ms);
    }
    // Both daemons up under SDL's dummy audio (they inherit it from here), with `file` made
    // by ffmpeg from `args` in each side's `folder`, and the recorder running.
    bool startWithMedia(const std::string& folder, const std::string& file, const std::vector<std::string>& args) {
        for (auto side : {MASTER, REMOTE}) {
            std::filesystem::create_directories(pair.dir(side).path + "/" + folder);
            if (!MakeMedia(pair.dir(side).path + "/" + folder + "/" + file, args)) return false;
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        bool started = pair.start();
        unsetenv("SDL_AUDIODRIVER");
        if (started) pair.recordStart();
        return started;
    }
    std::string warnings(SyncPair::Side side) {
        return pair.api(side, "GET", "/kivd/warnings");
    }

    SyncPair pair;
};

TEST_F(MultiSyncEndToEnd, RemoteFollowsFramesNextMissingFileAndStop) {
    pair.writeSequence("a.tavo", 1, 400);
    pair.writeSequence("b.tavo", 2, 400, {MASTER}); // not on the remote
    pair.writeSequence("c.tavo", 3, 400);
    pair.writePlaylist("show", entry("a.tavo") + "," + entry("b.tavo") + "," + entry("c.tavo"));
    ASSERT_TRUE(pair.start()) << pair.kivd(MASTER).output() << pair.kivd(REMOTE).output();
    pair.recordStart();
    startPlaylist("show");

    // A few seconds of the first sequence: the remote's frames leave with the master's.
    ASSERT_TRUE(waitShow(REMOTE, 1, 5000)) << pair.kivd(REMOTE).log();
    // About four seconds of frames that both sent, after one second to lock on.
    std::vector<double> offsets;
    waitFor([&] {
        offsets = pair.offsetsMS(1, 40);
        return offsets.size() > 120;
    }, 8000);
    ASSERT_GT(offsets.size(), 80u) << pair.kivd(REMOTE).log();
    double p50 = SyncPair::quantileAbs(offsets, 0.5), worst = SyncPair::quantileAbs(offsets, 1.0);
    printf("remote offset over %zu frames: p50 %.2f ms, max %.2f ms\n", offsets.size(), p50, worst);
    EXPECT_EQ(pair.framesApart(1, 40), std::vector<int>()) << "a whole frame apart, max " << worst << " ms";

    // The master moves on to a file the remote lacks: the remote says so and goes dark...
    pair.api(MASTER, "POST", "/player", R"({"command": "next"})");
    ASSERT_TRUE(waitShow(MASTER, 2, 3000));
    EXPECT_TRUE(waitFor([&] { return warnings(REMOTE).find("b.tavo") != std::string::npos; }, 3000))
        << warnings(REMOTE);
    EXPECT_NE(pair.arrivals(REMOTE).back().show, 2);
    // ...and follows again with the next one.
    pair.api(MASTER, "POST", "/player", R"({"command": "next"})");
    EXPECT_TRUE(waitShow(REMOTE, 3, 3000)) << pair.kivd(REMOTE).log();
    EXPECT_TRUE(pair.kivd(REMOTE).running());

    // The master's view: the remote is listed and reports its offset; the remote counts
    // the master's packets.
    Json::Value systems = pair.apiJson(MASTER, "GET", "/kivd/multiSyncSystems");
    bool listed = false;
    for (const auto& s : systems["systems"])
        listed = listed || (s["address"] == pair.address(REMOTE) && s["mode"] == "remote");
    EXPECT_TRUE(listed) << systems.toStyledString();
    Json::Value stats = pair.apiJson(REMOTE, "GET", "/kivd/multiSyncStats");
    ASSERT_EQ(stats["systems"].size(), 1u) << stats.toStyledString();
    EXPECT_EQ(stats["systems"][0]["address"], pair.address(MASTER));
    EXPECT_GT(stats["systems"][0]["syncPackets"].asInt(), 20);

    pair.api(MASTER, "POST", "/player", R"({"command": "stopNow"})");
    EXPECT_TRUE(waitShow(REMOTE, 0, 2000)) << "the remote kept playing after the master stopped";
    Json::Value status = pair.apiJson(REMOTE, "GET", "/kivd/status");
    EXPECT_EQ(status["current_sequence"], "") << status.toStyledString();
}

TEST_F(MultiSyncEndToEnd, RemoteFollowsTheSongOfABothEntry) {
    pair.writeSequence("a.tavo", 1, 320);
    pair.writePlaylist("song",
                       R"({"type": "both", "sequenceName": "a.tavo", "mediaName": "song.mp3"})");
    ASSERT_TRUE(startWithMedia("music", "song.mp3", SineArgs(440, 8)));
    startPlaylist("song");
    ASSERT_TRUE(waitShow(REMOTE, 1, 5000)) << pair.kivd(REMOTE).log();
    Json::Value remote;
    ASSERT_TRUE(waitFor([&] {
        remote = pair.apiJson(REMOTE, "GET", "/kivd/status");
        return remote["current_song"] == "song.mp3" && std::stoi(remote["seconds_elapsed"].asString()) >= 3;
    }, 6000)) << remote.toStyledString() << pair.kivd(REMOTE).log();
    Json::Value master = pair.apiJson(MASTER, "GET", "/kivd/status");
    int masterSeconds = std::stoi(master["seconds_elapsed"].asString());
    int remoteSeconds = std::stoi(remote["seconds_elapsed"].asString());
    EXPECT_LE(std::abs(masterSeconds - remoteSeconds), 1) << master.toStyledString() << remote.toStyledString();
    // The master paces its frames by its song, and the remote steers towards each correction
    // within a few frames: a short run a frame apart can follow one, a remote that does not
    // follow is apart throughout.
    const auto offsets = pair.offsetsMS(1, 40);
    ASSERT_GT(offsets.size(), 40u);
    EXPECT_LT(SyncPair::quantileAbs(offsets, 0.5), SyncPair::STEP_MS / 2.0) << "median offset, ms";
    const auto apart = pair.framesApart(1, 40);
    EXPECT_LE(apart.size(), offsets.size() / 20) << apart.size() << " of " << offsets.size() << " frames a whole frame apart";
    // The song's end ends the entry on both.
    EXPECT_TRUE(waitFor([&] { return pair.apiJson(REMOTE, "GET", "/kivd/status")["current_song"] == ""; }, 9000));
}

// The master pauses a "both" entry for longer than the remote's silence limit: the remote's
// frames and song hold with it; on resume both go on from the master's position, in step.
TEST_F(MultiSyncEndToEnd, RemoteHoldsWithThePausedMasterAndResumesAtItsPosition) {
    pair.writeSequence("a.tavo", 1, 480);
    pair.writePlaylist("song", R"({"type": "both", "sequenceName": "a.tavo", "mediaName": "song.mp3"})");
    ASSERT_TRUE(startWithMedia("music", "song.mp3", SineArgs(440, 12)));
    startPlaylist("song");
    auto lastFrame = [&](SyncPair::Side side) {
        auto a = pair.arrivals(side);
        return a.empty() || a.back().show != 1 ? -1 : a.back().frame;
    };
    auto songSeconds = [&](SyncPair::Side side) {
        Json::Value st = pair.apiJson(side, "GET", "/kivd/status");
        return st["current_song"] == "song.mp3" ? std::stoi(st["seconds_elapsed"].asString()) : -1;
    };
    ASSERT_TRUE(waitFor([&] { return lastFrame(REMOTE) >= 40; }, 6000)) << pair.kivd(REMOTE).log();

    ASSERT_NE(pair.api(MASTER, "POST", "/player", R"({"command": "pause"})").find("pause"), std::string::npos);
    // Held: neither side's frame moves for half a second, and the remote holds the master's
    // frame (it steps onto it a frame at a time when it stopped a frame or two off).
    int held[2] = {-1, -1};
    ASSERT_TRUE(waitFor([&] {
        int before[2] = {lastFrame(MASTER), lastFrame(REMOTE)};
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held[MASTER] = lastFrame(MASTER);
        held[REMOTE] = lastFrame(REMOTE);
        return held[MASTER] == before[MASTER] && held[REMOTE] == before[REMOTE] && held[MASTER] == held[REMOTE];
    }, 5000)) << "not held on one frame: master " << held[MASTER] << ", remote " << held[REMOTE];
    int songHeld = songSeconds(REMOTE);
    // Longer than the 3 s after which a silent master stops its remotes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(lastFrame(MASTER), held[MASTER]);
    EXPECT_EQ(lastFrame(REMOTE), held[REMOTE]) << "the remote moved or went dark while the master held";
    EXPECT_EQ(songSeconds(REMOTE), songHeld) << "the remote's song played on";
    EXPECT_EQ(warnings(REMOTE).find("silent"), std::string::npos) << warnings(REMOTE);
    EXPECT_EQ(pair.apiJson(REMOTE, "GET", "/kivd/status")["status_name"], "paused");

    ASSERT_NE(pair.api(MASTER, "POST", "/player", R"({"command": "resume"})").find("resume"), std::string::npos);
    const int from = held[MASTER] + 20; // a few frames to lock on again
    ASSERT_TRUE(waitFor([&] { return lastFrame(REMOTE) >= from + 60 && lastFrame(MASTER) >= from + 60; }, 6000))
        << "did not go on: master " << lastFrame(MASTER) << ", remote " << lastFrame(REMOTE) << "\n"
        << pair.kivd(REMOTE).log();
    EXPECT_GT(pair.offsetsByFrame(1, from).size(), 40u);
    EXPECT_EQ(pair.apiJson(REMOTE, "GET", "/kivd/status")["status_name"], "playing");
    EXPECT_EQ(pair.framesApart(1, from), std::vector<int>()) << "a whole frame apart after the resume";
    int masterSong = songSeconds(MASTER), remoteSong = songSeconds(REMOTE);
    EXPECT_LE(std::abs(masterSong - remoteSong), 1) << "song seconds: master " << masterSong << ", remote "
                                                    << remoteSong;

    pair.api(MASTER, "POST", "/player", R"({"command": "stopNow"})");
    EXPECT_TRUE(waitShow(REMOTE, 0, 2000)) << "the remote kept playing after the master stopped";
}

// The master plays a video for its sound alone; the remote shows the picture on the model
// its "MultiSyncVideoOutput" names (2x2 pixels over the channels its output sends), on the
// video's clock, and clears it with the master's stop.
TEST_F(MultiSyncEndToEnd, RemoteShowsTheVideoOnItsOwnModelAndClearsItWithTheStop) {
    const std::string model = "syncvid" + std::to_string(getpid());
    RemoveModelBlocks removeBlocks{model};
    pair.dir(REMOTE).write("settings",
                           "DisableFakeNetworkBridges = \"1\"\nMultiSyncVideoOutput = \"" + model + "\"\n");
    pair.dir(REMOTE).write("config/model-overlays.json",
                           R"({"models": [{"Name": ")" + model + R"(", "Type": "Channel", "StartChannel": 1,
                               "ChannelCount": 12, "StringCount": 2, "StrandsPerString": 1,
                               "Orientation": "horizontal", "StartCorner": "TL"}]})");
    pair.writePlaylist("clip", R"({"type": "media", "mediaName": "pattern.mp4"})");
    ASSERT_TRUE(startWithMedia("videos", "pattern.mp4", PatternArgs(6, 1.5, true)));
    startPlaylist("clip");

    // The top-left pixel on the wire (channels 1-3, which the recorder files as show and
    // frame): yellow (the scaler blends in some of its green neighbour), then with the blue
    // added 1.5 s into the video.
    auto topLeft = [&](bool blue) {
        auto a = pair.arrivals(REMOTE);
        if (a.empty()) return false;
        int r = a.back().show, g = a.back().frame >> 8, b = a.back().frame & 0xff;
        return r > 100 && g > 200 && (blue ? b > 200 : b < 60);
    };
    auto seen = [&] {
        auto a = pair.arrivals(REMOTE);
        return a.empty() ? std::string("nothing") : std::to_string(a.back().show) + "/" + std::to_string(a.back().frame);
    };
    EXPECT_TRUE(waitFor([&] { return topLeft(false); }, 5000)) << "no picture on the remote: " << seen() << "\n"
                                                               << pair.kivd(REMOTE).log();
    EXPECT_TRUE(waitFor([&] { return topLeft(true); }, 4000)) << "the picture did not move on: " << seen();
    EXPECT_EQ(pair.apiJson(REMOTE, "GET", "/overlays/model/" + model)["isActive"].asInt(), 1);

    pair.api(MASTER, "POST", "/player", R"({"command": "stopNow"})");
    EXPECT_TRUE(waitShow(REMOTE, 0, 3000)) << "the remote kept its picture after the master stopped";
    EXPECT_TRUE(waitFor([&] {
        return pair.apiJson(REMOTE, "GET", "/overlays/model/" + model)["isActive"].asInt() == 0;
    }, 3000)) << "the model stayed enabled";
}

TEST_F(MultiSyncEndToEnd, CommandReachesOnlyTheNamedPlayer) {
    ASSERT_TRUE(pair.start());
    auto volume = [&](SyncPair::Side s) { return pair.apiJson(s, "GET", "/kivd/status")["volume"].asInt(); };
    int masterVolume = volume(MASTER);
    auto send = [&](const std::string& hosts, int value) {
        return pair.api(MASTER, "POST", "/command",
                        R"({"command": "Volume Set", "args": [")" + std::to_string(value) +
                            R"("], "multisyncCommand": true, "multisyncHosts": ")" + hosts + R"("})");
    };
    // Another player's address: the remote leaves it alone.
    EXPECT_EQ(send("10.77.0.9", 21), "Command Sent");
    EXPECT_EQ(send(pair.address(REMOTE), 37), "Command Sent");
    EXPECT_TRUE(waitFor([&] { return volume(REMOTE) == 37; }, 3000)) << pair.kivd(REMOTE).log();
    EXPECT_EQ(volume(MASTER), masterVolume) << "a command sent away does not run here";
    EXPECT_EQ(send("10.77.0.9", 21), "Command Sent");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(volume(REMOTE), 37);
}

// Hostile packets to both daemons while they play; then the master dies without a word.
TEST_F(MultiSyncEndToEnd, HostilePacketsLeaveBothRunningAndASilentMasterStopsTheRemote) {
    pair.writeSequence("a.tavo", 1, 1200);
    pair.writePlaylist("show", entry("a.tavo"));
    ASSERT_TRUE(pair.start());
    pair.recordStart();
    startPlaylist("show");
    ASSERT_TRUE(waitShow(REMOTE, 1, 5000)) << pair.kivd(REMOTE).log();

    using namespace multisync;
    uint8_t buf[kMaxPacketSize];
    std::vector<std::vector<uint8_t>> hostile;
    auto add = [&](size_t n) { hostile.emplace_back(buf, buf + n); };
    Header h{PacketType::SeqSync, 0x0badf00d, 1};
    add(EncodeSeqSync(buf, sizeof(buf), h, 0, 0, 0, "a.tavo"));
    hostile.back().pop_back(); // wrong length
    add(EncodeSeqSync(buf, sizeof(buf), h, 0, 0, 0, "a.tavo"));
    hostile.back()[4] = 9; // unknown version
    h.sequence++;
    add(EncodeSeqSync(buf, sizeof(buf), h, 5000, 125000, 0, "a.tavo")); // past the end (1200 frames)
    // "/" and ".." in the name, which the encoder itself refuses to write.
    add(EncodeSeqSync(buf, sizeof(buf), h, 0, 0, 0, "a.tavo"));
    const std::string evil = "../../etc/passwd";
    hostile.back().resize(kHeaderSize + 16);
    hostile.back().push_back(uint8_t(evil.size()));
    hostile.back().insert(hostile.back().end(), evil.begin(), evil.end());
    hostile.back()[7] = uint8_t(hostile.back().size() - kHeaderSize);
    hostile.push_back(std::vector<uint8_t>(3000, 0xff)); // longer than any packet
    hostile.push_back({});                                // empty

    const std::vector<std::string> targets = {pair.address(MASTER), pair.address(REMOTE)};
    ASSERT_TRUE(kivtest::NamespacePair::runIn(pair.ns(REMOTE), [&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        for (int round = 0; round < 200; round++) { // a flood as well
            for (const auto& t : targets) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kDefaultPort);
                inet_pton(AF_INET, t.c_str(), &to.sin_addr);
                for (const auto& p : hostile)
                    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
        }
        close(fd);
        return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(pair.kivd(MASTER).running());
    EXPECT_TRUE(pair.kivd(REMOTE).running());
    EXPECT_EQ(pair.last(REMOTE).first, 1) << "the remote still plays the master's show";
    EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
    pair.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(pair.framesApart(1, 0), std::vector<int>()) << "still in step";

    kill(pair.kivd(MASTER).pid(), SIGKILL);
    EXPECT_TRUE(waitShow(REMOTE, 0, 6000)) << "the remote kept playing without its master";
    EXPECT_TRUE(waitFor([&] { return warnings(REMOTE).find("silent") != std::string::npos; }, 2000))
        << warnings(REMOTE);
    EXPECT_TRUE(pair.kivd(REMOTE).running());
}

} // namespace
