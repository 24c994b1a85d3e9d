#pragma once

// Two network namespaces of the test's own, joined by veth pairs: the daemon runs in one
// ("player"), the test's peers in the other ("peer"). Nothing they send reaches a real
// network. Creating them needs CAP_NET_ADMIN; ok() is false where that is missing.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "channeloutput/LoopbackReceiver.h"

namespace kivtest {

class NamespacePair {
public:
    // One veth pair per subnet: the player side takes 10.77.<n>.1, the peer side .2,
    // n = 0, 1, ...; the player's default route leads out of the first.
    explicit NamespacePair(int links) {
        const std::string id = std::to_string(getpid() % 100000);
        player = "kivp" + id;
        peer = "kivq" + id;
        remove(); // a run that was killed may have left namespaces of the same names behind
        std::vector<std::string> steps = {"ip netns add " + player, "ip netns add " + peer,
                                          "ip -n " + player + " link set lo up", "ip -n " + peer + " link set lo up"};
        for (int n = 0; n < links; n++) {
            const std::string a = playerLink(n), b = peerLink(n), net = "10.77." + std::to_string(n) + ".";
            steps.push_back("ip link add " + a + " netns " + player + " type veth peer name " + b + " netns " + peer);
            steps.push_back("ip -n " + player + " addr add " + net + "1/24 dev " + a);
            steps.push_back("ip -n " + peer + " addr add " + net + "2/24 dev " + b);
            steps.push_back("ip -n " + player + " link set " + a + " up");
            steps.push_back("ip -n " + peer + " link set " + b + " up");
        }
        if (links > 0) steps.push_back("ip -n " + player + " route add default dev " + playerLink(0));
        m_ok = true;
        for (const auto& s : steps) {
            if (std::system((s + " 2>/dev/null").c_str()) != 0) {
                m_ok = false;
                break;
            }
        }
    }
    ~NamespacePair() { remove(); }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ok() const { return m_ok; }
    static std::string playerLink(int n) { return "kiva" + std::to_string(n); }
    static std::string peerLink(int n) { return "kivb" + std::to_string(n); }
    static std::string playerAddress(int n) { return "10.77." + std::to_string(n) + ".1"; }

    // Moves the calling process into namespace `name`; for a child just forked.
    static bool enter(const std::string& name) {
        const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }
    // Runs `work` in a child process inside namespace `name`; true when it returned true.
    static bool runIn(const std::string& name, const std::function<bool()>& work) {
        const pid_t child = fork();
        if (child == 0) _exit(enter(name) && work() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string player, peer;

private:
    // Deleting a namespace deletes its veth ends, and with them their peers.
    void remove() const {
        [[maybe_unused]] int r = std::system(("ip netns del " + player + " 2>/dev/null; ip netns del " + peer +
                                              " 2>/dev/null").c_str());
    }

    bool m_ok = false;
};

// A receiver made inside namespace `ns` (by a thread that entered it, so its socket lives
// there), with kernel receive timestamps; null when it could not bind.
inline std::unique_ptr<LoopbackReceiver> namespaceReceiver(const std::string& ns, const char* address,
                                                           uint16_t port) {
    std::unique_ptr<LoopbackReceiver> rx;
    std::thread t([&] {
        if (NamespacePair::enter(ns)) rx = std::make_unique<LoopbackReceiver>(address, port, true);
    });
    t.join();
    if (rx && !rx->ok()) rx.reset();
    return rx;
}

} // namespace kivtest
