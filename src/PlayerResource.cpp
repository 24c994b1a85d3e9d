/*
 * Answers the daemon's "/kivd/..." HTTP API. Each render method strips the "/kivd" prefix and
 * dispatches on the rest of the path to the player, scheduler, channel outputs, MultiSync, volume
 * store or logger, then returns a compact JSON result. SetOKResult and SetErrorResult put
 * "Status", "respCode" and "Message" into that result, and RespCode turns respCode into the HTTP
 * status. EnsureResult, or the final check in render_GET, turns a result no branch filled into an
 * error. ParseObjectBody, JsonResultResponse and the result setters are also used by other
 * resources.
 */
#include "PlayerResource.h"

#include <algorithm>

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Bridge.h"
#include "ChannelTester.h"
#include "channeloutput/processors/OutputProcessors.h"
#include "Events.h"
#include "MultiSync.h"
#include "Player.h"
#include "Scheduler.h"
#include "Sensors.h"
#include "Sequence.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/ChannelOutputThread.h"
#include "commands/VolumeCommands.h"
#include "common.h"
#include "kivversion.h"
#include "log.h"
#include "overlays/OverlayEffectControl.h"
#include "settings.h"

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;

namespace {

// Set when the program's statics are initialised; UptimeSeconds moves it forward when the system
// clock jumps.
std::atomic<time_t> g_startTime{time(nullptr)};

std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    // Empty indentation gives one-line JSON for both the response body and the log.
    w["indentation"] = "";
    return Json::writeString(w, v);
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The path below "/kivd/".
std::string Endpoint(const http_request& req) {
    std::string p = req.get_path();
    if (StartsWith(p, "/kivd/")) {
        return p.substr(6);
    }
    return StartsWith(p, "/kivd") ? p.substr(5) : p;
}

void NotFound(Json::Value& result, const std::string& path) {
    SetErrorResult(result, 404, "endpoint kivd/" + path + " does not exist");
}

const char* LevelName(int level) {
    switch (level) {
    case LOG_LEVEL_ERROR: return "error";
    case LOG_LEVEL_WARN: return "warn";
    case LOG_LEVEL_INFO: return "info";
    case LOG_LEVEL_DEBUG: return "debug";
    // Any level other than the four named, such as one above debug, is reported as "excess".
    default: return "excess";
    }
}

// A whole decimal number; false for anything else (the volume must not jump on a typo).
bool ParseInt(const std::string& s, int& out) {
    // Empty text, or text longer than 10 characters, is refused before strtol. Trailing characters
    // fail the end check, so "70" passes while "70%" and "7 0" do not; strtol itself accepts a
    // sign and leading spaces.
    if (s.empty() || s.size() > 10) {
        return false;
    }
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (*end != '\0') {
        return false;
    }
    out = (int)v;
    return true;
}

int UptimeSeconds() {
    struct sysinfo si {};
    time_t start = g_startTime.load();
    // A failed sysinfo passes -1, which turns off the clock-jump check in StatusUptime.
    const int up = StatusUptime(start, time(nullptr), sysinfo(&si) == 0 ? si.uptime : -1);
    // Stores back the start StatusUptime may have reset, so later calls count from the same point.
    g_startTime = start;
    return up;
}

const std::string& SystemUUID() {
    // Read on first use only; later changes to the setting are not seen.
    static const std::string uuid = getSetting("SystemUUID", "");
    return uuid;
}

void GetVersion(Json::Value& result) {
    std::string triplet = getKIVVersionTriplet();
    // "7.12.3" gives major 7 and minor 12, because atoi stops at the next dot; without a dot the
    // minor is 0.
    int major = atoi(triplet.c_str());
    size_t dot = triplet.find('.');
    int minor = dot == std::string::npos ? 0 : atoi(triplet.c_str() + dot + 1);
    result["version"] = getKIVVersion();
    result["majorVersion"] = major;
    result["minorVersion"] = minor;
    result["branch"] = getKIVBranch();
    result["kivdAPI"] = "v1";
    SetOKResult(result, "");
}

void LogRequest(const http_request& req, const char* method, const std::string& endpoint) {
    LogDebug(kivlog::HTTP, "API Req: %s%s\n", req.get_path().c_str(), req.get_querystring().c_str());
    LogDebug(kivlog::HTTP, "%s %s %s\n", method, endpoint.c_str(), req.get_querystring().c_str());
}

// "Status" missing: the endpoint did nothing, which the caller must see.
void EnsureResult(Json::Value& result, const char* method) {
    // Called after dispatch by POST, PUT and DELETE; the message names the method passed in.
    if (!result.isMember("Status")) {
        SetErrorResult(result, 400, std::string(method) + " endpoint helper did not set result JSON");
    }
}

int RespCode(const Json::Value& result) {
    // The respCode the result setters stored; a result without one, such as a bare array, answers
    // 200.
    return result.isObject() && result["respCode"].isInt() ? result["respCode"].asInt() : 200;
}

// A non-string "command" is passed on as "", which matches none of the commands the callers test.
// Their result then stays unset and EnsureResult reports 400; a missing "command" is a 400 right
// here.
void CommandField(const Json::Value& body, Json::Value& result, const std::function<void(const std::string&)>& f) {
    if (body.isMember("command")) {
        f(body["command"].isString() ? body["command"].asString() : "");
    } else {
        SetErrorResult(result, 400, "'command' field not specified");
    }
}

// POST effects/MODEL {"command": effect name, "args": [...], "autoEnable": state}: an
// overlay effect on that model ("Stop Effects" stops). Effect sequences cannot run here.
void PostOverlayEffect(const std::string& model, const std::string& effect, const Json::Value& body,
                       Json::Value& result) {
    std::vector<std::string> args;
    const Json::Value& a = body["args"];
    // Strings, numbers and bools are kept as text via asString (5 becomes "5", true becomes
    // "true"). Any other element is dropped, which the size check below catches.
    for (Json::ArrayIndex i = 0; a.isArray() && i < a.size(); i++) {
        if (a[i].isString() || a[i].isNumeric() || a[i].isBool()) args.push_back(a[i].asString());
    }
    // An absent "args" is null with size 0 and passes with no arguments. A non-array, or an array
    // with a dropped element, is a 400.
    if ((!a.isNull() && !a.isArray()) || args.size() != a.size()) {
        SetErrorResult(result, 400, "'args' must be an array of texts");
        return;
    }
    std::string autoEnable = body["autoEnable"].isString() ? body["autoEnable"].asString() : "Enabled";
    std::string error;
    // 400 unless StartOverlayEffect sets another code.
    int code = 400;
    if (StartOverlayEffect(model, effect, autoEnable, args, error, code)) {
        SetOKResult(result, effect + " started");
    } else {
        SetErrorResult(result, code, error);
    }
}

// The outputs that drive LED panel walls, re-created from channeloutputs.json on request
// (the operator edited the panel layout).
void ReloadPanelOutputs(Json::Value& result) {
    static const std::vector<std::string> PANEL_TYPES = {"RGBMatrix", "x11-matrix-output", "ColorLight5a75"};
    std::string error;
    const int running = ReloadChannelOutputsOfTypes(PANEL_TYPES, error);
    // A negative count means the reload failed. Otherwise it is the number of panel outputs
    // running, and the message reads "1 panel output" or, for example, "3 panel outputs".
    if (running < 0) {
        SetErrorResult(result, 500, "Panel configuration not reloaded: " + error);
    } else {
        SetOKResult(result, "Panel configuration reloaded, " + std::to_string(running) + " panel output" +
                                (running == 1 ? "" : "s") + " running");
        result["outputs"] = running;
    }
}

} // namespace

