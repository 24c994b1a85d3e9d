#pragma once

// A TCP socket listening on 127.0.0.1 at a port the kernel picks, for tests that play an
// HTTP peer. The caller owns the descriptor and closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testnet {

// The listening descriptor (-1 on failure); `port` gets its port.
inline int listenOnLoopback(int& port, int backlog = 8) {
    port = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, (sockaddr*)&addr, len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr*)&addr, &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace testnet
