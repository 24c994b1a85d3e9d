/*
 * Serves GET "/outputs" by reading the channel outputs file on every request and turning each
 * object entry into a fixed set of fields. Only scalar members are copied from the file, so a
 * malformed entry gives zeros or empty strings instead of failing the request. Along the way the
 * first enabled HTTP virtual display entry fills in the "preview" object. The two helpers make the
 * type name and the enabled flags comparable however the file spells them.
 */
#include "ConfiguredOutputsResource.h"

#include <cctype>

#include "PlayerResource.h"
#include "common.h"
#include "log.h"
#include "settings.h"

using httpserver::http_request;
using httpserver::http_response;

namespace {

// The preview's module is named "http-virtual-display"; the type may be written
// in any case, with or without the dashes.
bool IsPreviewType(const std::string& type) {
    // Dashes and underscores are dropped and the case is folded, so "HTTP_Virtual-Display" and
    // "httpvirtualdisplay" both match.
    std::string t;
    for (char c : type) {
        if (c != '-' && c != '_') {
            t += (char)tolower((unsigned char)c);
        }
    }
    return t == "httpvirtualdisplay";
}

// Only a JSON boolean or a non-zero integer counts as enabled. A quoted "1", null or a missing
// member reads as disabled.
bool Enabled(const Json::Value& v) {
    return v.isBool() ? v.asBool() : (v.isIntegral() ? v.asInt() != 0 : false);
}

} // namespace

std::shared_ptr<http_response> ConfiguredOutputsResource::render_GET(const http_request& req) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
    Json::Value result;
    // Only the bare resource path is served, and any further path piece is a 404.
    if (req.get_path_pieces().size() > 1) {
        SetErrorResult(result, 404, "endpoint " + req.get_path().substr(1) + " does not exist");
        return JsonResultResponse(req, result, 404);
    }
    const std::string path = getKIVMediaDir("/config/channeloutputs.json");
    Json::Value root;
    // These defaults are set before the file is read, so the missing-file reply still carries an
    // empty "outputs" array and a "preview" with the default port.
    result["outputs"] = Json::arrayValue;
    result["preview"]["configured"] = false;
    result["preview"]["port"] = PREVIEW_DEFAULT_PORT;
    if (!FileExists(path)) {
        SetOKResult(result, "");
        return JsonResultResponse(req, result, 200);
    }
    if (!LoadJsonFromFile(path, root) || !root.isObject() || !root["channelOutputs"].isArray()) {
        SetErrorResult(result, 500, path + " is not a valid channel outputs file");
        return JsonResultResponse(req, result, 500);
    }
    for (const auto& o : root["channelOutputs"]) {
        if (!o.isObject()) {
            continue;
        }
        Json::Value out;
        out["type"] = o["type"].isString() ? o["type"].asString() : "";
        out["enabled"] = Enabled(o["enabled"]);
        out["startChannel"] = o["startChannel"].isIntegral() ? o["startChannel"].asInt() : 0;
        out["channelCount"] = o["channelCount"].isIntegral() ? o["channelCount"].asInt() : 0;
        if (o["universes"].isArray()) {
            out["universes"] = Json::arrayValue;
            for (const auto& u : o["universes"]) {
                if (!u.isObject()) {
                    continue;
                }
                Json::Value row;
                // Only string and number members are copied. Objects, arrays, booleans and null in
                // a universe are left out of the reply.
                for (const char* k : {"id", "address", "type", "startChannel", "channelCount", "universeCount",
                                      "description"}) {
                    if (u[k].isString() || u[k].isNumeric()) {
                        row[k] = u[k];
                    }
                }
                // A universe without an "active" member counts as active, while one that has it
                // goes through the same rule as "enabled".
                row["active"] = u.isMember("active") ? Enabled(u["active"]) : true;
                out["universes"].append(row);
            }
        }
        // Only the first enabled preview entry sets "preview", and later ones are ignored.
        if (out["enabled"].asBool() && IsPreviewType(out["type"].asString()) &&
            !result["preview"]["configured"].asBool()) {
            result["preview"]["configured"] = true;
            // A port is taken only within 1 to 65535. Otherwise PREVIEW_DEFAULT_PORT set above
            // stays.
            if (o["port"].isIntegral() && o["port"].asInt() > 0 && o["port"].asInt() < 65536) {
                result["preview"]["port"] = o["port"].asInt();
            }
        }
        result["outputs"].append(out);
    }
    SetOKResult(result, "");
    return JsonResultResponse(req, result, 200);
}