// respCode is what RespCode and the player endpoint read as the HTTP status.
void SetOKResult(Json::Value& result, const std::string& message) {
    result["Status"] = "OK";
    result["respCode"] = 200;
    result["Message"] = message;
}

void SetErrorResult(Json::Value& result, int code, const std::string& message) {
    result["Status"] = "ERROR";
    result["respCode"] = code;
    result["Message"] = message;
}

std::shared_ptr<http_response> JsonResultResponse(const http_request& req, const Json::Value& result, int code,
                                                  const std::string& contentType) {
    // The HTTP status is the code argument, not the result's respCode; callers pass
    // RespCode(result) where the two should match.
    std::string body = Compact(result);
    LogExcess(kivlog::HTTP, "API Res: %s%s %d %s\n", req.get_path().c_str(), req.get_querystring().c_str(), code,
              body.c_str());
    return std::make_shared<string_response>(body, code, contentType);
}

bool ParseObjectBody(const std::string& body, Json::Value& out, Json::Value& error) {
    // out is an empty object on every failing path, and an empty body counts as an empty object,
    // not an error.
    out = Json::Value(Json::objectValue);
    if (body.empty()) {
        return true;
    }
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errs;
    Json::Value v;
    bool ok = false;
    // Parse errors, whether thrown or returned, give false with error untouched, so each caller
    // writes its own message.
    try {
        ok = r->parse(body.data(), body.data() + body.size(), &v, &errs);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        return false;
    }
    // Valid JSON that is not an object, such as an array, is refused with a 400 written into
    // error.
    if (!v.isObject()) {
        SetErrorResult(error, 400, "The request body must be a JSON object");
        return false;
    }
    out = v;
    return true;
}

