// Blocking HTTP requests through libcurl. Each call uses its own transfer, so any
// thread may call; the caller blocks for up to the timeout.

#include "common.h"

#include <curl/curl.h>

#include "kivversion.h"
#include "log.h"

// Sends HTTP requests through libcurl's easy interface and blocks until each one ends. urlGet,
// urlPost, urlPut and urlDelete pass through urlHelper, which turns a timeout in seconds into a
// UrlRequestOptions value for urlRequest. urlRequest builds one transfer per call with its
// headers, body, timeouts and user agent, collects the body into response through appendToString,
// and frees the transfer and header list on every exit. The result is false when setup or the
// transfer fails and, when requireSuccessStatus is set, also for a status outside 200 to 299;
// response keeps whatever body arrived.
static size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The other UrlRequestOptions fields keep their defaults here; only the headers and the timeout,
// turned from seconds into milliseconds, are set.
bool urlHelper(const std::string& method, const std::string& url, const std::string& data, std::string& response,
               const std::vector<std::string>& extraHeaders, int timeoutSeconds) {
    UrlRequestOptions options;
    options.extraHeaders = extraHeaders;
    options.timeoutMs = timeoutSeconds * 1000;
    return urlRequest(method, url, data, response, options);
}

bool urlRequest(const std::string& method, const std::string& url, const std::string& data, std::string& response,
                const UrlRequestOptions& options) {
    std::string userAgent = std::string("KIV/") + getKIVVersionTriplet();
    // Cleared first so a failed call never leaves an earlier body in response.
    response.clear();

    CURL* curl = curl_easy_init();
    if (!curl) {
        LogErr(kivlog::General, "Unable to create curl instance in urlHelper()\n");
        return false;
    }
    struct curl_slist* headers = nullptr;
    // One exit path so the transfer and header list are always freed.
    auto finish = [&](bool result) {
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        return result;
    };

    CURLcode status = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    if (status != CURLE_OK) {
        LogErr(kivlog::General, "curl_easy_setopt() Error setting write callback function: %s\n",
               curl_easy_strerror(status));
        return finish(false);
    }
    status = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    if (status != CURLE_OK) {
        LogErr(kivlog::General, "curl_easy_setopt() Error setting class pointer: %s\n", curl_easy_strerror(status));
        return finish(false);
    }
    status = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (status != CURLE_OK) {
        LogErr(kivlog::General, "curl_easy_setopt() Error setting URL: %s\n", curl_easy_strerror(status));
        return finish(false);
    }

    // Only a body wrapped in braces gets the JSON headers: "{\"a\":1}" does, "[1]" or form text
    // does not.
    if (!data.empty() && data.front() == '{' && data.back() == '}') {
        headers = curl_slist_append(headers, "Accept: application/json");
        headers = curl_slist_append(headers, "Content-Type: application/json");
    }
    for (const auto& header : options.extraHeaders) {
        headers = curl_slist_append(headers, header.c_str());
    }
    // No "Expect: 100-continue" round trip: small local peers often never answer it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    // PUT gets the same body as POST; CURLOPT_POSTFIELDS keeps a pointer into data, which stays
    // valid because data outlives curl_easy_perform.
    if (method == "POST" || method == "PUT") {
        // With its length, so a body holding a NUL byte is sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)data.size());
        status = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.c_str());
        if (status != CURLE_OK) {
            LogErr(kivlog::General, "curl_easy_setopt() Error setting postfields data: %s\n",
                   curl_easy_strerror(status));
            return finish(false);
        }
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)options.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)options.connectTimeoutMs);
    // Without signals libcurl can enforce its timeouts in any thread without using SIGALRM.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // POST uses libcurl's own POST mode; PUT and DELETE keep the body setup and only rename the
    // method.
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (method == "PUT" || method == "DELETE") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    LogDebug(kivlog::General, "Calling %s %s\n", method.c_str(), url.c_str());
    status = curl_easy_perform(curl);
    if (status != CURLE_OK) {
        // With quiet set, a failed transfer is logged only at debug level.
        if (options.quiet) {
            LogDebug(kivlog::General, "curl_easy_perform() failed (%s): %s\n", url.c_str(), curl_easy_strerror(status));
        } else {
            LogErr(kivlog::General, "curl_easy_perform() failed (%s): %s\n", url.c_str(), curl_easy_strerror(status));
        }
        return finish(false);
    }
    long httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    LogDebug(kivlog::General, "%s %s resp %ld: %s\n", method.c_str(), url.c_str(), httpStatus, response.c_str());
    // A finished transfer with requireSuccessStatus unset is true whatever the status, so 404
    // still returns true with its body.
    return finish(!options.requireSuccessStatus || (httpStatus >= 200 && httpStatus < 300));
}

bool urlGet(const std::string& url, std::string& response) { return urlHelper("GET", url, "", response); }

bool urlPost(const std::string& url, const std::string& data, std::string& response) {
    return urlHelper("POST", url, data, response);
}

bool urlPut(const std::string& url, const std::string& data, std::string& response) {
    return urlHelper("PUT", url, data, response);
}

bool urlDelete(const std::string& url, const std::string& data, std::string& response) {
    return urlHelper("DELETE", url, data, response);
}

bool urlDelete(const std::string& url, std::string& response) { return urlHelper("DELETE", url, "", response); }
