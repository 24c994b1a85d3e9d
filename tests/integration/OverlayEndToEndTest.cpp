// Overlay models in the real kivd: a model file with three models over a playing sequence
// and a DDP output on loopback. A second process (Python, mmap on /dev/shm) writes channel
// data and overlay buffers as any external program would; the DDP receiver must see each
// state over the sequence, then, with the sequence stopped, the models alone. Then kivmm
// against the same daemon, option by option. Every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "TAVOFile.h"
#include "channeloutput/LoopbackReceiver.h"
#include "common.h"
#include "httpserver/TestHttp.h"
#include "integration/KivdFixture.h"
#include "integration/ShowFiles.h"

namespace {

// With CHANNELS = 48, every DDP frame check below reads 48 bytes.
constexpr int CHANNELS = 48; // models over 1-12, 13-24, 25-36; 37-48 the sequence alone
constexpr int FRAMES = 1200; // 30 s at 25 ms: longer than the test plays it
constexpr const char* DDP_ADDRESS = "127.0.0.31";
// The daemon's HTTP API at a fixed port on localhost.
const std::string API = "http://127.0.0.1:32322";
const std::string KIVMM = std::string(KIV_BUILD_DIR) + "/src/kivmm";

// Channel c from 0 to 47 gives 100 to 147, so it fits a byte and is never mistaken for a dark
// channel.
uint8_t seqValue(int channel) { return uint8_t(100 + channel); } // never 0

// Names unique to this run: the blocks in /dev/shm are machine-wide.
std::string modelName(const std::string& what) { return "e2e" + std::to_string(getpid()) + what; }

Json::Value channelModel(const std::string& name, int start, int count) {
    Json::Value d;
    d["Name"] = name;
    d["Type"] = "Channel";
    d["StartChannel"] = start;
    d["ChannelCount"] = count;
    d["StringCount"] = 1;
    d["StrandsPerString"] = 1;
    d["Orientation"] = "horizontal";
    d["StartCorner"] = "TL";
    return d;
}

// GET is sent without a body; every other method sends `body`, even when it is empty.
testhttp::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testhttp::request(method, API + path, method == "GET" ? nullptr : &body, 10);
}

// Another program drawing through shared memory: writes `bytes` at `offset` of the block and
// with `dirty` sets bit 0 of the overlay buffer's flags word. True when it worked.
bool externalWrite(const std::string& block, size_t offset, const std::vector<int>& bytes, bool dirty) {
    // For {1, 2} the list is "1,2,", which Python accepts inside bytes([...]).
    std::string list;
    for (int b : bytes) list += std::to_string(b) + ",";
    // The block name starts with '/', so the path is /dev/shm/<name>. The whole block is mapped at
    // its current size. For offset 12 and 12 bytes the script writes m[12:24]. With `dirty`, bit 0
    // is ORed into the native-endian 32-bit word at bytes 8 to 11.
    const std::string script =
        "import mmap, os, struct, sys\n"
        "fd = os.open('/dev/shm" + block + "', os.O_RDWR)\n"
        "m = mmap.mmap(fd, os.fstat(fd).st_size)\n"
        "m[" + std::to_string(offset) + ":" + std::to_string(offset + bytes.size()) + "] = bytes([" + list + "])\n" +
        (dirty ? "m[8:12] = struct.pack('=I', struct.unpack('=I', m[8:12])[0] | 1)\n" : "") +
        "m.close()\nos.close(fd)\n";
    // The pid-named script file is removed after it runs.
    writeFile("/tmp/kiv-e2e-shm-" + std::to_string(getpid()) + ".py", script);
    const std::string py = "/tmp/kiv-e2e-shm-" + std::to_string(getpid()) + ".py";
    // Nonzero when python3 is missing, the block does not exist or the script raises.
    const int rc = std::system(("python3 " + py).c_str());
    unlink(py.c_str());
    return rc == 0;
}

class OverlayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
        dir.write("config/channeloutputs.json", kivtest::ddpOutputConfig(DDP_ADDRESS, CHANNELS));
    }
    void TearDown() override {
        kivd.stop();
        // The daemon keeps its blocks at shutdown (pictures survive a restart); the test's go.
        std::system(("rm -f /dev/shm/KIV-Model-*e2e" + std::to_string(getpid()) + "*").c_str());
    }

    void writeModels(const std::vector<Json::Value>& models) {
        Json::Value root;
        root["models"] = Json::Value(Json::arrayValue);
        for (auto& m : models) root["models"].append(m);
        dir.write("config/model-overlays.json", SaveJsonToString(root, "  "));
    }
    // Frames of 25 ms in which channel c always holds seqValue(c).
    void writeSequence() { kivtest::writeShow(dir, CHANNELS, FRAMES, 25, [](int, int c) { return seqValue(c); }); }
    // Any 200 from /models within 15 s means the daemon serves requests.
    bool daemonUp() {
        return kivtest::waitFor([&] { return call("GET", "/models").status == 200; }, 15000);
    }

    // Waits until a DDP frame carries `want` (-1: any value) on channels 1-48; with `frames`,
    // it must be one of the next that many frames.
    ::testing::AssertionResult seen(LoopbackReceiver& ddp, const std::vector<int>& want, int ms = 3000,
                                    int frames = 1 << 30) {
        // Bytes 4 to 7 of the 10-byte DDP header hold the data offset. Only packets that start at
        // channel 1 and carry all 48 channels count, and only those use up `frames`.
        std::vector<uint8_t> last;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && frames > 0) {
            for (auto& p : ddp.receive(1, 50)) {
                if (p.size() < 10 + CHANNELS || (p[4] | p[5] | p[6] | p[7]) != 0) continue;
                frames--;
                last.assign(p.begin() + 10, p.begin() + 10 + CHANNELS);
                bool match = true;
                // A want entry below 0 accepts any value on that channel.
                for (int c = 0; c < CHANNELS; c++) match = match && (want[size_t(c)] < 0 || want[size_t(c)] == last[size_t(c)]);
                if (match) return ::testing::AssertionSuccess();
            }
        }
        // When no usable packet arrived, the message ends with an empty frame.
        std::string got;
        for (uint8_t v : last) got += std::to_string(v) + " ";
        return ::testing::AssertionFailure() << "last frame: " << got;
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