void GetCurrentKIVDStatus(Json::Value& result) {
    int mode = getKIVmode();
    result["kivd"] = "running";
    result["uuid"] = SystemUUID();
    result["mode"] = mode;
    // The text modeToString returns is released with free once copied into result; a null one
    // becomes "".
    char* modeName = modeToString(mode);
    result["mode_name"] = modeName ? modeName : "";
    free(modeName);
    int status = Player::INSTANCE.GetStatus();
    result["status"] = status;
    result["bridging"] = HasBridgeData();
    result["multisync"] = MultiSync::INSTANCE.isMultiSyncEnabled();
    // Indexed by Player::Status values, IDLE 0 through PAUSED 5.
    static const char* names[] = {"idle", "playing", "stopping gracefully", "stopping gracefully after loop",
                                  "stopping now", "paused"};
    // While a channel test runs, the status name is "testing", but "status" keeps the player's
    // number.
    if (ChannelTester::INSTANCE.Testing()) {
        result["status_name"] = "testing";
    } else {
        result["status_name"] = status >= 0 && status <= 5 ? names[status] : "unknown";
    }
    result["volume"] = VolumeStore::INSTANCE.Get();

    char buf[128];
    // localtime_r fills this caller-owned struct rather than shared static storage.
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    strftime(buf, sizeof(buf), "%a %b %d %H:%M:%S %Z %Y", &lt);
    result["time"] = buf;
    // Both formats are empty until the user picks one; an empty text would show no clock.
    std::string timeFormat = getSetting("TimeFormat", "");
    if (timeFormat.empty()) {
        timeFormat = "%H:%M";
    }
    std::string dateFormat = getSetting("DateFormat", "");
    if (dateFormat.empty()) {
        dateFormat = "%Y-%m-%d";
    }
    std::string fullFormat = timeFormat;
    // The full clock adds seconds to the minutes field: "%H:%M" becomes "%H:%M:%S".
    replaceAll(fullFormat, "%M", "%M:%S");
    result["timeStrFull"] = GetTimeStr(fullFormat);
    result["timeStr"] = GetTimeStr(timeFormat);
    result["dateStr"] = GetDateStr(dateFormat);

    int up = UptimeSeconds();
    result["uptime"] = secondsToTime(up);
    result["uptimeTotalSeconds"] = up;
    // For 90061 seconds: uptimeSeconds 1, uptimeDays 1.04, uptimeHours 3661/3600 = 1.02,
    // uptimeMinutes 61/60 = 1.02, and uptimeStr "1 days, 1 hours, 1 minutes, 1 seconds".
    result["uptimeSeconds"] = up % 60;
    result["uptimeDays"] = up / 86400.0;
    result["uptimeMinutes"] = (up % 3600) / 60.0;
    result["uptimeHours"] = (up % 86400) / 3600.0;
    result["uptimeStr"] = std::to_string(up / 86400) + " days, " + std::to_string((up % 86400) / 3600) + " hours, " +
                          std::to_string((up % 3600) / 60) + " minutes, " + std::to_string(up % 60) + " seconds";
    Sensors::INSTANCE.reportSensors(result);
    auto warnings = WarningHolder::GetWarnings();
    for (const auto& w : warnings) {
        // Appending to the absent key creates the array, so with no warnings there is no
        // "warnings" key at all.
        result["warnings"].append(w);
    }
    result["MQTT"]["configured"] = !getSetting("MQTTHost").empty();
    result["MQTT"]["connected"] = Events::HandlersConnected();

    if (mode != REMOTE_MODE) {
        Scheduler* s = scheduler;
        // Without a scheduler, the next-playlist fields are empty and "scheduler" is an empty
        // object.
        result["next_playlist"]["playlist"] = s ? s->GetNextPlaylistName() : "";
        result["next_playlist"]["start_time"] = s ? s->GetNextPlaylistStartStr() : "";
        // Writes the player's keys, such as current_playlist and seconds_played, into the same
        // result.
        Player::INSTANCE.GetCurrentStatus(result);
        result["scheduler"] = s ? s->GetInfo() : Json::Value(Json::objectValue);
        return;
    }
    // Remote: what the master's synchronisation has us play.
    std::string seqName;
    int elapsed = 0, remaining = 0;
    if (sequence && sequence->IsSequenceRunning()) {
        seqName = sequence->GetSequenceName();
        elapsed = sequence->seqMSElapsed / 1000;
        remaining = sequence->seqMSRemaining / 1000;
    }
    std::string mediaName;
    int mediaMS = 0, mediaDurationMS = 0;
    // When MultiSync reports media, its timing replaces the sequence's.
    if (MultiSync::INSTANCE.GetRemoteMedia(mediaName, mediaMS, mediaDurationMS)) {
        elapsed = mediaMS / 1000;
        remaining = std::max(0, mediaDurationMS - mediaMS) / 1000;
    }
    if (!seqName.empty() || !mediaName.empty()) {
        bool held = MultiSync::INSTANCE.IsRemoteHeld();
        // 1 and 5 are the values of Player::PLAYING and PAUSED; with nothing playing, the player's
        // own status stays.
        result["status"] = held ? 5 : 1;
        result["status_name"] = held ? "paused" : "playing";
    }
    result["playlist"] = seqName;
    result["sequence_filename"] = seqName;
    result["media_filename"] = mediaName;
    result["current_sequence"] = seqName;
    result["current_song"] = mediaName;
    result["seconds_played"] = std::to_string(elapsed);
    result["seconds_elapsed"] = std::to_string(elapsed);
    result["seconds_remaining"] = std::to_string(remaining);
    result["time_elapsed"] = secondsToTime(elapsed);
    result["time_remaining"] = secondsToTime(remaining);
}

