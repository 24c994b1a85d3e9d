#pragma once

// The browser preview: a TCP port (key "port", default 32328) that answers every
// connection with an endless server-sent-events stream (HTTP/1.1, chunked). Each frame the
// colours of the preview's pixels are compared with those last sent and one event with the
// changes (VirtualDisplayEvent) goes to every browser. Plugin "http-virtual-display".
//
// Threads: PrepData and SendData run on the channel output thread; they only encode the
// event and copy it, under a lock held for that copy, into a hand-over buffer. One
// connection thread of this output accepts browsers, reads and discards what they send,
// and writes the events with non-blocking MSG_NOSIGNAL sends, keeping a backlog per
// browser for partial writes. A browser whose backlog passes "maxBacklog" bytes (default
// 4 MB) is dropped, so a stalled browser never reaches the show. If the connection thread
// itself falls behind, the hand-over keeps at most a few frames; beyond that they are
// dropped and the next event carries every pixel, so pictures heal.
//
// Lifetime: the thread starts in Init and is joined in Close or the destructor, which
// also close every connection.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualDisplayBaseOutput.h"
#include "VirtualDisplayEvent.h"

class HTTPVirtualDisplayOutput : public VirtualDisplayBaseOutput {
public:
    static constexpr int DEFAULT_PORT = 32328;
    static constexpr size_t DEFAULT_MAX_BACKLOG = 4u * 1024u * 1024u;
    // More browsers than this are turned away (closed at once).
    static constexpr int MAX_CLIENTS = 64;

    HTTPVirtualDisplayOutput(unsigned int startChannel, unsigned int channelCount);
    ~HTTPVirtualDisplayOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetStatistics(Json::Value& result) override;

    // The port actually bound ("port": 0 picks a free one). Any thread.
    int BoundPort() const { return m_boundPort; }
    int ClientCount() const { return m_clientCount.load(); }
    uint64_t DroppedClients() const { return m_droppedClients.load(); }
    bool SixDigitLocations() const { return m_event.sixDigits(); }

    // The response head a new browser receives.
    static std::string ResponseHead();

private:
    struct Client {
        int fd = -1;
        std::string backlog; // bytes not yet written, from `sent` on
        size_t sent = 0;
    };

    void ConnectionThread();
    void AcceptClients();
    // False when the client must be closed.
    bool Flush(Client& c);
    void CloseClient(size_t index, const char* why);
    void Shutdown();

    int m_port = DEFAULT_PORT;
    int m_boundPort = -1;
    size_t m_maxBacklog = DEFAULT_MAX_BACKLOG;
    int m_listenSocket = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_running{false};
    std::thread m_thread;

    // Output thread only.
    VirtualDisplayEvent m_event;
    int m_eventId = 0;

    // Hand-over from the output thread to the connection thread, under m_pendingLock.
    std::mutex m_pendingLock;
    std::vector<char> m_pending;
    size_t m_pendingSize = 0;
    bool m_pendingOverflow = false;

    // Connection thread only.
    std::vector<Client> m_clients;
    std::vector<char> m_outgoing;

    std::atomic<int> m_clientCount{0};
    // Set by the connection thread: the next event carries every lit pixel (a browser
    // joined) or every pixel (events were lost). Read and cleared by the output thread.
    std::atomic<int> m_resend{0};
    std::atomic<uint64_t> m_droppedClients{0};
};
