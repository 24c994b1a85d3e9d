// Runs the real kiv against peers of the test's own: a datagram socket at the daemon's
// address, an HTTP listener on a loopback port; and against the real kivd.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

const char* DAEMON = "/run/kivd/KIVD";

struct KivRun {
    std::string out, err;
    int status = -1;
};

// The real kiv with the media directory `media`: what it printed and its exit status.
KivRun runKiv(const std::string& media, const std::string& args) {
    const std::string out = media + "/kiv.out", err = media + "/kiv.err";
    const int rc = std::system(("KIV_MEDIA_DIR='" + media + "' '" + KIV + "' " + args + " >'" + out + "' 2>'" +
                                err + "'")
                                   .c_str());
    KivRun r{readFile(out), readFile(err), WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

sockaddr_un daemonAddress() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, DAEMON);
    return addr;
}

// Something (a kivd) is bound at the daemon's address.
bool daemonLive() {
    sockaddr_un addr = daemonAddress();
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool live = connect(probe, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(probe);
    return live;
}

// Plays the daemon: records each request and answers it (or not).
class FakeDaemon {
public:
    bool ok = false;
    std::string lastRequest;
    std::string lastSender;

    FakeDaemon() {
        mkdir("/run/kivd", 01777);
        if (daemonLive()) {
            return; // leave a live daemon alone
        }
        sockaddr_un addr = daemonAddress();
        unlink(DAEMON);
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ok = bind(m_fd, (sockaddr*)&addr, sizeof(addr)) == 0;
    }
    ~FakeDaemon() {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(DAEMON);
        }
    }
    // Answers the next request with `reply` (none when empty), waiting at most 3 s for it.
    std::thread serveOnce(std::string reply) {
        return std::thread([this, reply] {
            timeval tv{3, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            char buf[8192];
            sockaddr_un from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(m_fd, buf, sizeof(buf), 0, (sockaddr*)&from, &len);
            if (n < 0) {
                return;
            }
            lastRequest.assign(buf, n);
            lastSender = from.sun_path;
            if (!reply.empty()) {
                sendto(m_fd, reply.data(), reply.size(), 0, (sockaddr*)&from, len);
            }
        });
    }

private:
    int m_fd = -1;
};

// Plays the daemon's HTTP API on a free loopback port: takes one request and answers it.
class FakeApi {
public:
    FakeApi() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(m_fd, (sockaddr*)&a, len) == 0 && listen(m_fd, 4) == 0 &&
            getsockname(m_fd, (sockaddr*)&a, &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    ~FakeApi() { close(m_fd); }

    // Waits at most 5 s for a request; records it (head and body) and answers with `status`.
    std::thread serveOnce(int status, std::string body) {
        return std::thread([this, status, body] {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) {
                return;
            }
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            std::string in;
            char buf[4096];
            for (ssize_t n; !complete(in) && (n = recv(c, buf, sizeof(buf), 0)) > 0;) {
                in.append(buf, n);
            }
            request = in;
            std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body;
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
            close(c);
        });
    }

    int port = 0;
    std::string request;

private:
    // The head has ended and as many body bytes as its Content-Length have come.
    static bool complete(const std::string& in) {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        size_t at = in.find("Content-Length: ");
        size_t length = at == std::string::npos || at > end ? 0 : std::stoul(in.substr(at + 16));
        return in.size() >= end + 4 + length;
    }
    int m_fd = -1;
};

class KivClient : public ::testing::Test {
protected:
    KivRun kiv(const std::string& args) { return runKiv(dir.path, args); }
    MediaDir dir;
};

TEST_F(KivClient, SendsRequestAndPrintsReply) {
    FakeDaemon d;
    if (!d.ok) {
        GTEST_SKIP() << "a daemon owns the control socket";
    }
    struct Case {
        const char* args;
        const char* reply;
        const char* request;
        const char* printed;
    } cases[] = {
        {"-s", "0,1,Idle,,,,,,,,,,\n", "s", "0,1,Idle,,,,,,,,,,\n"},
        {"-p 'My Show' 2", "0,1,Playlist Started,,,,,,,,,,\n", "p,My Show,2,", "0,1,Playlist Started,,,,,,,,,,\n"},
        {"-e Snow,100,1", "", "e,Snow,100,1,", "false"},
        {"--log-level debug:Sequence,Sync", "2,1,Log Level Updated,debug:Sequence,Sync,,,,,,,,,\n",
         "LogLevel,debug:Sequence,Sync,", "2,1,Log Level Updated,debug:Sequence,Sync,,,,,,,,,\n"},
    };
    for (auto& c : cases) {
        auto t = d.serveOnce(c.reply);
        KivRun r = kiv(c.args);
        t.join();
        EXPECT_EQ(d.lastRequest, c.request) << c.args;
        EXPECT_EQ(r.out, c.printed) << c.args;
        // Each run has an address of its own and removes it afterwards.
        EXPECT_EQ(d.lastSender.rfind("/run/kivd/KIV.", 0), 0u) << d.lastSender;
        EXPECT_NE(access(d.lastSender.c_str(), F_OK), 0);
    }
}

TEST_F(KivClient, LongReplyIsCut) {
    FakeDaemon d;
    if (!d.ok) {
        GTEST_SKIP() << "a daemon owns the control socket";
    }
    auto t = d.serveOnce(std::string(1000, 'r'));
    KivRun r = kiv("-s");
    t.join();
    EXPECT_EQ(r.out, std::string(255, 'r'));
}

// Scripts read the exit status: 0 success, 1 a failure reply or none, 2 a usage error.
// Nothing but the reply is printed; the media directory has no settings file, which the
// client neither needs nor mentions.
TEST_F(KivClient, ExitStatusFollowsTheReply) {
    FakeDaemon d;
    if (!d.ok) {
        GTEST_SKIP() << "a daemon owns the control socket";
    }
    struct Case {
        const char* args;
        const char* reply; // "": the daemon does not answer
        int status;
    } cases[] = {
        {"-s", "2,0,70,Evening,Sat @ 18:00\n", 0}, // idle: the state, not a failure
        {"-p Show", "2,1,Playlist Started,,,,,,,,,,\n", 0},
        {"-t 99", "2,0,Command Preset Failed,,,,,,,,,,\n", 1},
        {"-S", "0,Not playing,,,,,,,,,,,\n", 1},
        {"-c next", "2,0,No playlist running\n", 1},
        {"--log-mask a,b", "Invalid command: 'LogMask'\n", 1},
        {"-d", "", 1},
        {"-c dance", "", 1}, // an empty request, which gets no answer
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto t = d.serveOnce(c.reply);
        KivRun r = kiv(c.args);
        t.join();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, *c.reply ? c.reply : "false");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(KivClient, NoDaemonIsAFailure) {
    if (daemonLive()) {
        GTEST_SKIP() << "a daemon owns the control socket";
    }
    KivRun r = kiv("-s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "false");
    EXPECT_EQ(r.err, "");
}

TEST_F(KivClient, LocalActionsAndUsageErrors) {
    struct Case {
        const char* args;
        int status;
        const char* outStart; // "": prints nothing there
        const char* errStart;
    } cases[] = {
        {"", 2, "", "Usage: "},
        {"-x", 2, "", "Usage: "},
        {"--bogus", 2, "", "Usage: "},
        {"-p", 2, "", "Usage: "},
        {"-g 1 2", 2, "", "Usage: "},
        {"-h", 0, "Usage: ", ""},
        {"--help", 0, "Usage: ", ""},
        {"-V", 0, "=====", ""},
        {"--version", 0, "=====", ""},
        {"-FB", 0, "[", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        KivRun r = kiv(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        if (!*c.outStart) {
            EXPECT_EQ(r.out, "");
        }
        if (!*c.errStart) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// -C goes to the daemon's own API, on the port of the settings' "APIPort".
TEST_F(KivClient, CommandIsPostedToTheApiPortOfTheSettings) {
    FakeApi api;
    ASSERT_NE(api.port, 0);
    dir.write("settings", "APIPort = \"" + std::to_string(api.port) + "\"\n");
    struct Case {
        int httpStatus;
        const char* body;
        int status;
    } cases[] = {
        {200, "Volume Set", 0},
        {500, "Volume out of range", 1},
        {404, "Not Found", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.httpStatus);
        auto t = api.serveOnce(c.httpStatus, c.body);
        KivRun r = kiv("-C 'Volume Set' 50");
        t.join();
        EXPECT_EQ(api.request.rfind("POST /command HTTP/1.1\r\n", 0), 0u) << api.request;
        EXPECT_NE(api.request.find("\r\n\r\n{\"args\":[\"50\"],\"command\":\"Volume Set\"}"), std::string::npos)
            << api.request;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, std::string("Result: ") + c.body + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(KivClient, CommandWithoutAnApiFailsWithOneLine) {
    int port = 0;
    {
        FakeApi closed; // its port is free again once it is gone
        port = closed.port;
    }
    ASSERT_NE(port, 0);
    dir.write("settings", "APIPort = \"" + std::to_string(port) + "\"\n");
    KivRun r = kiv("-C 'Volume Set' 50");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kiv: no answer from kivd at http://127.0.0.1:" + std::to_string(port) + "/command: ", 0),
              0u)
        << r.err;
    EXPECT_EQ(countOf(r.err, "\n"), 1u);
}

// The real daemon: its replies for presets and log levels, and its API for -C.
class KivClientWithDaemon : public KivClient {
protected:
    void SetUp() override {
        if (!bridgePortsFree() || daemonLive()) {
            GTEST_SKIP() << "another player is running here";
        }
        dir.write("config/commandPresets.json", R"({"commands": [
            {"name": "Lights", "command": "All Lights Off", "args": [], "presetSlot": 3}]})");
        kivd.start(dir.path, {"-f"});
        ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    }
    KivdProcess kivd;
};

TEST_F(KivClientWithDaemon, RepliesAndExitStatuses) {
    struct Case {
        const char* args;
        const char* printed;
        int status;
    } cases[] = {
        {"-t 99", "2,0,Command Preset Failed,,,,,,,,,,\n", 1},
        {"-t 3", "2,1,Command Preset Triggered,1,,,,,,,,,\n", 0},
        {"-t Lights", "2,1,Command Preset Triggered,1,,,,,,,,,\n", 0},
        {"-t Nobody", "2,0,Command Preset Failed,,,,,,,,,,\n", 1},
        {"--log-level debug:Sequence", "2,1,Log Level Updated,debug:Sequence,,,,,,,,,,\n", 0},
        {"--log-level info:Sequence,Sync", "2,1,Log Level Updated,info:Sequence,Sync,,,,,,,,,\n", 0},
        {"--log-level loud", "2,0,Error Updating Log Level,loud,,,,,,,,,,\n", 1},
        {"-S", "0,Not playing,,,,,,,,,,,\n", 1},
        {"-C 'Volume Set' 50", "Result: Volume Set to 50\n", 0}, // the README's example
        {"-C 'Volume Set' 101",
         "Result: Invalid volume amount \"101\": a whole number from 0 to 100 is needed\n", 1},
        {"-C 'Trigger Preset' Lights", "Result: Preset Triggered\n", 0},
        {"-C 'Trigger Preset Slot' 99", "Result: No preset in slot 99\n", 1},
        {"-C 'No Such Command'", "Result: No Command: No Such Command\n", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        KivRun r = kiv(c.args);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
    KivRun s = kiv("-s");
    EXPECT_EQ(s.out.rfind("2,0,", 0), 0u) << s.out;
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(kivd.stop()) << kivd.output();
}

} // namespace
