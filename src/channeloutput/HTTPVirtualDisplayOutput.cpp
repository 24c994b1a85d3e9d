/*
 * Streams the preview to browsers as server-sent events over chunked HTTP. On the output thread,
 * PrepData encodes the frame's changes into m_event, and SendData wraps them as one chunk in
 * m_pending and signals the eventfd. The connection thread swaps m_pending with m_outgoing under
 * the lock, appends the bytes to every client's backlog, and writes backlogs out as fast as the
 * sockets take them. The threads also share m_resend, through which the connection thread asks for
 * a fuller next event, and m_clientCount, which lets the output thread skip work while nobody
 * watches. Shutdown joins the thread before closing any socket.
 */
#include "HTTPVirtualDisplayOutput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "kivversion.h"
#include "log.h"

namespace {

// These are the values of m_resend: the connection thread raises them, and PrepData reads and
// clears them once per frame.
enum Resend { RESEND_NONE = 0, RESEND_LIT = 1, RESEND_ALL = 2 };

// Chunks the hand-over keeps before the connection thread counts as fallen behind.
constexpr size_t PENDING_EVENTS = 4;
// Room for a chunk's hexadecimal length and its two line ends.
constexpr size_t CHUNK_FRAMING = 16;

} // namespace

HTTPVirtualDisplayOutput::HTTPVirtualDisplayOutput(unsigned int startChannel, unsigned int channelCount)
    : VirtualDisplayBaseOutput(startChannel, channelCount) {
    m_bytesPerPixel = 3;
    m_bitsPerPixel = 24;
}

HTTPVirtualDisplayOutput::~HTTPVirtualDisplayOutput() {
    LogDebug(kivlog::ChannelOut, "HTTPVirtualDisplayOutput::~HTTPVirtualDisplayOutput()\n");
    Shutdown();
}

// Chunked encoding with Connection: close means the body never ends; each event is sent as one
// chunk.
std::string HTTPVirtualDisplayOutput::ResponseHead() {
    char date[128];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%a %b %d %H:%M:%S %Z %Y", &local);
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\nDate: ") +
           date + "\r\nServer: kivd\r\nX-Powered-By: KIV/" + getKIVVersion() +
           "\r\nCache-Control: no-cache, private\r\nAccess-Control-Allow-Origin: *\r\n"
           "Access-Control-Allow-Credentials: true\r\n\r\n";
}

int HTTPVirtualDisplayOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "HTTPVirtualDisplayOutput::Init()\n");
    if (!VirtualDisplayBaseOutput::Init(config)) return 0;
    if (config.isMember("port")) {
        // Port 0 is accepted and lets bind pick a free port, which is read back into m_boundPort
        // below. A non-integer or out-of-range port disables the output.
        if (!config["port"].isInt() || config["port"].asInt() < 0 || config["port"].asInt() > 65535) {
            LogErr(kivlog::ChannelOut, "Virtual display: \"port\" must be 0 to 65535; output disabled\n");
            return 0;
        }
        m_port = config["port"].asInt();
    }
    if (config.isMember("maxBacklog") && config["maxBacklog"].isUInt()) {
        // Values under 1024 are raised to 1024; a missing or non-unsigned value keeps the 4 MB
        // default.
        m_maxBacklog = std::max<size_t>(config["maxBacklog"].asUInt(), 1024);
    }
    m_width = m_height = -1;
    if (!InitializePixelMap()) {
        LogErr(kivlog::ChannelOut, "Error, unable to initialize pixel map\n");
        return 0;
    }
    m_event.Reserve(m_pixels, m_width, m_height);
    // Room for PENDING_EVENTS chunks at this sizing: 1000 pixels give 4 * (64 + 11000 + 16) =
    // 44,320 bytes. m_outgoing gets the same size, so the swap never leaves a smaller buffer on
    // the writing side.
    m_pending.resize(PENDING_EVENTS * (64 + m_pixels.size() * 11 + CHUNK_FRAMING));
    m_outgoing.resize(m_pending.size());

    m_listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenSocket < 0) {
        LogErr(kivlog::ChannelOut, "Could not create socket: %s\n", strerror(errno));
        return 0;
    }
    int on = 1;
    // Each failure after the socket exists goes through Shutdown; with no thread running, that
    // only closes the descriptors opened so far.
    if (setsockopt(m_listenSocket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) < 0) {
        LogErr(kivlog::ChannelOut, "Error turning on SO_REUSEPORT; %s\n", strerror(errno));
        Shutdown();
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(m_port));
    if (bind(m_listenSocket, (sockaddr*)&addr, sizeof(addr)) < 0) {
        LogErr(kivlog::ChannelOut, "Could not bind socket: %s\n", strerror(errno));
        Shutdown();
        return 0;
    }
    // Room for every browser reconnecting at once (after a restart, say): a queue of 5 made
    // the rest retry a second or more later.
    if (listen(m_listenSocket, MAX_CLIENTS) < 0) {
        LogErr(kivlog::ChannelOut, "Could not listen on socket: %s\n", strerror(errno));
        Shutdown();
        return 0;
    }
    socklen_t len = sizeof(addr);
    // With port 0, this is where the chosen port becomes known.
    getsockname(m_listenSocket, (sockaddr*)&addr, &len);
    m_boundPort = ntohs(addr.sin_port);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        LogErr(kivlog::ChannelOut, "Could not create eventfd: %s\n", strerror(errno));
        Shutdown();
        return 0;
    }
    LogInfo(kivlog::ChannelOut, "Virtual display: %dx%d, %zu pixel(s), %s locations, port %d\n", m_width, m_height,
            m_pixels.size(), m_event.sixDigits() ? "6-digit" : "4-digit", m_boundPort);
    // Set before the thread starts, or its loop would end at once.
    m_running = true;
    m_thread = std::thread([this] { ConnectionThread(); });
    LogDebug(kivlog::ChannelOut, "Started ConnectionThread()\n");
    return 1;
}

int HTTPVirtualDisplayOutput::Close() {
    LogDebug(kivlog::ChannelOut, "HTTPVirtualDisplayOutput::Close()\n");
    Shutdown();
    return VirtualDisplayBaseOutput::Close();
}

void HTTPVirtualDisplayOutput::Shutdown() {
    // exchange lets only the first of Close and the destructor wake the thread. The eventfd write
    // cuts poll's one-second wait short, so the join returns promptly.
    if (m_running.exchange(false) && m_wakeFd >= 0) {
        uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof(one));
    }
    if (m_thread.joinable()) m_thread.join();
    for (Client& c : m_clients) close(c.fd);
    m_clients.clear();
    m_clientCount = 0;
    if (m_listenSocket >= 0) close(m_listenSocket);
    if (m_wakeFd >= 0) close(m_wakeFd);
    // Reset to -1 so a second Shutdown closes nothing twice.
    m_listenSocket = m_wakeFd = -1;
}

void HTTPVirtualDisplayOutput::PrepData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "HTTPVirtualDisplayOutput::PrepData(%p)\n", channelData);
    // The count is read relaxed, so a browser that joins just now is picked up next frame; its
    // join also raises m_resend.
    if (m_clientCount.load(std::memory_order_relaxed) == 0) {
        m_event.Clear();
        return;
    }
    // exchange reads and clears the request in one step; a request raised just after is seen next
    // frame.
    switch (m_resend.exchange(RESEND_NONE)) {
    case RESEND_LIT: m_event.Forget(); break;
    case RESEND_ALL: m_event.ForgetAll(); break;
    default: break;
    }
    // m_eventId advances every frame, whether or not Encode produced an event.
    if (m_event.Encode(channelData, m_eventId)) {
        LogExcess(kivlog::ChannelOut, "PixelsChanged: %d, Colors: %d, Data Size: %d\n", m_event.changedPixels(),
                  m_event.colors(), (int)m_event.size());
    }
    m_eventId++;
}

