// Runs the real build/src/tavoutils.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <set>

#include "HostileTAVOFiles.h"
#include "TAVOTestFiles.h"

using namespace tavotest;

namespace {

struct Result {
    int status = -1;
    std::string out;
};

// Wraps the string in single quotes for the shell. Each embedded quote becomes '\'', which closes
// the quoted run, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Bounded by timeout(1) so a hang fails the test instead of stalling it.
Result run(const std::vector<std::string>& args) {
    // Every piece is quoted, so a path holding spaces, quotes or control bytes reaches the program
    // as one argument. timeout(1) ends with its own status (124) after 60 s, which matches no
    // expected status, so a hang fails the test.
    std::string cmd = "timeout 60 " + quote(std::string(KIV_BUILD_DIR) + "/src/tavoutils");
    for (const auto& a : args) {
        cmd += " " + quote(a);
    }
    // Standard error is discarded, so every expected message in these tests is looked for in
    // standard output only.
    cmd += " 2>/dev/null";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    // If popen fails, status stays -1, which no case expects.
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    // All output is drained before pclose waits, so a child writing a lot cannot block on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    // A child ended by a signal has no exit code and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Each test gets a fresh TempDir holding in.tavo: 45 frames of 600 channels with an "mf" header
// naming song.mp3.
class Tavoutils : public ::testing::Test {
protected:
    // The 600 appears in the expected "lies outside the 600 channels" messages below.
    static constexpr uint32_t CHANNELS = 600;
    void SetUp() override {
        frames = makeFrames(CHANNELS, 45);
        input = dir.file("in.tavo");
        WriteSpec spec;
        spec.headers = {textHeader("mf", "song.mp3")};
        ASSERT_TRUE(writeSequence(input, frames, CHANNELS, spec));
    }
    // Decodes every frame at the given channel count. If the file doesn't open, it records a
    // failure and returns no frames, so later comparisons fail instead of dereferencing null.
    Frames read(const std::string& path, uint32_t channels = CHANNELS) {
        std::unique_ptr<TAVOFile> f(TAVOFile::openTAVOFile(path));
        EXPECT_TRUE(f) << path;
        return f ? readSequence(*f, channels) : Frames();
    }
    TempDir dir;
    Frames frames;
    std::string input;
};

TEST_F(Tavoutils, ConvertsBetweenEveryFormatAndBack) {
    const std::vector<std::vector<std::string>> targets = {
        {"-f", "1"}, {"-f", "2", "-c", "none"}, {"-f", "2", "-c", "zstd"}, {"-f", "2", "-c", "zlib"},
        {"-f", "2.1", "-c", "zstd", "-l", "5"}, {"-f", "2.2", "-c", "zlib", "-l", "9"}, {"-f", "2", "-c", "zstd", "-l", "30"},
    };
    for (const auto& t : targets) {
        std::string name;
        for (const auto& a : t) {
            name += a;
        }
        // The name joins the arguments, e.g. {"-f", "2", "-c", "zstd"} gives "mid-f2-czstd.tavo",
        // so each first-step result has its own file and failures say which set was used.
        std::string mid = dir.file("mid" + name + ".tavo");
        auto args = t;
        // The input path goes last, after the output option.
        args.insert(args.end(), {"-o", mid, input});
        ASSERT_EQ(run(args).status, 0) << name;
        EXPECT_EQ(read(mid), frames) << name;
        // And on to every other format, each giving the same channel data.
        for (const auto& back : targets) {
            // back.tavo is reused, so from the second round on each conversion also writes over an
            // existing output: 7 × 7 such runs plus the 7 first steps.
            std::string out = dir.file("back.tavo");
            auto args2 = back;
            args2.insert(args2.end(), {"-o", out, mid});
            ASSERT_EQ(run(args2).status, 0) << name;
            ASSERT_EQ(read(out), frames) << name;
        }
        // The media filename header must survive the conversion.
        std::unique_ptr<TAVOFile> f(TAVOFile::openTAVOFile(mid));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->getMediaFilename(), "song.mp3");
    }
}

TEST_F(Tavoutils, ExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;  // expected in standard output, or null
    };
    const std::string out = dir.file("o.tavo");
    const Case cases[] = {
        {{"-h"}, 0, "Usage: "},
        {{"--help"}, 0, "  Options:"},
        {{"-V"}, 0, nullptr},
        {{"-x", input}, 1, "Usage: "},
        {{"-c", "lz4", input}, 1, "Unknown compression type: lz4\n"},
        {{dir.file("missing.tavo")}, 1, nullptr},
        {{dir.path}, 1, nullptr},
        {{"-o", dir.file("no/such/dir.tavo"), input}, 1, "Failed to create TAVO file (returned nullptr)!"},
        {{"-f", "3", "-o", out, input}, 1, "Failed to create TAVO file (returned nullptr)!"},
        {{"-r", "5-1", "-o", out, input}, 1, "Channel range 5-1"},
        {{"-m", input, "-r", "8216000+10000", "-o", out, input}, 1, "Channel range 8216000+10000"},
        {{"-r", "2000-3000", "-o", out, input}, 1, "Channel range 2000-3000 lies outside the 600 channels of "},
        {{"-r", "601+1", "-o", out, input}, 1, "Channel range 601-601 lies outside the 600 channels of "},
        {{"-m", input, "-r", "700-800", "-o", out, input}, 1, "Channel range 700-800 lies outside the 600 channels of "},
        {{"-r", "500-700", "-o", out, input}, 0, nullptr},  // cut at the input's last channel
        {{input}, 0, "No output file defined!\nUse -v to enable verbose output printing for file information.\n"},
        {{"-j", input}, 0, "{\"Name\": \"in.tavo\""},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        // Failure messages show only the first one or two arguments of the case.
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        // A case with null output checks only the status.
        if (c.output) {
            EXPECT_NE(r.out.find(c.output), std::string::npos) << what << "\n" << r.out;
        }
    }
}

