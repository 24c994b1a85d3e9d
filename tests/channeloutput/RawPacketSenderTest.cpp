// The raw frame sender: how it retries a kernel queue that is full, when it gives up
// (a stepped clock, a scripted sendmmsg), and which step of opening fails for a bad
// interface. Frames really sent go only over a veth pair in a namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "channeloutput/RawPacketSender.h"
#include "integration/NetworkNamespaces.h"

namespace {

const uint8_t BIND_ADDRESS[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// sendmmsg answers from a script: a count taken, or -errno. Time moves only by pauses
// and by `costUS` per call.
class ScriptedSender : public RawPacketSender {
public:
    std::deque<int> answers;
    int64_t clock = 1000000;
    int64_t costUS = 0;
    int calls = 0, pauses = 0;
    std::vector<unsigned> asked; // messages offered per call

protected:
    int sendBatch(mmsghdr*, unsigned count) override {
        calls++;
        clock += costUS;
        asked.push_back(count);
        int a = answers.empty() ? -EAGAIN : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (a < 0) {
            errno = -a;
            return -1;
        }
        return std::min<int>(a, int(count));
    }
    int64_t nowUS() override { return clock; }
    void pauseUS(int64_t us) override {
        pauses++;
        clock += us;
    }
};

TEST(RawPacketSender, EverythingTakenAtOnceIsOneCall) {
    ScriptedSender s;
    s.answers = {10};
    std::vector<mmsghdr> msgs(10);
    auto r = s.SendAll(msgs.data(), 10, 22000);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.sent, 10u);
    EXPECT_EQ(r.failures, 0u);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.pauses, 0);
}

TEST(RawPacketSender, AFullQueueIsRetriedWithTheRestAfterAPause) {
    ScriptedSender s;
    s.answers = {4, -EAGAIN, -ENOBUFS, 6};
    std::vector<mmsghdr> msgs(10);
    auto r = s.SendAll(msgs.data(), 10, 22000);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.failures, 3u); // the short count and two refusals
    EXPECT_EQ(s.pauses, 3);
    EXPECT_EQ(s.asked, (std::vector<unsigned>{10, 6, 6, 6}));
    EXPECT_FALSE(r.hardError);
}

TEST(RawPacketSender, GivesUpWhenTheBudgetIsSpent) {
    ScriptedSender s; // refuses every call
    std::vector<mmsghdr> msgs(5);
    auto r = s.SendAll(msgs.data(), 5, 22000);
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.sent, 0u);
    EXPECT_EQ(r.lastErrno, EAGAIN);
    EXPECT_GE(r.elapsedUS, 22000);
    // One pause fewer than attempts: the last attempt found the budget spent.
    EXPECT_EQ(s.pauses, 22000 / RawPacketSender::RETRY_PAUSE_US);
    EXPECT_EQ(s.calls, s.pauses + 1);
}

TEST(RawPacketSender, AnErrorWaitingCannotCureEndsTheRefreshAtOnce) {
    for (int err : {ENETDOWN, ENXIO, EMSGSIZE}) {
        SCOPED_TRACE(strerror(err));
        ScriptedSender s;
        s.answers = {2, -err};
        std::vector<mmsghdr> msgs(5);
        auto r = s.SendAll(msgs.data(), 5, 22000);
        EXPECT_FALSE(r.complete());
        EXPECT_TRUE(r.hardError);
        EXPECT_EQ(r.sent, 2u);
        EXPECT_EQ(r.lastErrno, err);
        EXPECT_EQ(s.pauses, 1); // after the short count only
    }
}

TEST(RawPacketSender, NothingToSendIsComplete) {
    ScriptedSender s;
    auto r = s.SendAll(nullptr, 0, 22000);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(s.calls, 0);
}

bool mayOpenPacketSockets() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST(RawPacketSender, BadInterfacesFailAtTheirStep) {
    if (!mayOpenPacketSockets()) GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
    RawPacketSender s;
    std::string error;
    EXPECT_FALSE(s.Open("kivnosuchif0", BIND_ADDRESS, error));
    EXPECT_EQ(s.failure(), RawPacketSender::Failure::InterfaceIndex);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.fd(), -1);

    EXPECT_FALSE(s.Open(std::string(IFNAMSIZ, 'x'), BIND_ADDRESS, error));
    EXPECT_EQ(s.failure(), RawPacketSender::Failure::InterfaceName);
    EXPECT_FALSE(s.Open("", BIND_ADDRESS, error));
    EXPECT_EQ(s.failure(), RawPacketSender::Failure::InterfaceName);
}

// Receives every frame on `link` of the calling namespace; nullptr-free RAII.
class FrameCapture {
public:
    explicit FrameCapture(const std::string& link) {
        m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_ALL);
        a.sll_ifindex = int(if_nametoindex(link.c_str()));
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        timeval tv{2, 0};
        if (m_fd >= 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~FrameCapture() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    std::vector<uint8_t> next() {
        std::vector<uint8_t> buf(2048);
        const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }

private:
    int m_fd = -1;
};

TEST(RawPacketSender, FramesLeaveOnTheBoundInterfaceUnchanged) {
    if (!mayOpenPacketSockets()) GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
    kivtest::NamespacePair ns(1);
    if (!ns.ok()) GTEST_SKIP() << "cannot create network namespaces";
    // Both ends of the veth pair are entered in turn by one child: capture on the peer,
    // send from the player side.
    const bool ok = kivtest::NamespacePair::runIn(ns.peer, [&] {
        FrameCapture capture(kivtest::NamespacePair::peerLink(0));
        if (!capture.ok()) return false;
        bool sent = kivtest::NamespacePair::runIn(ns.player, [&] {
            RawPacketSender s;
            std::string error;
            if (!s.Open(kivtest::NamespacePair::playerLink(0), BIND_ADDRESS, error)) return false;
            std::vector<std::vector<uint8_t>> frames;
            for (uint8_t i = 0; i < 3; i++) {
                std::vector<uint8_t> f(60, i);
                memcpy(f.data(), "\x11\x22\x33\x44\x55\x66\x22\x22\x33\x44\x55\x66\x55\x00", 14);
                frames.push_back(f);
            }
            std::vector<iovec> iov(3);
            std::vector<mmsghdr> msgs(3);
            for (size_t i = 0; i < 3; i++) {
                iov[i] = {frames[i].data(), frames[i].size()};
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            return s.SendAll(msgs.data(), 3, 22000).complete();
        });
        if (!sent) return false;
        int seen = 0;
        for (int tries = 0; tries < 50 && seen < 3; tries++) {
            auto f = capture.next();
            if (f.empty()) return false;
            // The kernel's own traffic on a fresh link (router solicitations, ...) passes by.
            if (f.size() != 60 || f[12] != 0x55) continue;
            if (f[59] != seen) return false;
            seen++;
        }
        return seen == 3;
    });
    EXPECT_TRUE(ok);
}

} // namespace
