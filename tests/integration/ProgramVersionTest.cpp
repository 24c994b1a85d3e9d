// Every program answers -V and --version with the same version block and nothing else,
// without a media folder to read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

TEST(ProgramVersion, EveryProgramPrintsTheVersionAndExitsZero) {
    MediaDir dir;
    const std::string missing = dir.path + "/no-such-media";
    const std::string out = dir.file("version.out"), err = dir.file("version.err");
    std::string first;
    // Runs kiv, kivd and tavoutils with both options; the first output captured becomes the block
    // every later run must match.
    for (const std::string& program : {KIV, KIVD, std::string(KIV_BUILD_DIR) + "/src/tavoutils"}) {
        for (const char* option : {"-V", "--version"}) {
            SCOPED_TRACE(program + " " + option);
            // KIV_MEDIA_DIR names a folder that does not exist, and stdout and stderr go to
            // separate files so each can be checked alone.
            const int rc = std::system(("KIV_MEDIA_DIR='" + missing + "' '" + program + "' " + option + " >'" + out +
                                        "' 2>'" + err + "'")
                                           .c_str());
            ASSERT_TRUE(WIFEXITED(rc));
            EXPECT_EQ(WEXITSTATUS(rc), 0);
            const std::string printed = readFile(out);
            EXPECT_EQ(readFile(err), "");
            EXPECT_EQ(printed.rfind("=========================================\nKIV ", 0), 0u) << printed;
            EXPECT_NE(printed.find("\nBranch: "), std::string::npos) << printed;
            // Exactly four line breaks: the block has a fixed line count, the separator line first
            // and a "Branch: " line after it.
            EXPECT_EQ(countOf(printed, "\n"), 4u) << printed;
            // Only the very first run sets the reference, so both options of every program are
            // compared byte for byte with it.
            if (first.empty()) {
                first = printed;
            }
            EXPECT_EQ(printed, first);
        }
    }
    EXPECT_NE(access(missing.c_str(), F_OK), 0); // nothing was made for it
}

} // namespace
