/*
 * Tests the channel output manager through the TestRecorder and TestThreadedRecorder output types.
 * Each output logs its prepares, sends, starts, stops and closes into FrameRecorder::INSTANCE
 * under its configured name. Each test builds a channelOutputs list and starts it, either from
 * JSON or from config/channeloutputs.json in a TestMediaDir. It then drives PrepareChannelData and
 * SendChannelData and checks the recorded frames, the merged output ranges and the warnings
 * raised. The manager's outputs are global state, so every test must end with CloseChannelOutputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/FrameRecorder.h"
#include "channeloutput/TestMediaDir.h"
#include "common.h"
#include "log.h"

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

class ChannelOutputManagerTest : public ::testing::Test {
protected:
    // Each test starts with no warnings, an empty recorder and a zeroed buffer of
    // KIV_CHANNEL_BUFFER_SIZE bytes.
    void SetUp() override {
        WarningHolder::ClearWarnings();
        FrameRecorder::INSTANCE.Reset();
        buffer.assign(KIV_CHANNEL_BUFFER_SIZE, 0);
    }
    void TearDown() override {
        // Outputs are closed before the recorder is reset, so neither outputs nor their close
        // records carry into the next test.
        CloseChannelOutputs();
        FrameRecorder::INSTANCE.Reset();
    }
    // Wraps the given entries in a channelOutputs array and returns the count of outputs that
    // actually started.
    int Start(const std::vector<Json::Value>& outputs) {
        Json::Value root;
        root["channelOutputs"] = Json::arrayValue;
        for (auto& o : outputs) {
            root["channelOutputs"].append(o);
        }
        return InitializeChannelOutputsFromJson(root);
    }
    // Matches any warning that contains part as a substring.
    bool HasWarningContaining(const std::string& part) {
        auto w = WarningHolder::GetWarnings();
        return std::any_of(w.begin(), w.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    TestMediaDir media;
    std::vector<unsigned char> buffer;
};

TEST_F(ChannelOutputManagerTest, DrivesEveryOutputEachFrameAndReportsTheUnionOfRanges) {
    ASSERT_EQ(Start({OutputConfig("TestRecorder", 0, 512, "a"), OutputConfig("TestRecorder", 300, 400, "b"),
                     OutputConfig("TestRecorder", 5000, 10, "c")}),
              3);
    // Ranges are (start, count) pairs. "a" covers 0 to 511 and "b" covers 300 to 699; they
    // overlap, so they merge into {0, 700}. "c" at 5000 stays separate. Both arguments give the
    // same list here.
    EXPECT_EQ(*GetOutputRanges(true), (Ranges{{0, 700}, {5000, 10}}));
    EXPECT_EQ(*GetOutputRanges(false), (Ranges{{0, 700}, {5000, 10}}));

    buffer[0] = 7;
    buffer[5000] = 9;
    // The frame number is set before the pass, so each output's single record carries 42.
    SetChannelOutputFrameNumber(42);
    PrepareChannelData(buffer.data());
    SendChannelData(buffer.data());

    for (auto name : {"a", "b", "c"}) {
        auto* t = FrameRecorder::INSTANCE.Find(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->prepCount, 1) << name;
        auto recs = t->Snapshot();
        ASSERT_EQ(recs.size(), 1u) << name;
        EXPECT_EQ(recs[0].frame, 42u);
    }
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("a")->Snapshot()[0].first, 7);
    // Output "c" gets only its own 10 channels starting at 5000, so its checksum covers
    // buffer[5000..5009].
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("c")->Snapshot()[0].checksum, FrameChecksum(&buffer[5000], 10));

    StartingOutput();
    StoppingOutput();
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("b")->startingCount, 1);
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("b")->stoppingCount, 1);

    CloseChannelOutputs();
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("a")->closeCount, 1);
    // Once the outputs are closed, no channel range is reported.
    EXPECT_TRUE(GetOutputRanges(true)->empty());
}

// Each bad entry is skipped, the good one beside it still runs, and the user is told
// which output is missing.
TEST_F(ChannelOutputManagerTest, SkipsOutputsThatCannotStart) {
    // For each case the bad entry is started next to a good output at channel 100. Exactly one
    // output must start, it must send one frame, and only its range must be reported.
    struct Case {
        const char* what;
        Json::Value config;
        const char* warningNames; // empty: skipped silently
    };
    Json::Value failing = OutputConfig("TestRecorder", 0, 10, "failing");
    failing["failInit"] = true;
    Json::Value disabled = OutputConfig("TestRecorder", 0, 10, "disabled");
    disabled["enabled"] = 0;
    Json::Value disabledBool = OutputConfig("TestRecorder", 0, 10, "disabledBool");
    disabledBool["enabled"] = false;
    Json::Value noType = OutputConfig("TestRecorder", 0, 10, "x");
    noType.removeMember("type");
    // This entry is a JSON string rather than an object.
    Json::Value notObject = "TestRecorder";
    const Case cases[] = {
        {"module missing", OutputConfig("NoSuchOutput", 0, 10, "x"), "NoSuchOutput"},
        {"Init fails", failing, "TestRecorder"},
        {"type leaves the plugin folder", OutputConfig("../../etc/x", 0, 10, "x"), "../../etc/x"},
        {"channels past the buffer", OutputConfig("TestRecorder", KIV_MAX_CHANNELS - 5, 10, "x"), "TestRecorder"},
        {"no type", noType, "(untyped)"},
        {"disabled", disabled, ""},
        {"disabled as bool", disabledBool, ""},
        {"not an object", notObject, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        WarningHolder::ClearWarnings();
        FrameRecorder::INSTANCE.Reset();
        EXPECT_EQ(Start({c.config, OutputConfig("TestRecorder", 100, 10, "good")}), 1);
        SendChannelData(buffer.data());
        ASSERT_NE(FrameRecorder::INSTANCE.Find("good"), nullptr);
        EXPECT_EQ(FrameRecorder::INSTANCE.Find("good")->Count(), 1u);
        EXPECT_EQ(*GetOutputRanges(true), (Ranges{{100, 10}}));
        // The check only looks at whether the first character is non-null, which is how an empty
        // warningNames marks a silent skip.
        if (*c.warningNames) {
            EXPECT_TRUE(HasWarningContaining(c.warningNames)) << c.warningNames;
        } else {
            EXPECT_TRUE(WarningHolder::GetWarnings().empty());
        }
        CloseChannelOutputs();
    }
}

// Only 0x55 is written before the send and 0xAA after it. A record that shows 0xAA or the other
// checksum would mean the thread read the live buffer.
TEST_F(ChannelOutputManagerTest, ThreadedOutputSendsItsOwnCopyOfTheFrame) {
    ASSERT_EQ(Start({OutputConfig("TestThreadedRecorder", 10, 100, "t")}), 1);
    auto* t = FrameRecorder::INSTANCE.Find("t");
    ASSERT_NE(t, nullptr);
    memset(&buffer[10], 0x55, 100);
    // The checksum is taken before the send, while the buffer still holds 0x55.
    uint64_t expected = FrameChecksum(&buffer[10], 100);
    SendChannelData(buffer.data());
    // The engine overwrites its buffer right after the send; the output must not see that.
    memset(&buffer[10], 0xAA, 100);
    // The threaded output records on its own thread, so the test polls for up to 5 seconds and
    // does not read at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (t->Count() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto recs = t->Snapshot();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].checksum, expected);
    EXPECT_EQ(recs[0].first, 0x55);
}

TEST_F(ChannelOutputManagerTest, ReadsTheConfigurationFileOfTheMediaDirectory) {
    Json::Value root;
    root["channelOutputs"].append(OutputConfig("TestRecorder", 0, 3, "fromFile"));
    media.WriteJson("config/channeloutputs.json", root);
    EXPECT_EQ(InitializeChannelOutputs(), 1);
    EXPECT_NE(FrameRecorder::INSTANCE.Find("fromFile"), nullptr);
}

TEST_F(ChannelOutputManagerTest, MalformedOrMissingConfigurationStartsNothing) {
    EXPECT_EQ(InitializeChannelOutputs(), 0); // missing: a fresh system, no warning
    EXPECT_TRUE(WarningHolder::GetWarnings().empty());

    // The warning and the log line say where the mistake is; neither repeats the file.
    const std::string log = media.path + "/parse.log";
    // The log goes to a file so the logged message can be checked; it is restored at the end.
    SetLogFile(log.c_str(), false);
    media.Write("config/channeloutputs.json", "{\"channelOutputs\": [\n"
                                              "  {\"type\": \"UDP\", \"description\": \"front yard\",\n"
                                              "   \"enabled\" 1}]}\n");
    EXPECT_EQ(InitializeChannelOutputs(), 0);
    SetLogFile("", true);
    const std::string where = media.path + "/config/channeloutputs.json: line 3, column 14: ";
    EXPECT_TRUE(HasWarningContaining("not valid JSON, no outputs started: " + where));
    const std::string logged = GetFileContents(log);
    EXPECT_NE(logged.find("Error parsing JSON file " + where), std::string::npos) << logged;
    // The log names the position but does not copy the file's content.
    EXPECT_EQ(logged.find("front yard"), std::string::npos) << logged;

    WarningHolder::ClearWarnings();
    media.Write("config/channeloutputs.json", "{\"channelOutput\": []}");
    EXPECT_EQ(InitializeChannelOutputs(), 0);
    // A near-miss top-level key triggers a warning with a suggested spelling.
    EXPECT_TRUE(HasWarningContaining("unknown key \"channelOutput\" (did you mean \"channelOutputs\"?)"));

    WarningHolder::ClearWarnings();
    media.Write("config/channeloutputs.json", "{\"channelOutputs\": 5}");
    EXPECT_EQ(InitializeChannelOutputs(), 0);
    EXPECT_TRUE(HasWarningContaining("not a list"));
}

// A reload re-creates only the outputs of the named types from the file; the others keep
// running untouched, passes over the outputs may go on meanwhile from another thread.
TEST_F(ChannelOutputManagerTest, ReloadRecreatesOnlyTheNamedTypes) {
    Json::Value root;
    root["channelOutputs"].append(OutputConfig("TestRecorder", 0, 10, "kept"));
    root["channelOutputs"].append(OutputConfig("TestThreadedRecorder", 100, 10, "panel"));
    media.WriteJson("config/channeloutputs.json", root);
    ASSERT_EQ(InitializeChannelOutputs(), 2);

    // Only the threaded output changes in the file, moving to channel 200 under a new name.
    root["channelOutputs"][1] = OutputConfig("TestThreadedRecorder", 200, 20, "panel2");
    media.WriteJson("config/channeloutputs.json", root);
    std::atomic<bool> stop{false};
    // Passes keep running during the reloads to exercise reloading while outputs are in use.
    std::thread passes([&] {
        std::vector<unsigned char> frame(KIV_CHANNEL_BUFFER_SIZE);
        while (!stop) {
            PrepareChannelData(frame.data());
            SendChannelData(frame.data());
        }
    });
    std::string error;
    for (int i = 0; i < 10; i++) {
        // The type is given in lower case and still matches TestThreadedRecorder, and each reload
        // reports the one output it re-created.
        ASSERT_EQ(ReloadChannelOutputsOfTypes({"testthreadedrecorder"}, error), 1) << error;
    }
    stop = true;
    passes.join();

    EXPECT_EQ(FrameRecorder::INSTANCE.Find("kept")->closeCount, 0);
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("panel")->closeCount, 1);
    // Each of the 10 reloads replaces the "panel2" output made by the one before. So 9 are closed
    // and the last is still running.
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("panel2")->closeCount, 9);
    EXPECT_EQ(*GetOutputRanges(true), (Ranges{{0, 10}, {200, 20}}));
    ASSERT_EQ(GetChannelOutputs().size(), 2u);

    // A file that cannot be read changes nothing.
    media.Write("config/channeloutputs.json", "{\"channelOutputs\": [");
    // A file that cannot be parsed makes the reload return -1 with the reason in error, and the
    // outputs stay as they were.
    EXPECT_EQ(ReloadChannelOutputsOfTypes({"TestThreadedRecorder"}, error), -1);
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    EXPECT_EQ(GetChannelOutputs().size(), 2u);
    EXPECT_EQ(FrameRecorder::INSTANCE.Find("panel2")->closeCount, 9);
}

} // namespace
