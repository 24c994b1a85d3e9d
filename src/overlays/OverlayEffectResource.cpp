// The overlay manager's effect paths:
//   GET    /overlays/effects             the effect names
//   GET    /overlays/effects/NAME        its argument list, as /commands/NAME gives one
//   GET    /overlays/fonts               the installed fonts' names
//   PUT    /overlays/model/NAME/effect   {"effect": name, "args": [...], "autoEnable": state}
//   DELETE /overlays/model/NAME/effect   ["autoEnable": "Disabled" keeps the model's state]
// Unknown models and effects answer 404, arguments an effect refuses 400 with its reason.
#include "overlays/OverlayEffectControl.h"
#include "overlays/OverlayHttp.h"
#include "overlays/PixelOverlayEffect.h"
#include "overlays/PixelOverlayManager.h"

using namespace overlayhttp;

namespace {

// body["autoEnable"] (default "Enabled"); false with a 400 result.
bool autoEnableField(const Json::Value& body, std::string& out, Json::Value& result) {
    // The default is set first, so a body without the key succeeds with "Enabled".
    out = "Enabled";
    if (!body.isMember("autoEnable")) return true;
    // A non-string or unknown state fills `result` with a 400, and the caller must return without
    // acting.
    if (!body["autoEnable"].isString() || !PixelOverlayState::isStateText(body["autoEnable"].asString())) {
        errorResult(result, 400, "'autoEnable' must be Disabled, Enabled, Transparent or TransparentRGB");
        return false;
    }
    out = body["autoEnable"].asString();
    return true;
}

} // namespace

// Dispatches on the path pieces after the first: "effects" or "fonts" as a list, or "effects/NAME"
// for one effect's description. Any other path answers 404, naming the path without its leading
// slash.
std::shared_ptr<http_response> PixelOverlayManager::renderEffectsGET(const http_request& req) {
    const auto& p = req.get_path_pieces();
    Json::Value result(Json::arrayValue);
    if (p.size() == 2 && p[1] == "effects") {
        for (const auto& n : PixelOverlayEffect::GetPixelOverlayEffects()) result.append(n);
    } else if (p.size() == 2 && p[1] == "fonts") {
        for (const auto& n : getFonts()) result.append(n);
    } else if (p.size() == 3 && p[1] == "effects") {
        PixelOverlayEffect* e = PixelOverlayEffect::GetPixelOverlayEffect(p[2]);
        if (e) {
            result = e->getDescription();
        } else {
            // `result` is reset to an object first, because it started as an array.
            errorResult(result = Json::Value(), 404, "No overlay effect named '" + p[2].substr(0, 60) + "'");
        }
    } else {
        errorResult(result = Json::Value(), 404, "endpoint " + req.get_path().substr(1) + " does not exist");
    }
    return answer(req, result);
}

// The body is validated in order: "effect", then "args", then "autoEnable". The first failure
// answers 400 and nothing is started.
void PixelOverlayManager::putModelEffect(OverlayModel& m, const Json::Value& body, Json::Value& result) {
    if (!body["effect"].isString() || body["effect"].asString().empty()) {
        errorResult(result, 400, "'effect' must name an overlay effect");
        return;
    }
    std::vector<std::string> args;
    const Json::Value& a = body["args"];
    // A missing "args" is null and means no arguments.
    if (!a.isNull() && !a.isArray()) {
        errorResult(result, 400, "'args' must be an array of texts");
        return;
    }
    for (const auto& v : a) {
        // Numbers and booleans are accepted and passed on as their text form, so 5 becomes "5" and
        // true becomes "true".
        if (!v.isString() && !v.isNumeric() && !v.isBool()) {
            errorResult(result, 400, "'args' must be an array of texts");
            return;
        }
        args.push_back(v.asString());
    }
    std::string autoEnable, error;
    if (!autoEnableField(body, autoEnable, result)) return;
    // StartOverlayEffect overwrites this with 404 or 400 when it fails.
    int code = 400;
    if (StartOverlayEffect(m.getName(), body["effect"].asString(), autoEnable, args, error, code)) {
        okResult(result, body["effect"].asString() + " started");
    } else {
        errorResult(result, code, error);
    }
}

// Answers OK even when nothing was running; only an invalid "autoEnable" makes it fail.
void PixelOverlayManager::deleteModelEffect(OverlayModel& m, const Json::Value& body, Json::Value& result) {
    std::string autoEnable;
    if (!autoEnableField(body, autoEnable, result)) return;
    StopOverlayEffects(m.getName(), autoEnable);
    okResult(result, "Effects stopped");
}