// Names in the folder, to show that a run left nothing behind (no temporary file).
std::set<std::string> listing(const std::string& dir) {
    // Non-recursive and order-free, so any extra name, such as a leftover temporary file, changes
    // the set.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Whatever path names the input (or a merge file) as the output, the run is refused and the
// file stays as it was.
TEST_F(Tavoutils, OutputThatIsAnInputIsRefused) {
    // Three aliases of the input: a symbolic link, a hard link and a byte copy used as the merge
    // file.
    std::string symPath = dir.file("sym.tavo");
    std::string hardPath = dir.file("hard.tavo");
    std::string mergePath = dir.file("merge.tavo");
    ASSERT_EQ(symlink(input.c_str(), symPath.c_str()), 0);
    ASSERT_EQ(link(input.c_str(), hardPath.c_str()), 0);
    ASSERT_TRUE(std::filesystem::copy_file(input, mergePath));
    const std::vector<uint8_t> before = readBytes(input);
    // The snapshot is taken after the aliases exist, so only files made by the runs show up as
    // differences.
    const auto names = listing(dir.path);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // "another path" names the input through "/./", a string that differs from the input path but
    // resolves to the same file.
    const Case cases[] = {
        {"the same path", {"-o", input, input}},
        {"a symbolic link to the input", {"-o", symPath, input}},
        {"the input given through a link", {"-o", input, symPath}},
        {"a hard link", {"-f", "1", "-o", hardPath, input}},
        {"another path", {"-c", "zlib", "-o", dir.path + "/./in.tavo", input}},
        {"a merge file", {"-m", mergePath, "-o", mergePath, input}},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find("is the same file as"), std::string::npos) << c.what << "\n" << r.out;
        // After each refused run, the input bytes, the folder listing and the merge file's frames
        // must all be unchanged.
        EXPECT_EQ(readBytes(input), before) << c.what;
        EXPECT_EQ(listing(dir.path), names) << c.what;
        EXPECT_EQ(read(mergePath), frames) << c.what;
    }
}