TEST_F(OverlayEndToEnd, ExternalProgramDrawsEveryStateOverTheShowAndAloneAfterIt) {
    const std::string a = modelName("A"), b = modelName("B"), c = modelName("C");
    // A, B and C each cover 12 channels, one after another.
    writeModels({channelModel(a, 1, 12), channelModel(b, 13, 12), channelModel(c, 25, 12)});
    writeSequence();
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f", "-p", "show"});
    ASSERT_TRUE(daemonUp()) << kivd.output();

    // The show underneath, no model active.
    std::vector<int> want(CHANNELS);
    for (int ch = 0; ch < CHANNELS; ch++) want[size_t(ch)] = seqValue(ch);
    ASSERT_TRUE(seen(ddp, want, 8000)) << kivd.output();

    // A: channel data written straight into its block.
    const std::vector<int> aData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Channel data goes straight to A's data block at offset 0, without the dirty bit.
    ASSERT_TRUE(externalWrite("/KIV-Model-Data-" + a, 0, aData, false));
    // B and C: pictures in their overlay buffers (after the 12-byte header), dirty bit set.
    const std::vector<int> picture = {0, 0, 7, 0, 0, 0, 50, 0, 0, 0, 60, 0};
    ASSERT_TRUE(externalWrite("/KIV-Model-Overlay-Buffer-" + b, 12, picture, true));
    ASSERT_TRUE(externalWrite("/KIV-Model-Overlay-Buffer-" + c, 12, picture, true));

    // States 1, 2 and 3 are Enabled, Transparent and TransparentRGB, as the lines below expect.
    ASSERT_EQ(call("PUT", "/overlays/model/" + a + "/state", R"({"State": 1})").status, 200);
    ASSERT_EQ(call("PUT", "/overlays/model/" + b + "/state", R"({"State": 2})").status, 200);
    ASSERT_EQ(call("PUT", "/overlays/model/" + c + "/state", R"({"State": 3})").status, 200);
    for (int i = 0; i < 12; i++) {
        want[size_t(i)] = aData[size_t(i)];                                                       // Enabled
        // Transparent works byte by byte: i = 2 shows the picture's 7, while i = 0 shows
        // seqValue(12) = 112.
        want[size_t(12 + i)] = picture[size_t(i)] ? picture[size_t(i)] : seqValue(12 + i);       // Transparent
        // px is the pixel's first byte. For i = 7, px = 6 and the pixel is (50, 0, 0), so the
        // output is the picture's 0 rather than seqValue(31) = 131. For i = 3 to 5 the pixel is
        // all zero, so the sequence shows.
        const int px = i / 3 * 3;
        const bool any = picture[size_t(px)] || picture[size_t(px + 1)] || picture[size_t(px + 2)];
        want[size_t(24 + i)] = any ? picture[size_t(i)] : seqValue(24 + i);                       // TransparentRGB
    }
    EXPECT_TRUE(seen(ddp, want)) << "Enabled, Transparent and TransparentRGB over the show";

    // A picture written while the model shows is on the wire within two frames. Counted in
    // frames, not time, so a busy machine cannot fail it: frames already on their way when
    // the write ends are dropped, then the picture must be in the next frame or the one
    // after (the bit may be set just after a frame's pass).
    ASSERT_TRUE(externalWrite("/KIV-Model-Overlay-Buffer-" + a, 12, std::vector<int>(12, 222), true));
    // Discards frames already queued, so the two-frame limit starts after the write.
    ddp.drain();
    for (int i = 0; i < 12; i++) want[size_t(i)] = 222;
    EXPECT_TRUE(seen(ddp, want, 3000, 2)) << "the flushed picture within two frames";

    // State 0 disables A, so its channels show the sequence again.
    ASSERT_EQ(call("PUT", "/overlays/model/" + a + "/state", R"({"State": 0})").status, 200);
    for (int i = 0; i < 12; i++) want[size_t(i)] = seqValue(i);
    EXPECT_TRUE(seen(ddp, want)) << "Disabled shows the show";

    // The show stops; the models alone remain, transparent ones drawn whole.
    ASSERT_EQ(call("POST", "/player", R"({"command": "stopNow"})").status, 200);
    // A is enabled again and shows its last flushed picture of 222s.
    ASSERT_EQ(call("PUT", "/overlays/model/" + a + "/state", R"({"State": 1})").status, 200);
    for (int i = 0; i < 12; i++) {
        want[size_t(i)] = 222;
        // With nothing underneath, the transparent models pass their zero bytes through as well.
        want[size_t(12 + i)] = picture[size_t(i)];
        want[size_t(24 + i)] = picture[size_t(i)];
    }
    // Channels 37 to 48 have no model and no sequence, so any value is accepted there.
    for (int i = 36; i < CHANNELS; i++) want[size_t(i)] = -1;
    EXPECT_TRUE(seen(ddp, want, 5000)) << "the models alone with nothing playing";
    EXPECT_TRUE(kivd.stop());
}

