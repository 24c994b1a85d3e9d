#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <sys/socket.h>
#include <vector>

#include "DatagramSet.h"

// The sockets of one destination group, used in turn so one full socket buffer does not
// stall the next frame. Touched by the frame thread and by the group's send worker,
// never at once (a group has at most one job in flight).
struct SendSocketInfo {
    ~SendSocketInfo();
    void closeAll();

    std::vector<int> sockets;
    int errCount = 0;    // consecutive failed sends
    int nextSocket = -1; // index of the socket to use next; -1 until first used
    // A send worker still owns the group's vector and its senders' buffers.
    std::atomic<bool> busy{false};
    // Set by PrepData when the group was busy and so not prepared: not sent this frame.
    bool skipFrame = false;

    // Statistics, written by whoever sends the group and read for the output's statistics.
    std::atomic<uint64_t> datagramsSent{0};
    std::atomic<uint64_t> refusals{0};   // datagrams the destination refused (port unreachable)
    std::atomic<uint64_t> failedSends{0};
    // The destination refuses: said once in the log, then only counted until it has not
    // refused for a while.
    std::atomic<bool> refusing{false};
    std::chrono::steady_clock::time_point lastRefusal{};
};

// Where a queued datagram came from, so its sender can advance the datagram's sequence
// number once it has gone out.
struct DatagramOrigin {
    DatagramSet* set = nullptr;
    size_t index = 0;
};

// The datagrams of one destination for the current frame, where each came from, and the
// sockets they go out on: one record, so a frame finds everything of a destination through
// the pointer its senders resolved once.
struct DestinationGroup {
    std::vector<mmsghdr> msgs;
    std::vector<DatagramOrigin> origins; // one per datagram, in the same order
    SendSocketInfo socket;
    void clear() {
        msgs.clear();
        origins.clear();
    }
};

// The datagrams of the current frame grouped by destination key (the IPv4 address in
// network byte order, or one of the reserved keys of UDPProtocols.h), each group with its
// socket set. Keys and vector capacity are kept between frames, so steady-state frames
// allocate nothing. A group, once made, lives as long as this object (closing the sockets
// keeps it), so senders keep a pointer to theirs (see GroupRef) instead of looking it up
// every frame.
class UDPOutputMessages {
public:
    UDPOutputMessages();
    ~UDPOutputMessages();
    UDPOutputMessages(const UDPOutputMessages&) = delete;
    UDPOutputMessages& operator=(const UDPOutputMessages&) = delete;

    // The key's group, created empty on first use (a map lookup: set-up and tests).
    DestinationGroup& Group(uint32_t key) { return groups[key]; }
    std::vector<mmsghdr>& GetMessages(uint32_t key) { return groups[key].msgs; }
    std::vector<DatagramOrigin>& GetOrigins(uint32_t key) { return groups[key].origins; }
    // Empties every group but keeps keys and capacity.
    void clearMessages();
    // Unique among all objects of this class ever made (never 0): tells a cached group
    // pointer from one into another, possibly since freed, object at the same address.
    uint64_t id() const { return m_id; }

    // The group's socket set, the group created (empty) if absent (a map lookup: set-up
    // and tests).
    SendSocketInfo* GetSocket(uint32_t key) { return &groups[key].socket; }
    // Makes fd the key's only socket, closing any others; the network counts as set up.
    void ForceSocket(uint32_t key, int fd);
    // Closes every socket; groups and their statistics stay. The network counts as down
    // until the next ForceSocket.
    void clearSockets();
    bool hasSockets() const { return m_hasSockets; }

    std::map<uint32_t, DestinationGroup> groups;

private:
    const uint64_t m_id;
    bool m_hasSockets = false;
};

// A sender's resolved group: the map lookup happens once per messages object, after that
// Get is a comparison. Owned by the sender, used on the frame thread.
class GroupRef {
public:
    DestinationGroup& Get(UDPOutputMessages& msgs, uint32_t key) {
        if (m_owner != msgs.id()) {
            m_group = &msgs.Group(key);
            m_owner = msgs.id();
        }
        return *m_group;
    }

private:
    DestinationGroup* m_group = nullptr;
    uint64_t m_owner = 0;
};
