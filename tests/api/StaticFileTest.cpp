// The operator page's file server over real HTTP on loopback: which paths reach a
// file, which are refused, with what content type and caching headers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "StaticFileResource.h"
#include "httpserver/webserver.h"

namespace {

namespace fs = std::filesystem;

// status stays 0 when no reply arrived or it was malformed, and every status expectation then
// fails.
struct RawReply {
    int status = 0;
    std::string head; // status line and headers
    std::string body;
    // The lookup ignores case, since both the head and the name are lowered. The name is searched
    // after a CRLF, so it matches only at the start of a header line, never in the status line or
    // inside a value.
    std::string header(const std::string& name) const {
        std::string lower = head;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        std::string key = "\r\n" + name + ":";
        for (char& c : key) c = (char)tolower((unsigned char)c);
        size_t at = lower.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        // Offsets found in the lowered copy are used in head because lowering keeps lengths. For
        // the last header, end is npos and substr takes the rest.
        size_t end = head.find("\r\n", at);
        std::string v = head.substr(at, end - at);
        return v.substr(v.find_first_not_of(' '));
    }
};

// The request line goes out exactly as written: curl and browsers would fold "..".
RawReply rawRequest(uint16_t port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "") {
    RawReply r;
    // Connects to loopback on the given port; if the socket or connect fails, the empty reply with
    // status 0 is returned.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0) close(fd);
        return r;
    }
    // Connection: close makes the server end the connection after one reply, which ends the read
    // loop below well before its deadline.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      extraHeaders + "\r\n";
    for (size_t sent = 0; sent < req.size();) {
        // MSG_NOSIGNAL turns writing to a closed peer into a failed send instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break; // the server may refuse and close before reading it all
        sent += (size_t)n;
    }
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the peer closes or five seconds pass. Each poll waits at most 200 ms, so the
    // deadline is rechecked while nothing arrives.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[8192];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        all.append(buf, (size_t)n);
    }
    close(fd);
    size_t split = all.find("\r\n\r\n");
    // A reply without an HTTP/1.x status line and a blank line after its head is treated as no
    // reply.
    if (all.rfind("HTTP/1.", 0) != 0 || split == std::string::npos) return r;
    // The code starts nine characters in, right after "HTTP/1.1 ", and atoi stops at the space
    // after it.
    r.status = std::atoi(all.c_str() + 9);
    r.head = all.substr(0, split);
    r.body = all.substr(split + 4);
    return r;
}

// Stands in for the API mounted beside the page.
class ApiStandIn : public httpserver::http_resource {
public:
    // Every GET answers {}, so the table can tell that /kivd paths reached this resource and not
    // the file server.
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override {
        return std::make_shared<httpserver::string_response>("{}", 200, "application/json");
    }
};

class StaticFileTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder. www holds the served files, and secret.txt sits beside www in
    // base, so any reply containing "outside" shows that a path got out of the folder.
    void SetUp() override {
        char dir[] = "/tmp/kiv-www-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        base = dir;
        www = base + "/www";
        fs::create_directories(www + "/img");
        fs::create_directories(www + "/empty");
        write(www + "/index.html", "<!doctype html><title>kiv</title>");
        write(www + "/kiv.css", "body{}");
        write(www + "/kiv.js", "'use strict';");
        write(www + "/settings.json", "{}");
        write(www + "/img/logo.png", "\x89PNG");
        write(www + "/img/index.html", "<p>images</p>");
        write(www + "/data.bin", "raw");
        write(www + "/.hidden", "secret");
        write(base + "/secret.txt", "outside");
        // One link to a file inside www, one to the file outside it, and one to the whole base
        // folder; PathTable expects the first to be served and the other two refused.
        fs::create_symlink("kiv.css", www + "/same.css");
        fs::create_symlink("../secret.txt", www + "/out.txt");
        fs::create_symlink(base, www + "/outdir");
        files = std::make_unique<StaticFileResource>(www);
        // Port 0 lets the system pick a free port, which is read back after start.
        server = std::make_unique<httpserver::webserver>(httpserver::create_webserver(0).max_threads(2));
        server->register_resource("/", files.get());
        server->register_resource("/kivd", &api);
        // false makes start return at once, with the server running in its own threads.
        ASSERT_TRUE(server->start(false));
        port = server->get_bound_port();
    }
    void TearDown() override {
        // The server is stopped before its folder is removed. remove_all takes an error_code, so
        // anything left behind does not throw during teardown.
        server.reset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    std::string base, www;
    ApiStandIn api;
    std::unique_ptr<StaticFileResource> files;
    std::unique_ptr<httpserver::webserver> server;
    uint16_t port = 0;
};

