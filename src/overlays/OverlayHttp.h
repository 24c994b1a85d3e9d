#pragma once

// Answers of the overlay manager's HTTP resources: result objects {"Status", "respCode",
// "Message"} sent as JSON with the status code they carry. Used on the HTTP workers.

#include <json/json.h>

#include <memory>
#include <string>

#include "common.h"
#include "httpserver/http_request.h"
#include "httpserver/http_response.h"
#include "log.h"

namespace overlayhttp {

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;

inline void okResult(Json::Value& r, const std::string& message) {
    r["Status"] = "OK";
    r["respCode"] = 200;
    r["Message"] = message;
}

inline void errorResult(Json::Value& r, int code, const std::string& message) {
    r["Status"] = "ERROR";
    r["respCode"] = code;
    r["Message"] = message;
}

inline std::shared_ptr<http_response> answer(const http_request& req, const Json::Value& r) {
    std::string body = SaveJsonToString(r);
    int code = r.isObject() && r["respCode"].isInt() ? r["respCode"].asInt() : 200;
    LogExcess(kivlog::HTTP, "API Res: %s%s %d %s\n", req.get_path().c_str(), req.get_querystring().c_str(), code,
              body.c_str());
    return std::make_shared<string_response>(body, code, "application/json");
}

// The request body as a JSON object; false with the error result set otherwise.
inline bool objectBody(const http_request& req, Json::Value& body, Json::Value& result) {
    body = Json::Value(Json::objectValue);
    const std::string& text = req.get_content();
    if (text.empty()) {
        return true;
    }
    Json::Value v;
    if (!LoadJsonFromString(text, v)) {
        errorResult(result, 400, "The request body is not valid JSON");
        return false;
    }
    if (!v.isObject()) {
        errorResult(result, 400, "The request body must be a JSON object");
        return false;
    }
    body = v;
    return true;
}

inline void logRequest(const http_request& req) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
}

} // namespace overlayhttp
