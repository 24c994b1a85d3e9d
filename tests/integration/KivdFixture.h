#pragma once

// The real build/src/kivd (and kiv) run against a temporary media directory, for the
// integration tests. Every wait is bounded; a daemon a test started is stopped with
// SIGTERM, then SIGKILL, before the test ends. Only one kivd can run at a time (fixed
// socket and ports), so these tests are registered SERIAL.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "integration/IntegrationFiles.h"
#include "integration/NetworkNamespaces.h"

namespace kivtest {

const std::string KIVD = std::string(KIV_BUILD_DIR) + "/src/kivd";
const std::string KIV = std::string(KIV_BUILD_DIR) + "/src/kiv";
const std::string KIVDEMO = std::string(KIV_BUILD_DIR) + "/demo/kivdemo";

// Polls `condition` every 50 ms until it holds or `ms` have passed; its last answer.
inline bool waitFor(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Standard output of a shell command line.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The network input bridge binds the protocols' fixed ports; a player already running on
// this machine holds them, and then a second daemon cannot start.
inline bool bridgePortsFree() {
    for (int port : {5568, 6454, 4048}) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0) close(fd);
        if (!ok) return false;
    }
    return true;
}

// "config/channeloutputs.json" with one DDP destination on loopback: channels 1..channels
// to `address`, port 4048.
inline std::string ddpOutputConfig(const std::string& address, int channels) {
    return R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
               {"type": 4, "address": ")" +
           address + R"(", "startChannel": 1, "channelCount": )" + std::to_string(channels) + "}]}]}";
}

// A temporary media directory with the folders the daemon uses, removed when the test
// ends. With KIV_KEEP_FAILED_MEDIA=1 in the environment a failed test's folder is kept to
// look into, and its path printed.
class MediaDir {
public:
    MediaDir() {
        char dir[] = "/tmp/kiv-it-XXXXXX";
        if (!mkdtemp(dir)) return;
        path = dir;
        for (auto sub : {"config", "sequences", "playlists", "scripts", "logs", "tmp"})
            std::filesystem::create_directories(path + "/" + sub);
    }
    ~MediaDir() {
        if (path.empty()) return;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const bool failed = test && test->result() && test->result()->Failed();
        const char* keep = getenv("KIV_KEEP_FAILED_MEDIA");
        if (failed && keep && std::string(keep) == "1") {
            fprintf(stderr, "Media directory of the failed test kept: %s\n", path.c_str());
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    MediaDir(const MediaDir&) = delete;
    MediaDir& operator=(const MediaDir&) = delete;

    std::string file(const std::string& relative) const { return path + "/" + relative; }
    std::string read(const std::string& relative) const { return readFile(file(relative)); }
    void write(const std::string& relative, const std::string& text, mode_t mode = 0644) const {
        writeFile(file(relative), text);
        chmod(file(relative).c_str(), mode);
    }
    // The demo show (sequences, playlist "Demo", schedule, E1.31 output) generated here.
    bool generateDemo() const {
        const std::string gen = "'" + KIVDEMO + "' '" + path + "' > '" + path + "/kivdemo.txt' 2>&1";
        return std::system(gen.c_str()) == 0;
    }

    std::string path;
};

// One kivd process. Its standard output and error go to stdout.txt and stderr.txt in the
// media directory it runs on; a foreground daemon echoes its log to standard output.
class KivdProcess {
public:
    ~KivdProcess() { stop(); }

    // With `netns`, the daemon runs in that network namespace (/run/netns/NAME). With
    // privateRun also in a mount namespace of its own with fresh /run and /dev/shm, so two
    // daemons (each with its control socket /run/kivd/KIVD) can run at once.
    void start(const std::string& mediaDir, const std::vector<std::string>& args, const std::string& netns = "",
               bool privateRun = false) {
        m_media = mediaDir;
        m_pid = fork();
        if (m_pid == 0) {
            if (!netns.empty() && !NamespacePair::enter(netns)) _exit(126);
            if (privateRun && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                               mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0 ||
                               mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0))
                _exit(125);
            setenv("KIV_MEDIA_DIR", mediaDir.c_str(), 1);
            unsetenv("KIV_PLUGIN_DIR"); // the daemon finds build/src/plugins beside itself
            const int out = open((mediaDir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int err = open((mediaDir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // A daemon the test leaves behind must not keep the test's descriptors open (a
            // build lock among them).
            for (int fd = 3; fd < 1024; fd++) close(fd);
            std::vector<char*> argv = {const_cast<char*>(KIVD.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KIVD.c_str(), argv.data());
            _exit(127);
        }
    }
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

    // The exit status (128 + signal for a signal), or -1 (after SIGKILL) when it did not
    // end within `ms`.
    int waitExit(int ms) {
        if (m_pid <= 0) return -1;
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms);
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // SIGTERM, then SIGKILL after `ms`; true when it ended by itself.
    bool stop(int ms = 5000) {
        if (m_pid <= 0) return true;
        kill(m_pid, SIGTERM);
        return waitExit(ms) >= 0;
    }

    std::string out() const { return readFile(m_media + "/stdout.txt"); }
    std::string err() const { return readFile(m_media + "/stderr.txt"); }
    std::string log() const { return readFile(m_media + "/logs/kivd.log"); }
    // Everything it printed, for failure messages.
    std::string output() const { return out() + err(); }
    // The main loop has started `times` times (a restart starts it again).
    bool loopRunning(size_t times = 1, int ms = 15000) const {
        return waitFor([&] { return countOf(log(), "Starting main processing loop") >= times; }, ms);
    }

private:
    std::string m_media;
    pid_t m_pid = -1;
};

// The HTTP API port of a daemon running on media directory `media`: the setting "APIPort"
// of its settings file when that is a port number, else 32322 (as kivd reads it).
inline int apiPort(const std::string& media) {
    const std::string text = readFile(media + "/settings");
    int port = 32322;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        auto trim = [](std::string& v, const char* chars) {
            v.erase(0, v.find_first_not_of(chars));
            v.erase(v.find_last_not_of(chars) + 1);
        };
        trim(key, " \t");
        trim(value, " \t\r\"");
        if (key != "APIPort") continue;
        const long n = std::strtol(value.c_str(), nullptr, 10);
        port = n > 0 && n <= 65535 ? int(n) : 32322;
    }
    return port;
}
inline std::string apiUrl(const std::string& media) { return "http://127.0.0.1:" + std::to_string(apiPort(media)); }

// The client program against the daemon of the media directory; its reply line(s).
inline std::string kiv(const std::string& media, const std::string& args) {
    return capture("KIV_MEDIA_DIR='" + media + "' '" + KIV + "' " + args + " 2>/dev/null");
}

} // namespace kivtest
