#pragma once

// Non-blocking HTTP requests for the daemon: every transfer joins one shared libcurl multi
// handle, the main loop advances them all with processCurls() once per pass, and each
// finished transfer's callback runs there, on the main loop's thread.
//
// Threads: add/addGet/addPost/addCURL from any thread; processCurls only from the main
// loop. The lock is never held while a callback runs, so a callback may add the next
// request. Callbacks must not block: they delay the main loop.
//
// Ownership: the manager owns every CurlInfo from addCURL until its callback has run, and
// releases the easy handle afterwards when asked to. Transfers still unfinished when the
// manager is destroyed are released without their callbacks.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;

class CurlManager {
public:
    static CurlManager INSTANCE;

    // A response body beyond this fails the transfer (code 0, empty body): a broken or
    // hostile server cannot make the daemon hold gigabytes.
    static constexpr size_t MAX_BODY_BYTES = 16u * 1024u * 1024u;

    struct CurlInfo {
        CURL* curl = nullptr;
        bool cleanupCurl = true;
        std::function<void(CURL*)> callback;
    };

    CurlManager() = default;
    ~CurlManager();
    CurlManager(const CurlManager&) = delete;
    CurlManager& operator=(const CurlManager&) = delete;

    // Takes a completely prepared easy handle; `callback` gets it back once finished.
    void addCURL(CURL* curl, std::function<void(CURL*)>&& callback, bool cleanupCurl);

    // method "POST", "PUT", "DELETE" or anything else for GET; `data` is sent for POST and
    // PUT only; `headers` are complete header lines. The callback gets the HTTP status (0
    // when no response came: refused, timed out, body over MAX_BODY_BYTES) and the body.
    // Every transfer finishes within about 10 s.
    void add(const std::string& url, const std::string& method, const std::string& data,
             const std::vector<std::string>& headers, std::function<void(int, const std::string&)>&& callback);
    void addGet(const std::string& url, std::function<void(int, const std::string&)>&& callback);
    void addPost(const std::string& url, const std::string& data,
                 std::function<void(int, const std::string&)>&& callback);

    // Main loop only: advances every transfer and completes the finished ones.
    void processCurls();

    // Main loop's thread, at daemon shutdown before libcurl is cleaned up: drives the
    // transfers for up to `waitMS` (a controller's "off" should still go out), then
    // releases what is left without its callback.
    void Shutdown(int waitMS);

    // Transfers added and not yet completed (any thread).
    int pendingCount();

private:
    void releaseAll();

    CURLM* multi = nullptr;
    // Written under the lock; read without it for processCurls' early return.
    std::atomic<int> numCurls{0};
    std::vector<CurlInfo*> curls;
    std::mutex lock;
};
