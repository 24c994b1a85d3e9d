/*
 * Lists usable IPv4 interfaces and runs the sync UDP traffic over one bound socket. Open binds
 * that socket and fills m_group with the multicast group on the same port. SetDestinations then
 * joins the group per interface, opens one multicast send socket per interface and publishes an
 * immutable Destinations table with std::atomic_store. The Send* methods std::atomic_load their
 * own shared_ptr to that table, so its sockets stay open until the last holder lets go, and the
 * Destinations destructor then closes them. Close empties the table before closing the bound
 * socket.
 */
#include "multisync/MultiSyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "multisync/MultiSyncProtocol.h"

std::vector<MultiSyncInterface> ListMultiSyncInterfaces() {
    std::vector<MultiSyncInterface> out;
    struct ifaddrs* list = nullptr;
    // A failing getifaddrs gives an empty list rather than an error.
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) ||
            (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        MultiSyncInterface i;
        i.name = a->ifa_name ? a->ifa_name : "";
        i.address = ((struct sockaddr_in*)a->ifa_addr)->sin_addr;
        // Broadcast is taken only when the flag and the pointer agree; otherwise hasBroadcast
        // stays false and SendDiscovery adds nothing for this interface.
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr) {
            i.broadcast = ((struct sockaddr_in*)a->ifa_broadaddr)->sin_addr;
            i.hasBroadcast = true;
        }
        out.push_back(i);
    }
    // Each entry was copied by value into out, so freeing the list leaves nothing dangling.
    freeifaddrs(list);
    return out;
}

// Runs when the last shared_ptr to a table goes away, so a sender still holding an older table can
// finish its sendto before that table's sockets are closed.
MultiSyncSocket::Destinations::~Destinations() {
    for (int fd : multicastFds) close(fd);
}

bool MultiSyncSocket::Open(uint16_t port, std::string& error) {
    // A second Open replaces the old socket, its memberships and its table instead of leaking
    // them.
    Close();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // SO_BROADCAST is needed before sendto may target a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr*)&addr, sizeof(addr)) < 0) {
        error = "port " + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_port = port;
    // The group address doubles as a template: broadcast and unicast entries copy it to keep the
    // protocol port.
    m_group.sin_family = AF_INET;
    m_group.sin_port = htons(port);
    inet_pton(AF_INET, multisync::kMulticastGroup, &m_group.sin_addr);
    return true;
}

void MultiSyncSocket::Close() {
    // Publishing an empty table first makes concurrent sends return early before m_fd is closed.
    std::atomic_store(&m_dest, std::shared_ptr<const Destinations>());
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    // Memberships end with the socket, so the next SetDestinations joins every interface again.
    m_joined.clear();
}

void MultiSyncSocket::SetDestinations(const std::vector<MultiSyncInterface>& interfaces,
                                      const std::vector<in_addr>& unicast) {
    if (m_fd < 0) return;
    auto d = std::make_shared<Destinations>();
    // Collects this call's addresses; it replaces m_joined at the end, so an interface left out is
    // forgotten and is joined again if it comes back.
    std::vector<std::string> joined;
    for (const auto& i : interfaces) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &i.address, text, sizeof(text));
        joined.push_back(text);
        // Joining the same group twice on one interface of one socket fails, so only addresses new
        // since the previous call are joined.
        if (std::find(m_joined.begin(), m_joined.end(), text) == m_joined.end()) {
            ip_mreq m{};
            m.imr_multiaddr = m_group.sin_addr;
            m.imr_interface = i.address;
            if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) < 0) {
                LogWarn(kivlog::Sync, "Cannot join the sync group on %s (%s): %s\n", i.name.c_str(), text,
                        strerror(errno));
            }
        }
        // Each call opens fresh send sockets; the previous ones belong to the old table and close
        // with it. If socket() fails, that interface gets no multicast send.
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0) {
            // IP_MULTICAST_IF picks the outgoing interface, loop 0 keeps this host from receiving
            // its own packets, and TTL 1 keeps them on the local subnet.
            unsigned char loop = 0, ttl = 1;
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &i.address, sizeof(i.address));
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
            d->multicastFds.push_back(s);
        }
        if (i.hasBroadcast) {
            sockaddr_in b = m_group;
            b.sin_addr = i.broadcast;
            d->broadcast.push_back(b);
        }
    }
    for (const auto& u : unicast) {
        sockaddr_in to = m_group;
        to.sin_addr = u;
        d->unicast.push_back(to);
    }
    m_joined = joined;
    std::atomic_store(&m_dest, std::shared_ptr<const Destinations>(std::move(d)));
}

// Only a datagram accepted whole is counted; a short or failed send, such as EAGAIN on a full
// buffer, is dropped without retry.
void MultiSyncSocket::send(int fd, const sockaddr_in& to, const uint8_t* data, size_t length) {
    if (sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr*)&to, sizeof(to)) == (ssize_t)length) {
        m_sent++;
    }
}

void MultiSyncSocket::SendControl(const uint8_t* data, size_t length) {
    // The local copy keeps the table alive through both loops even if SetDestinations swaps it
    // meanwhile.
    auto d = std::atomic_load(&m_dest);
    if (!d || !length) return;
    for (int fd : d->multicastFds) send(fd, m_group, data, length);
    // Unicast goes out through the bound socket, so its source port is the protocol port.
    for (const auto& to : d->unicast) send(m_fd, to, data, length);
}

void MultiSyncSocket::SendDiscovery(const uint8_t* data, size_t length) {
    auto d = std::atomic_load(&m_dest);
    if (!d || !length) return;
    SendControl(data, length);
    // Discovery reaches the same multicast and unicast destinations as control, then each
    // interface's broadcast address.
    for (const auto& to : d->broadcast) send(m_fd, to, data, length);
}

void MultiSyncSocket::SendTo(const sockaddr_in& to, const uint8_t* data, size_t length) {
    if (m_fd >= 0 && length) send(m_fd, to, data, length);
}

ssize_t MultiSyncSocket::Receive(uint8_t* buf, size_t capacity, sockaddr_in& from) {
    if (m_fd < 0) return -1;
    socklen_t len = sizeof(from);
    // MSG_TRUNC: the real length, so an oversized datagram is seen as such, not cut.
    ssize_t n = recvfrom(m_fd, buf, capacity, MSG_DONTWAIT | MSG_TRUNC, (sockaddr*)&from, &len);
    // Returns -1 with errno EAGAIN when nothing is queued; a result above capacity means only
    // capacity bytes are in buf.
    return n;
}
