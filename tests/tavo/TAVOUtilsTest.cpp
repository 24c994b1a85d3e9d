/*
 * Checks the TAVOUtils helpers: parsing "first-last" and "first+count" channel ranges, escaping
 * text for JSON, building one JSON metadata line for a written sequence, and the terminal progress
 * line of a conversion. Metadata lines are parsed back with jsoncpp so values are checked after
 * escaping. Progress output is captured through a temporary FILE.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>

#include "TAVOTestFiles.h"
#include "TAVOUtils.h"

using namespace tavotest;

namespace {

TEST(TAVOUtils, ChannelRanges) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t start, count;
    };
    // Text is 1-based and the result is a 0-based start with a count. "10-10" gives (9, 1), and
    // 8216576 is the last channel accepted. "8216000+10000" would end at 8225999, so it fails.
    const Case cases[] = {
        {"1-512", true, 0, 512},
        {"1+512", true, 0, 512},
        {"10-10", true, 9, 1},
        {"3x4", true, 2, 4},  // any other separator means "+"
        {"8216576+1", true, 8216575, 1},
        {"1-8216576", true, 0, 8216576},
        {"8216000+10000", false, 0, 0},
        {"5-1", false, 0, 0},
        {"0-10", false, 0, 0},
        {"5+0", false, 0, 0},
        {"100", false, 0, 0},
        {"-5", false, 0, 0},
        {"1-2x", false, 0, 0},
        {"99999999999999999999-1", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Preset to 77 so a success must really write both fields; after a failure only the error
        // text is checked.
        std::pair<uint32_t, uint32_t> r{77, 77};
        std::string error;
        EXPECT_EQ(parseTAVOChannelRange(c.text, r, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r, std::make_pair(c.start, c.count)) << c.text;
        } else {
            // Every error message must quote the text it refused.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

TEST(TAVOUtils, JSONEscaping) {
    EXPECT_EQ(escapeTAVOJSON("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(escapeTAVOJSON("t\tn\n\x01"), "t\\u0009n\\u000a\\u0001");
    EXPECT_EQ(escapeTAVOJSON("caf\xc3\xa9"), "caf\xc3\xa9");  // valid UTF-8 passes
    EXPECT_EQ(escapeTAVOJSON("bad\xff\xc3"), "bad\\ufffd\\ufffd");
    EXPECT_EQ(escapeTAVOJSON("\xed\xa0\x80"), "\\ufffd\\ufffd\\ufffd");  // a UTF-16 surrogate is not UTF-8
}

Json::Value parseLine(const std::string& line) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    // A parse error fails the test and the partly filled value is returned anyway.
    EXPECT_TRUE(r->parse(line.data(), line.data() + line.size(), &v, &errors)) << line << errors;
    return v;
}

TEST(TAVOUtils, MetadataLine) {
    TempDir dir;
    WriteSpec spec;
    spec.type = TAVOFile::zlib;
    // Two sparse ranges give ChannelCount 10+5 = 15 and MaxChannel 20+5 = 25. Four frames at a
    // step of 25 give Duration 0.100.
    spec.sparse = {{0, 10}, {20, 5}};
    // Of these four headers only "mf" may appear: "sp" is non-ASCII, "FC" holds byte 1, and
    // "\x01x" has an unprintable code.
    spec.headers = {textHeader("mf", "Song \"1\"\\.mp3"), textHeader("sp", "caf\xc3\xa9"),
                    TAVOFile::VariableHeader("FC", {'a', 1, 'b'}), TAVOFile::VariableHeader("\x01x", {'a'})};
    // The quote, tab and control byte in the name must survive the JSON round trip unchanged.
    std::string path = dir.file("we\"ird\tname\x02.tavo");
    std::unique_ptr<TAVOFile> f = writeAndOpen(path, makeFrames(30, 4), 30, spec);
    ASSERT_TRUE(f);
    std::string line = getTAVOMetadataJSON(path, *f);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    Json::Value v = parseLine(line);
    EXPECT_EQ(v["Name"].asString(), "we\"ird\tname\x02.tavo");
    EXPECT_EQ(v["Version"].asString(), "2.0");
    EXPECT_EQ(v["ID"].asString(), "12345");
    EXPECT_EQ(v["StepTime"].asInt(), 25);
    EXPECT_EQ(v["NumFrames"].asInt(), 4);
    EXPECT_EQ(v["MaxChannel"].asInt(), 25);
    EXPECT_EQ(v["ChannelCount"].asInt(), 15);
    EXPECT_NE(line.find(", \"Duration\": 0.100"), std::string::npos) << line;  // seconds, to the millisecond
    EXPECT_EQ(v["variableHeaders"]["mf"].asString(), "Song \"1\"\\.mp3");
    // Non-ASCII text, control bytes and unprintable codes are left out.
    EXPECT_EQ(v["variableHeaders"].size(), 1u);
    ASSERT_EQ(v["Ranges"].size(), 2u);
    EXPECT_EQ(v["Ranges"][1]["Start"].asInt(), 20);
    EXPECT_EQ(v["Ranges"][1]["Length"].asInt(), 5);
    EXPECT_EQ(v["CompressionType"].asInt(), 2);
    // Name is written as the first key.
    EXPECT_EQ(line.substr(0, 10), "{\"Name\": \"");
}

TEST(TAVOUtils, MetadataLineOfVersion1HasNoRangesOrCompression) {
    TempDir dir;
    WriteSpec spec;
    spec.major = 1;
    std::string path = dir.file("v1.tavo");
    std::unique_ptr<TAVOFile> f = writeAndOpen(path, makeFrames(30, 4), 30, spec);
    ASSERT_TRUE(f);
    Json::Value v = parseLine(getTAVOMetadataJSON(path, *f));
    EXPECT_FALSE(v.isMember("Ranges"));
    EXPECT_FALSE(v.isMember("CompressionType"));
    EXPECT_FALSE(v.isMember("variableHeaders"));
    EXPECT_EQ(v["Version"].asString(), "1.0");
}

std::string progressOutput(std::chrono::milliseconds showAfter, const std::vector<std::pair<uint32_t, uint32_t>>& updates) {
    // The progress writes go to a temporary file, whose contents are read back whole once the
    // object is destroyed.
    FILE* f = tmpfile();
    {
        // Nothing is drawn before `showAfter` has passed.
        TerminalConvertProgress p(f, "show.tavo", showAfter, std::chrono::milliseconds(0));
        for (auto [done, total] : updates) {
            p.update(done, total);
        }
        p.end();
    }
    std::string text(size_t(ftell(f)), '\0');
    rewind(f);
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    return text;
}

TEST(TAVOUtils, TerminalProgressRedrawsOneLineAndEndsIt) {
    // Percentages are truncated, so 1 of 3 shows 33 and 2 of 3 shows 66. Each redraw starts with a
    // carriage return, and only end() writes the newline.
    std::string text = progressOutput(std::chrono::milliseconds(0), {{1, 3}, {2, 3}, {2, 3}});
    EXPECT_EQ(text.rfind("\rConverting show.tavo:  33% (1 of 3 frames)", 0), 0u) << text;
    EXPECT_NE(text.find("\rConverting show.tavo:  66% (2 of 3 frames)"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.back(), '\n');
    // A conversion that ends before the line is due shows nothing at all.
    EXPECT_EQ(progressOutput(std::chrono::hours(1), {{1, 3}, {3, 3}}), "");
}

} // namespace
