// Runs the real build/src/kivd against a temporary media directory. Every wait is bounded and
// every process a test starts is killed before the test ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/KivdFixture.h"

namespace {

using namespace kivtest;

const char* LOGGERS[] = {"General", "ChannelOut", "ChannelData", "Command", "E131Bridge", "Effect",
                         "MediaOut", "Playlist", "Schedule", "Sequence", "Settings", "Control",
                         "Sync", "Plugin", "GPIO", "HTTP"};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Gone, or a zombie nobody reaps (the container's first process may not).
bool alive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<std::string> cmdline(pid_t pid) {
    std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

bool hasNonLoopbackIPv4() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (auto* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            ntohl(((sockaddr_in*)a->ifa_addr)->sin_addr.s_addr) >> 24 != 127) {
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

// One temporary media directory, with presets that leave a mark when the daemon starts and
// stops, and one kivd process at a time.
class Kivd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bridgePortsFree()) {
            GTEST_SKIP() << "another player holds the E1.31, Art-Net or DDP port";
        }
        for (const char* which : {"started", "stopped"}) {
            dir.write("scripts/" + std::string(which) + ".sh",
                      "#!/bin/sh\necho " + std::string(which) + " >> " + media + "/" + which + ".marks\n", 0755);
        }
        dir.write("config/commandPresets.json", R"({"commands": [
            {"name": "KIVD_STARTED", "command": "Run Script", "args": ["started.sh"]},
            {"name": "KIVD_STOPPED", "command": "Run Script", "args": ["stopped.sh"]}]})");
    }

    void start(const std::vector<std::string>& args) { kivd.start(media, args); }
    int waitExit(int ms) { return kivd.waitExit(ms); }
    int run(const std::vector<std::string>& args) {
        start(args);
        return waitExit(10000);
    }

    std::string log() { return kivd.log(); }
    std::string out() { return kivd.out(); }
    std::string err() { return kivd.err(); }
    bool loopRunning(size_t times = 1) { return kivd.loopRunning(times); }

    MediaDir dir;
    const std::string media = dir.path;
    KivdProcess kivd;
};

TEST_F(Kivd, CommandLineExitsWithItsStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inStdout, inStderr;
    } cases[] = {
        {{"-h"}, 0, "kivd is the Moltan Player daemon.", ""},
        {{"--help"}, 0, "The default logging is read from settings", ""},
        {{"--no-such-option"}, 1, "Usage: ", ""},
        {{"-f", "-m", "bogus"}, 1, "", "Error parsing mode"},
        {{"-V"}, 0, "Branch: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        unlink((media + "/stdout.txt").c_str());
        unlink((media + "/stderr.txt").c_str());
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_NE(out().find(c.inStdout), std::string::npos) << out();
        EXPECT_NE(err().find(c.inStderr), std::string::npos) << err();
    }
}

// Without its media folder the daemon says so once, naming the folder, and stops.
TEST(KivdMediaFolder, MissingFolderEndsWithStatusOneNamingIt) {
    const std::string missing = "/tmp/kiv-it-missing-media-" + std::to_string(getpid());
    const std::string out =
        capture("KIV_MEDIA_DIR='" + missing + "' timeout 20 '" + KIVD + "' -f 2>&1; echo status=$?");
    EXPECT_NE(out.find("status=1\n"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "the media folder " + missing + " does not exist"), 1u) << out;
    EXPECT_EQ(out.find("Unable to open log file"), std::string::npos) << out;
    EXPECT_LE(countOf(out, "\n"), 4u) << out;
    EXPECT_FALSE(exists(missing));
}

TEST_F(Kivd, LogLevelPrintsTheWholeSpecification) {
    ASSERT_EQ(run({"--log-level", "debug:Sequence,Sync", "-h"}), 0);
    // Log lines echoed before it start with a date; the specification starts with a level.
    std::string first;
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("info:", 0) == 0 || line.rfind("debug:", 0) == 0) {
            first = line;
            break;
        }
    }
    for (const char* logger : LOGGERS) {
        EXPECT_NE(first.find(logger), std::string::npos) << logger << " missing in " << first;
    }
    EXPECT_NE(first.find("debug:Sequence"), std::string::npos) << first;
}

TEST_F(Kivd, StartsRunsPresetsAndStopsOnSigterm) {
    start({"-f", "--log-level", "debug:Command"});
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_TRUE(waitFor([&] { return exists(media + "/started.marks"); }, 5000));
    if (hasNonLoopbackIPv4()) {
        std::string info = readFile(media + "/kiv-info.json");
        EXPECT_NE(info.find("\"addresses\""), std::string::npos) << info;
    }
    // A foreground daemon echoes its log to standard output.
    EXPECT_NE(out().find("Starting main processing loop"), std::string::npos);

    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
    EXPECT_NE(log().find("Main Loop complete, shutting down."), std::string::npos) << log();
    EXPECT_TRUE(waitFor([&] { return exists(media + "/stopped.marks"); }, 5000)) << log();
    EXPECT_NE(log().find("Running command \"Run Script(stopped.sh)\""), std::string::npos) << log();
}

