#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "LoopbackReceiver.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/TestMediaDir.h"
#include "common.h"

// The "UDP" module as the daemon uses it: loaded by the output manager from
// build/src/plugins, configured from a channel output entry, driven frame by frame.
namespace {

class UDPOutputPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        WarningHolder::ClearWarnings();
        // Overwrites any inherited value, so the module always comes from this build tree.
        setenv("KIV_PLUGIN_DIR", KIV_BUILD_DIR "/src/plugins", 1);
        buffer.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
        // Failing here stops the test before any output is configured, because a receiver that did
        // not bind would make every later receive come back empty.
        ASSERT_TRUE(e131.ok() && ddp.ok());
    }
    void TearDown() override {
        // Closing here as well as inside the tests means a test that stops at a failed ASSERT
        // still leaves no output sending into the next test.
        CloseChannelOutputs();
        WarningHolder::ClearWarnings();
    }

    TestMediaDir media; // before the plugin directory is pointed at the real modules
    std::vector<unsigned char> buffer;
    LoopbackReceiver e131{"127.0.0.2", 5568};
    LoopbackReceiver ddp{"127.0.0.4", 4048};
};

TEST_F(UDPOutputPluginTest, LoadedByTheOutputManagerSendsEveryFrame) {
    const Json::Value root = LoadJsonFromString(R"({"channelOutputs": [{
        "type": "UDP", "enabled": 1, "interface": "lo",
        "universes": [
          {"type": 1, "address": "127.0.0.2", "startChannel": 1, "channelCount": 512, "id": 1, "universeCount": 2},
          {"type": 4, "address": "127.0.0.4", "startChannel": 2001, "channelCount": 100}
        ]}]})");
    ASSERT_EQ(InitializeChannelOutputsFromJson(root), 1);
    // Ranges are 0-based: the E1.31 entry covers 2 universes of 512, giving {0, 1024}, and the DDP
    // entry at startChannel 2001 becomes {2000, 100}.
    EXPECT_EQ(*GetOutputRanges(true),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1024}, {2000, 100}}));
    StartingOutput();
    for (int frame = 0; frame < 3; frame++) {
        // The uint8_t wraps every 256, and adding the frame number changes every channel each
        // frame; channel 2000 in frame 1 holds (2000 + 1) % 256 = 209.
        for (size_t i = 0; i < 2100; i++) buffer[i] = uint8_t(i + frame);
        PrepareChannelData(buffer.data());
        SendChannelData(buffer.data());
        // Both universes of the type 1 entry are expected as separate datagrams within the 2000
        // limit.
        const auto e = e131.receive(2, 2000);
        ASSERT_EQ(e.size(), 2u) << "frame " << frame;
        for (size_t u = 0; u < 2; u++) {
            // The sequence byte equals the frame number, so it starts at 0 and advances by one per
            // frame.
            EXPECT_EQ(e[u][111], frame) << "sequence";
            EXPECT_EQ(e[u][114], 1 + int(u)) << "universe";
            // Universe u carries the 512-channel slice starting at u * 512; for the second
            // universe, buffer[512] onward.
            EXPECT_TRUE(std::equal(e[u].begin() + 126, e[u].end(), buffer.begin() + long(u) * 512));
        }
        const auto d = ddp.receive(1, 2000);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0][0], 0x41);
        // Bytes 6 and 7 form a big-endian offset that must equal the 0-based start channel, 2001 -
        // 1.
        EXPECT_EQ(d[0][6] << 8 | d[0][7], 2000) << "type 4: the show's channel numbers";
        EXPECT_TRUE(std::equal(d[0].begin() + 10, d[0].end(), buffer.begin() + 2000));
    }
    StoppingOutput();
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());

    // The output's statistics as the HTTP API serves them: per destination what went out.
    const Json::Value stats = GetChannelOutputStatistics();
    ASSERT_EQ(stats["outputs"].size(), 1u) << stats.toStyledString();
    const Json::Value& udp = stats["outputs"][0];
    EXPECT_EQ(udp["type"], "UDP");
    std::map<std::string, uint64_t> sent;
    for (const auto& d : udp["destinations"]) {
        sent[d["address"].asString()] = d["datagramsSent"].asUInt64();
        EXPECT_EQ(d["refused"].asUInt64(), 0u);
        EXPECT_FALSE(d["refusing"].asBool());
    }
    // Two universes for each of three frames give 6 datagrams.
    EXPECT_EQ(sent["127.0.0.2"], 6u) << stats.toStyledString();
    // The DDP entry sends one datagram per frame, 3 in all.
    EXPECT_EQ(sent["127.0.0.4"], 3u) << stats.toStyledString();
    CloseChannelOutputs();
    // Closing removes the output from the statistics, so none remain.
    EXPECT_EQ(GetChannelOutputStatistics()["outputs"].size(), 0u);
}

