// kivcapedetect on EEPROM images built by the test: what it installs, and what it refuses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capes/CapeEeprom.h"
#include "capes/CapeUtils.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as text; a missing file gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes an image's bytes unchanged.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Two files and two settings; LEDPanelsLayout is also in the first test's settings file, so the
// test can show that the user's value is kept.
CapeDescription sampleBoard() {
    CapeDescription d;
    d.name = "PiHat Test";
    d.version = "2.1";
    d.serial = "SN0042";
    d.records = {{CapeRecord::FILE, "tmp/cape-inputs.json", R"({"inputs":[]})"},
                 {CapeRecord::FILE, "tmp/strings/PiHat.json", R"({"outputs":[{"pin":"P1-12"}]})"},
                 {CapeRecord::SETTING, "LEDPanelsLayout", "4x2"},
                 {CapeRecord::SETTING, "BoardFeature", "on"}};
    return d;
}

class CapeDetectTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory under /tmp with media inside it, so a write that escapes
    // media still lands under root, where it can be seen.
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-cape-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        media = root / "media";
        fs::create_directories(media);
    }
    void TearDown() override { fs::remove_all(root); }

    // Each argument is wrapped in single quotes for the shell; output and errors both go to
    // out.txt in root.
    int run(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string cmd = std::string(KIV_BUILD_DIR) + "/src/kivcapedetect";
        for (const auto& a : args) {
            cmd += " '" + a + "'";
        }
        cmd += " > '" + (root / "out.txt").string() + "' 2>&1";
        int status = system(cmd.c_str());
        if (out) {
            *out = readFile(root / "out.txt");
        }
        // A run ended by a signal gives -1, which no real exit code can be.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Writes the image as the EEPROM file and points the tool at it and at the media directory.
    int runOn(const std::vector<uint8_t>& image, std::string* out = nullptr) {
        writeFile(root / "eeprom", std::string(image.begin(), image.end()));
        return run({"-e", (root / "eeprom").string(), "-m", media.string()}, out);
    }
    // Every path below `dir`, relative to it.
    static std::vector<std::string> tree(const fs::path& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            names.push_back(fs::relative(e.path(), dir).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    fs::path media;
};

TEST_F(CapeDetectTest, AValidDescriptionInstallsFilesSettingsAndBoardInformation) {
    writeFile(media / "settings", "LEDPanelsLayout = \"2x2\"\n");
    std::vector<uint8_t> image = buildCapeEeprom(sampleBoard());
    // The 0xFF padding after the description must not make the image fail.
    image.resize(image.size() + 300, 0xFF);  // the rest of the chip
    std::string out;
    ASSERT_EQ(runOn(image, &out), 0) << out;
    EXPECT_NE(out.find("Installed PiHat Test 2.1 (serial SN0042)"), std::string::npos) << out;
    EXPECT_EQ(readFile(media / "tmp/strings/PiHat.json"), R"({"outputs":[{"pin":"P1-12"}]})");
    EXPECT_EQ(readFile(media / "tmp/cape-inputs.json"), R"({"inputs":[]})");
    // A setting the user already has is kept; a new one is added.
    EXPECT_EQ(readFile(media / "settings"), "LEDPanelsLayout = \"2x2\"\nBoardFeature = \"on\"\n");

    // CapeUtils takes the media directory from KIV_MEDIA_DIR, so it reads the files just
    // installed.
    setenv("KIV_MEDIA_DIR", media.c_str(), 1);
    EXPECT_TRUE(CapeUtils::INSTANCE.initCape(true));
    Json::Value info = CapeUtils::INSTANCE.capeInfo();
    EXPECT_EQ(info["name"].asString(), "PiHat Test");
    EXPECT_EQ(info["serialNumber"].asString(), "SN0042");
    EXPECT_EQ(info["installedFiles"].size(), 2u);
    Json::Value strings;
    EXPECT_TRUE(CapeUtils::INSTANCE.getStringConfig("PiHat", strings));
    EXPECT_EQ(strings["outputs"][0]["pin"].asString(), "P1-12");
    // A path that climbs out, a path with its folder and an unknown name are all refused; only the
    // bare name "PiHat" is found.
    for (const char* bad : {"../media/tmp/strings/PiHat", "tmp/strings/PiHat", "Nothing"}) {
        EXPECT_FALSE(CapeUtils::INSTANCE.getStringConfig(bad, strings)) << bad;
    }
    unsetenv("KIV_MEDIA_DIR");
    // No temporary files are left beside the installed ones.
    EXPECT_EQ(tree(media), (std::vector<std::string>{"settings", "tmp", "tmp/cape-info.json", "tmp/cape-inputs.json",
                                                     "tmp/strings", "tmp/strings/PiHat.json"}));
}

TEST_F(CapeDetectTest, BadImagesAreRefusedWholeAndNothingIsWritten) {
    std::vector<uint8_t> good = buildCapeEeprom(sampleBoard());
    auto withFile = [](const std::string& path) {
        CapeDescription d = sampleBoard();
        d.records.push_back({CapeRecord::FILE, path, "x"});
        return buildCapeEeprom(d);
    };
    std::vector<uint8_t> badChecksum = good;
    // One flipped bit inside the record area must be caught by the checksum.
    badChecksum[CAPE_HEADER_SIZE + 30] ^= 0x01;
    std::vector<uint8_t> truncated(good.begin(), good.end() - 10);
    // 40 bytes end inside the header, which the offsets test shows reaches at least byte 56.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 40);
    std::vector<uint8_t> wrongMagic = good;
    wrongMagic[0] = 'X';
    std::vector<uint8_t> hugeLength = good;
    hugeLength[CAPE_HEADER_SIZE + 5] = 0x7F;  // first record's data length, top byte
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* message;
    };
    // Each case names a message the tool must print; the last four add one bad file path to an
    // otherwise valid board.
    for (const Case& c : {Case{"bad checksum", badChecksum, "checksum mismatch"},
                          Case{"truncated", truncated, "truncated"},
                          Case{"header only", headerOnly, "truncated"},
                          Case{"wrong magic", wrongMagic, "no KCAP magic"},
                          Case{"record longer than the image", hugeLength, "truncated in record 1"},
                          Case{"parent folder", withFile("../escaped"), "outside the media directory"},
                          Case{"parent inside a path", withFile("tmp/../../escaped"), "outside the media directory"},
                          Case{"absolute path", withFile(root.string() + "/escaped"), "outside the media directory"},
                          Case{"empty component", withFile("tmp//x"), "outside the media directory"}}) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(runOn(c.image, &out), 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Refusal is whole: even the valid files before the bad record are not written.
        EXPECT_TRUE(tree(media).empty());
        EXPECT_FALSE(fs::exists(root / "escaped"));
    }
}

TEST_F(CapeDetectTest, ALinkInsideTheMediaDirectoryIsNotFollowedOut) {
    fs::create_directories(root / "outside");
    // media/tmp is a link to a folder outside media, so writing under tmp would land outside.
    fs::create_directory_symlink(root / "outside", media / "tmp");
    std::string out;
    EXPECT_EQ(runOn(buildCapeEeprom(sampleBoard()), &out), 1);
    EXPECT_NE(out.find("is not a folder of the media directory"), std::string::npos) << out;
    EXPECT_TRUE(tree(root / "outside").empty());
}

TEST_F(CapeDetectTest, BlankChipsMeanNoBoardAndBadCommandLinesAreUsageErrors) {
    // A chip of all 0xFF or all 0x00 means no board: exit 0 and nothing written.
    EXPECT_EQ(runOn(std::vector<uint8_t>(4096, 0xFF)), 0);
    EXPECT_EQ(runOn(std::vector<uint8_t>(4096, 0x00)), 0);
    EXPECT_TRUE(tree(media).empty());
    std::string out;
    // An unknown option, -e without its argument and a stray argument exit 2; -h exits 0.
    EXPECT_EQ(run({"-x"}, &out), 2);
    EXPECT_NE(out.find("Usage:"), std::string::npos);
    EXPECT_EQ(run({"-e"}), 2);
    EXPECT_EQ(run({"extra"}), 2);
    EXPECT_EQ(run({"-h"}), 0);
}

TEST(CapeEeprom, HeaderFieldsSitAtTheirDocumentedOffsets) {
    CapeDescription d;
    d.name = "B";
    d.version = "1";
    d.serial = "S";
    d.records = {{CapeRecord::SETTING, "K", "V"}};
    std::vector<uint8_t> img = buildCapeEeprom(d);
    // The expected size is the header, a 6-byte record header (type, name length, 4-byte data
    // length), one name byte, one data byte and 4 further bytes.
    ASSERT_EQ(img.size(), CAPE_HEADER_SIZE + 6 + 1 + 1 + 4);
    EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "KCAP");
    EXPECT_EQ(img[4], 1);       // format version
    EXPECT_EQ(img[6], 1);       // record count, low byte
    EXPECT_EQ(img[8], 'B');     // name
    EXPECT_EQ(img[40], '1');    // version
    EXPECT_EQ(img[56], 'S');    // serial
    EXPECT_EQ(img[72], 2);      // record type: setting
    EXPECT_EQ(img[73], 1);      // name length
    EXPECT_EQ(img[74], 1);      // data length, little-endian
    EXPECT_EQ(img[78], 'K');
    EXPECT_EQ(img[79], 'V');
    CapeDescription back;
    std::string error;
    // The built image parses back as VALID with the record data intact.
    EXPECT_EQ(parseCapeEeprom(img, back, error), CapeParse::VALID) << error;
    EXPECT_EQ(back.records[0].data, "V");
}

}  // namespace
