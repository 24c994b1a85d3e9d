/*
 * Tests the command socket. Command_Initialize makes a sticky, world-writable run folder, binds a
 * Unix datagram socket inside it and links to it from a second path. CommandProc drains every
 * waiting datagram and sends each reply back to its sender, and CloseCommand removes the socket
 * but keeps the link. The fixture must initialize the socket before any test sends, and TearDown
 * closes it before deleting the temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ControlCommand.h"
#include "ControlSocket.h"

namespace {

// The socket itself, at paths inside a temporary folder, with a client datagram socket of
// the test's own. CommandProc answers synchronously, so each reply is waiting right after it.
class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/kiv-control-XXXXXX";
        dir = mkdtemp(tmpl);
        runDir = dir + "/run";
        socketPath = runDir + "/KIVD";
        linkPath = dir + "/KIVD";
        // The socket goes inside runDir, which Command_Initialize itself creates, while the link
        // sits one level up in the temporary folder.
        fd = Command_Initialize(runDir, socketPath, linkPath);
        ASSERT_GE(fd, 0);
        // The client is bound to a path so that the server has an address to reply to.
        client = Client(dir + "/client");
    }
    void TearDown() override {
        CloseCommand();
        if (client >= 0) {
            close(client);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    int Client(const std::string& path) {
        int c = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (!path.empty()) {
            sockaddr_un a = Address(path);
            EXPECT_EQ(bind(c, (sockaddr*)&a, sizeof(a)), 0);
        }
        return c;
    }
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for sun_path instead of writing past it.
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        return a;
    }
    void Send(int c, const std::string& request) {
        sockaddr_un a = Address(socketPath);
        ASSERT_EQ(sendto(c, request.data(), request.size(), 0, (sockaddr*)&a, sizeof(a)), (ssize_t)request.size());
    }
    // The waiting reply; "<none>" when there is none.
    std::string Reply() {
        char buf[2048];
        // MSG_DONTWAIT makes recv return -1 at once when nothing is queued, so a missing reply
        // never blocks the test; each call takes exactly one datagram.
        ssize_t n = recv(client, buf, sizeof(buf), MSG_DONTWAIT);
        return n < 0 ? "<none>" : std::string(buf, n);
    }

    std::string dir, runDir, socketPath, linkPath;
    int fd = -1;
    int client = -1;
};

TEST_F(ControlSocketTest, OpensAStickyWorldWritableFolderAndTheLink) {
    struct stat st;
    ASSERT_EQ(stat(runDir.c_str(), &st), 0);
    // 01777 is the sticky bit plus read, write and search for everyone, so any user may create
    // entries there but may not delete other users' entries.
    EXPECT_EQ(st.st_mode & 07777, 01777);
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    char target[256] = {};
    ASSERT_GT(readlink(linkPath.c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), socketPath);

    CloseCommand();
    // The socket file is unlinked while the symlink is left dangling.
    EXPECT_NE(lstat(socketPath.c_str(), &st), 0);
    EXPECT_EQ(lstat(linkPath.c_str(), &st), 0); // the link stays
}

TEST_F(ControlSocketTest, AnswersEachDatagramToItsSender) {
    int other = Client(dir + "/other");
    Send(client, "GetTestMode");
    Send(other, "bogus");
    Send(client, "");
    // Both this oversized datagram of commas and the empty one above are answered with an empty
    // command name, not dropped.
    Send(client, std::string(6000, ','));
    // One call serves all four queued datagrams, so the replies reach client in the order they
    // were sent.
    CommandProc();
    EXPECT_EQ(Reply(), "{}\n");
    EXPECT_EQ(Reply(), "Invalid command: ''\n");
    EXPECT_EQ(Reply(), "Invalid command: ''\n");
    EXPECT_EQ(Reply(), "<none>");
    char buf[256];
    ssize_t n = recv(other, buf, sizeof(buf), MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "Invalid command: 'bogus'\n");
    close(other);

    // Nothing waiting: returns at once.
    CommandProc();
    EXPECT_EQ(Reply(), "<none>");
}

TEST_F(ControlSocketTest, AnUnnamedSenderIsServedWithoutAReply) {
    int unnamed = Client("");
    Send(unnamed, "GetTestMode");
    Send(client, "GetTestMode");
    CommandProc();
    EXPECT_EQ(Reply(), "{}\n");
    close(unnamed);
}

TEST(ControlSocketPaths, RefusesAPathThatDoesNotFitTheAddress) {
    // A path of 205 characters is longer than sun_path can hold, so initialization refuses it with
    // -1.
    EXPECT_EQ(Command_Initialize("/tmp", "/tmp/" + std::string(200, 'k'), ""), -1);
}

// A folder that cannot be made: the message names the socket, the folder and why, instead
// of the bind's bare "No such file or directory".
TEST(ControlSocketPaths, AFolderThatCannotBeMadeIsNamedWithItsCause) {
    char tmpl[] = "/tmp/kiv-control-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string blocker = dir + "/file";
    ASSERT_TRUE(std::ofstream(blocker).good());
    const std::string runDir = blocker + "/run"; // below a plain file: ENOTDIR
    // Capturing stderr lets the test check the text of the error message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Command_Initialize(runDir, runDir + "/KIVD", ""), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("command socket bind " + runDir + "/KIVD"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot create the folder " + runDir + ": Not a directory"), std::string::npos) << err;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
