#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// A raw link-layer (AF_PACKET) socket bound to one named interface, sending frames that
// the caller built complete (MAC header included) with sendmmsg.
//
// Ownership: owns the socket; Close() or the destructor closes it. The messages handed
// to SendAll belong to the caller. Threads: Open/Close on the configuring thread,
// SendAll on one sending thread, never at the same time as Open/Close.
class RawPacketSender {
public:
    // The step of Open that failed, for the caller's own messages.
    enum class Failure { None, Socket, InterfaceName, InterfaceIndex, Bind };

    // Socket protocol and link-layer address the socket is bound with. The protocol only
    // selects what the socket would receive; it never reads.
    static constexpr int SOCKET_PROTOCOL = 255;

    RawPacketSender() = default;
    virtual ~RawPacketSender();
    RawPacketSender(const RawPacketSender&) = delete;
    RawPacketSender& operator=(const RawPacketSender&) = delete;

    // Opens the socket and binds it to `interfaceName`, with `bindAddress` (6 bytes) as
    // the link-layer address. False on failure: failure() names the step and `error`
    // holds the system's error text; the socket is closed again.
    bool Open(const std::string& interfaceName, const uint8_t bindAddress[6], std::string& error);
    void Close();
    int fd() const { return m_fd; }
    Failure failure() const { return m_failure; }
    // Asks the kernel for a send buffer of `bytes` so one refresh fits without waiting;
    // best effort (the system may cap it).
    void ReserveSendBuffer(int bytes);

    // Time between attempts while the kernel has no room for more frames.
    static constexpr int64_t RETRY_PAUSE_US = 500;

    struct Result {
        unsigned total = 0;     // messages to send
        unsigned sent = 0;      // messages the kernel took
        unsigned failures = 0;  // attempts that left messages unsent
        int lastErrno = 0;      // errno of the last failed attempt, 0 for a short count
        int64_t elapsedUS = 0;  // from the start to the end of the last attempt
        bool hardError = false; // an error that waiting cannot cure (interface gone, ...)
        bool complete() const { return sent == total; }
    };
    // Hands messages[0..count) to the kernel without blocking. While the kernel refuses
    // for lack of room, it pauses RETRY_PAUSE_US and sends the rest again, until all are
    // sent or `budgetUS` has passed since the start; an error that waiting cannot cure
    // (the interface is down or gone) ends it at once. Allocates nothing.
    Result SendAll(mmsghdr* messages, unsigned count, int64_t budgetUS);

protected:
    // The system calls, replaced by tests: one sendmmsg, a monotonic clock, a pause.
    virtual int sendBatch(mmsghdr* messages, unsigned count);
    virtual int64_t nowUS();
    virtual void pauseUS(int64_t us);

private:
    int m_fd = -1;
    Failure m_failure = Failure::None;
};