// The configuration a user writes, mistakes included: each case loads through the output
// manager; the warnings name the mistake, and what is right still sends.
TEST_F(UDPOutputPluginTest, ConfigurationMistakesAreNamedAndTheRestSends) {
    struct Case {
        const char* what;
        // Only the first "@" is replaced, so each case holds at most one.
        const char* output; // the output object, "@" standing for a good E1.31 entry to 127.0.0.2
        // This is the count InitializeChannelOutputsFromJson must return: 0 when the output is
        // refused, 1 when it loads even if it sends nothing.
        int outputs;        // outputs running
        bool e131Sends;
        std::vector<std::string> warnings; // each the whole text of one warning
    };
    const std::string good = R"({"type": 1, "address": "127.0.0.2", "startChannel": 1, "channelCount": 16, "id": 1})";
    // Entries are numbered from 1 in the warnings: the bad "adress" entry is the first in its list
    // and the warnings call it entry 1. A type number above 8 is refused.
    const Case cases[] = {
        {"channelCount -1: the entries carry the channels",
         R"({"type": "UDP", "enabled": 1, "startChannel": 1, "channelCount": -1, "interface": "lo", "universes": [@]})",
         1, true, {}},
        {"no output-level range at all",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": [@]})", 1, true, {}},
        {"other negative counts are refused",
         R"({"type": "UDP", "enabled": 1, "startChannel": 0, "channelCount": -2, "interface": "lo", "universes": [@]})",
         0, false,
         {"Could not start the UDP channel output: \"startChannel\" 0 with \"channelCount\" -2 lies outside the "
          "channels 0-8388607 (\"startChannel\" counts from 0; \"channelCount\" -1 lets the output count)"}},
        {"\"enable\" for \"enabled\"",
         R"({"type": "UDP", "enable": 1, "channelCount": -1, "interface": "lo", "universes": [@]})", 1, false,
         {"UDP output: unknown key \"enable\" (did you mean \"enabled\"?)",
          "UDP output has no \"enabled\" key and sends nothing; set \"enabled\": 1"}},
        {"\"universe\" for \"universes\"",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universe": [@]})", 1, false,
         {"UDP output: unknown key \"universe\" (did you mean \"universes\"?)"}},
        {"\"adress\" in an entry",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
             {"type": 1, "adress": "127.0.0.2", "startChannel": 1, "channelCount": 16}, @]})",
         1, true,
         {"UDP output entry 1: unknown key \"adress\" (did you mean \"address\"?)",
          "UDP output entry 1 (E1.31 ) disabled: \"address\" is missing"}},
        {"protocol names as types",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
             {"type": "e131", "address": "127.0.0.2", "startChannel": 1, "channelCount": 16, "id": 1},
             {"type": "Art-Net", "address": "127.0.0.3", "startChannel": 1, "channelCount": 16},
             {"type": "DDP", "address": "127.0.0.4", "startChannel": 1, "channelCount": 16}]})",
         1, true, {}},
        {"unknown type names and numbers",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
             {"type": "sACNx", "address": "127.0.0.2", "startChannel": 1, "channelCount": 16},
             {"type": 9, "address": "127.0.0.2", "startChannel": 1, "channelCount": 16}, @]})",
         1, true,
         {"UDP output entry 1 disabled: unknown type \"sACNx\" (a number 0-8 or one of E1.31, ArtNet, DDP, KiNet, KiNet v2, Twinkly)",
          "UDP output entry 2 disabled: unknown type 9 (a number 0-8 or one of E1.31, ArtNet, DDP, KiNet, KiNet v2, Twinkly)"}},
        {"universes not a list",
         R"({"type": "UDP", "enabled": 1, "interface": "lo", "universes": {"type": 1}})", 1, false,
         {"UDP output: \"universes\" is not a list; nothing is sent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WarningHolder::ClearWarnings();
        std::string text = c.output;
        // Splices the good E1.31 entry in, so the case still shows whether correct parts send next
        // to the mistake.
        if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, good);
        Json::Value output;
        ASSERT_TRUE(LoadJsonFromString(text, output));
        Json::Value root;
        root["channelOutputs"].append(output);
        EXPECT_EQ(InitializeChannelOutputsFromJson(root), c.outputs);
        // Discards datagrams left over from the previous case, so a count below belongs only to
        // this frame.
        e131.drain();
        PrepareChannelData(buffer.data());
        SendChannelData(buffer.data());
        // A case that expects silence waits only 200, which keeps the refused cases short; a
        // datagram arriving within that time still fails the check.
        EXPECT_EQ(e131.receive(1, c.e131Sends ? 2000 : 200).size(), c.e131Sends ? 1u : 0u);
        const auto warnings = WarningHolder::GetWarnings();
        // Comparing as a vector checks the whole text of each warning and their order, not just
        // whether they contain the text.
        EXPECT_EQ(std::vector<std::string>(warnings.begin(), warnings.end()), c.warnings);
        // Each case starts with no outputs open, so the output count and the warnings of one case
        // never carry into the next.
        CloseChannelOutputs();
    }
}

} // namespace
