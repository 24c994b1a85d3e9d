#pragma once

// The synchronisation socket: one UDP socket bound to the protocol port that receives
// (broadcast, the multicast group joined on every interface, unicast) and sends broadcast
// and unicast, plus one send socket per interface for the multicast group (so the group
// leaves by every interface, whatever the routes say).
//
// Threads: Open, SetInterfaces and Close on the main loop; Send* from any thread (the output
// thread sends a sync packet per frame). The destination table is swapped atomically and
// kept alive by each sender's copy, so a send never waits for a change of interfaces.
// Sends are non-blocking: a full socket buffer drops the packet, it never stalls a frame.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MultiSyncInterface {
    std::string name;
    in_addr address{};
    in_addr broadcast{};
    bool hasBroadcast = false;
};
// IPv4 interfaces that are up, loopback left out.
std::vector<MultiSyncInterface> ListMultiSyncInterfaces();

class MultiSyncSocket {
public:
    ~MultiSyncSocket() { Close(); }

    // Binds the port on every address; false (with errno text in error) on failure.
    bool Open(uint16_t port, std::string& error);
    void Close();
    int fd() const { return m_fd; }
    uint16_t port() const { return m_port; }

    // Joins the group on each interface and rebuilds the destinations; unicast addresses
    // are added to every send.
    void SetDestinations(const std::vector<MultiSyncInterface>& interfaces, const std::vector<in_addr>& unicast);

    // Sync and control packets: the multicast group on every interface, plus unicast.
    void SendControl(const uint8_t* data, size_t length);
    // Discovery: broadcast on every interface as well.
    void SendDiscovery(const uint8_t* data, size_t length);
    void SendTo(const sockaddr_in& to, const uint8_t* data, size_t length);

    // One datagram without waiting; its length, or -1 when none is queued.
    ssize_t Receive(uint8_t* buf, size_t capacity, sockaddr_in& from);

    // Datagrams sent since Open (what the benchmark reports as sync traffic).
    uint64_t PacketsSent() const { return m_sent; }

private:
    struct Destinations {
        ~Destinations();
        std::vector<int> multicastFds; // one per interface, owned
        std::vector<sockaddr_in> broadcast;
        std::vector<sockaddr_in> unicast;
    };
    void send(int fd, const sockaddr_in& to, const uint8_t* data, size_t length);

    int m_fd = -1;
    uint16_t m_port = 0;
    sockaddr_in m_group{};
    std::shared_ptr<const Destinations> m_dest; // std::atomic_load/store only
    std::vector<std::string> m_joined; // interface addresses the group is joined on
    std::atomic<uint64_t> m_sent{0};
};