TEST_F(OverlayEndToEnd, KivmmEveryOption) {
    const std::string m = modelName("Tree");
    // 30 channels with one string and one strand, which kivmm reports as a 10x1 layout.
    writeModels({channelModel(m, 1, 30)});
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    // stderr is discarded, so the printed checks see only stdout. The exit code comes from
    // WEXITSTATUS.
    auto kivmm = [&](const std::string& args, int& rc) {
        const std::string out = dir.path + "/kivmm.txt";
        rc = WEXITSTATUS(std::system((KIVMM + " " + args + " > " + out + " 2>/dev/null").c_str()));
        return readFile(out);
    };
    auto data = [&] {
        Json::Value v;
        LoadJsonFromString(call("GET", "/overlays/model/" + m + "/data").body, v);
        std::vector<int> out;
        for (auto& x : v["data"]) out.push_back(x.asInt());
        return out;
    };
    // isActive holds the numeric state, so Enabled is 1 and TransparentRGB is 3.
    auto state = [&] {
        Json::Value v;
        LoadJsonFromString(call("GET", "/overlays/model/" + m).body, v);
        return v["isActive"].asInt();
    };
    // raw.bin holds bytes 1 to 30; short.bin lacks the last byte.
    std::string raw(30, '\0');
    for (int i = 0; i < 30; i++) raw[size_t(i)] = char(i + 1);
    dir.write("raw.bin", raw);
    dir.write("short.bin", raw.substr(0, 29));

    struct Case {
        std::string args;
        int rc;
        std::vector<std::string> printed;
        std::function<bool()> check;
    };
    const std::vector<Case> cases = {
        {"-m " + m, 0,
         {"Block Name: " + m + "\n", "Channels  : 1-30 (30 channels)\n", "String Cnt: 1\n", "Strand Cnt: 1\n",
          "Layout    : 10x1\n", "Status    : Idle\n", "Effect running : No\n"},
         nullptr},
        {"--mapname " + m + " --overlaymode on", 0, {"Response: ", "\"Status\":\"OK\""}, [&] { return state() == 1; }},
        {"-m " + m + " -o transparentrgb", 0, {"Response: "}, [&] { return state() == 3; }},
        {"-m " + m + " -o bogus", 0, {"Status    : Active (Transparent RGB)\n"}, nullptr},
        {"-m " + m + " -s 200", 0, {"Response: "}, [&] { return data() == std::vector<int>(30, 200); }},
        {"-m " + m + " -s 300", 1, {"Response: ", "ERROR"}, nullptr},
        {"-m " + m + " -f " + dir.file("raw.bin"), 0, {"Data imported\n"},
         [&] {
             // The import may land a little later, so the check polls for up to 1 s.
             return kivtest::waitFor([&] { return data()[0] == 1 && data()[29] == 30; }, 1000);
         }},
        {"-m " + m + " -f " + dir.file("short.bin"), 1, {"WARNING: Expected 30 bytes of data but only read 29.\n"},
         [&] { return data()[0] == 1; }},
        {"-m " + m + " -f " + dir.file("none.bin"), 1, {"ERROR: Input file " + dir.file("none.bin") + " does not exist!\n"},
         nullptr},
        {"-m nope" + std::to_string(getpid()) + " -f " + dir.file("raw.bin"), 1, {"ERROR: Could not find model nope"},
         [&] { return kivtest::capture("ls /dev/shm | grep nope" + std::to_string(getpid())).empty(); }},
        {"-m nope" + std::to_string(getpid()), 1, {"ERROR: Could not find model nope"}, nullptr},
        {"-c 5-6 -s 300", 0, {"Response: "},
         [&] { return call("GET", "/overlays/model/Range-5-6/data").body.find("\"data\":[255,0,0,255,0,0]") != std::string::npos; }},
        {"-c 5-6 -s -1", 0, {"Response: "}, [&] { return call("GET", "/overlays/model/Range-5-6").status == 404; }},
        {"-c 5-6 -s -1", 1, {"Response: ", "ERROR"}, nullptr},
        {"--channel 7 --setvalue 9", 0, {"Response: "}, [&] { return call("GET", "/overlays/model/Range-7-7").status == 200; }},
        {"-c 8-9 -s 1", 0, {"Response: "}, nullptr}, // left for the shutdown below
        {"-c 7 -s -5", 0, {"Response: "}, [&] { return call("GET", "/overlays/model/Range-7-7").status == 404; }},
        {"-m " + m + " -o off", 0, {"Response: "}, [&] { return state() == 0; }},
        {"", 1, {"Usage: "}, nullptr},
        {"-t 5", 1, {"Usage: "}, nullptr},
        {"-h", 0, {"   -m MODEL -f FILENAME   - Copy raw FILENAME data to MODEL\n"}, nullptr},
        {"-V", 0, {}, nullptr},
    };
    // The cases share one daemon and run in order. "-o bogus" reports the state set two cases
    // earlier, and the second delete of Range-5-6 fails because the first already removed it.
    for (const Case& c : cases) {
        SCOPED_TRACE("kivmm " + c.args);
        int rc = -1;
        const std::string out = kivmm(c.args, rc);
        EXPECT_EQ(rc, c.rc) << out;
        for (auto& p : c.printed) EXPECT_NE(out.find(p), std::string::npos) << "wanted: " << p << "\ngot: " << out;
        if (c.check) {
            EXPECT_TRUE(c.check());
        }
    }
    EXPECT_TRUE(kivd.running()) << "bad input never takes the daemon down";
    EXPECT_TRUE(kivd.stop());
    // The model's data block must still be listed after the daemon has stopped.
    EXPECT_FALSE(kivtest::capture("ls /dev/shm").find("KIV-Model-Data-" + m) == std::string::npos)
        << "a model's blocks outlive the daemon, for its restart";
    // Range-8-9 was left in place by its case, so its absence shows the shutdown removed it.
    EXPECT_EQ(kivtest::capture("ls /dev/shm").find("Range-8-9"), std::string::npos)
        << "a channel range's blocks do not";
}

