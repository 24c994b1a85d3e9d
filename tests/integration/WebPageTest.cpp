// The operator page in a real browser: headless Chromium (driven by
// webpage_browser.py over the DevTools protocol) against the real kivd with the demo
// show. The page starts the show, follows it, counts the datagrams the demo sends to
// 127.0.0.1 (refused there), shows a warning the daemon raised and an API error in
// words, stops the show (the API confirms), and reconnects by itself after the daemon
// was stopped and started again. Screenshots land in build/artefacts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

const std::string API = "http://127.0.0.1:32322";
const std::string SCRIPT = std::string(KIV_SOURCE_DIR) + "/tests/integration/webpage_browser.py";
// Debian's interpreter, which sees Debian's python3-websocket (a python3 earlier in PATH may not).
const std::string PYTHON = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const std::string ARTEFACTS = std::string(KIV_BUILD_DIR) + "/artefacts";

bool apiAnswers() { return capture("curl -s -m 2 " + API + "/kivd/version").find("\"version\"") != std::string::npos; }

class WebPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bridgePortsFree()) GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
        ASSERT_TRUE(dir.generateDemo()) << dir.read("kivdemo.txt");
        // Demo every day in an hour or two: nothing starts by itself, and the page has a
        // next start to highlight.
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char start[16], end[16];
        snprintf(start, sizeof(start), "%02d:00:00", (local.tm_hour + 2) % 24);
        snprintf(end, sizeof(end), "%02d:30:00", (local.tm_hour + 2) % 24);
        dir.write("config/schedule.json", std::string(R"([{"enabled": 1, "sequence": 0, "playlist": "Demo",
            "dayIndex": 7, "startTime": ")") + start + R"(", "endTime": ")" + end + R"(", "repeat": 1,
            "stopType": 0, "startDate": "0000-01-01", "endDate": "0000-12-31"}])");
        char hs[] = "/tmp/kiv-page-XXXXXX";
        ASSERT_NE(mkdtemp(hs), nullptr);
        handshake = hs;
    }
    void TearDown() override {
        std::error_code ec;
        if (!handshake.empty()) std::filesystem::remove_all(handshake, ec);
    }
    void startDaemon() {
        kivd.start(dir.path, {"-f"});
        ASSERT_TRUE(kivd.loopRunning(countOf(kivd.log(), "Starting main processing loop") + 1)) << kivd.output();
        ASSERT_TRUE(waitFor(apiAnswers, 5000)) << kivd.output();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(handshake + "/" + name); }

    MediaDir dir;
    KivdProcess kivd;
    std::string handshake;
};

TEST_F(WebPage, OperatorDrivesTheDemoShowInChromium) {
    startDaemon();

    // The browser script asks for the daemon to go away and come back; this thread obliges.
    std::atomic<bool> done{false};
    std::string restartLog;
    std::thread daemonSide([&] {
        if (!waitFor([&] { return done || exists("stop-daemon"); }, 120000) || done) return;
        kivd.stop();
        if (!waitFor([&] { return done || exists("saw-disconnect"); }, 30000) || done) return;
        kivd.start(dir.path, {"-f"});
        if (!waitFor(apiAnswers, 15000)) restartLog = kivd.output();
    });

    // Bounded: the whole browser session may take at most three minutes.
    const std::string out = capture("timeout -k 5 180 " + PYTHON + " '" + SCRIPT + "' '" + API + "' '" + ARTEFACTS +
                                    "' '" + handshake + "' '" + dir.path + "' 2>&1; echo \"exit=$?\"");
    done = true;
    daemonSide.join();
    const bool skipped = out.find("exit=77") != std::string::npos;
    if (skipped) {
        GTEST_SKIP() << out;
    }
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << restartLog << "\n--- kivd:\n" << kivd.output();
    EXPECT_NE(out.find("\nPASS"), std::string::npos) << out;
    for (const char* png : {"webpage.png", "webpage-phone.png"}) {
        const std::string image = readFile(ARTEFACTS + "/" + png);
        EXPECT_GT(image.size(), 10000u) << png;
        EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << png;
    }
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
    std::cout << out;
}

// `make demo` (demo/run-demo.sh) tells the operator where the page is, and the page is
// there. The script runs on a scratch tree that links to the build's programs, so the
// demo show it generates does not touch build/demo-media.
TEST(WebPageDemo, MakeDemoPrintsThePageAddress) {
    if (!bridgePortsFree()) GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
    char tmp[] = "/tmp/kiv-demo-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    const std::string tree = tmp;
    std::filesystem::create_directory_symlink(std::string(KIV_BUILD_DIR) + "/src", tree + "/src");
    std::filesystem::create_directory_symlink(std::string(KIV_BUILD_DIR) + "/demo", tree + "/demo");
    const std::string out = tree + "/out.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string script = std::string(KIV_SOURCE_DIR) + "/demo/run-demo.sh";
        execl("/bin/bash", "bash", script.c_str(), tree.c_str(), (char*)nullptr);
        _exit(127);
    }
    const bool printed = waitFor([&] { return readFile(out).find("http://localhost:32322/") != std::string::npos; },
                                 20000);
    const bool served = printed && waitFor([] {
        return capture("curl -s -m 2 http://localhost:32322/").find("<title>kiv player</title>") != std::string::npos;
    }, 10000);
    // The live preview: its page on the API port, the show's stream on the preview port.
    const bool previewPrinted = readFile(out).find("http://localhost:32322/preview.html") != std::string::npos;
    const bool previewServed = served && waitFor([] {
        return capture("curl -s -m 2 http://localhost:32322/preview.html").find("kiv live preview") !=
                   std::string::npos &&
               capture("curl -s -N -m 1 http://localhost:32328/").find("event: message") != std::string::npos;
    }, 10000);
    kill(-pid, SIGTERM); // the script became kivd, which ends on SIGTERM
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(printed) << readFile(out);
    EXPECT_TRUE(served) << readFile(out);
    EXPECT_TRUE(previewPrinted) << readFile(out);
    EXPECT_TRUE(previewServed) << readFile(out);
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
}

} // namespace
