/*
 * Runs the tests' MQTT broker as a separate mosquitto process and pairs it with a libmosquitto
 * client. Broker makes a temporary directory, writes a config there (and a password file or
 * certificates when asked) and forks the broker. Stopping and starting it again on the same port
 * simulates an outage. Peer's callbacks run on libmosquitto's network thread: each message is
 * appended under m_lock and signalled on m_arrived, which waitMessage waits on. waitUntil polls
 * any condition against a deadline.
 */
#pragma once

// A real mosquitto broker on a free loopback port with a configuration of the test's own
// (optionally a password file or a TLS listener with a CA made by openssl here), and a
// libmosquitto peer that records what it receives. Everything lives in one temporary
// directory that the broker removes; every wait is bounded.

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mqtttest {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// then closed so the broker can bind that port. Returns 0 when bind or getsockname fails.
inline int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True once a TCP connect to the loopback port succeeds. start uses it to see that the broker is
// listening.
inline bool portAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

// Polls every 20 ms and checks once more after the deadline, so a condition that turns true at the
// last moment still counts. With ms of 0 the condition is checked exactly once.
inline bool waitUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

struct BrokerOptions {
    std::string user, password; // a password file with this one user; anonymous refused
    bool tls = false;            // TLS listener, certificate for 127.0.0.1 signed by caFile()
};

class Broker {
public:
    using Options = BrokerOptions;

    explicit Broker(Options options = Options()) : m_options(options) {
        char dir[] = "/tmp/kiv-mqtt-XXXXXX";
        if (mkdtemp(dir)) m_dir = dir;
        m_port = freeLoopbackPort();
        std::string conf = "listener " + std::to_string(m_port) + " 127.0.0.1\n"
                           "persistence false\n"
                           "log_dest file " + m_dir + "/broker.log\n"
                           "log_type all\n"
                           "set_tcp_nodelay true\n";
        if (getuid() == 0) conf += "user root\n"; // keeps the files of this directory readable
        if (!options.user.empty()) {
            // mosquitto_passwd with -c creates the file holding this single user and -b takes the
            // password from the command line. m_ok records whether it exited with 0.
            std::string cmd = "mosquitto_passwd -b -c '" + m_dir + "/passwd' '" + options.user + "' '" +
                              options.password + "' >/dev/null 2>&1";
            m_ok = std::system(cmd.c_str()) == 0;
            conf += "allow_anonymous false\npassword_file " + m_dir + "/passwd\n";
        } else {
            conf += "allow_anonymous true\n";
        }
        if (options.tls) {
            // The && skips running openssl when the password step has already failed. The TLS
            // lines are added to the config either way.
            m_ok = m_ok && makeCertificates();
            conf += "cafile " + caFile() + "\ncertfile " + m_dir + "/server.crt\nkeyfile " + m_dir + "/server.key\n";
        }
        std::ofstream(m_dir + "/mosquitto.conf") << conf;
        // The result of start is not kept here. ok() still sees a failed start because start then
        // leaves m_pid at -1.
        start();
    }
    // The broker is stopped before its directory, which holds its log and config, is removed.
    ~Broker() {
        stop();
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool ok() const { return m_ok && m_pid > 0; }
    int port() const { return m_port; }
    std::string caFile() const { return m_dir + "/ca.crt"; }
    std::string dir() const { return m_dir; }
    // Reads the whole log file afresh on each call. Tests search it for "PUBLISH" to see that the
    // broker has taken a message.
    std::string log() const {
        std::ifstream in(m_dir + "/broker.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts mosquitto on the same port again; true when it accepts connections.
    bool start() {
        // An already running broker counts as started without being checked again.
        if (m_pid > 0) return true;
        m_pid = fork();
        // In the child, stdout and stderr go to /dev/null. _exit(127) ends a child whose exec
        // failed without running the parent's exit handlers.
        if (m_pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("mosquitto", "mosquitto", "-c", (m_dir + "/mosquitto.conf").c_str(), nullptr);
            _exit(127);
        }
        // The parent waits up to 5 s for the port to accept connections. A broker that never
        // listens is stopped and marks the Broker as not ok.
        if (!waitUntil([&] { return portAccepts(m_port); }, 5000)) {
            stop();
            m_ok = false;
            return false;
        }
        return true;
    }
    // Sends SIGTERM and reaps the child within 5 s, or kills it with SIGKILL and waits for it.
    // Resetting m_pid to -1 makes a second stop do nothing and lets start fork again.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status;
        if (!waitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 5000)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    bool makeCertificates() {
        const std::string d = "'" + m_dir + "'";
        const std::string cmd =
            "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=kiv-test-ca "
            "-keyout ca.key -out ca.crt && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
            "-keyout server.key -out server.csr && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
            "-extfile san.ext -out server.crt";
        return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }

    Options m_options;
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_ok = true;
};

struct Message {
    std::string topic, payload;
    int qos = 0;
    bool retain = false;
};

// An independent client: subscribes, records every message, publishes.
class Peer {
public:
    // Connects with a clean session and passes this as userdata, so the static callbacks reach the
    // Peer. Each payload is copied by payloadlen, so binary bytes and NULs survive. ok() is true
    // only when the connection was started, the network thread is running and the broker accepted
    // the connection within 3 s.
    explicit Peer(int port, const std::string& id = "kiv-test-peer") {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(id.c_str(), true, this);
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* p = static_cast<Peer*>(self);
            std::lock_guard<std::mutex> l(p->m_lock);
            p->m_messages.push_back({m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
                                     m->qos, m->retain});
            p->m_arrived.notify_all();
        });
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, int rc) {
            static_cast<Peer*>(self)->m_connected = rc == 0;
        });
        m_ok = mosquitto_connect(m_mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS &&
               waitUntil([&] { return bool(m_connected); }, 3000);
    }
    // Disconnects first so the network loop can end, then waits for its thread (force false)
    // before destroying the handle.
    ~Peer() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool ok() const { return m_ok; }

    // The subscribe callback counts acknowledgements on the network thread. Comparing with the
    // count taken before the call makes the wait end on this call's acknowledgement. The
    // subscription is at QoS 1.
    bool subscribe(const std::string& filter) {
        int before = m_subscribed;
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Peer*>(self)->m_subscribed++;
        });
        return mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
               waitUntil([&] { return m_subscribed > before; }, 3000);
    }
    // Always publishes at QoS 1. True means libmosquitto accepted the message for sending, not
    // that the broker received it.
    bool publish(const std::string& topic, const std::string& payload, bool retain = false) {
        return mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain) ==
               MOSQ_ERR_SUCCESS;
    }

    std::vector<Message> messages() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_messages;
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_lock);
        m_messages.clear();
    }
    // The last message on `topic` that satisfies `accept`, waiting up to `ms`.
    bool waitMessage(const std::string& topic, Message& out, int ms,
                     const std::function<bool(const Message&)>& accept = nullptr) {
        std::unique_lock<std::mutex> l(m_lock);
        return m_arrived.wait_for(l, std::chrono::milliseconds(ms), [&] {
            for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
                if (it->topic == topic && (!accept || accept(*it))) {
                    out = *it;
                    return true;
                }
            }
            return false;
        });
    }

private:
    mosquitto* m_mosq = nullptr;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Message> m_messages;
    std::atomic<bool> m_connected{false};
    // Atomic because the subscribe callback increments it on the network thread while subscribe
    // reads it on the test's thread.
    std::atomic<int> m_subscribed{0};
    bool m_ok = false;
};

} // namespace mqtttest
