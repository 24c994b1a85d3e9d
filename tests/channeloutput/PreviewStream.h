#pragma once

// A browser's side of the preview stream, for tests: connects, reads the response head,
// splits the chunked body into events and replays them onto a picture, as the preview
// page does. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace preview {

inline int digit(char c) {
    static const char* const A = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    const char* p = strchr(A, c);
    return (p && c) ? int(p - A) : -1;
}

// (x, y from the top) -> reduced colour (R, G, B each 0..63, packed R << 12 | G << 6 | B).
using Picture = std::map<std::pair<int, int>, uint32_t>;

// Applies one event's "data:" text; false when it does not decode.
inline bool applyData(const std::string& data, Picture& pic, bool sixDigits) {
    size_t pos = 0;
    const size_t step = sixDigits ? 6 : 4;
    while (pos < data.size()) {
        size_t end = data.find('|', pos);
        if (end == std::string::npos) end = data.size();
        const std::string group = data.substr(pos, end - pos);
        if (group.size() < 4 || group[3] != ':' || (group.size() - 4) % step) return false;
        int r = digit(group[0]), g = digit(group[1]), b = digit(group[2]);
        if (r < 0 || g < 0 || b < 0) return false;
        for (size_t i = 4; i < group.size(); i += step) {
            int v[6];
            for (size_t k = 0; k < step; k++)
                if ((v[k] = digit(group[i + k])) < 0) return false;
            int x = sixDigits ? (v[0] << 12 | v[1] << 6 | v[2]) : (v[0] << 6 | v[1]);
            int y = sixDigits ? (v[3] << 12 | v[4] << 6 | v[5]) : (v[2] << 6 | v[3]);
            pic[{x, y}] = uint32_t(r << 12 | g << 6 | b);
        }
        pos = end + 1;
    }
    return true;
}

class Client {
public:
    explicit Client(int port, int receiveBuffer = 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        connected = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
        const char* req = "GET / HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n";
        if (connected) (void)!send(fd, req, strlen(req), MSG_NOSIGNAL);
    }
    ~Client() { close(fd); }

    // Reads what arrives within `ms` (0: what is there now); false when the server closed
    // the stream.
    bool pump(int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now())
                               .count());
            if (left < 0) left = 0;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return true;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            raw.append(buf, n);
            parse();
        }
    }

    // Reads until nothing more arrives for `quietMs` (at most `maxMs` in all).
    void drain(int quietMs = 60, int maxMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        size_t before;
        do {
            before = raw.size();
            if (!pump(quietMs)) return;
        } while (raw.size() != before && std::chrono::steady_clock::now() < deadline);
    }

    bool connected = false;
    int fd = -1;
    std::string raw;               // everything received
    std::string head;              // the response head, up to and with the blank line
    std::vector<std::string> events; // the chunks' contents, in order
    bool badChunk = false;

private:
    void parse() {
        if (head.empty()) {
            size_t end = raw.find("\r\n\r\n");
            if (end == std::string::npos) return;
            head = raw.substr(0, end + 4);
            offset = end + 4;
        }
        while (true) {
            size_t eol = raw.find("\r\n", offset);
            if (eol == std::string::npos) return;
            size_t len = strtoul(raw.substr(offset, eol - offset).c_str(), nullptr, 16);
            if (raw.size() < eol + 2 + len + 2) return;
            if (raw.compare(eol + 2 + len, 2, "\r\n") != 0) badChunk = true;
            events.push_back(raw.substr(eol + 2, len));
            offset = eol + 2 + len + 2;
        }
    }
    size_t offset = 0;
};

// The "data:" text of an event, "" when the event is not of the expected shape.
inline std::string eventData(const std::string& event, int* id = nullptr) {
    if (event.rfind("id: ", 0) != 0) return "";
    size_t idEnd = event.find("\r\n");
    if (id) *id = atoi(event.c_str() + 4);
    const std::string rest = event.substr(idEnd + 2);
    const std::string prefix = "event: message\r\ndata: ";
    if (rest.rfind(prefix, 0) != 0 || rest.size() < prefix.size() + 4 ||
        rest.compare(rest.size() - 4, 4, "\r\n\r\n") != 0)
        return "";
    return rest.substr(prefix.size(), rest.size() - prefix.size() - 4);
}

} // namespace preview
