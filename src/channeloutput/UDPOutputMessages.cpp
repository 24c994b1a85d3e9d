/*
 * Closes and resets destination groups' socket sets, gives each messages object a process-wide id,
 * and empties groups while keeping their keys and capacity.
 */
#include "UDPOutputMessages.h"

#include <unistd.h>

SendSocketInfo::~SendSocketInfo() { closeAll(); }

void SendSocketInfo::closeAll() {
    for (int fd : sockets)
        if (fd >= 0) close(fd);
    sockets.clear();
    // Back to the not-yet-used state, so a new set starts fresh.
    nextSocket = -1;
}

namespace {
// Starting at 1 means no object gets 0, the owner an unresolved GroupRef holds, so its first Get
// always looks up.
std::atomic<uint64_t> nextId{1};
}

UDPOutputMessages::UDPOutputMessages() : m_id(nextId++) {}

UDPOutputMessages::~UDPOutputMessages() { clearSockets(); }

void UDPOutputMessages::clearMessages() {
    for (auto& [key, g] : groups) g.clear();
}

void UDPOutputMessages::ForceSocket(uint32_t key, int fd) {
    SendSocketInfo* info = GetSocket(key);
    info->closeAll();
    info->sockets.push_back(fd);
    info->nextSocket = 0;
    m_hasSockets = true;
}

void UDPOutputMessages::clearSockets() {
    for (auto& [key, g] : groups) {
        g.socket.closeAll();
        // New sockets start with a clean slate; what was sent stays counted.
        g.socket.errCount = 0;
        g.socket.skipFrame = false;
    }
    m_hasSockets = false;
}