std::shared_ptr<http_response> PlayerResource::render_GET(const http_request& req) {
    std::string path = Endpoint(req);
    LogRequest(req, "URL:", path);
    Json::Value result;
    if (path == "effects") {
        LogDebug(kivlog::HTTP, "API - Getting list of running effects\n");
        // Effect sequences cannot run on this player; overlay effects can.
        result["runningEffects"] = GetRunningOverlayEffects();
        SetOKResult(result, "");
    } else if (path == "log") {
        // Each registered logger is reported by name with its current level word.
        for (auto* l : KIVLogger::INSTANCE.loggers) {
            result["log"][l->name] = LevelName(l->level.load(std::memory_order_relaxed));
        }
        SetOKResult(result, "");
    } else if (path == "status") {
        LogDebug(kivlog::HTTP, "API - Getting kivd status\n");
        GetCurrentKIVDStatus(result);
    } else if (path == "warnings") {
        // The only branch that answers a bare array without Status; the final check lets arrays
        // through.
        result = Json::Value(Json::arrayValue);
        for (const auto& w : WarningHolder::GetWarnings()) {
            result.append(w);
        }
    } else if (path == "outputs") {
        result = GetChannelOutputStatistics();
        SetOKResult(result, "");
    } else if (path == "outputs/remap") {
        result = OutputProcessors::INSTANCE.toJSON();
        SetOKResult(result, "");
    } else if (path == "e131stats") {
        result = GetE131UniverseBytesReceived();
        // Only a result with "universes" counts as an answer; otherwise it is replaced by a 400
        // error.
        if (result.isObject() && result.isMember("universes")) {
            SetOKResult(result, "");
        } else {
            result = Json::Value();
            SetErrorResult(result, 400, "GetE131UniverseBytesReceived() did not return any universes.");
        }
    } else if (path == "multiSyncSystems" || path == "multiSyncStats") {
        // With reset=1 the counters are cleared before they are read, so the answer shows them
        // fresh.
        if (path == "multiSyncStats" && req.get_arg("reset") == "1") {
            MultiSync::INSTANCE.ResetSyncStats();
        }
        result = path == "multiSyncSystems" ? MultiSync::INSTANCE.GetSystems(req.get_arg("localOnly") == "1", true)
                                            : MultiSync::INSTANCE.GetSyncStats();
        if (result.isObject() && result.isMember("systems")) {
            SetOKResult(result, "");
        } else {
            result = Json::Value();
            SetErrorResult(result, 400, "MultiSync did not return any systems.");
        }
    } else if (path == "playlists") {
        LogDebug(kivlog::HTTP, "API - Getting current playlist\n");
        result["playlists"] = Json::Value(Json::arrayValue);
        // At most one name, the running playlist's; the list is empty when idle.
        if (Player::INSTANCE.IsPlaying()) {
            result["playlists"].append(Player::INSTANCE.GetPlaylistName());
        }
        SetOKResult(result, "");
    } else if (path == "playlist/filetime") {
        result["fileTime"] = Json::Int64(Player::INSTANCE.IsPlaying() ? Player::INSTANCE.GetFileTime() : 0);
        SetOKResult(result, "");
    } else if (path == "playlist/config") {
        if (Player::INSTANCE.IsPlaying()) {
            // The OK keys are added into the playlist's config object itself; a non-object config
            // is first replaced by an empty one.
            result = Player::INSTANCE.GetConfig();
            if (!result.isObject()) {
                result = Json::Value(Json::objectValue);
            }
        }
        SetOKResult(result, "");
    } else if (path == "schedule") {
        Scheduler* s = scheduler;
        if (s) {
            result["schedule"] = s->GetSchedule();
            SetOKResult(result, "");
        } else {
            SetErrorResult(result, 400, "The scheduler is not running");
        }
    } else if (path == "version") {
        GetVersion(result);
    } else if (path == "volume") {
        std::string set = req.get_arg("set");
        // A "set" value is applied before the answer, so both forms report the volume after the
        // change. With simple=true the answer is the bare number as plain text.
        if (!set.empty()) {
            int v = 0;
            if (!ParseInt(set, v)) {
                SetErrorResult(result, 400, "Invalid volume \"" + set + "\"");
                return JsonResultResponse(req, result, 400);
            }
            VolumeStore::INSTANCE.Set(v);
        }
        if (req.get_arg("simple") == "true") {
            return std::make_shared<string_response>(std::to_string(VolumeStore::INSTANCE.Get()), 200, "text/plain");
        }
        result["volume"] = VolumeStore::INSTANCE.Get();
        SetOKResult(result, "");
    } else if (path == "sequence") {
        LogDebug(kivlog::HTTP, "API - Getting list of running sequences\n");
    } else {
        LogErr(kivlog::HTTP, "API - Error unknown GET request: %s\n", path.c_str());
        NotFound(result, path);
    }
    // A branch that filled nothing leaves result null, which is answered with this error object.
    if (!result.isArray() && (!result.isObject() || result.empty())) {
        result = Json::Value();
        SetErrorResult(result, 400, "GET endpoint helper did not set result JSON");
        return JsonResultResponse(req, result, 200);
    }
    return JsonResultResponse(req, result, result.isArray() ? 200 : RespCode(result));
}

