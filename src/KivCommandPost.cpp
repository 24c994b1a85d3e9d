/*
 * Posts a command to the daemon's local HTTP API with libcurl. KivCommandObject builds the JSON
 * body, KivCommandUrl builds the loopback address, and PostKivCommand sends the request and
 * gathers the reply text through appendToString.
 */
#include "KivCommandPost.h"

#include <curl/curl.h>
#include <json/json.h>

namespace {

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // Returning fewer bytes than were given would make libcurl abort the transfer, so the whole
    // chunk is always kept.
    return size * count;
}

} // namespace

std::string KivCommandObject(const std::vector<std::string>& command) {
    Json::Value cmd(Json::objectValue);
    // An empty vector gives an empty command name; every argument goes in as a JSON string.
    cmd["command"] = command.empty() ? std::string() : command[0];
    cmd["args"] = Json::Value(Json::arrayValue);
    for (size_t i = 1; i < command.size(); i++) {
        cmd["args"].append(command[i]);
    }
    Json::StreamWriterBuilder b;
    // Empty indentation writes the object on one line.
    b["indentation"] = "";
    return Json::writeString(b, cmd);
}

std::string KivCommandUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/command"; }

KivCommandPostResult PostKivCommand(const std::string& url, const std::string& body) {
    KivCommandPostResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "cannot start an HTTP transfer";
        return result;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip for a small body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size());
    // libcurl does not copy POSTFIELDS. The body stays alive for the whole blocking perform call,
    // and the explicit size saves a strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The daemon is on this machine: a proxy from the environment must not get the request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    CURLcode status = curl_easy_perform(curl);
    // HTTP error statuses still count as answered, because libcurl fails on them only with
    // CURLOPT_FAILONERROR set; the caller reads httpStatus.
    if (status == CURLE_OK) {
        result.answered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    } else {
        result.error = curl_easy_strerror(status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}
