#pragma once

// A Python peer (fake server or controller) run by a test: started with its script and
// arguments, it prints one ready line (its port, say) on stdout and runs until its stdin
// closes. The destructor closes stdin, waits a moment and kills what is left, so no peer
// outlives its test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class PythonPeer {
public:
    // `prefix` runs in front of python3 (e.g. {"ip", "netns", "exec", "ns"}).
    PythonPeer(const std::string& script, const std::vector<std::string>& args,
               const std::vector<std::string>& prefix = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = prefix;
        argv.push_back("python3");
        argv.push_back(script);
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
            cargv.push_back(nullptr);
            execvp(cargv[0], cargv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~PythonPeer() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) {
            for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (kill(m_pid, 0) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_stdout >= 0) close(m_stdout);
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    // Writes one line to the peer's stdin.
    bool send(const std::string& line) {
        const std::string l = line + "\n";
        return m_stdin >= 0 && write(m_stdin, l.data(), l.size()) == ssize_t(l.size());
    }

    // The next line the peer printed, "" when none came within `ms`.
    std::string readLine(int ms = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || m_stdout < 0) return "";
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return "";
            char buf[4096];
            ssize_t n = read(m_stdout, buf, sizeof(buf));
            if (n <= 0) return "";
            m_buffer.append(buf, n);
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
};
