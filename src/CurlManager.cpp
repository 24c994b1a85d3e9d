/*
 * Runs HTTP transfers on one libcurl multi handle, created on the first addCURL. add builds an
 * easy handle with timeouts and a RequestRecord that is both its write target and its private
 * pointer, then queues it through addCURL. processCurls advances the multi handle; for each
 * finished transfer it clears its slot under the lock, then runs the callback and frees the handle
 * without the lock. curls holds CurlInfo pointers with nullptr marking free slots, and numCurls
 * counts the live ones. Shutdown drives transfers for a bounded time, then releaseAll frees the
 * rest, records included.
 */
#include "CurlManager.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kivversion.h"
#include "log.h"

// Its destructor runs releaseAll when static objects are destroyed.
CurlManager CurlManager::INSTANCE;

namespace {

// One request of add(): lives from add until its completion step has run.
struct RequestRecord {
    std::string url;
    std::string body;
    // Set by urlWriteData once the cap is hit; the completion step then reports code 0 and an
    // empty body.
    bool overflow = false;
    // Owned by the record because libcurl reads the list for the whole transfer; freed in the
    // completion step or in releaseAll.
    curl_slist* headers = nullptr;
};

size_t urlWriteData(char* ptr, size_t size, size_t nmemb, void* userp) {
    RequestRecord* record = static_cast<RequestRecord*>(userp);
    const size_t n = size * nmemb;
    // Example: with MAX_BODY_BYTES minus 100 bytes already stored, a 200-byte chunk is refused
    // whole, not appended in part.
    if (record->body.size() + n > CurlManager::MAX_BODY_BYTES) {
        // Returning less than given makes libcurl fail the transfer with a write error.
        record->overflow = true;
        return 0;
    }
    record->body.append(ptr, n);
    return n;
}

const std::string& userAgent() {
    static const std::string agent = std::string("KIV/") + getKIVVersionTriplet();
    return agent;
}

} // namespace

CurlManager::~CurlManager() {
    releaseAll();
}

// Polls every 5 ms until nothing is pending or the deadline passes; a waitMS of zero or less skips
// straight to releaseAll.
void CurlManager::Shutdown(int waitMS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMS);
    while (numCurls > 0 && std::chrono::steady_clock::now() < deadline) {
        processCurls();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    releaseAll();
}

void CurlManager::releaseAll() {
    std::lock_guard<std::mutex> l(lock);
    for (CurlInfo* info : curls) {
        if (!info) continue;
        if (multi) curl_multi_remove_handle(multi, info->curl);
        // The request record of add() hangs off the handle; it is freed with it.
        RequestRecord* record = nullptr;
        curl_easy_getinfo(info->curl, CURLINFO_PRIVATE, &record);
        // A handle with cleanupCurl false belongs to its caller, so neither it nor a private
        // record on it is freed here.
        if (info->cleanupCurl) {
            if (record) {
                curl_slist_free_all(record->headers);
                delete record;
            }
            curl_easy_cleanup(info->curl);
        }
        // The callback is dropped without being called.
        delete info;
    }
    curls.clear();
    numCurls = 0;
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
}

void CurlManager::addCURL(CURL* curl, std::function<void(CURL*)>&& callback, bool cleanupCurl) {
    std::lock_guard<std::mutex> l(lock);
    // Also recreates the multi handle after releaseAll set it to nullptr.
    if (!multi) {
        multi = curl_multi_init();
        // Lets transfers to the same server share one HTTP/2 connection.
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }
    CurlInfo* info = new CurlInfo{curl, cleanupCurl, std::move(callback)};
    curl_multi_add_handle(multi, curl);
    numCurls++;
    // Reuses a slot that processCurls cleared, so the vector does not grow with every completed
    // transfer.
    auto slot = std::find(curls.begin(), curls.end(), nullptr);
    if (slot != curls.end()) {
        *slot = info;
    } else {
        curls.push_back(info);
    }
}

