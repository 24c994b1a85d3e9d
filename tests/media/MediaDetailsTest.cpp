/*
 * Runs the media-details singleton against real files made by ffmpeg in a throwaway media
 * directory, checking the tags and stream properties it reports for MP3, Ogg, FLAC and M4A. Each
 * test writes a tagged tone into the music folder with MakeTagged, calls ParseMedia with a bare
 * name or a full path, and reads the result back through Get. The fixture clears the singleton on
 * both sides of every test, so details parsed in one test never satisfy another. The later tests
 * pin down what a bad parse does: a junk file empties the details, a missing file or nullptr
 * leaves them as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "channeloutput/TestMediaDir.h"
#include "media/MediaTestFiles.h"
#include "mediaoutput/MediaDetails.h"

namespace {

class MediaDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(media.path + "/music");
        std::filesystem::create_directories(media.path + "/videos");
        // INSTANCE is shared by the whole process, so its details are emptied before each test.
        MediaDetails::INSTANCE.Clear();
    }
    void TearDown() override { MediaDetails::INSTANCE.Clear(); }

    // A 3 s tone with the given tags in music/name.
    bool MakeTagged(const std::string& name, const std::string& title, std::vector<std::string> codec = {}) {
        // Codec options are appended after the lavfi input, so ffmpeg applies them to the output
        // file; an empty list leaves the codec to ffmpeg's choice for the extension.
        auto args = SineArgs(440, 3);
        for (auto& a : codec) {
            args.push_back(a);
        }
        // Every case carries the same six tags, so the expected values in each test are the same
        // fixed strings and numbers.
        for (auto& kv : std::vector<std::pair<std::string, std::string>>{{"title", title},
                                                                          {"artist", "The Testers"},
                                                                          {"album", "Loopback"},
                                                                          {"date", "2024"},
                                                                          {"track", "7"},
                                                                          {"genre", "Rock"}}) {
            args.push_back("-metadata");
            args.push_back(kv.first + "=" + kv.second);
        }
        return MakeMedia(media.path + "/music/" + name, args);
    }

    TestMediaDir media;
};

TEST_F(MediaDetailsTest, ReadsTagsAndPropertiesOfEachFormat) {
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        int channels; // the MP4 sample entry always says 2
    } cases[] = {
        {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 1},
        {"song.ogg", {"-c:a", "libvorbis"}, 1},
        {"song.flac", {}, 1},
        {"song.m4a", {"-c:a", "aac"}, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeTagged(c.name, "Night Song", c.codec));
        // A bare file name: the tone was written under music/, which is where ParseMedia has to
        // find it.
        MediaDetails::INSTANCE.ParseMedia(c.name.c_str());
        MediaInfo m = MediaDetails::INSTANCE.Get();
        EXPECT_EQ(m.title, "Night Song");
        EXPECT_EQ(m.artist, "The Testers");
        EXPECT_EQ(m.album, "Loopback");
        EXPECT_EQ(m.year, 2024);
        EXPECT_EQ(m.track, 7);
        EXPECT_EQ(m.genre, "Rock");
        // length is whole seconds and must be exactly 3, while lengthMS may differ from 3000 by up
        // to 80 ms.
        EXPECT_EQ(m.length, 3);
        EXPECT_NEAR(m.lengthMS, 3000, 80);
        EXPECT_EQ(m.sampleRate, 44100);
        EXPECT_EQ(m.channels, c.channels);
        // The tone's bitrate has no fixed value across these codecs, so only a positive number is
        // required.
        EXPECT_GT(m.bitrate, 0);
    }
}

TEST_F(MediaDetailsTest, NonAsciiTitleStaysUtf8) {
    // Mixes accented Latin letters with three-byte UTF-8 sequences written as escapes; the title
    // must come back byte for byte.
    const std::string title = "Über den Dächern \xE2\x98\x83 \xE6\x98\x9F";
    ASSERT_TRUE(MakeTagged("utf.mp3", title, {"-c:a", "libmp3lame"}));
    MediaDetails::INSTANCE.ParseMedia("utf.mp3");
    EXPECT_EQ(MediaDetails::INSTANCE.Get().title, title);
}

TEST_F(MediaDetailsTest, JunkFileClearsTheDetails) {
    ASSERT_TRUE(MakeTagged("good.mp3", "Good", {"-c:a", "libmp3lame"}));
    MediaDetails::INSTANCE.ParseMedia("good.mp3");
    ASSERT_EQ(MediaDetails::INSTANCE.Get().title, "Good");

    // A fixed seed makes the junk identical on every run.
    std::mt19937 rng(17);
    std::ofstream junk(media.path + "/music/junk.mp3", std::ios::binary);
    // 64 KiB of bytes from 0 to 0x7f.
    for (int i = 0; i < 64 * 1024; i++) {
        junk.put((char)(rng() & 0x7f)); // no 0xFF bytes: nothing that looks like a frame sync
    }
    junk.close();
    MediaDetails::INSTANCE.ParseMedia("junk.mp3");
    MediaInfo m = MediaDetails::INSTANCE.Get();
    // Unlike a missing file, an unreadable one resets every field, here checked as empty strings
    // and zero numbers.
    EXPECT_EQ(m.title, "");
    EXPECT_EQ(m.artist, "");
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.sampleRate, 0);
}

TEST_F(MediaDetailsTest, MissingFileKeepsThePreviousDetails) {
    ASSERT_TRUE(MakeTagged("good.mp3", "Good", {"-c:a", "libmp3lame"}));
    MediaDetails::INSTANCE.ParseMedia("good.mp3");
    // Neither a name that does not exist nor nullptr replaces the details parsed from good.mp3.
    MediaDetails::INSTANCE.ParseMedia("not-there.mp3");
    MediaDetails::INSTANCE.ParseMedia(nullptr);
    EXPECT_EQ(MediaDetails::INSTANCE.Get().title, "Good");
}

TEST_F(MediaDetailsTest, MusicFolderWinsOverVideosAndFullPathsWork) {
    ASSERT_TRUE(MakeTagged("both.mp3", "From music", {"-c:a", "libmp3lame"}));
    // The same name under videos/ with a different title, so the title read back shows which
    // folder was searched.
    ASSERT_TRUE(MakeMedia(media.path + "/videos/both.mp3",
                          {"-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=From videos"}));
    MediaDetails::INSTANCE.ParseMedia("both.mp3");
    EXPECT_EQ(MediaDetails::INSTANCE.Get().title, "From music");
    // A full path is used as given, reaching the videos copy that the bare name does not.
    MediaDetails::INSTANCE.ParseMedia((media.path + "/videos/both.mp3").c_str());
    EXPECT_EQ(MediaDetails::INSTANCE.Get().title, "From videos");
}

} // namespace
