/*
 * Unit tests for the shared helpers declared in common.h: date and time text, string utilities,
 * Base64, keyword substitution, file and JSON helpers, host-specific file names, interface lookup,
 * the shutdown hook and the hex dump logger. Most tests run a table of inputs and expected outputs
 * through one helper and print the failing input with the assertion. Tests that touch files work
 * inside a TempDir removed when the test ends. Tests that read the log point SetLogFile at such a
 * directory and switch it back with SetLogFile("", true) before reading the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "kivversion.h"
#include "log.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the six X characters in the local buffer and creates the directory; its
    // result is copied into path before the buffer goes out of scope.
    TempDir() {
        char tmpl[] = "/tmp/kivcommontestXXXXXX";
        path = mkdtemp(tmpl);
    }
    // remove_all deletes the directory together with everything the test left in it.
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Binary mode writes the text byte for byte; an empty text creates a file that only needs to
// exist.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Cases cover full YYYYMMDD bounds, MMDD bounds that wrap over the year end, bare day-of-month
// bounds that wrap over the month end, 0 to 0 meaning every day, and a mixed pair where only the
// start has a year and both are compared as month and day.
TEST(DateTest, DateInRangeTable) {
    struct Case {
        int date, start, end;
        bool expected;
    } cases[] = {
        {20261224, 20261201, 20261231, true},  // full dates
        {20270101, 20261201, 20261231, false},
        {20261224, 1201, 131, true},           // December to January, no year
        {20260115, 1201, 131, true},
        {20260215, 1201, 131, false},
        {20260710, 0, 0, true},                // every day
        {20260703, 28, 5, true},               // days 28 to 5 over the month end
        {20260729, 28, 5, true},
        {20260710, 28, 5, false},
        {20260710, 5, 15, true},               // days only
        {20260716, 5, 15, false},
        {20260710, 701, 731, true},            // month and day
        {20260801, 701, 731, false},
        {20260710, 20260701, 731, true},       // only start has a year: compared as MMDD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateInRange(c.date, c.start, c.end), c.expected)
            << c.date << " in " << c.start << ".." << c.end;
    }
}

// Only the exact YYYY-MM-DD form converts; a trailing space, another separator, a non-digit, a
// two-digit year, empty text and null all give 0.
TEST(DateTest, DateStrToIntTable) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"2026-12-24", 20261224}, {"2026-12-24 ", 0}, {"2026/12/24", 0}, {"2026-1x-24", 0},
        {"", 0},                  {nullptr, 0},       {"26-12-24", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateStrToInt(c.text), c.expected) << (c.text ? c.text : "(null)");
    }
}

// The current date must match the formatted date text, an offset of one day must change it, and
// DateInRange given the current time_t must still find today inside today to today.
TEST(DateTest, CurrentDateAndOffsets) {
    int today = GetCurrentDateInt();
    EXPECT_GT(today, 20000101);
    EXPECT_EQ(DateStrToInt(GetDateStr("%Y-%m-%d").c_str()), today);
    EXPECT_NE(GetCurrentDateInt(1), today);
    EXPECT_TRUE(CurrentDateInRange(today, today));
    EXPECT_TRUE(DateInRange(time(nullptr), today, today));
}

// GetTime is in microseconds and GetTimeMS in milliseconds, so they must agree within a second,
// and GetTimeMicros, read later, must not be behind GetTime.
TEST(ClockTest, ClocksAgree) {
    long long ms = GetTimeMS();
    long long us = GetTime();
    EXPECT_NEAR((double)us / 1000.0, (double)ms, 1000.0);
    EXPECT_GE(GetTimeMicros(), us);
}

// Below an hour the form is MM:SS, so 3600 is still 60:00; 86400 shows as 24:00:00 rather than a
// day, while 90061 splits into 1 day and 01:01:01 and 172805 into 2 days and 00:05 with no hour
// field.
TEST(TimeTextTest, SecondsToTimeTable) {
    struct Case {
        int seconds;
        const char* expected;
    } cases[] = {
        {0, "00:00"},          {59, "00:59"},           {3600, "60:00"},
        {3661, "01:01:01"},    {86400, "24:00:00"},     {90061, "1 day, 01:01:01"},
        {2 * 86400 + 5, "2 days, 00:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secondsToTime(c.seconds), c.expected) << c.seconds;
    }
}

// 600 literal characters plus four year digits make 604, so the result must not pass through a
// buffer that cuts it; an empty format gives empty text.
TEST(TimeTextTest, LongFormatIsNotCut) {
    std::string format(600, 'x');
    format += "%Y";
    std::string text = GetTimeStr(format);
    EXPECT_EQ(text.size(), 604u);
    EXPECT_EQ(GetTimeStr(""), "");
}

// Trimming removes tabs and newlines as well as spaces, and whitespace-only text becomes empty.
TEST(StringTest, PredicatesAndCase) {
    EXPECT_TRUE(startsWith("LogLevel_Sequence", "LogLevel_"));
    EXPECT_FALSE(startsWith("Log", "LogLevel_"));
    EXPECT_TRUE(endsWith("seq.tavo", ".tavo"));
    EXPECT_FALSE(endsWith("tavo", "seq.tavo"));
    EXPECT_TRUE(contains("abcdef", "cd"));
    EXPECT_EQ(toUpperCopy("aBc1"), "ABC1");
    EXPECT_EQ(toLowerCopy("aBc1"), "abc1");
    std::string s = " \t text \n";
    TrimWhiteSpace(s);
    EXPECT_EQ(s, "text");
    s = "   ";
    TrimWhiteSpace(s);
    EXPECT_EQ(s, "");
}

// Each case is copied rather than referenced because replaceAll edits its text in place.
TEST(StringTest, ReplaceTable) {
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaa", "a", "aa", "aaaaaa"}, // the replacement is not searched again
        {"abc", "", "x", "abc"},      // empty pattern changes nothing
        {"abc", "z", "x", "abc"},
    };
    for (auto c : cases) {
        replaceAll(c.text, c.from, c.to);
        EXPECT_EQ(c.text, c.expected);
    }
    // replaceStart and replaceEnd report false and leave the text as it is when the prefix or
    // suffix is absent.
    std::string s = "/home/kiv/media/x";
    EXPECT_TRUE(replaceStart(s, "/home/kiv/media", "M"));
    EXPECT_EQ(s, "M/x");
    EXPECT_FALSE(replaceStart(s, "/home", "Q"));
    EXPECT_TRUE(replaceEnd(s, "/x", ".y"));
    EXPECT_EQ(s, "M.y");
    EXPECT_FALSE(replaceEnd(s, "/x", ""));
}

// A count longer than the text returns it whole and a negative count returns nothing; the
// extension is what follows the last dot, and empty without a dot.
TEST(StringTest, TailAndExtension) {
    EXPECT_EQ(tail("abcdef", 2), "ef");
    EXPECT_EQ(tail("ab", 5), "ab");
    EXPECT_EQ(tail("ab", -1), "");
    EXPECT_EQ(GetFileExtension("show.tavo"), "tavo");
    EXPECT_EQ(GetFileExtension("archive.tar.gz"), "gz");
    EXPECT_EQ(GetFileExtension("noext"), "");
}

// split drops an empty last piece after a trailing separator, while splitWithQuotes keeps it,
// keeps separators inside a quoted piece and strips the quotes around it.
TEST(StringTest, SplitTable) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V plain, quoted;
    } cases[] = {
        {"a,b,c", V{"a", "b", "c"}, V{"a", "b", "c"}},
        {"a,b,", V{"a", "b"}, V{"a", "b", ""}}, // stream semantics: no empty last piece
        {"a,,b", V{"a", "", "b"}, V{"a", "", "b"}},
        {"a,'b,c',\"d\"", V{"a", "'b", "c'", "\"d\""}, V{"a", "b,c", "d"}},
        {"'',x", V{"''", "x"}, V{"''", "x"}}, // too short to lose its quotes
        {"'a\",b", V{"'a\"", "b"}, V{"'a\"", "b"}}, // a double quote ends a single-quoted run
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, ','), c.plain) << c.text;
        EXPECT_EQ(splitWithQuotes(c.text, ','), c.quoted) << c.text;
    }
}

// getSimpleXMLTag needs a closing tag of the same name and gives empty text otherwise.
TEST(StringTest, XmlTagBitsAndBase64) {
    EXPECT_EQ(getSimpleXMLTag("<a><b>text</b></a>", "b"), "text");
    EXPECT_EQ(getSimpleXMLTag("<a><b>text</a>", "b"), "");
    EXPECT_EQ(getSimpleXMLTag("<a></a>", "b"), "");

    // Bits are mirrored, for example 0x2C is 00101100 and reads back as 00110100, which is 0x34.
    EXPECT_EQ(ReverseBitsInByte(0x01), 0x80);
    EXPECT_EQ(ReverseBitsInByte(0xF0), 0x0F);
    EXPECT_EQ(ReverseBitsInByte(0x2C), 0x34);

    // The cases cover padding for one and two leftover bytes, none for a whole group, and bytes
    // that use '+', '/' and a zero byte.
    struct Case {
        std::string raw, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                 {std::string("\xfb\xff\x00", 3), "+/8A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode((const uint8_t*)c.raw.data(), c.raw.size()), c.encoded);
        auto decoded = base64Decode(c.encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.raw);
    }
    // Decoding stops at the first character outside the alphabet and keeps what came before it.
    auto stopped = base64Decode("Zm9v!Zm9v");
    EXPECT_EQ(std::string(stopped.begin(), stopped.end()), "foo");
}

// Keywords between percent signs come from the map, unknown ones stay as written, and the version,
// %DATE% and %TIME% keywords are filled by the helper itself; %TIME% is checked only for its
// HH:MM:SS shape.
TEST(KeywordTest, ReplaceKeywordsTable) {
    std::map<std::string, std::string> keywords{{"NAME", "Show"}, {"N", "3"}};
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"Playing %NAME% #%N%", "Playing Show #3"},
        {"%UNKNOWN% stays", "%UNKNOWN% stays"},
        {"v%KIV_VERSION%", std::string("v") + getKIVVersionTriplet()},
        {"%KIV_SOURCE_VERSION%/%KIV_BRANCH%", std::string(getKIVVersion()) + "/" + getKIVBranch()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceKeywords(c.text, keywords), c.expected);
    }
    std::string date = ReplaceKeywords("%DATE%", keywords);
    EXPECT_EQ(DateStrToInt(date.c_str()), GetCurrentDateInt());
    std::string t = ReplaceKeywords("%TIME%", keywords);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
}

// The second, shorter write shows the file is replaced rather than overwritten in place, and the
// test expects permission bits 0664 on the new file.
TEST(FileTest, ContentsTouchAndDirectories) {
    TempDir dir;
    std::string path = dir.file("a.txt");
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(GetFileContents(path), "");
    EXPECT_TRUE(PutFileContents(path, "longer text"));
    EXPECT_TRUE(PutFileContents(path, "short")); // replaces, leaving no tail of the old text
    EXPECT_EQ(GetFileContents(path), "short");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    // Touch keeps an existing file's contents and creates a missing file, but neither it nor
    // PutFileContents creates a missing directory.
    EXPECT_TRUE(Touch(path));
    EXPECT_EQ(GetFileContents(path), "short");
    EXPECT_TRUE(Touch(dir.file("new")));
    EXPECT_TRUE(FileExists(dir.file("new")));

    EXPECT_TRUE(DirectoryExists(dir.path));
    EXPECT_FALSE(DirectoryExists(path));
    EXPECT_FALSE(PutFileContents(dir.file("missing/b.txt"), "x"));
    EXPECT_FALSE(Touch(dir.file("missing/b.txt")));
}

// The parser accepts // comments, a failed parse leaves the value null, and empty text fails.
TEST(JsonTest, LoadAndSave) {
    TempDir dir;
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString("{\"a\": 1, // comment\n \"b\": [1,2]}", v));
    EXPECT_EQ(v["a"].asInt(), 1);
    EXPECT_FALSE(LoadJsonFromString("{\"a\": ", v));
    EXPECT_TRUE(v.isNull());
    EXPECT_TRUE(LoadJsonFromString("", v) == false);

    // Without an indent the saved text is compact; with one it spans lines.
    Json::Value obj;
    obj["x"] = "y";
    EXPECT_EQ(SaveJsonToString(obj), "{\"x\":\"y\"}");
    EXPECT_NE(SaveJsonToString(obj, "  ").find('\n'), std::string::npos);

    std::string path = dir.file("v.json");
    EXPECT_FALSE(LoadJsonFromFile(path, v));
    EXPECT_TRUE(SaveJsonToFile(obj, path));
    EXPECT_EQ(LoadJsonFromFile(path), obj);
    EXPECT_FALSE(SaveJsonToFile(obj, dir.file("no/such.json")));
}

// Syntax errors say where they are, as a user finds it in an editor: line and column
// counted from 1, and jsoncpp's own words.
TEST(JsonTest, SyntaxErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A prefix check (rfind at position 0) pins the line and column and, where given, jsoncpp's
    // message; each error must also fit on one line.
    const Case cases[] = {
        {"", "line 1, column 1: "},
        {"{\"a\": ", "line 1, column 7: "},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "line 3, column 7: Missing ':' after object member name"},
        {"{\"a\": [1, 2}\n", "line 1, column 12: "},
        {"// comment\n{\"a\": tru}", "line 2, column 7: "},
        {"{\"a\": 1} x", ""}, // trailing text is accepted, as the settings files always were
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        Json::Value v;
        std::string error;
        bool ok = ParseJson(c.text, v, error);
        // An empty expected error marks text that must parse.
        if (!*c.error) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(v.isNull());
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }

    // The file form names the file; the log line carries no part of the text.
    TempDir dir;
    std::string path = dir.file("bad.json");
    writeFile(path, "{\"secret\": \"do-not-log\",\n \"x\": }");
    std::string log = dir.file("log");
    SetLogFile(log.c_str(), false);
    Json::Value v;
    std::string error;
    EXPECT_FALSE(LoadJsonFromFile(path, v, error));
    EXPECT_FALSE(LoadJsonFromString("{\"secret\": \"do-not-log\", ", v));
    // The log is switched away before it is read back.
    SetLogFile("", true);
    EXPECT_EQ(error.rfind(path + ": line 2, column 7: ", 0), 0u) << error;
    std::string logged = GetFileContents(log);
    EXPECT_NE(logged.find("Error parsing JSON file " + path + ": line 2, column 7"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("do-not-log"), std::string::npos) << logged;
    // A missing file gives a plain message naming its path instead of a parse error.
    EXPECT_FALSE(LoadJsonFromFile(dir.file("none.json"), v, error));
    EXPECT_EQ(error, dir.file("none.json") + " does not exist");
}

// Objects merge key by key at every depth, arrays and scalars from the source replace the
// target's, and keys only in the target stay.
TEST(JsonTest, MergeJsonValues) {
    Json::Value into = LoadJsonFromString(R"({"a":1,"o":{"x":1,"y":2},"arr":[1,2],"s":"keep"})");
    Json::Value from = LoadJsonFromString(R"({"a":2,"o":{"y":3,"z":4},"arr":[9],"n":{"k":true}})");
    MergeJsonValues(into, from);
    EXPECT_EQ(into, LoadJsonFromString(
                        R"({"a":2,"o":{"x":1,"y":3,"z":4},"arr":[9],"s":"keep","n":{"k":true}})"));

    // Non-objects never throw out of the merge.
    Json::Value array(Json::arrayValue);
    // An array source leaves the target an object, and merging into a number turns it into an
    // object holding the source's keys.
    MergeJsonValues(into, array);
    EXPECT_TRUE(into.isObject());
    Json::Value number = 5;
    MergeJsonValues(number, from);
    EXPECT_EQ(number["a"].asInt(), 2);
}

// The dash form is tried before the underscore form, and the name is rewritten only when one of
// them exists.
TEST(HostFileTest, PrefersDashThenUnderscore) {
    TempDir dir;
    std::string plain = dir.file("seq.tavo");
    writeFile(plain, "");
    std::string name = plain;
    EXPECT_FALSE(CheckForHostSpecificFile("show1", name));
    EXPECT_EQ(name, plain);

    writeFile(dir.file("seq_show1.tavo"), "");
    EXPECT_TRUE(CheckForHostSpecificFile("show1", name));
    EXPECT_EQ(name, dir.file("seq_show1.tavo"));

    writeFile(dir.file("seq-show1.tavo"), "");
    name = plain;
    EXPECT_TRUE(CheckForHostSpecificFile("show1", name));
    EXPECT_EQ(name, dir.file("seq-show1.tavo"));

    // Three-letter extensions too; no extension or an empty host name changes nothing.
    writeFile(dir.file("song-show1.mp3"), "");
    name = dir.file("song.mp3");
    EXPECT_TRUE(CheckForHostSpecificFile("show1", name));
    writeFile(dir.file("noext-show1"), "");
    name = dir.file("noext");
    EXPECT_FALSE(CheckForHostSpecificFile("show1", name));
    EXPECT_EQ(name, dir.file("noext"));
    name = plain;
    EXPECT_FALSE(CheckForHostSpecificFile("", name));
}

// The tight buffer holds the old name plus two characters, fewer than the six that "-show1" adds,
// so the lookup reports false.
TEST(HostFileTest, CStringFormRespectsBuffer) {
    TempDir dir;
    writeFile(dir.file("seq-show1.tavo"), "");
    std::string plain = dir.file("seq.tavo");

    char big[2048];
    snprintf(big, sizeof(big), "%s", plain.c_str());
    EXPECT_TRUE(CheckForHostSpecificFile("show1", big, sizeof(big)));
    EXPECT_EQ(std::string(big), dir.file("seq-show1.tavo"));

    // The longer name does not fit: the buffer keeps the original.
    std::vector<char> tight(plain.size() + 3);
    memcpy(tight.data(), plain.c_str(), plain.size() + 1);
    EXPECT_FALSE(CheckForHostSpecificFile("show1", tight.data(), tight.size()));
    EXPECT_EQ(std::string(tight.data()), plain);
}

TEST(NetworkTest, LoopbackInterface) {
    char ip[16], mask[16], gw[16];
    EXPECT_EQ(GetInterfaceAddress("lo", ip, mask, gw), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(mask, "255.0.0.0");
    EXPECT_STREQ(gw, "");
    EXPECT_EQ(FindInterfaceForIP("127.0.0.1"), "lo");
    EXPECT_EQ(FindInterfaceForIP("not an address"), "");

    // Missing or oversized names fall back to the loopback answer; null outputs are skipped.
    EXPECT_EQ(GetInterfaceAddress("nosuchif0", ip, mask, nullptr), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(mask, "255.255.255.255");
    EXPECT_EQ(GetInterfaceAddress("an-interface-name-far-too-long", ip, nullptr, gw), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
}

// The handler gets the restart flag of each call, and registering null removes it so later calls
// do nothing.
TEST(ShutdownTest, HookIsCalledWithRestartFlag) {
    ShutdownKIVD(true); // nothing registered: no effect
    int calls = 0;
    bool last = false;
    RegisterShutdownHandler([&](bool restart) {
        calls++;
        last = restart;
    });
    ShutdownKIVD(true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last);
    ShutdownKIVD(false);
    EXPECT_FALSE(last);
    RegisterShutdownHandler(nullptr);
    ShutdownKIVD(true);
    EXPECT_EQ(calls, 2);
}

// A width of 8 gives a byte-count header and rows of six-digit offset, hex bytes and text where
// '%', '\\' and control bytes show as dots but a space stays; a width of 0 gives 16 per row, and
// an empty title gives no header line.
TEST(HexDumpTest, Format) {
    TempDir dir;
    std::string logPath = dir.file("log");
    SetLogFile(logPath.c_str(), false);
    std::string data = std::string("AB%\\ \x01", 6) + "xyz";
    HexDump("pkt", data.data(), (int)data.size(), kivlog::General, 8);
    HexDump("", data.data(), 2, kivlog::General, 0);
    SetLogFile("", true);

    std::vector<std::string> lines;
    std::istringstream in(GetFileContents(logPath));
    for (std::string l; std::getline(in, l);) {
        // Keep the message after the "file:line: " header.
        size_t pos = l.find(".cpp:");
        pos = l.find(": ", pos);
        lines.push_back(l.substr(pos + 2));
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "pkt: (9 bytes)");
    EXPECT_EQ(lines[1], "000000: 41 42 25 5c 20 01 78 79    AB.. .xy");
    // A short line is padded by three blanks per missing byte, then the usual three.
    EXPECT_EQ(lines[2], "000008: 7a " + std::string(7 * 3 + 3, ' ') + "z");
    EXPECT_EQ(lines[3], "000000: 41 42 " + std::string(14 * 3 + 3, ' ') + "AB");
}

} // namespace
