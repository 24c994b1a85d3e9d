#include "oled/OLEDRequests.h"

#include <curl/curl.h>

#include <cstdlib>

#include "settings.h"

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

bool transfer(const std::string& url, const char* method, const std::string* body, int timeoutMs,
              std::string& response) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body->size()));
    }
    long status = 0;
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK && status >= 200 && status < 300;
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
    return transfer(url, "GET", nullptr, timeoutMs, response) ? response : "";
}

bool doCurlPut(const std::string& url, const std::string& body, int timeoutMs) {
    std::string response;
    return transfer(url, "PUT", &body, timeoutMs, response);
}

bool doCurlPost(const std::string& url, const std::string& body, int timeoutMs) {
    std::string response;
    return transfer(url, "POST", &body, timeoutMs, response);
}