int HTTPVirtualDisplayOutput::SendData(unsigned char* channelData) {
    const size_t n = m_event.size();
    // Even with nothing to send, the full channel count is reported to the caller.
    if (n == 0 || m_clientCount.load(std::memory_order_relaxed) == 0) return int(m_channelCount);
    char head[CHUNK_FRAMING];
    // The chunk size is written in hex: an event of 300 bytes gets the head 12c plus CRLF, five
    // bytes.
    const int headLen = snprintf(head, sizeof(head), "%zx\r\n", n);
    {
        std::lock_guard<std::mutex> l(m_pendingLock);
        // A chunk is its head, the data and a CRLF. One that does not fit is dropped whole and
        // flagged, so the buffer never holds half a chunk.
        if (m_pendingSize + headLen + n + 2 > m_pending.size()) {
            m_pendingOverflow = true;
        } else {
            char* p = m_pending.data() + m_pendingSize;
            memcpy(p, head, headLen);
            memcpy(p + headLen, m_event.data(), n);
            memcpy(p + headLen + n, "\r\n", 2);
            m_pendingSize += headLen + n + 2;
        }
    }
    // Written outside the lock. The eventfd counter adds up, so several frames that arrive before
    // the thread wakes cost it one read.
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof(one));
    return int(m_channelCount);
}

void HTTPVirtualDisplayOutput::GetStatistics(Json::Value& result) {
    result["clients"] = m_clientCount.load();
    result["droppedClients"] = Json::UInt64(m_droppedClients.load());
    result["port"] = m_boundPort;
}

void HTTPVirtualDisplayOutput::ConnectionThread() {
    // Named, so top -H and the benchmark can tell it apart.
    pthread_setname_np(pthread_self(), "kiv-preview");
    std::vector<pollfd> fds;
    while (m_running) {
        fds.clear();
        fds.push_back({m_listenSocket, POLLIN, 0});
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const Client& c : m_clients)
            fds.push_back({c.fd, short(POLLIN | (c.sent < c.backlog.size() ? POLLOUT : 0)), 0});
        // The one-second timeout lets the loop notice m_running even without a wake.
        int ready = poll(fds.data(), fds.size(), 1000);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LogErr(kivlog::ChannelOut, "Virtual display: poll() failed: %s\n", strerror(errno));
            break;
        }
        if (!m_running) break;

        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(m_wakeFd, &count, sizeof(count));
            size_t size = 0;
            bool overflow = false;
            {
                std::lock_guard<std::mutex> l(m_pendingLock);
                // After the swap, the output thread writes into the emptied buffer while this
                // thread reads m_outgoing without holding the lock.
                m_pending.swap(m_outgoing);
                size = m_pendingSize;
                overflow = m_pendingOverflow;
                m_pendingSize = 0;
                m_pendingOverflow = false;
            }
            // A plain store that replaces any pending RESEND_LIT, since repainting every pixel
            // covers the lit ones too.
            if (overflow) {
                // Events were lost on the way: the chunks kept are still in order, and the
                // next event repaints every pixel.
                m_resend = RESEND_ALL;
            }
            // Every client gets the same bytes. A client accepted later starts with its response
            // head and then the next chunk.
            for (Client& c : m_clients) c.backlog.append(m_outgoing.data(), size);
        }

        // Clients polled this pass sit at fds[2..]; new ones are appended after.
        const size_t polled = fds.size() - 2;
        // Walks backwards so CloseClient's erase only shifts clients already handled.
        for (size_t i = polled; i-- > 0;) {
            Client& c = m_clients[i];
            const short ev = fds[i + 2].revents;
            if (ev & POLLIN) {
                char buf[1024];
                // Whatever the browser sends is read and thrown away; EAGAIN or EINTR just moves
                // on to the write.
                ssize_t r = recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (r == 0) {
                    CloseClient(i, "closed by the browser");
                    continue;
                }
                if (r < 0 && errno != EAGAIN && errno != EINTR) {
                    CloseClient(i, strerror(errno));
                    continue;
                }
            } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
                CloseClient(i, "connection error");
                continue;
            }
            if (!Flush(c)) {
                CloseClient(i, "send failed");
                continue;
            }
            // Checked after the write, so only bytes the socket would not take count against the
            // limit.
            if (c.backlog.size() - c.sent > m_maxBacklog) {
                LogInfo(kivlog::ChannelOut, "Virtual display: dropped a browser that stopped reading (%zu bytes waiting)\n",
                        c.backlog.size() - c.sent);
                m_droppedClients++;
                CloseClient(i, "backlog over the limit");
            }
        }
        // Accepting last keeps m_clients lined up with fds during the loop above.
        if (fds[0].revents & POLLIN) AcceptClients();
    }
}

