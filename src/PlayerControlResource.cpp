/*
 * Serves the player endpoint. GET either lists the playlist files in the media directory or
 * combines the Player's status, its playlist info and the open sequence's frame rate. POST reads a
 * JSON command and maps it onto Player calls. Results are built with the shared SetOKResult and
 * SetErrorResult helpers, and the HTTP status of a POST is taken from the respCode they store.
 */
#include "PlayerControlResource.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Player.h"
#include "PlayerResource.h"
#include "Sequence.h"
#include "log.h"
#include "settings.h"

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;

namespace {

// The respCode that every branch of render_POST stores through SetOKResult or SetErrorResult.
int Code(const Json::Value& r) { return r["respCode"].asInt(); }

// Names of "playlists/*.json", sorted; hidden files skipped.
std::vector<std::string> PlaylistNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(getKIVMediaDir("/playlists").c_str());
    if (!dir) {
        return names;
    }
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        // Matched by name alone: "show.json" gives "show", while dot files and a bare ".json" are
        // skipped.
        if (n.size() > 5 && n[0] != '.' && n.compare(n.size() - 5, 5, ".json") == 0) {
            names.push_back(n.substr(0, n.size() - 5));
        }
    }
    closedir(dir);
    // readdir returns entries in no set order, hence the sort.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::shared_ptr<http_response> PlayerControlResource::render_GET(const http_request& req) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
    Json::Value result;
    const auto& pieces = req.get_path_pieces();
    // The path pieces of "/player/playlists" are "player" and "playlists"; any other deeper path
    // is a 404 below.
    if (pieces.size() == 2 && pieces[1] == "playlists") {
        result["playlists"] = Json::arrayValue;
        for (const auto& n : PlaylistNames()) {
            result["playlists"].append(n);
        }
        SetOKResult(result, "");
        return JsonResultResponse(req, result, 200);
    }
    if (pieces.size() > 1) {
        SetErrorResult(result, 404, "endpoint " + req.get_path().substr(1) + " does not exist");
        return JsonResultResponse(req, result, 404);
    }
    Player::INSTANCE.GetCurrentStatus(result);
    result["playlist"] = Player::INSTANCE.GetInfo();
    // A sequence counts as open when it has a name; without one the frame rate is 0.
    const bool open = sequence && !sequence->GetSequenceName().empty();
    result["frame_rate"] = open ? (double)sequence->seqRefreshRate.load() : 0.0;
    SetOKResult(result, "");
    return JsonResultResponse(req, result, 200);
}

std::shared_ptr<http_response> PlayerControlResource::render_POST(const http_request& req) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
    Json::Value body, result;
    // An empty body parses as an empty object and then fails the "command" check below with 400.
    if (!ParseObjectBody(req.get_content(), body, result)) {
        // ParseObjectBody fills its own error only for a body that is JSON but not an object.
        if (!result.isMember("Status")) {
            SetErrorResult(result, 400, "The request body is not valid JSON");
        }
        return JsonResultResponse(req, result, 400);
    }
    if (!body["command"].isString()) {
        SetErrorResult(result, 400, "'command' field not specified");
        return JsonResultResponse(req, result, 400);
    }
    std::string cmd = body["command"].asString();
    Player& p = Player::INSTANCE;
    if (cmd == "start") {
        const Json::Value& name = body["playlist"];
        const Json::Value& repeat = body["repeat"];
        const Json::Value& item = body["item"];
        if (!name.isString() || name.asString().empty()) {
            SetErrorResult(result, 400, "'playlist' must be the name of a playlist");
        } else if (!repeat.isNull() && !repeat.isBool()) {
            SetErrorResult(result, 400, "'repeat' must be true or false");
        } else if (!item.isNull() && !item.isInt()) {
            SetErrorResult(result, 400, "'item' must be a whole number");
        } else if (!p.StartPlaylist(name.asString(), repeat.isNull() ? -1 : (repeat.asBool() ? 1 : 0),
                                    item.isNull() ? -1 : item.asInt())) {
            // A 0 from StartPlaylist covers both a playlist that cannot load and one that ends at
            // once.
            SetErrorResult(result, 404, "Playlist '" + name.asString() + "' does not exist or cannot be played");
        } else {
            SetOKResult(result, "Playlist '" + name.asString() + "' started");
        }
    } else if (cmd == "stopGracefully" || cmd == "stopAfterLoop" || cmd == "stopNow" || cmd == "next" ||
               cmd == "previous" || cmd == "pause" || cmd == "resume") {
        // These commands all need a running playlist. forceStop 1 below also stops a manually
        // started one, and the default origin records the stop as the user's.
        if (!p.IsPlaying()) {
            SetErrorResult(result, 400, "No playlist is playing");
        } else {
            if (cmd == "stopGracefully") {
                p.StopGracefully(1, 0);
            } else if (cmd == "stopAfterLoop") {
                p.StopGracefully(1, 1);
            } else if (cmd == "stopNow") {
                p.StopNow(1);
            } else if (cmd == "next") {
                p.NextItem();
            } else if (cmd == "previous") {
                p.PrevItem();
            } else if (cmd == "pause") {
                p.Pause();
            } else {
                p.Resume();
            }
            SetOKResult(result, cmd);
        }
    } else {
        SetErrorResult(result, 400, "Unknown player command '" + cmd + "'");
    }
    return JsonResultResponse(req, result, Code(result));
}