TEST_F(OverlayEndToEnd, AnExternalPictureSurvivesARestartOfTheDaemon) {
    const std::string m = modelName("Keep");
    writeModels({channelModel(m, 1, 12)});
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    const std::vector<int> picture = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The picture is written once, before the restart, and never again.
    ASSERT_TRUE(externalWrite("/KIV-Model-Overlay-Buffer-" + m, 12, picture, true));
    ASSERT_TRUE(kivd.stop());

    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    // Enabling after the restart must draw the picture kept in the surviving block.
    ASSERT_EQ(call("PUT", "/overlays/model/" + m + "/state", R"({"State": 1})").status, 200);
    std::vector<int> want(CHANNELS, -1);
    std::copy(picture.begin(), picture.end(), want.begin());
    EXPECT_TRUE(seen(ddp, want)) << "drawn again without the program writing it again";
}

TEST_F(OverlayEndToEnd, HostileRequestsAnswer4xxAndTheDaemonDrawsOn) {
    const std::string m = modelName("M");
    writeModels({channelModel(m, 1, 12)});
    LoopbackReceiver ddp(DDP_ADDRESS, 4048);
    if (!ddp.ok()) GTEST_SKIP() << "another program holds " << DDP_ADDRESS << ":4048";
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(daemonUp()) << kivd.output();
    const std::string p = "/overlays/model/" + m;
    // The fill writes 10, 20, 30 to each of the model's four pixels.
    ASSERT_EQ(call("PUT", p + "/fill", R"({"RGB": [10, 20, 30]})").status, 200);
    ASSERT_EQ(call("PUT", p + "/state", R"({"State": "Enabled"})").status, 200);
    // A 10 MiB body of '{' characters, which the daemon must refuse with 413.
    const std::string tenMB(10 << 20, '{');
    const std::vector<std::tuple<std::string, std::string, std::string, long>> cases = {
        {"PUT", p + "/rect", R"({"X": 0, "Y": 0, "W": 2147483647, "H": 2147483647, "RGB": [1, 1, 1]})", 400},
        {"PUT", p + "/rect", R"({"X": -1, "Y": -1, "W": 1, "H": 1, "RGB": [1, 1, 1]})", 400},
        {"PUT", p + "/pixel", R"({"X": "0x10", "Y": 0, "RGB": [1, 1, 1]})", 400},
        {"PUT", p + "/fill", "[]", 400},
        {"PUT", p + "/fill", tenMB, 413},
        {"POST", "/models", tenMB, 413},
        {"PUT", "/overlays/model/" + std::string(300, 'x') + "/state", R"({"State": 1})", 404},
        {"DELETE", "/models/nothing", "", 404},
    };
    for (auto& [method, path, body, status] : cases) {
        SCOPED_TRACE(method + " " + path.substr(0, 60) + " " + body.substr(0, 60));
        EXPECT_EQ(call(method, path, body).status, status);
    }
    std::vector<int> want(CHANNELS, -1);
    // Channel i holds (i % 3 + 1) * 10. For example, i = 4 gives 20, the green of the fill.
    for (int i = 0; i < 12; i++) want[size_t(i)] = (i % 3 + 1) * 10;
    EXPECT_TRUE(seen(ddp, want)) << "the model still drawn, unchanged";
    EXPECT_TRUE(kivd.running());
}

} // namespace