// An existing output is replaced only by a complete conversion: one that fails leaves it as
// it was, and no temporary file stays behind. A symbolic link as the output stays a link.
TEST_F(Tavoutils, OutputIsReplacedOnlyWhenComplete) {
    std::string out = dir.file("out.tavo");
    // The existing output holds three bytes that are not a sequence file, so any change to it is
    // visible.
    writeBytes(out, {'o', 'l', 'd'});
    std::vector<uint8_t> cutBytes = readBytes(input);
    // Half the input's bytes, so reading fails partway through the frames.
    cutBytes.resize(cutBytes.size() / 2);
    std::string cut = dir.file("cut.tavo");
    writeBytes(cut, cutBytes);
    auto names = listing(dir.path);

    EXPECT_EQ(run({"-o", out, cut}).status, 1);
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(listing(dir.path), names);

    std::string linkPath = dir.file("link.tavo");
    ASSERT_EQ(symlink(out.c_str(), linkPath.c_str()), 0);
    // The link is added to the snapshot by hand, since it is made after the listing was taken.
    names.insert("link.tavo");
    // Writing through the link must replace the content of the file it points to, not the link
    // itself.
    ASSERT_EQ(run({"-c", "zlib", "-o", linkPath, input}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(linkPath));
    EXPECT_EQ(read(out), frames);
    EXPECT_EQ(listing(dir.path), names);
}

// A conversion stopped by a signal leaves the existing output as it was and removes its
// temporary file.
TEST_F(Tavoutils, InterruptedConversionLeavesNoTemporaryFile) {
    // Noise that compresses slowly at zlib level 9, so the run is still busy when stopped.
    Frames noise(40, std::vector<uint8_t>(100000));
    uint32_t x = 7;
    for (auto& fr : noise) {
        for (auto& v : fr) {
            // A linear congruential step; the top byte of the state gives each value. That is 40
            // frames × 100000 bytes, 4,000,000 values in all.
            x = x * 1103515245u + 12345u;
            v = uint8_t(x >> 24);
        }
    }
    std::string big = dir.file("big.tavo");
    ASSERT_TRUE(writeSequence(big, noise, 100000));
    std::string out = dir.file("out.tavo");
    writeBytes(out, {'o', 'l', 'd'});
    const auto names = listing(dir.path);

    std::string program = std::string(KIV_BUILD_DIR) + "/src/tavoutils";
    // fork and execl are used instead of run() so the test holds the pid it must signal. _exit
    // keeps the child from running the parent's atexit handlers or flushing its stdio buffers when
    // exec fails.
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "-c", "zlib", "-l", "9", "-o", out.c_str(), big.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stopped once its temporary file exists, then told to end.
    bool started = false;
    // Polls about once a millisecond, up to 5000 times, until a new name (the temporary file)
    // appears in the folder.
    for (int i = 0; i < 5000 && !started; i++) {
        started = listing(dir.path).size() > names.size();
        if (!started) {
            usleep(1000);
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A run that ended normally was not interrupted, so the checks below would prove nothing.
    if (!WIFSIGNALED(status)) {
        GTEST_SKIP() << "the conversion finished before it could be stopped";
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(listing(dir.path), names);
}

// Headers whose numbers would make the conversion allocate gigabytes or loop for ever are
// refused: status 1, no output, nothing left behind, in bounded time (run() has a timeout).
TEST_F(Tavoutils, HostileHeadersAreRefused) {
    std::string hostile = dir.file("hostile.tavo");
    std::string out = dir.file("out.tavo");
    // Every hostile case overwrites the same hostile.tavo.
    for (const auto& h : hostiletavo::hostileFiles()) {
        writeBytes(hostile, h.bytes);
        EXPECT_EQ(run({"-o", out, hostile}).status, 1) << h.what;
        EXPECT_EQ(run({"-j", hostile}).status, 1) << h.what;
        // The exact set proves no out.tavo was made by either run.
        EXPECT_EQ(listing(dir.path), (std::set<std::string>{"in.tavo", "hostile.tavo"})) << h.what;
    }
}

TEST_F(Tavoutils, RefusedOutputLeavesNoFile) {
    // 256 sparse ranges overflow the 8-bit range count: nothing corrupt is left behind.
    std::vector<std::string> args;
    // Ranges 1+1, 3+1, … 511+1 skip every other channel, so none can join a neighbour. All stay
    // within the 600 channels.
    for (int i = 0; i < 256; i++) {
        args.push_back("-r");
        args.push_back(std::to_string(i * 2 + 1) + "+1");
    }
    std::string out = dir.file("refused.tavo");
    args.insert(args.end(), {"-o", out, input});
    EXPECT_EQ(run(args).status, 1);
    // The refusal must come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Tavoutils, MemoryTargetPrintsTheFileSize) {
    std::string out = dir.file("disk.tavo");
    // The same conversion written to disk gives the size that the memory target must report.
    ASSERT_EQ(run({"-c", "zstd", "-o", out, input}).status, 0);
    Result r = run({"-c", "zstd", "-o", "-memory-", input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "size: " + std::to_string(std::filesystem::file_size(out)) + "\n");
    // The relative path checks the working directory: "-memory-" is never created as a file.
    EXPECT_FALSE(std::filesystem::exists("-memory-"));
}

TEST_F(Tavoutils, RangesSparseAndNotSparse) {
    std::string sparse = dir.file("sparse.tavo");
    // Channels 1-100 are 1-based, so they are stored from offset 0.
    ASSERT_EQ(run({"-r", "1-100", "-o", sparse, input}).status, 0);
    std::unique_ptr<TAVOFile> f(TAVOFile::openTAVOFile(sparse));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->channelCount, 100u);
    EXPECT_EQ(dynamic_cast<V2TAVOFile&>(*f).sparseRanges, (TAVOFile::ChannelRanges{{0, 100}}));

    std::string full = dir.file("full.tavo");
    // -n keeps all 600 channels and fills those outside 1-100 with 0.
    ASSERT_EQ(run({"-n", "-r", "1+100", "-o", full, input}).status, 0);
    Frames got = read(full);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); i++) {
        for (uint32_t c = 0; c < CHANNELS; c++) {
            ASSERT_EQ(got[i][c], c < 100 ? frames[i][c] : 0) << i << "/" << c;
        }
    }
}

TEST_F(Tavoutils, MergeCopiesNonZeroOrEverything) {
    // b: channel 5 (index 4) is 0, channels 1-3 are 9, the rest 7.
    Frames b(frames.size(), std::vector<uint8_t>(CHANNELS, 7));
    for (auto& fr : b) {
        fr[0] = fr[1] = fr[2] = 9;
        fr[4] = 0;
    }
    std::string bPath = dir.file("b.tavo");
    WriteSpec spec;
    spec.type = TAVOFile::zstd;
    // b is zstd-compressed, unlike the input, so the merge reads from another compression type.
    ASSERT_TRUE(writeSequence(bPath, b, CHANNELS, spec));
    std::string out = dir.file("m.tavo");

    // -m copies only b's non-zero values. Index 4 keeps the input's value and index 10 takes b's
    // 7.
    ASSERT_EQ(run({"-m", bPath, "-o", out, input}).status, 0);
    Frames got = read(out);
    ASSERT_EQ(got.size(), frames.size());
    EXPECT_EQ(got[3][4], frames[3][4]);  // zero not copied
    EXPECT_EQ(got[3][10], 7);

    // -M copies every value, zeros included.
    ASSERT_EQ(run({"-M", bPath, "-o", out, input}).status, 0);
    got = read(out);
    EXPECT_EQ(got[3][4], 0);
    EXPECT_EQ(got[3][10], 7);

    // The -r after -m limits that merge to channels 1-3 (indices 0-2). Index 10 keeps the input's
    // value.
    ASSERT_EQ(run({"-m", bPath, "-r", "1-3", "-o", out, input}).status, 0);
    got = read(out);
    EXPECT_EQ(got[3][0], 9);
    EXPECT_EQ(got[3][2], 9);
    EXPECT_EQ(got[3][10], frames[3][10]);
}

TEST_F(Tavoutils, JSONLineIsValidWithControlCharacters) {
    // The name holds bytes 0x01 and 0x1f, a double quote and a backslash. Each must be escaped for
    // the JSON line to parse and round-trip.
    std::string odd = dir.file("odd\x01\x1f\"\\name.tavo");
    ASSERT_TRUE(std::filesystem::copy_file(input, odd));
    Result r = run({"-j", odd});
    ASSERT_EQ(r.status, 0);
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // The whole of standard output must parse as one JSON value.
    ASSERT_TRUE(reader->parse(r.out.data(), r.out.data() + r.out.size(), &v, &errors)) << r.out << errors;
    EXPECT_EQ(v["Name"].asString(), "odd\x01\x1f\"\\name.tavo");
    EXPECT_EQ(v["variableHeaders"]["mf"].asString(), "song.mp3");
}

TEST_F(Tavoutils, UnreadableInputFrameFailsTheConversion) {
    std::vector<uint8_t> bytes = readBytes(input);
    // Dropping 10 bytes shortens frame 44, the last of 45 counted from 0, so the run fails on it
    // and writes no output.
    bytes.resize(bytes.size() - 10);  // the last frame is short
    std::string cut = dir.file("cut.tavo");
    writeBytes(cut, bytes);
    std::string out = dir.file("o.tavo");
    Result r = run({"-o", out, cut});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failed to read frame 44"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