void CurlManager::add(const std::string& url, const std::string& method, const std::string& data,
                      const std::vector<std::string>& headers,
                      std::function<void(int, const std::string&)>&& callback) {
    CURL* c = curl_easy_init();
    if (!c) {
        LogErr(kivlog::General, "Unable to create curl handle for %s\n", url.c_str());
        return;
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // 3 s to connect and 10 s in all bound every transfer's lifetime.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_TCP_FASTOPEN, 1L);
    // An empty string offers every encoding this libcurl supports and decodes the body on arrival.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its timeouts, which a multi-threaded daemon cannot
    // share.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_UPKEEP_INTERVAL_MS, 5000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, urlWriteData);

    RequestRecord* record = new RequestRecord;
    record->url = url;
    curl_easy_setopt(c, CURLOPT_WRITEDATA, record);
    // The completion lambda and releaseAll find the record again through CURLINFO_PRIVATE.
    curl_easy_setopt(c, CURLOPT_PRIVATE, record);
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent().c_str());

    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else if (method == "PUT" || method == "DELETE") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (method == "POST" || method == "PUT") {
        // The size is set first so that COPYPOSTFIELDS copies exactly that many bytes, embedded
        // NULs included, and the caller's string need not outlive the call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)data.size());
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, data.c_str());
    }
    // Decided from data alone: "{}" qualifies, and so does JSON passed with a GET or DELETE, where
    // it is not sent.
    if (data.size() >= 2 && data.front() == '{' && data.back() == '}') {
        record->headers = curl_slist_append(record->headers, "Content-Type: application/json");
    }
    for (const std::string& h : headers) {
        record->headers = curl_slist_append(record->headers, h.c_str());
    }
    if (record->headers) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, record->headers);
    }

    addCURL(
        c,
        [cb = std::move(callback)](CURL* handle) {
            RequestRecord* r = nullptr;
            curl_easy_getinfo(handle, CURLINFO_PRIVATE, &r);
            long code = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
            curl_slist_free_all(r->headers);
            r->headers = nullptr;
            if (r->overflow) {
                LogWarn(kivlog::General, "Response from %s exceeds %zu bytes, request failed\n", r->url.c_str(),
                        MAX_BODY_BYTES);
                code = 0;
                r->body.clear();
            }
            // The body is passed by reference and the record is deleted right after, so a callback
            // that keeps it must copy it.
            if (cb) cb((int)code, r->body);
            delete r;
        },
        true);
}

void CurlManager::addGet(const std::string& url, std::function<void(int, const std::string&)>&& callback) {
    add(url, "GET", "", {}, std::move(callback));
}

void CurlManager::addPost(const std::string& url, const std::string& data,
                          std::function<void(int, const std::string&)>&& callback) {
    add(url, "POST", data, {}, std::move(callback));
}

int CurlManager::pendingCount() {
    std::lock_guard<std::mutex> l(lock);
    return numCurls;
}

void CurlManager::processCurls() {
    // Unlocked read: a transfer added meanwhile is picked up on the next pass.
    if (numCurls == 0) return;
    std::unique_lock<std::mutex> l(lock);
    int running = 0;
    curl_multi_perform(multi, &running);
    // Example: 3 live transfers and 3 still running means none finished, so the message queue is
    // not read.
    if (running == numCurls) return;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* handle = m->easy_handle;
        // The handle leaves the multi before its callback, so the callback never runs while
        // libcurl still drives it.
        curl_multi_remove_handle(multi, handle);
        auto it = std::find_if(curls.begin(), curls.end(), [handle](CurlInfo* i) { return i && i->curl == handle; });
        if (it == curls.end()) continue;
        CurlInfo* info = *it;
        *it = nullptr;
        numCurls--;
        // std::mutex is not recursive: a callback calling add would deadlock if the lock were
        // held.
        l.unlock();
        if (info->callback) info->callback(handle);
        if (info->cleanupCurl) curl_easy_cleanup(handle);
        delete info;
        // Retaken before the next curl_multi_info_read, which runs under the lock.
        l.lock();
    }
}
