#include "oled/OLEDRequests.h"

#include <cstdlib>

#include "common.h"
#include "settings.h"

namespace {

// The pages poll the daemon every second and cope with it being away: a refused
// connection is no error worth a log line each time.
bool request(const char* method, const std::string& url, const std::string& body, int timeoutMs,
             std::string& response) {
    UrlRequestOptions options;
    options.timeoutMs = timeoutMs;
    options.connectTimeoutMs = timeoutMs;
    options.quiet = true;
    options.requireSuccessStatus = true;
    return urlRequest(method, url, body, response, options);
}

}  // namespace

std::string kivdUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(getAPIPort()) + path;
}

std::string webUrl(const std::string& path) {
    const char* base = getenv("KIV_OLED_WEB_URL");
    return std::string(base && *base ? base : "http://127.0.0.1") + path;
}

std::string doCurlGet(const std::string& url, int timeoutMs) {
    std::string response;
    return request("GET", url, "", timeoutMs, response) ? response : "";
}

bool doCurlPut(const std::string& url, const std::string& body, int timeoutMs) {
    std::string response;
    return request("PUT", url, body, timeoutMs, response);
}

bool doCurlPost(const std::string& url, const std::string& body, int timeoutMs) {
    std::string response;
    return request("POST", url, body, timeoutMs, response);
}
