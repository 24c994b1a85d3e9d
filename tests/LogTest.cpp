/*
 * Tests the logger: the layout of each line, per-category level thresholds, the cap on line
 * length, setting levels by name or by a specification string, the choice of destination, whole
 * lines under many threads, and the suppression of repeated messages. The LogTest fixture points
 * the logger at a fresh temporary file and resets every category to info, so each test reads only
 * its own lines. RepeatGuardTest drives LogRepeatGuard directly, passing times in microseconds so
 * repeats and quiet gaps can be set exactly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "LogRepeatGuard.h"
#include "log.h"

namespace {

// Sends every line to a fresh file and restores the start-up state afterwards.
class LogTest : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        char tmpl[] = "/tmp/kivlogtestXXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        SetLogFile(path.c_str(), false);
        // Every category starts at info, the threshold the expectations in these tests assume.
        KIVLogger::INSTANCE.SetAllLevel(LOG_LEVEL_INFO);
    }
    void TearDown() override {
        KIVLogger::INSTANCE.SetAllLevel(LOG_LEVEL_INFO);
        SetLogFile("", true);
        unlink(path.c_str());
    }
    std::string contents() {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(contents());
        std::string l;
        while (std::getline(in, l)) {
            out.push_back(l);
        }
        return out;
    }
};

TEST_F(LogTest, LineHasHeaderAndMessage) {
    LogInfo(kivlog::Sequence, "hello %d %s\n", 42, "world");
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    // The expected line: date, time to the millisecond, a number in parentheses, the category in
    // brackets, then the source file and line and the message, whose newline ends the line.
    std::regex re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \(\d+\) \[Sequence\] tests/LogTest\.cpp:\d+: hello 42 world$)");
    // The source is named from the tree, never by the build machine's own path.
    EXPECT_TRUE(std::regex_match(l[0], re)) << l[0];
}

// At the info threshold, levels 1 to 3 pass, while 4 and 5, which SetLevelByName shows to be debug
// and excess, do not.
TEST_F(LogTest, ThresholdSuppressesMoreVerboseLevels) {
    struct Case {
        int level;
        bool printed;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
    for (auto& c : cases) {
        EXPECT_EQ(WillLog(c.level, kivlog::Playlist), c.printed) << c.level;
    }
    bool evaluated = false;
    auto touch = [&] {
        evaluated = true;
        return 1;
    };
    // A suppressed call must not evaluate its arguments, so the level is tested before the format
    // arguments are built.
    LogDebug(kivlog::Playlist, "not shown %d\n", touch());
    EXPECT_FALSE(evaluated);
    LogErr(kivlog::Playlist, "e\n");
    LogWarn(kivlog::Playlist, "w\n");
    LogInfo(kivlog::Playlist, "i\n");
    LogExcess(kivlog::Playlist, "x\n");
    // The error, warning and info lines are written; excess is dropped.
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(LogTest, StringFormIsTextNotFormat) {
    // The std::string form writes the text as given; '%' is not read as a conversion.
    LogInfo(kivlog::General, std::string("100% done %s\n"));
    EXPECT_NE(contents().find("100% done %s"), std::string::npos);
}

TEST_F(LogTest, LongFormatIsCutWithoutDanglingConversion) {
    std::string fmt(600, 'a');
    fmt += "%s\n";
    LogInfo(kivlog::General, fmt.c_str(), "zz"); // the %s falls beyond the cut
    auto c = contents();
    // Header plus message is cut to 511 bytes, so the newline, the %s and its argument all fall
    // outside.
    EXPECT_EQ(c.size(), 511u);
    EXPECT_EQ(c.find('\n'), std::string::npos);
    EXPECT_EQ(c.find("zz"), std::string::npos);

    // A cut that leaves "%l" at the very end must not consume an argument.
    unlink(path.c_str());
    // Measure the header with an empty message first.
    LogInfo(kivlog::General, "%s", "");
    // The empty message leaves just the header in the file, giving its length.
    size_t headerLen = contents().size();
    unlink(path.c_str());
    // Header plus 509 - headerLen bytes of c come to 509 bytes, so the cut at 511 keeps exactly
    // the "%l" of "%lld"; no '%' may reach the file, so the half conversion is dropped instead of
    // being printed or reading 5LL.
    std::string f2(511 - headerLen - 2, 'c');
    f2 += "%lld tail";
    LogInfo(kivlog::General, f2.c_str(), 5LL);
    auto c2 = contents();
    EXPECT_EQ(c2.find('%'), std::string::npos);
}

// Category names are case-sensitive, a LogLevel_ prefix on the category is accepted, and a failed
// name or level is reported in the log.
TEST_F(LogTest, SetLevelByName) {
    struct Case {
        const char* name;
        const char* level;
        bool ok;
    } cases[] = {
        {"Sequence", "debug", true},          {"LogLevel_Playlist", "excess", true}, {"sequence", "debug", false},
        {"", "debug", false},                 {"Sync", "verbose", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(KIVLogger::INSTANCE.SetLevel(c.name, c.level), c.ok) << c.name << " " << c.level;
    }
    // Only the successful cases changed anything: Sequence is at debug (4), Playlist at excess
    // (5), and Sync stays at info (3).
    EXPECT_EQ(kivlog::Sequence.level, 4);
    EXPECT_EQ(kivlog::Playlist.level, 5);
    EXPECT_EQ(kivlog::Sync.level, 3);
    EXPECT_NE(contents().find("Invalid name for LoggerInstance: sequence"), std::string::npos);
    EXPECT_NE(contents().find("Invalid name for LogLevel: verbose"), std::string::npos);
}

// GetLogLevelString walks the categories in a fixed order and joins runs at the same level as
// level:names, separated by ';'. A refused specification leaves every category at info, a bare
// level applies to all, and an empty token between ';;' is passed over.
TEST_F(LogTest, ComplexSpecifications) {
    struct Case {
        const char* spec;
        bool ok;
        const char* after;
    } cases[] = {
        {"debug:Sequence", true,
         "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule;debug:Sequence;"
         "info:Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"debug:sequence", false,
         "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"debug", true,
         "debug:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"verbose", false,
         "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"", false,
         "info:General,ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"excess:ChannelOut;;info:Sync", true,
         "info:General;excess:ChannelOut;info:ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,"
         "Sequence,Settings,Control,Sync,Plugin,GPIO,HTTP"},
        {"error:General,HTTP;warn:Sync", true,
         "error:General;info:ChannelOut,ChannelData,Command,E131Bridge,Effect,MediaOut,Playlist,Schedule,Sequence,"
         "Settings,Control;warn:Sync;info:Plugin,GPIO;error:HTTP"},
    };
    for (auto& c : cases) {
        KIVLogger::INSTANCE.SetAllLevel(LOG_LEVEL_INFO);
        EXPECT_EQ(SetLogLevelComplex(c.spec), c.ok) << c.spec;
        EXPECT_EQ(KIVLogger::INSTANCE.GetLogLevelString(), c.after) << c.spec;
    }
    // Some case must have logged an invalid-token line naming an empty token.
    EXPECT_NE(contents().find("Invalid Log Level Token: \n"), std::string::npos);
}

TEST_F(LogTest, SpecificationRoundTrips) {
    SetLogLevelComplex("excess:ChannelOut,HTTP;debug:Sequence;warn:General");
    std::string spec = KIVLogger::INSTANCE.GetLogLevelString();
    KIVLogger::INSTANCE.SetAllLevel(LOG_LEVEL_ERROR);
    EXPECT_TRUE(SetLogLevelComplex(spec));
    EXPECT_EQ(KIVLogger::INSTANCE.GetLogLevelString(), spec);
    // The most verbose level set is excess, on ChannelOut and HTTP, and MinimumLogLevel reports it
    // as 5.
    EXPECT_EQ(KIVLogger::INSTANCE.MinimumLogLevel(), 5);
}

TEST_F(LogTest, StringSpecGainsSemicolon) {
    std::string spec = "debug:Sync";
    // Called on a std::string, SetLogLevelComplex appends a ';' to the caller's own string.
    EXPECT_TRUE(SetLogLevelComplex(spec));
    EXPECT_EQ(spec, "debug:Sync;");
}

TEST(LogDestination, Names) {
    struct Case {
        const char* name;
        bool file;
    } cases[] = {{"", false}, {"stdout", false}, {"stderr", false}, {"/var/log/kivd.log", true}};
    for (auto& c : cases) {
        // Only a path counts as a file: an empty name, stdout and stderr do not.
        SetLogFile(c.name, true);
        EXPECT_EQ(loggingToFile(), c.file) << c.name;
    }
    SetLogFile("", true);
    EXPECT_EQ(LogLevelToString(0), "unknown");
    EXPECT_EQ(LogLevelToString(6), "unknown");
    EXPECT_EQ(LogLevelToString(2), "warn");
}

TEST(LogDestination, StdoutIsPrintedOnce) {
    SetLogFile("stdout", true);
    testing::internal::CaptureStdout();
    LogInfo(kivlog::General, "once\n");
    std::string out = testing::internal::GetCapturedStdout();
    SetLogFile("", true);
    // The first and last occurrence coincide, so the line reached stdout exactly once.
    EXPECT_EQ(out.find("once"), out.rfind("once"));
    EXPECT_NE(out.find("once"), std::string::npos);
}

TEST(LogDestination, UnopenableFileFallsBackToStderrAndSaysSoOnce) {
    // The folder does not exist, so the open fails; the error is said once on stderr, every later
    // line goes there too, and none goes to stdout.
    SetLogFile("/nonexistent-dir/x.log", true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    LogInfo(kivlog::General, "fallback 1\n");
    LogInfo(kivlog::General, "fallback 2\n");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    SetLogFile("", true);
    const std::string said = "Error: Unable to open log file /nonexistent-dir/x.log for writing: No such file or directory";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
    EXPECT_NE(err.find("fallback 1"), std::string::npos);
    EXPECT_NE(err.find("fallback 2"), std::string::npos);
    EXPECT_EQ(out.find("fallback"), std::string::npos);
}

TEST_F(LogTest, ManyThreadsWriteWholeLines) {
    std::vector<std::thread> threads;
    // Each thread's lines differ in text, so the repeat guard lets all 1600 through; each must
    // come out whole, never interleaved with another.
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) {
                LogInfo(kivlog::General, "thread %d line %d end\n", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto l = lines();
    ASSERT_EQ(l.size(), 1600u);
    std::regex re(R"(.*\[General\] .*: thread \d line \d+ end$)");
    for (auto& line : l) {
        ASSERT_TRUE(std::regex_match(line, re)) << line;
    }
}

// A flood from one line of code: written once, the rest counted in "last message repeated"
// lines, whatever the clock did meanwhile. A different message brings out the count.
TEST_F(LogTest, FloodFromOnePlaceLeavesAHandfulOfLines) {
    for (int i = 0; i < 10000; i++) {
        LogErr(kivlog::ChannelOut, "sendmmsg() failed with error: %d %s\n", 111, "Connection refused");
    }
    LogInfo(kivlog::ChannelOut, "something else\n");
    auto l = lines();
    // Whatever the spacing of the counts, the flood gives at most five lines, and the written
    // copies plus the repeated counts must account for all 10000.
    EXPECT_LE(l.size(), 5u);
    int written = 0, counted = 0;
    std::regex repeated(R"(.*\[ChannelOut\] .*LogTest\.cpp:\d+: last message repeated (\d+) times$)");
    for (const auto& line : l) {
        std::smatch m;
        if (line.find("sendmmsg() failed with error: 111 Connection refused") != std::string::npos) {
            written++;
        } else if (std::regex_match(line, m, repeated)) {
            counted += std::stoi(m[1]);
        }
    }
    EXPECT_GE(written, 1);
    EXPECT_EQ(written + counted, 10000) << contents();
    EXPECT_NE(l.back().find("something else"), std::string::npos);
}

TEST_F(LogTest, DistinctMessagesAreAllWritten) {
    for (int i = 0; i < 100; i++) {
        LogInfo(kivlog::Sequence, "frame %d\n", i); // same place, new text each time
    }
    LogInfo(kivlog::Sequence, "same text\n"); // same text from two places
    LogInfo(kivlog::Sequence, "same text\n");
    LogInfo(kivlog::Playlist, std::string("same text\n"));
    // The Playlist line differs in category and form as well as place; all 100 + 3 lines are
    // written and no count appears.
    EXPECT_EQ(lines().size(), 103u);
    EXPECT_EQ(contents().find("repeated"), std::string::npos);
}

// The guard itself, on a clock the test steps.
class RepeatGuardTest : public ::testing::Test {
protected:
    // One second on the test's clock, which counts microseconds.
    static constexpr int64_t S = 1000000;
    LogRepeatGuard guard;
    LogRepeatGuard::Summaries counts;
    std::vector<std::string> trace; // "write" or "count N at LINE", in order

    void log(int line, const char* text, int64_t t) {
        static const char* FILE_A = "a.cpp";
        // Check adds the summaries due before this message to counts, so it is emptied first; its
        // result says whether the message itself is written.
        counts.size = 0;
        bool write = guard.Check({FILE_A, line, 1, &kivlog::General}, LogRepeatGuard::Hash(text), t, counts);
        record();
        if (write) trace.push_back(std::string("write ") + text);
    }
    void flush(int64_t t, bool all = false) {
        bool more = true;
        while (more) {
            // Flush returns true while summaries remain, so it is called until done; with all set,
            // every pending count comes out.
            more = guard.Flush(t, all, counts);
            record();
        }
    }
    void record() {
        for (size_t i = 0; i < counts.size; i++) {
            trace.push_back("count " + std::to_string(counts.items[i].count) + " at " +
                            std::to_string(counts.items[i].place.line));
        }
    }
};

TEST_F(RepeatGuardTest, TenThousandInASecond) {
    // 10000 messages 100 us apart fill one second; the other text at 1.5 s brings out the 9999
    // counted ones before it is written.
    for (int i = 0; i < 10000; i++) log(10, "refused", i * 100);
    log(10, "accepted", S + S / 2);
    EXPECT_EQ(trace, (std::vector<std::string>{"write refused", "count 9999 at 10", "write accepted"}));
}

TEST_F(RepeatGuardTest, EndlessFloodIsCountedAtGrowingIntervals) {
    // 10 a second for 20 s: counts at 1, 3, 7 and 15 s, the rest when flushed.
    for (int64_t t = 0; t < 20 * S; t += S / 10) log(10, "refused", t);
    EXPECT_EQ(trace, (std::vector<std::string>{"write refused", "count 10 at 10", "count 20 at 10",
                                               "count 40 at 10", "count 80 at 10"}));
    trace.clear();
    flush(20 * S, true);
    // 200 messages: one written, 10 + 20 + 40 + 80 = 150 counted at the doubling intervals, and
    // 200 - 1 - 150 = 49 left for the flush.
    EXPECT_EQ(trace, (std::vector<std::string>{"count 49 at 10"}));
}

TEST_F(RepeatGuardTest, CountComesOutWhenTheFloodEndsOrAnotherLineIsWritten) {
    log(10, "refused", 0);
    log(10, "refused", S / 2);
    log(10, "refused", S * 9 / 10);
    flush(S); // the last one was 0.1 s ago: still going
    EXPECT_EQ(trace, (std::vector<std::string>{"write refused"}));
    flush(2 * S); // 1.1 s of quiet
    EXPECT_EQ(trace.back(), "count 2 at 10");
    // Seen again after the quiet: written afresh.
    log(10, "refused", 3 * S);
    EXPECT_EQ(trace.back(), "write refused");
    // A line written from another place brings the count out first, flood going on or not.
    log(10, "refused", 3 * S + 1);
    log(30, "third place", 3 * S + 2);
    EXPECT_EQ(trace[trace.size() - 2], "count 1 at 10");
    EXPECT_EQ(trace.back(), "write third place");
    log(10, "refused", 3 * S + 3);
    EXPECT_EQ(trace.back(), "write third place"); // still the same flood: counted
}

TEST_F(RepeatGuardTest, PlacesAreKeptApartAndManyPlacesDoNotLoseCounts) {
    // Two interleaved floods from two lines are both guarded.
    for (int i = 0; i < 100; i++) {
        log(10, "a", i * 1000);
        log(11, "b", i * 1000 + 1);
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"write a", "write b"}));
    // More places than slots: every place still writes its first message, and the counts of
    // evicted places come out rather than being lost.
    trace.clear();
    int writes = 0;
    // Three times as many places as the guard has slots, each logging twice: each first message is
    // written and each second one counted.
    for (int line = 100; line < 100 + 3 * int(LogRepeatGuard::SLOTS); line++) {
        log(line, "x", 200000 + line);
        log(line, "x", 200000 + line);
    }
    flush(10 * S, true);
    int counted = 0;
    for (const auto& t : trace) {
        if (t == "write x") writes++;
        if (t.rfind("count ", 0) == 0) counted += std::stoi(t.substr(6));
    }
    EXPECT_EQ(writes, 3 * int(LogRepeatGuard::SLOTS));
    // Besides one count per place, the 99 pending repeats of each of a and b must come out,
    // through eviction or the final flush.
    EXPECT_EQ(counted, 3 * int(LogRepeatGuard::SLOTS) + 99 * 2);
}

} // namespace