TEST_F(Kivd, RestartExecutesItselfWithTheRestartArguments) {
    start({"-f", "--log-level", "debug:Sequence"});
    ASSERT_TRUE(loopRunning()) << log();
    kill(kivd.pid(), SIGUSR2);
    ASSERT_TRUE(loopRunning(2)) << log();
    std::vector<std::string> args = cmdline(kivd.pid());
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], KIVD);
    EXPECT_EQ(args[1], "-f");
    EXPECT_EQ(args[2], "--log-level");
    EXPECT_NE(args[3].find("debug:Sequence"), std::string::npos) << args[3];
    EXPECT_EQ(args[4], "-r");
    EXPECT_NE(log().find("Performing Restart."), std::string::npos);
    // Same process, a fresh start: the presets ran for each life.
    EXPECT_TRUE(waitFor([&] { return countOf(readFile(media + "/started.marks"), "started") == 2; }, 5000));

    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

// One daemon at a time: a second one, in the foreground or detached, is refused with the
// first one's PID, also after the first restarted itself; the first one plays on.
TEST_F(Kivd, SecondDaemonIsRefusedWithTheFirstsPid) {
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    const std::string pidFile = "/run/kivd/kivd.pid";
    EXPECT_EQ(atoi(readFile(pidFile).c_str()), kivd.pid());
    const std::string expected = "kivd is already running (pid " + std::to_string(kivd.pid()) + ")\n";
    MediaDir second;
    for (int round = 0; round < 2; round++) {
        for (const char* mode : {"-f", "-d"}) {
            SCOPED_TRACE(std::string(mode) + (round ? " after a restart" : ""));
            unlink(second.file("stderr.txt").c_str());
            KivdProcess other;
            other.start(second.path, {mode});
            EXPECT_EQ(other.waitExit(10000), 1) << second.read("stderr.txt");
            EXPECT_EQ(second.read("stderr.txt"), expected);
        }
        EXPECT_TRUE(kivd.running());
        EXPECT_EQ(atoi(readFile(pidFile).c_str()), kivd.pid());
        if (round == 0) {
            // The restart replaces the process by exec: the lock must not be free meanwhile.
            kill(kivd.pid(), SIGUSR2);
            ASSERT_TRUE(loopRunning(2)) << log();
        }
    }
    EXPECT_EQ(countOf(log(), "Starting main processing loop"), 2u) << "the second daemons never started";
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

// A closed terminal or a service manager's reload: an orderly stop like SIGTERM.
TEST_F(Kivd, SighupStopsInOrder) {
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    kill(kivd.pid(), SIGHUP);
    EXPECT_EQ(waitExit(15000), 0) << log();
    EXPECT_NE(log().find("Received signal 1 (Hangup), shutting down main loop."), std::string::npos) << log();
    EXPECT_NE(log().find("Main Loop complete, shutting down."), std::string::npos) << log();
    EXPECT_TRUE(waitFor([&] { return exists(media + "/stopped.marks"); }, 5000)) << log();
}

// /run read-only (a private mount namespace with a read-only tmpfs there): the daemon names
// the folder and the cause and exits with 1 instead of a bare "No such file or directory".
TEST_F(Kivd, UnwritableRunFolderIsNamedWithItsCause) {
    if (std::system("unshare -m sh -c 'mount -t tmpfs -o ro tmpfs /run' 2>/dev/null") != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    const std::string command = "KIV_MEDIA_DIR='" + media + "' timeout 20 unshare -m sh -c " +
                                "'mount -t tmpfs -o ro tmpfs /run && exec \"" + KIVD + "\" -f' > '" + media +
                                "/stdout.txt' 2> '" + media + "/stderr.txt'";
    const int status = std::system(command.c_str());
    const std::string printed = dir.read("stderr.txt");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << printed;
    EXPECT_NE(printed.find("cannot create the folder /run/kivd: Read-only file system"), std::string::npos)
        << printed;
    EXPECT_EQ(countOf(dir.read("logs/kivd.log"), "Starting main processing loop"), 0u);
}

// A port that is taken: the show runs without the API and says so; "APIPort" moves it.
TEST_F(Kivd, TakenApiPortIsReportedAndAnotherPortCanBeSet) {
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(apiPort(media)));
    // Connections of earlier daemons may linger in TIME_WAIT; only a listener blocks the port.
    const int one = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(blocker, 4) != 0) {
        close(blocker);
        GTEST_SKIP() << "port " << apiPort(media) << " is taken by something else already";
    }
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    const std::string warning = "HTTP API not available: port " + std::to_string(apiPort(media)) +
                                " is in use by another program";
    EXPECT_NE(err().find("kivd: " + warning), std::string::npos) << err();
    EXPECT_TRUE(waitFor([&] { return readFile(media + "/tmp/warnings.json").find(warning) != std::string::npos; },
                        5000))
        << readFile(media + "/tmp/warnings.json");
    EXPECT_EQ(kivtest::kiv(media, "-s").rfind("2,0,", 0), 0u) << "the control socket still answers";
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
    close(blocker);

    // A free port of the system's choosing, given to the daemon through its settings.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = 0;
    socklen_t length = sizeof(a);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length), 0);
    close(probe);
    dir.write("settings", "APIPort = \"" + std::to_string(ntohs(a.sin_port)) + "\"\n");
    ASSERT_EQ(apiPort(media), ntohs(a.sin_port));
    start({"-f"});
    ASSERT_TRUE(loopRunning(2)) << log();
    EXPECT_TRUE(waitFor([&] { return capture("curl -s -m 2 " + apiUrl(media) + "/kivd/version").find("\"kivdAPI\"") !=
                                     std::string::npos; },
                        5000))
        << log();
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

