/*
 * Tests CurlManager against a local Python echo server started through PythonPeer. Requests are
 * queued with add, addGet or addPost, from any thread. Their callbacks run only on the thread that
 * calls processCurls or Shutdown. drive stands in for the main loop and has a deadline, so a
 * callback that never comes fails the test instead of hanging it. The server's JSON reply echoes
 * the method, body and headers it received, and parse and hasHeader read them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <json/json.h>
#include <thread>

#include "CurlManager.h"
#include "PythonPeer.h"
#include "kivversion.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records one transfer's outcome. calls catches a second completion, and thread shows which thread
// ran the callback.
struct Done {
    int calls = 0;
    int code = -1;
    std::string body;
    std::thread::id thread;
};

// The lambda holds d by reference, so d must outlive the transfer; each test keeps its Done
// objects alive until drive has seen the callback.
std::function<void(int, const std::string&)> recordInto(Done& d) {
    return [&d](int code, const std::string& body) {
        d.calls++;
        d.code = code;
        d.body = body;
        d.thread = std::this_thread::get_id();
    };
}

// Plays the main loop: processCurls until `done` holds or `ms` pass.
template <typename Pred>
bool drive(CurlManager& m, Pred done, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // The predicate is checked before the deadline, so a condition that already holds returns
        // true without any polling.
        if (Clock::now() > deadline) return false;
        m.processCurls();
        // The short sleep keeps the loop from spinning a core while transfers are in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    // A parse failure is ignored and leaves v null, so lookups on a bad body give empty strings
    // and the comparisons that follow fail.
    Json::Reader().parse(text, v);
    return v;
}

bool hasHeader(const Json::Value& echo, const std::string& line) {
    // Compares whole header lines without regard to case, so the header name and value must both
    // match.
    for (const auto& h : echo["headers"])
        if (strcasecmp(h.asCString(), line.c_str()) == 0) return true;
    return false;
}

// A loopback port that refuses connections: bound, never listening.
struct RefusingPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    RefusingPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which getsockname then reads back; because
        // the socket never listens, connections to it are refused.
        bind(fd, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

class CurlManagerTest : public ::testing::Test {
protected:
    // The server prints its port as its first line; SetUp reads that line, so an empty read means
    // the script never started.
    PythonPeer server{KIV_SOURCE_DIR "/tests/http_echo_server.py", {}};
    std::string base;
    CurlManager manager;
    void SetUp() override {
        std::string port = server.readLine();
        ASSERT_FALSE(port.empty()) << "echo server did not start";
        base = "http://127.0.0.1:" + port;
    }
};

TEST_F(CurlManagerTest, MethodsHeadersAndBodiesReachTheServer) {
    struct Case {
        const char* method;
        const char* data;
        std::vector<std::string> headers;
        const char* wantMethod;
        const char* wantBody;
        bool wantJsonType;
    };
    // Each row gives a request and what the echo must show; only the rows whose body is
    // brace-shaped expect the JSON content type.
    const Case cases[] = {
        {"GET", "", {}, "GET", "", false},
        {"POST", "a=1&b=2", {"X-Extra: one"}, "POST", "a=1&b=2", false},
        {"PUT", "{}", {}, "PUT", "{}", true},
        // DELETE sends no body, but a JSON-looking one still gives the content type.
        {"DELETE", "{}", {}, "DELETE", "", true},
        {"POST", "{\"k\":1}", {"X-Auth-Token: abc", "Accept: application/json"}, "POST", "{\"k\":1}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.data);
        Done d;
        manager.add(base + "/echo", c.method, c.data, c.headers, recordInto(d));
        // ASSERT stops the loop at the first case that does not complete within 5000 ms.
        ASSERT_TRUE(drive(manager, [&] { return d.calls > 0; }, 5000));
        EXPECT_EQ(d.calls, 1);
        EXPECT_EQ(d.code, 200);
        Json::Value echo = parse(d.body);
        EXPECT_EQ(echo["method"].asString(), c.wantMethod);
        EXPECT_EQ(echo["body"].asString(), c.wantBody);
        EXPECT_EQ(hasHeader(echo, "Content-Type: application/json"), c.wantJsonType);
        for (const auto& h : c.headers) EXPECT_TRUE(hasHeader(echo, h)) << h;
        // Every request, whatever its method, carries the KIV version triplet in its User-Agent.
        EXPECT_TRUE(hasHeader(echo, std::string("User-Agent: KIV/") + getKIVVersionTriplet()));
    }
    // Every callback has run, so nothing is left pending.
    EXPECT_EQ(manager.pendingCount(), 0);
}

TEST_F(CurlManagerTest, RefusedConnectionCompletesOnceWithCodeZero) {
    RefusingPort refusing;
    Done d;
    manager.addGet("http://127.0.0.1:" + std::to_string(refusing.port) + "/", recordInto(d));
    ASSERT_TRUE(drive(manager, [&] { return d.calls > 0; }, 5000));
    // A refused connection completes with code 0 and an empty body rather than an HTTP status.
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.body, "");
    // Nothing further arrives for a finished transfer.
    drive(manager, [] { return false; }, 50);
    EXPECT_EQ(d.calls, 1);
}

TEST_F(CurlManagerTest, CallbacksRunOnTheDrivingThreadInFinishingOrder) {
    Done slow, fast;
    std::vector<int> order;
    // Added from another thread, as outputs and HTTP workers do.
    std::thread([&] {
        manager.addGet(base + "/slow?ms=400", [&](int code, const std::string& b) {
            recordInto(slow)(code, b);
            order.push_back(1);
        });
        manager.addGet(base + "/echo", [&](int code, const std::string& b) {
            recordInto(fast)(code, b);
            order.push_back(2);
        });
    }).join();
    ASSERT_TRUE(drive(manager, [&] { return fast.calls > 0; }, 5000));
    EXPECT_EQ(slow.calls, 0);
    // The slow transfer is still in flight, so it is still counted as pending.
    EXPECT_EQ(manager.pendingCount(), 1);
    ASSERT_TRUE(drive(manager, [&] { return slow.calls > 0; }, 5000));
    // order is touched only inside callbacks, which all run on this thread, so it needs no lock.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(fast.thread, std::this_thread::get_id());
    EXPECT_EQ(slow.thread, std::this_thread::get_id());
}

TEST_F(CurlManagerTest, CallbackMayAddTheNextRequest) {
    Done second;
    manager.addPost(base + "/created", "first", [&](int code, const std::string&) {
        EXPECT_EQ(code, 201);
        // Queueing from inside a callback has to work while processCurls is running the callbacks.
        manager.addPost(base + "/echo", "second", recordInto(second));
    });
    ASSERT_TRUE(drive(manager, [&] { return second.calls > 0; }, 5000));
    EXPECT_EQ(parse(second.body)["body"].asString(), "second");
}

TEST_F(CurlManagerTest, HundredTransfersAtOnceAllComplete) {
    constexpr int N = 100;
    std::vector<Done> done(N);
    for (int i = 0; i < N; i++)
        manager.addPost(base + "/echo", "n=" + std::to_string(i), recordInto(done[i]));
    // All 100 transfers are pending before the first processCurls call.
    EXPECT_EQ(manager.pendingCount(), N);
    ASSERT_TRUE(drive(
        manager, [&] { return std::all_of(done.begin(), done.end(), [](const Done& d) { return d.calls > 0; }); },
        15000));
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(done[i].calls, 1);
        EXPECT_EQ(done[i].code, 200);
        EXPECT_EQ(parse(done[i].body)["body"].asString(), "n=" + std::to_string(i));
    }
    EXPECT_EQ(manager.pendingCount(), 0);
}

TEST_F(CurlManagerTest, BodyOverTheCapFailsTheTransfer) {
    Done under, over;
    // A body of exactly MAX_BODY_BYTES passes whole, while one byte more fails the transfer with
    // code 0 and an empty body.
    manager.addGet(base + "/big?bytes=" + std::to_string(CurlManager::MAX_BODY_BYTES), recordInto(under));
    manager.addGet(base + "/big?bytes=" + std::to_string(CurlManager::MAX_BODY_BYTES + 1), recordInto(over));
    ASSERT_TRUE(drive(manager, [&] { return under.calls > 0 && over.calls > 0; }, 10000));
    EXPECT_EQ(under.code, 200);
    EXPECT_EQ(under.body.size(), CurlManager::MAX_BODY_BYTES);
    EXPECT_EQ(over.code, 0);
    EXPECT_EQ(over.body, "");
}

TEST_F(CurlManagerTest, ShutdownFinishesQuickTransfersAndDropsTheRest) {
    Done quick, slow;
    manager.addPost(base + "/echo", "off", recordInto(quick));
    manager.addGet(base + "/slow?ms=5000", recordInto(slow));
    auto start = Clock::now();
    // Shutdown(500) waits up to about 500 ms: the quick echo finishes and gets its callback, while
    // the five-second request is dropped without one.
    manager.Shutdown(500);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(quick.calls, 1);
    EXPECT_EQ(slow.calls, 0);
    // Shutdown leaves nothing pending, and the manager still accepts new work afterwards.
    EXPECT_EQ(manager.pendingCount(), 0);
    // Usable again afterwards.
    Done again;
    manager.addGet(base + "/echo", recordInto(again));
    EXPECT_TRUE(drive(manager, [&] { return again.calls > 0; }, 5000));
}

// Every transfer ends within the 10 s limit, even when the server never answers.
TEST_F(CurlManagerTest, SlowServerCompletesWithinItsTimeOut) {
    Done d;
    auto start = Clock::now();
    // The server delay of 15000 ms is longer than the timeout, and the 12000 ms window leaves room
    // for the timeout to fire first.
    manager.addGet(base + "/slow?ms=15000", recordInto(d));
    ASSERT_TRUE(drive(manager, [&] { return d.calls > 0; }, 12000));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(d.code, 0);
    EXPECT_GT(seconds, 9.5);
    EXPECT_LT(seconds, 11.0);
}

} // namespace
