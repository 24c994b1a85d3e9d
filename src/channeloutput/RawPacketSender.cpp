/*
 * Wraps a raw AF_PACKET socket for sending caller-built link-layer frames. Open binds it to one
 * interface. ReserveSendBuffer enlarges its send queue. SendAll pushes a batch with non-blocking
 * sendmmsg, pausing and retrying while the kernel's queue is full. The system calls go through
 * virtual hooks, so the retry loop runs unchanged with replacements.
 */
#include "channeloutput/RawPacketSender.h"

#include <errno.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

RawPacketSender::~RawPacketSender() { Close(); }

void RawPacketSender::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool RawPacketSender::Open(const std::string& interfaceName, const uint8_t bindAddress[6], std::string& error) {
    // Reopening closes any earlier socket first and clears the previous failure.
    Close();
    m_failure = Failure::None;
    auto fail = [&](Failure step, int err) {
        m_failure = step;
        error = strerror(err);
        Close();
        return false;
    };
    // A longer name would be cut short and could name another interface.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return fail(Failure::InterfaceName, EINVAL);

    m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, SOCKET_PROTOCOL);
    if (m_fd < 0) return fail(Failure::Socket, errno);

    ifreq request{};
    // The request was zeroed and the name is shorter than IFNAMSIZ, so the copied name stays
    // terminated.
    memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    if (ioctl(m_fd, SIOCGIFINDEX, &request) < 0) return fail(Failure::InterfaceIndex, errno);

    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = request.ifr_ifindex;
    address.sll_halen = 6;
    memcpy(address.sll_addr, bindAddress, 6);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) return fail(Failure::Bind, errno);
    return true;
}

void RawPacketSender::ReserveSendBuffer(int bytes) {
    if (m_fd < 0 || bytes <= 0) return;
    // The privileged form passes the system's cap; the plain one is the fallback.
    if (setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0)
        setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

int RawPacketSender::sendBatch(mmsghdr* messages, unsigned count) {
    return sendmmsg(m_fd, messages, count, MSG_DONTWAIT);
}

int64_t RawPacketSender::nowUS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void RawPacketSender::pauseUS(int64_t us) {
    timespec left{time_t(us / 1000000), long(us % 1000000) * 1000};
    // A signal does not shorten the pause: nanosleep resumes with the time that is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {
// Errors that mean the kernel's queue is full for now; anything else will not pass by
// waiting a few milliseconds.
bool worthRetrying(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == EINTR; }
} // namespace

RawPacketSender::Result RawPacketSender::SendAll(mmsghdr* messages, unsigned count, int64_t budgetUS) {
    Result r;
    r.total = count;
    if (count == 0) return r;
    const int64_t start = nowUS();
    while (true) {
        // Cleared first so that a short count, which sets no errno, records lastErrno 0.
        errno = 0;
        int n = sendBatch(messages + r.sent, count - r.sent);
        const int err = n < 0 ? errno : 0;
        if (n < 0) n = 0;
        r.sent += unsigned(n);
        r.elapsedUS = nowUS() - start;
        if (r.sent >= count) return r;
        r.failures++;
        r.lastErrno = err;
        if (err != 0 && !worthRetrying(err)) {
            r.hardError = true;
            return r;
        }
        // The budget is checked after each attempt, so at least one attempt is made even with
        // budget 0. With budget 2000 and 500 µs pauses, about five attempts are made.
        if (r.elapsedUS >= budgetUS) return r;
        pauseUS(RETRY_PAUSE_US);
    }
}