void HTTPVirtualDisplayOutput::AcceptClients() {
    while (true) {
        // Loops until accept fails, which on this non-blocking socket includes an empty queue, so
        // every waiting connection is taken.
        int fd = accept4(m_listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Browsers past MAX_CLIENTS are accepted and closed at once rather than left waiting in
        // the queue.
        if ((int)m_clients.size() >= MAX_CLIENTS) {
            LogWarn(kivlog::ChannelOut, "Virtual display: %d browsers connected already, turning one away\n",
                    MAX_CLIENTS);
            close(fd);
            continue;
        }
        // The kernel keeps no more for a browser than we would: a stalled one reaches the
        // backlog bound soon instead of parking megabytes in the socket first.
        int sndbuf = int(std::min<size_t>(m_maxBacklog, 1u << 20));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
        Client c;
        c.fd = fd;
        // The backlog starts with the response head, so the head reaches the browser before any
        // event.
        c.backlog = ResponseHead();
        m_clients.push_back(std::move(c));
        m_clientCount = int(m_clients.size());
        int expected = RESEND_NONE;
        // Raises the request only from RESEND_NONE, so a pending RESEND_ALL is not lowered to
        // RESEND_LIT.
        m_resend.compare_exchange_strong(expected, RESEND_LIT);
        LogDebug(kivlog::ChannelOut, "Virtual display: browser connected on socket %d\n", fd);
        // Tries to send the head at once. The new client is last in m_clients, outside this pass's
        // reverse walk, so closing it moves no one else.
        if (!Flush(m_clients.back())) CloseClient(m_clients.size() - 1, "send failed");
    }
}

bool HTTPVirtualDisplayOutput::Flush(Client& c) {
    while (c.sent < c.backlog.size()) {
        // MSG_NOSIGNAL stops a closed browser from raising SIGPIPE; the failure comes back as the
        // return value instead.
        ssize_t n = send(c.fd, c.backlog.data() + c.sent, c.backlog.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A send that returns 0, or fails with any other error, means the client must be closed.
        return false;
    }
    // A fully written backlog is emptied. A partly written one drops its written front part only
    // after that part passes 64 KiB, so small partial sends do not each move the rest of the
    // bytes.
    if (c.sent == c.backlog.size()) {
        c.backlog.clear();
        c.sent = 0;
    } else if (c.sent > 65536) {
        c.backlog.erase(0, c.sent);
        c.sent = 0;
    }
    return true;
}

// Erasing shifts every later client down one index, which is why the connection loop walks
// m_clients backwards.
void HTTPVirtualDisplayOutput::CloseClient(size_t index, const char* why) {
    LogDebug(kivlog::ChannelOut, "Closing socket %d, connection %zu: %s\n", m_clients[index].fd, index, why);
    close(m_clients[index].fd);
    m_clients.erase(m_clients.begin() + index);
    m_clientCount = int(m_clients.size());
}