TEST_F(StaticFileTest, PathTable) {
    struct Case {
        std::string path;
        int status;
        const char* contentType; // checked when not null
        const char* body;        // checked when not null
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>kiv</title>"},
        {"/index.html", 200, "text/html; charset=utf-8", nullptr},
        {"/index.html?v=3", 200, "text/html; charset=utf-8", nullptr},
        {"/kiv.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/kiv.js", 200, "text/javascript; charset=utf-8", nullptr},
        {"/settings.json", 200, "application/json", nullptr},
        {"/img/logo.png", 200, "image/png", nullptr},
        {"/data.bin", 200, "application/octet-stream", "raw"},
        {"/same.css", 200, "text/css; charset=utf-8", "body{}"}, // a link that stays inside
        {"/img", 200, "text/html; charset=utf-8", "<p>images</p>"},
        {"/img/", 200, "text/html; charset=utf-8", "<p>images</p>"},
        {"/kivd/status", 200, "application/json", "{}"}, // the API keeps its paths
        {"/missing.html", 404, nullptr, nullptr},
        {"/img/missing.png", 404, nullptr, nullptr},
        {"/empty", 404, nullptr, nullptr},  // a directory without index: no listing
        {"/empty/", 404, nullptr, nullptr},
        {"/.hidden", 404, nullptr, nullptr},
        {"/out.txt", 404, nullptr, nullptr},       // a link out of the folder
        {"/outdir/secret.txt", 404, nullptr, nullptr},
        {"/../secret.txt", 400, nullptr, nullptr},
        {"/img/../../secret.txt", 400, nullptr, nullptr},
        {"/img/../kiv.css", 400, nullptr, nullptr},
        {"/%2e%2e/secret.txt", 400, nullptr, nullptr},
        {"/%2E%2E/secret.txt", 400, nullptr, nullptr},
        {"/..%2fsecret.txt", 400, nullptr, nullptr},
        {"/./kiv.css", 400, nullptr, nullptr},
        {"/img\\..\\..\\secret.txt", 400, nullptr, nullptr},
        {"/" + std::string(2000, 'a'), 400, nullptr, nullptr},
    };
    // /img serves img/index.html with or without the trailing slash, while /empty has no index and
    // gets 404 instead of a listing. Any dot or dot-dot segment, in either letter case,
    // percent-encoded or written with backslashes, is a 400 even when it would resolve inside the
    // folder, as /img/../kiv.css shows. A 2001-character path is a 400 too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 60));
        RawReply r = rawRequest(port, "GET", c.path);
        EXPECT_EQ(r.status, c.status) << r.head;
        if (c.contentType) {
            EXPECT_EQ(r.header("Content-Type"), c.contentType);
        }
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << "the file outside the folder leaked";
    }
}

TEST_F(StaticFileTest, OneMegabytePathIsRefusedAndTheServerGoesOn) {
    // A 1 MiB path, far past the 2001 characters already refused. It must get a 4xx, and the plain
    // request after it must still be served.
    RawReply r = rawRequest(port, "GET", "/" + std::string(1024 * 1024, 'a'));
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500) << r.head;
    EXPECT_EQ(rawRequest(port, "GET", "/kiv.css").status, 200);
}

TEST_F(StaticFileTest, CachingHeadersAndRevalidation) {
    RawReply first = rawRequest(port, "GET", "/kiv.js");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Cache-Control"), "no-cache");
    EXPECT_EQ(first.header("X-Content-Type-Options"), "nosniff");
    const std::string etag = first.header("ETag");
    ASSERT_FALSE(etag.empty());

    // Sends back the tag from the first reply, so an unchanged file answers 304 with no body.
    RawReply again = rawRequest(port, "GET", "/kiv.js", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());

    // A changed file is served again, with a new tag.
    write(www + "/kiv.js", "'use strict'; // changed");
    RawReply changed = rawRequest(port, "GET", "/kiv.js", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "'use strict'; // changed");
    // Rewriting the file must change its tag, so the old tag no longer matches.
    EXPECT_NE(changed.header("ETag"), etag);
}

TEST_F(StaticFileTest, MethodsOtherThanGet) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"HEAD", "/index.html", 200},   {"POST", "/index.html", 405}, {"PUT", "/kiv.css", 405},
        {"DELETE", "/kiv.css", 405},    {"POST", "/missing", 404},    {"DELETE", "/../secret.txt", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Content-Length: 0 makes the bodyless POST, PUT and DELETE requests complete. The rows
        // show that the path is judged before the method: a missing file answers 404 and a dot-dot
        // path answers 400, even for methods that would otherwise get 405.
        RawReply r = rawRequest(port, c.method, c.path, "Content-Length: 0\r\n");
        EXPECT_EQ(r.status, c.status) << r.head;
        if (std::string(c.method) == "HEAD") {
            EXPECT_TRUE(r.body.empty());
        }
    }
    EXPECT_TRUE(fs::exists(www + "/kiv.css")) << "DELETE removed nothing";
}

TEST(StaticFileContentType, ByExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.HTML", "text/html; charset=utf-8"}, {"x/y.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},        {"noext", "application/octet-stream"},
        {"dir.d/noext", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
    };
    // Only the last extension counts, and its case is ignored. a.HTML is html, a.tar.gz falls back
    // to octet-stream, and the dot in dir.d gives noext no extension.
    for (const auto& c : cases) EXPECT_EQ(StaticFileResource::ContentTypeFor(c.name), c.type) << c.name;
}

TEST(StaticFileMissingFolder, EverythingIsNotFound) {
    StaticFileResource files("/tmp/kiv-www-does-not-exist");
    httpserver::http_request req("GET", "/index.html");
    // The request goes straight to render with no server running; a root folder that does not
    // exist makes every path 404.
    EXPECT_EQ(files.render(req)->get_response_code(), 404);
}

} // namespace