int archiveCount(const std::string& dir) {
    int archives = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (auto* e = readdir(d)) {
            archives += std::string(e->d_name).find(".zip") != std::string::npos;
        }
        closedir(d);
    }
    return archives;
}

TEST_F(Kivd, CrashReportsOnSigusr1ThenAFatalSignalWithinAMinuteAddsNoSecond) {
    // The daemon writes its stack trace to a fixed file (CRASH_LOG_FILE of CrashHandler.h)
    // before packing it; the traces of this test's crashes go when it ends.
    struct RemoveCrashLog {
        ~RemoveCrashLog() { unlink("/tmp/kivd_crash.log"); }
    } removeCrashLog;
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    kill(kivd.pid(), SIGUSR1);
    // The debugger is given at most 25 s and the archive 60 s.
    EXPECT_EQ(waitExit(100000), 0) << log();
    EXPECT_NE(log().find("Crash handler called:  10"), std::string::npos) << log();
    EXPECT_EQ(archiveCount(media + "/crashes"), 1) << log();
    // A report, then a clean stop.
    EXPECT_TRUE(waitFor([&] { return exists(media + "/stopped.marks"); }, 5000)) << log();

    start({"-f"});
    ASSERT_TRUE(loopRunning(2)) << log();
    kill(kivd.pid(), SIGSEGV);
    EXPECT_EQ(waitExit(100000), 255) << log();
    EXPECT_NE(log().find("Crash handler called:  11"), std::string::npos) << log();
    EXPECT_NE(log().find("Very recent crash report found, not uploading"), std::string::npos) << log();
    EXPECT_EQ(archiveCount(media + "/crashes"), 1);
    // Valid JSON, as every reader of the warnings file expects.
    EXPECT_NE(readFile(media + "/tmp/warnings.json").find("[\"KIVD has crashed.  Check crash reports.\"]"),
              std::string::npos);
}

TEST_F(Kivd, DaemonizedRunHasItsStandardStreamsOnDevNull) {
    ASSERT_EQ(run({"-d"}), 0);
    // The daemon is a grandchild: find it by the media directory in its environment.
    pid_t daemonPid = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            DIR* d = opendir("/proc");
            while (auto* e = d ? readdir(d) : nullptr) {
                int p = atoi(e->d_name);
                if (p > 0 && cmdline(p).size() == 2 && cmdline(p)[0] == KIVD &&
                    readFile("/proc/" + std::string(e->d_name) + "/environ").find("KIV_MEDIA_DIR=" + media) !=
                        std::string::npos) {
                    daemonPid = p;
                }
            }
            if (d) {
                closedir(d);
            }
            return daemonPid > 0;
        },
        10000));
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_EQ(atoi(readFile("/run/kivd/kivd.pid").c_str()), daemonPid) << "the daemon's PID, not its parent's";
    for (int fd = 0; fd <= 2; fd++) {
        char target[256] = {};
        std::string link = "/proc/" + std::to_string(daemonPid) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
    kill(daemonPid, SIGTERM);
    bool gone = waitFor([&] { return !alive(daemonPid); }, 15000);
    if (!gone) {
        kill(daemonPid, SIGKILL);
    }
    EXPECT_TRUE(gone);
}