std::shared_ptr<http_response> PlayerResource::render_POST(const http_request& req) {
    std::string path = Endpoint(req);
    LogRequest(req, "POST URL:", path);
    Json::Value body, result;
    // A body that is JSON but not an object gets a JSON error; one that does not parse gets a
    // plain-text 400.
    if (!ParseObjectBody(req.get_content(), body, result)) {
        if (result.isMember("Status")) {
            return JsonResultResponse(req, result, 400);
        }
        LogErr(kivlog::HTTP, "Error parsing POST content\n");
        return std::make_shared<string_response>("Error parsing POST content", 400, "text/plain");
    }
    // path.substr(8) is the model: "effects/tree" gives "tree".
    if (StartsWith(path, "effects/")) {
        CommandField(body, result, [&](const std::string& cmd) {
            LogDebug(kivlog::HTTP, "API - PostEffect(%s) cmd: %s\n", path.substr(8).c_str(), cmd.c_str());
            PostOverlayEffect(path.substr(8), cmd, body, result);
        });
    } else if (StartsWith(path, "moltan/hardware")) {
        LogDebug(kivlog::HTTP, "API - Reloading hardware config\n");
        ReloadPanelOutputs(result);
    } else if (StartsWith(path, "gpio/ext")) {
        // Either way the answer is an error: a missing "config" and a present one only get
        // different messages.
        if (!body.isMember("config")) {
            SetErrorResult(result, 400, "'config' field not specified");
        } else {
            SetErrorResult(result, 400, "GPIO is not available on this player");
        }
    } else if (StartsWith(path, "log/level/")) {
        // The text after "log/level/" goes to SetLogLevelComplex as it stands.
        std::string spec = path.substr(10);
        if (SetLogLevelComplex(spec)) {
            SetOKResult(result, "Log Level Updated");
        } else {
            SetErrorResult(result, 400, "Invalid log level specification \"" + spec + "\"");
        }
    } else if (path == "outputs") {
        CommandField(body, result, [&](const std::string& cmd) {
            // Any other command sets nothing and ends as EnsureResult's 400.
            if (cmd == "enable") {
                EnableChannelOutput();
                SetOKResult(result, "channel output enabled");
            } else if (cmd == "disable") {
                DisableChannelOutput();
                SetOKResult(result, "channel output disabled");
            }
        });
    } else if (path == "outputs/remap") {
        CommandField(body, result, [&](const std::string& cmd) {
            if (cmd == "reload") {
                // The message includes the count ReloadOutputProcessors returns.
                int n = ReloadOutputProcessors();
                SetOKResult(result, "channel remaps reloaded (" + std::to_string(n) + " output processors)");
            }
        });
    } else if (StartsWith(path, "playlists/")) {
        // Playlist control lives in "/player"; these only log, and the caller sees nothing was done.
        LogDebug(kivlog::HTTP, "API - playlists request '%s' w/ content '%s'\n", path.c_str(),
                 req.get_content().c_str());
    } else if (path == "schedule") {
        CommandField(body, result, [&](const std::string& cmd) {
            if (cmd == "reload") {
                Scheduler* s = scheduler;
                if (s) {
                    s->ReloadScheduleFile();
                    SetOKResult(result, "Schedule reload triggered");
                } else {
                    SetErrorResult(result, 400, "The scheduler is not running");
                }
            }
        });
    } else if (StartsWith(path, "volume/")) {
        int v = 0;
        if (ParseInt(path.substr(7), v)) {
            // The answer carries what Set returns; "volume/80" passes 80.
            result["volume"] = VolumeStore::INSTANCE.Set(v);
            SetOKResult(result, "Volume set");
        } else {
            SetErrorResult(result, 400, "Invalid volume \"" + path.substr(7) + "\"");
        }
    } else if (StartsWith(path, "sequences/")) {
        LogDebug(kivlog::HTTP, "API - sequence request '%s'\n", path.substr(10).c_str());
    } else if (path == "settings/reload") {
        LogDebug(kivlog::HTTP, "API - Reloading all settings\n");
    } else if (StartsWith(path, "settings/reload/")) {
        LogDebug(kivlog::HTTP, "API - Reloading setting: %s\n", path.substr(16).c_str());
    } else if (path == "restart") {
        LogDebug(kivlog::HTTP, "API - Restarting kivd daemon\n");
    } else if (path == "shutdown") {
        // The answer is filled before ShutdownKIVD is called.
        SetOKResult(result, "Shutting down kivd");
        ShutdownKIVD(false);
    } else {
        LogErr(kivlog::HTTP, "API - Error unknown POST request: %s\n", path.c_str());
        NotFound(result, path);
    }
    EnsureResult(result, "POST");
    return JsonResultResponse(req, result, RespCode(result));
}

