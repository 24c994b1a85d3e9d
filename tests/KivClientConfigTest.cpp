/*
 * Checks how settings are read from a media directory: ReadSettingsFileValue picks one key's value
 * out of a settings file, with a fallback, and KivClientApiPort uses it for the API port, keeping
 * only ports from 1 to 65535. Each test gets a fresh temporary directory, removed again in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KivClientConfig.h"

namespace {

namespace fs = std::filesystem;

// A media directory of the test's own, removed afterwards.
class KivClientConfig : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kivclientconfXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        media = dir;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(media, ec);
    }
    // A temporary ofstream truncates the file on each call, so every port case reads only its own
    // line.
    void writeSettings(const std::string& text) { std::ofstream(media + "/settings") << text; }

    std::string media;
};

TEST_F(KivClientConfig, SettingsLinesAreReadAsTheDaemonWritesThem) {
    writeSettings("# comment\n"
                  "APIPort = \"4000\"\n"
                  "  spaced   =   \"a b\"  \n"
                  "bare=value\r\n"
                  "empty = \"\"\n"
                  "twice = \"1\"\n"
                  "twice = \"2\"\n"
                  "cut = \"x=y\"\n"
                  "no equals sign\n"
                  "APIPortX = \"5\"\n");
    // The expectations show comments and lines without '=' skipped, spaces and quotes trimmed, a
    // trailing carriage return dropped, the last duplicate winning, the value ending at a further
    // '=', and keys matched whole, since the later APIPortX line does not replace APIPort.
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"APIPort", "4000"}, {"spaced", "a b"}, {"bare", "value"}, {"empty", ""},
        {"twice", "2"},      {"cut", "x"},      {"missing", "fallback"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ReadSettingsFileValue(media + "/settings", c.key, "fallback"), c.value) << c.key;
    }
    EXPECT_EQ(ReadSettingsFileValue(media + "/nothing", "APIPort", "fallback"), "fallback");
}

TEST_F(KivClientConfig, ApiPortFallsBackToTheDefault) {
    EXPECT_EQ(KivClientApiPort(media), KIV_DEFAULT_API_PORT); // no settings file at all
    struct Case {
        const char* line;
        int port;
    } cases[] = {
        {"APIPort = \"40000\"\n", 40000}, {"APIPort = \"1\"\n", 1},     {"APIPort = \"65535\"\n", 65535},
        {"APIPort = \"0\"\n", 32322},     {"APIPort = \"65536\"\n", 32322}, {"APIPort = \"80x\"\n", 32322},
        {"APIPort = \"\"\n", 32322},      {"APIPort = \"-5\"\n", 32322},  {"other = \"1\"\n", 32322},
    };
    for (auto& c : cases) {
        writeSettings(c.line);
        EXPECT_EQ(KivClientApiPort(media), c.port) << c.line;
    }
}

} // namespace
