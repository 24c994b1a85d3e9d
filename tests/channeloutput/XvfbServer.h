#pragma once

// A virtual X server (Debian's Xvfb) for the window tests: started on the first free
// display number from 40 on, with no TCP listener, and stopped (SIGTERM, then SIGKILL)
// by the destructor, which also waits for it. Xvfb removes its own lock file and socket.

#include <X11/Xlib.h>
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
    XvfbServer() {
        for (int n = 40; n < 100 && m_pid <= 0; n++) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 ||
                access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) {
                continue;
            }
            start(n);
        }
    }
    ~XvfbServer() { stop(); }

    bool running() const { return m_pid > 0; }
    // Ends the server now (the destructor does it otherwise).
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
    // ":N"
    const std::string& display() const { return m_display; }

private:
    void start(int n) {
        const std::string name = ":" + std::to_string(n);
        const pid_t pid = fork();
        if (pid == 0) {
            // The server ends with the test even when the test dies, and holds none of the
            // test's descriptors (a build lock among them) while it runs.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            close_range(3, ~0U, 0);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        if (pid < 0) {
            return;
        }
        // Ready when a client can connect; another server taking the number first makes
        // this one exit, and the next number is tried.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                return;
            }
            if (Display* d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                // The server answering may be another test's that took the number first;
                // ours then exits at once for want of the lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    return;
                }
                m_pid = pid;
                m_display = name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace kivtest
