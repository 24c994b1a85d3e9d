/*
 * Pings IPv4 hosts with ICMP echo requests from one socket and reports each round trip. pingMany
 * resolves every host, opens a raw ICMP socket or else an unprivileged datagram one, and sends one
 * request per resolved host, each with its own sequence number. It then polls until each request
 * is answered or past its deadline. Replies are matched first by sender address, then through
 * isEchoReply by sequence, and also by id on raw sockets. buildEchoRequest and checksum form the
 * outgoing packet; ping is pingMany with a single request.
 */
#include "Ping.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include "log.h"

namespace pingdetail {

// The Internet checksum: the one's-complement sum of the data read as big-endian 16-bit words. An
// odd last byte counts as the high byte of a word padded with zero. Carries above bit 15 are
// folded back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose complement is 0.
uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

size_t buildEchoRequest(uint8_t* out, size_t size, uint16_t id, uint16_t sequence,
                        size_t payloadLength) {
    const size_t length = 8 + payloadLength;
    if (size < length) return 0;
    // Zeroing first leaves the code byte and the checksum field at 0, and the checksum must be
    // computed with that field at 0.
    std::memset(out, 0, length);
    out[0] = 8; // echo request
    out[4] = uint8_t(id >> 8);
    out[5] = uint8_t(id);
    out[6] = uint8_t(sequence >> 8);
    out[7] = uint8_t(sequence);
    // Payload bytes count up 0, 1, 2, ...; with the 32 bytes pingMany asks for, the request is 40
    // bytes and fits its 64-byte buffer.
    for (size_t i = 0; i < payloadLength; i++) out[8 + i] = uint8_t(i);
    const uint16_t sum = checksum(out, length);
    out[2] = uint8_t(sum >> 8);
    out[3] = uint8_t(sum);
    return length;
}

bool isEchoReply(const uint8_t* packet, size_t length, bool hasIPHeader, uint16_t id,
                 uint16_t sequence) {
    size_t offset = 0;
    if (hasIPHeader) {
        if (length < 20 || (packet[0] >> 4) != 4) return false;
        // The low nibble is the header length in 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and
        // fewer than 5 words is malformed.
        offset = size_t(packet[0] & 0x0F) * 4;
        if (offset < 20) return false;
    }
    // Also rejects packets whose IPv4 options leave fewer than 8 ICMP bytes after the header.
    if (length < offset + 8) return false;
    const uint8_t* icmp = packet + offset;
    if (icmp[0] != 0 || icmp[1] != 0) return false; // echo reply, code 0
    if (hasIPHeader && (uint16_t(icmp[4] << 8 | icmp[5]) != id)) return false;
    return uint16_t(icmp[6] << 8 | icmp[7]) == sequence;
}

} // namespace pingdetail

namespace {

bool resolve(const std::string& host, in_addr& out) {
    bool hasLetter = false;
    for (char c : host) hasLetter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
    // Text without letters is taken as dotted IPv4 only, with no name lookup; anything inet_pton
    // does not accept fails here.
    if (!hasLetter) return inet_pton(AF_INET, host.c_str(), &out) == 1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    // With ai_family AF_INET the results are IPv4 sockaddr_in entries; only the first is used.
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Shared by all calls, so requests in flight at the same time carry different sequence numbers; it
// wraps after 65535.
std::atomic<uint16_t> nextSequence{1};

} // namespace

int ping(const std::string& host, int timeoutMs) { return pingMany({{host, timeoutMs}})[0]; }

std::vector<int> pingMany(const std::vector<PingRequest>& requests) {
    using Clock = std::chrono::steady_clock;
    // 0 is the "no answer" result, kept for requests that time out or fail to send.
    std::vector<int> results(requests.size(), 0);
    struct Pending {
        in_addr address{};
        uint16_t sequence = 0;
        Clock::time_point deadline;
        bool done = false;
    };
    std::vector<Pending> pending(requests.size());
    bool anyResolved = false;
    for (size_t i = 0; i < requests.size(); i++) {
        if (!resolve(requests[i].host, pending[i].address)) {
            LogDebug(kivlog::General, "ping: cannot resolve '%s'\n", requests[i].host.c_str());
            results[i] = PING_UNRESOLVED;
            pending[i].done = true;
        } else {
            anyResolved = true;
        }
    }
    // When nothing resolved, no socket is opened.
    if (!anyResolved) return results;

    bool raw = true;
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        raw = false;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0) {
        // Once per process: the callers' checks run every few seconds for the daemon's life.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            LogWarn(kivlog::General, "ping: no ICMP socket: %s\n", strerror(errno));
        for (size_t i = 0; i < requests.size(); i++)
            if (!pending[i].done) results[i] = PING_NOT_ALLOWED;
        return results;
    }
    // Replies are told apart by sender and sequence number (a raw socket sees every
    // reply on the host; a datagram socket's id is chosen by the kernel).
    const uint16_t id = uint16_t(getpid());
    const auto start = Clock::now();
    for (size_t i = 0; i < requests.size(); i++) {
        Pending& p = pending[i];
        if (p.done) continue;
        p.sequence = nextSequence.fetch_add(1);
        // All deadlines count from one start. A negative time-out becomes 0 and expires on the
        // first pass of the wait loop.
        p.deadline = start + std::chrono::milliseconds(std::max(0, requests[i].timeoutMs));
        uint8_t request[64];
        const size_t length =
            pingdetail::buildEchoRequest(request, sizeof(request), id, p.sequence, 32);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = p.address;
        if (sendto(fd, request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
            LogDebug(kivlog::General, "ping: send to %s failed: %s\n", requests[i].host.c_str(),
                     strerror(errno));
            p.done = true;
        }
    }
    uint8_t reply[1500];
    for (;;) {
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Pending& p : pending) {
            if (p.done) continue;
            if (now >= p.deadline) p.done = true; // no answer in time: result stays 0
            else next = std::min(next, p.deadline);
        }
        if (next == Clock::time_point::max()) break;
        // Rounded up so poll does not wake just before the deadline and spin: 0.3 ms left waits 1
        // ms.
        const int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, waitMs);
        // An interrupted poll retries; any other error ends the wait, with unanswered requests
        // left at 0.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // Non-blocking: if nothing is readable after all, the loop goes back to poll.
        const ssize_t n = recvfrom(fd, reply, sizeof(reply), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) continue;
        for (size_t i = 0; i < pending.size(); i++) {
            Pending& p = pending[i];
            if (p.done || from.sin_addr.s_addr != p.address.s_addr ||
                !pingdetail::isEchoReply(reply, size_t(n), raw, id, p.sequence))
                continue;
            // Milliseconds since start plus 1, so a reply within the first millisecond still reads
            // 1, not 0; 12.7 ms gives 13. The time includes the sending to hosts earlier in the
            // list.
            results[i] = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 Clock::now() - start).count()) + 1;
            p.done = true;
            break;
        }
    }
    close(fd);
    return results;
}
