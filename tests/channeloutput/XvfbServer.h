#pragma once

// A virtual X server (Debian's Xvfb) for the window tests, with no TCP listener, stopped
// (SIGTERM, then SIGKILL) by the destructor, which also waits for it. Xvfb picks the first
// free display number itself (-displayfd) and reports it once it accepts clients, so tests
// running at once never share or race for a number. Xvfb removes its own lock file and socket.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kivtest {

class XvfbServer {
public:
    XvfbServer() { start(); }
    ~XvfbServer() { stop(); }

    bool running() const { return m_pid > 0; }
    // ":N"
    const std::string& display() const { return m_display; }
    // Ends the server now (tests of a lost server); the destructor then does nothing.
    void stop() {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    void start() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Dies with the test, and holds none of its descriptors (a build lock among them)
            // should the test exit without stopping it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int fd = 3; fd < 1024; fd++) {
                if (fd != fds[1]) {
                    close(fd);
                }
            }
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: a server resets when its last client leaves and refuses connections
            // meanwhile, which a reload (old window closed, new one opened) would run into.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // The number arrives as a line once the server is ready; end of file means it died.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c;
            if (read(fds[0], &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                m_pid = pid;
                m_display = ":" + number;
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (m_pid <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace kivtest