// The demo show in the media directory, driven by the real client over the control socket.
class KivdWithShow : public Kivd {
protected:
    void SetUp() override {
        Kivd::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(dir.generateDemo()) << dir.read("kivdemo.txt");
        // These tests decide themselves when the show plays.
        unlink(dir.file("config/schedule.json").c_str());
        unlink(dir.file("config/channeloutputs.json").c_str());
    }
    std::string kiv(const std::string& args) { return kivtest::kiv(media, args); }
    bool statusStartsWith(const std::string& prefix, int ms) {
        return waitFor([&] { return kiv("-s").rfind(prefix, 0) == 0; }, ms);
    }
    bool tooCloseToMidnight() {
        time_t now = time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        return t.tm_hour == 23 && t.tm_min == 59;
    }
    // One everyday entry from now + from to now + to seconds.
    void writeSchedule(int sequence, const std::string& name, int from, int to) {
        auto hhmmss = [](time_t at) {
            struct tm x;
            localtime_r(&at, &x);
            char buf[16];
            strftime(buf, sizeof(buf), "%H:%M:%S", &x);
            return std::string(buf);
        };
        time_t now = time(nullptr);
        dir.write("config/schedule.json",
                  R"([{"enabled": 1, "sequence": )" + std::to_string(sequence) + R"(, "playlist": ")" + name +
                      R"(", "dayIndex": 7, "startTime": ")" + hhmmss(now + from) + R"(", "endTime": ")" +
                      hhmmss(now + to) +
                      R"(", "repeat": 1, "stopType": 1, "startDate": "0000-01-01", "endDate": "0000-12-31"}])");
    }
};

TEST_F(KivdWithShow, ClientStartsAndStopsPlaylists) {
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_TRUE(statusStartsWith("2,0,", 5000)) << kiv("-s");
    EXPECT_EQ(kiv("-p Demo"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,1,70,Demo,sequence,Rainbow.tavo,", 5000)) << kiv("-s");
    EXPECT_EQ(kiv("-d"), "2,1,Playlist Stopping Now,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,0,", 5000)) << kiv("-s");
    // An unknown action sends an empty request, which the daemon answers as invalid.
    EXPECT_EQ(kiv("-c dance"), "Invalid command: ''\n");
    EXPECT_EQ(kiv("-q"), "2,1,Shutting Down,,,,,,,,,,\n");
    EXPECT_EQ(waitExit(15000), 0) << log();
}

TEST_F(KivdWithShow, ScheduleStartsAndStopsThePlaylist) {
    if (tooCloseToMidnight()) {
        GTEST_SKIP() << "too close to midnight for a same-day entry";
    }
    writeSchedule(0, "Demo", 4, 9);
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_TRUE(statusStartsWith("2,1,70,Demo,", 10000)) << kiv("-s") << log();
    EXPECT_TRUE(statusStartsWith("2,0,", 12000)) << kiv("-s") << log();
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

// A user who starts a playlist by hand inside a schedule window and then stops it: it stays
// stopped (the schedule does not take the stop for a playlist that ended by itself).
TEST_F(KivdWithShow, UserStopInsideAScheduleWindowStaysStopped) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    if (tooCloseToMidnight() || (t.tm_hour == 0 && t.tm_min < 1)) {
        GTEST_SKIP() << "too close to midnight for a same-day entry";
    }
    writeSchedule(0, "Demo", -5, 120);
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_TRUE(statusStartsWith("2,1,70,Demo,", 10000)) << kiv("-s") << log();
    EXPECT_EQ(kiv("-p Chase.tavo"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,1,70,Chase.tavo,", 5000)) << kiv("-s") << log();
    EXPECT_EQ(kiv("-d"), "2,1,Playlist Stopping Now,,,,,,,,,,\n");
    // Idle at every look for three seconds, where the schedule used to restart it at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        const std::string status = kiv("-s");
        ASSERT_EQ(status.rfind("2,0,", 0), 0u) << status << log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

// A sequence entry, picked up by "R" in the running daemon, plays the sequence under its own
// name; "p" of it while it is due starts it again.
TEST_F(KivdWithShow, ReloadedScheduleStartsASequenceAndPStartsItAgain) {
    if (tooCloseToMidnight()) {
        GTEST_SKIP() << "too close to midnight for a same-day entry";
    }
    start({"-f"});
    ASSERT_TRUE(loopRunning()) << log();
    EXPECT_TRUE(statusStartsWith("2,0,", 5000)) << kiv("-s");
    writeSchedule(1, "Chase.tavo", 3, 16);
    EXPECT_EQ(kiv("-R"), "2,1,Reloading Schedule,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,1,70,Chase.tavo,", 10000)) << kiv("-s") << log();
    EXPECT_EQ(kiv("-d"), "2,1,Playlist Stopping Now,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,0,", 5000)) << kiv("-s");
    EXPECT_EQ(kiv("-p Chase.tavo"), "2,1,Playlist Started,,,,,,,,,,\n");
    EXPECT_TRUE(statusStartsWith("2,1,70,Chase.tavo,", 5000)) << kiv("-s") << log();
    kill(kivd.pid(), SIGTERM);
    EXPECT_EQ(waitExit(15000), 0) << log();
}

} // namespace