std::shared_ptr<http_response> PlayerResource::render_PUT(const http_request& req) {
    std::string path = Endpoint(req);
    LogRequest(req, "PUT URL:", path);
    Json::Value result;
    if (StartsWith(path, "playlists/")) {
        if (EndsWith(path, "/settings")) {
            // "playlists/show/settings" is 23 characters. Skipping 10 for "playlists/" and
            // dropping 9 for "/settings" leaves substr(10, 4) = "show".
            LogDebug(kivlog::HTTP, "API - Updating runtime settings for playlist '%s'\n",
                     path.substr(10, path.size() - 19).c_str());
        }
    } else {
        LogErr(kivlog::HTTP, "API - Error unknown PUT request: %s\n", path.c_str());
        NotFound(result, path);
    }
    EnsureResult(result, "PUT");
    // The body is JSON but labelled text/plain, as for DELETE.
    return JsonResultResponse(req, result, RespCode(result), "text/plain");
}

std::shared_ptr<http_response> PlayerResource::render_DELETE(const http_request& req) {
    std::string path = Endpoint(req);
    LogRequest(req, "DELETE URL:", path);
    Json::Value result;
    if (path == "e131stats") {
        LogDebug(kivlog::HTTP, "Resetting E131 Statistics\n");
        ResetBytesReceived();
        SetOKResult(result, "Stats Cleared");
    } else {
        LogErr(kivlog::HTTP, "API - Error unknown DELETE request: %s\n", path.c_str());
        NotFound(result, path);
    }
    EnsureResult(result, "DELETE");
    return JsonResultResponse(req, result, RespCode(result), "text/plain");
}

// start is updated in place, so the caller can keep the reset value.
int StatusUptime(time_t& start, time_t now, long systemUptime) {
    long up = (long)(now - start);
    // The clock moved forward since start (time synchronisation): count from now.
    if (systemUptime >= 0 && systemUptime < up) {
        start = now;
        up = 0;
    }
    // A clock moved backwards gives a negative difference, reported as 0.
    return up < 0 ? 0 : (int)up;
}
