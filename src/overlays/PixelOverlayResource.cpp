// The overlay manager's HTTP resources, "/models" and "/overlays":
//   GET    /models, /overlays/models               every model, described (?simple=true: names)
//   GET    /models/NAME, /overlays/model/NAME       one model: definition, size, state, effect
//   GET    /overlays/model/NAME/data[?rle=true]     its pixels (r, g, b or runs of n, r, g, b)
//   PUT    /overlays/model/NAME/state   {"State": 0-3 or "Enabled", ...}
//   PUT    /overlays/model/NAME/fill    {"Value": v} | {"RGB": [r, g, b]} | {"Color": "#RRGGBB"}
//   PUT    /overlays/model/NAME/clear
//   PUT    /overlays/model/NAME/effect, DELETE ..., GET /overlays/effects[/NAME], /overlays/fonts:
//          see OverlayEffectResource.cpp
//   PUT    /overlays/model/NAME/pixel   {"X": x, "Y": y, "RGB": [r, g, b]}
//   PUT    /overlays/model/NAME/rect    {"X", "Y", "W", "H", "RGB": [r, g, b] | "Data": [w*h*3],
//                                        "State": blending, default Enabled}
//   PUT    /overlays/model/NAME/save    {"Filename": optional}: PNG in the media's images folder
//   PUT    /overlays/range/FIRST[-LAST] {"Value": v} | {"delete": true}
//   PUT    /overlays/range              {"deleteAll": true}
//   POST   /models, /overlays/models    a definition (adds it) or {"models": [...]} (replaces all)
//   POST   /models/reload               reads the model file again
//   DELETE /models/NAME, /overlays/model/NAME
// Answers are result objects ("Status", "respCode", "Message"); bad input answers 4xx and
// changes nothing. Runs on the HTTP workers; models are held by shared pointer while used.
#include <cmath>
#include <cstring>

#include "common.h"
#include "httpserver/http_response.h"
#include "log.h"
#include "overlays/OverlayHttp.h"
#include "overlays/PixelOverlayManager.h"

using httpserver::http_request;
using httpserver::http_response;
using httpserver::string_response;

namespace {

using namespace overlayhttp;

// A whole number lo..hi from a JSON number or numeric text.
bool intIn(const Json::Value& v, long long lo, long long hi, long long& out) {
    // Each branch below sets out from one JSON kind; the range check at the end applies to all of
    // them alike.
    if (v.isInt64()) {
        out = v.asInt64();
    } else if (v.isUInt64()) {
        // An unsigned value that is not also an int64 is above the int64 maximum, far beyond any
        // lo..hi passed in this file.
        return false; // above every range used here
    } else if (v.isDouble()) {
        double d = v.asDouble();
        // Rejects NaN, infinities, fractions and magnitudes past 1e15, so the cast to long long
        // cannot overflow; 12.0 gives 12, 12.5 fails.
        if (!std::isfinite(d) || d != std::floor(d) || d < -1e15 || d > 1e15) return false;
        out = (long long)d;
    } else if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        // errno is cleared first so only this call's ERANGE marks overflow; strtoll skips leading
        // spaces, so " 7" gives 7, while "7x" fails the end check and "" the empty check.
        errno = 0;
        out = strtoll(s.c_str(), &end, 10);
        if (s.empty() || errno || *end) return false;
    } else {
        return false;
    }
    // The range check comes last, so out may already hold the parsed value when false is returned,
    // e.g. 300 for 0..255.
    return out >= lo && out <= hi;
}

// Reads body[key] as lo..hi; false with a 400 result naming the key.
bool field(const Json::Value& body, const char* key, long long lo, long long hi, long long& out, Json::Value& result) {
    // A missing key and a bad value get different messages; the bounds come from the caller, so X
    // on a 32-wide model reads "from 0 to 31".
    if (!body.isMember(key)) {
        errorResult(result, 400, std::string("'") + key + "' is missing");
        return false;
    }
    if (!intIn(body[key], lo, hi, out)) {
        errorResult(result, 400, std::string("'") + key + "' must be a whole number from " + std::to_string(lo) +
                                     " to " + std::to_string(hi));
        return false;
    }
    return true;
}

bool rgbField(const Json::Value& body, const char* key, int rgb[3], Json::Value& result) {
    const Json::Value& v = body[key];
    long long c;
    // Shape is checked before any element, and the first bad element stops the loop with rgb
    // partly written; callers use rgb only on true. [255, "128", 0] gives 255, 128, 0 since
    // numeric text is accepted.
    if (!v.isArray() || v.size() != 3) {
        errorResult(result, 400, std::string("'") + key + "' must be an array of three values 0 to 255");
        return false;
    }
    for (Json::ArrayIndex i = 0; i < 3; i++) {
        if (!intIn(v[i], 0, 255, c)) {
            errorResult(result, 400, std::string("'") + key + "' must be an array of three values 0 to 255");
            return false;
        }
        rgb[i] = int(c);
    }
    return true;
}

bool stateField(const Json::Value& body, const char* key, PixelOverlayState& st, Json::Value& result) {
    const Json::Value& v = body[key];
    long long n;
    // Numeric text such as "2" fails this test and takes the number path below; other text is
    // matched by name, so "7", out of range as a number and no state name, ends in the error here.
    if (v.isString() && !intIn(v, 0, 3, n)) {
        const std::string s = v.asString();
        // st is set before validation because unknown text parses to Disabled; only isStateText
        // tells a real Disabled spelling from an unknown word.
        st = PixelOverlayState(s);
        if (!PixelOverlayState::isStateText(s)) {
            errorResult(result, 400, "'" + std::string(key) + "' must be 0 to 3 or Disabled, Enabled, Transparent, TransparentRGB");
            return false;
        }
        return true;
    }
    // Non-text values come here too; a missing key is a null value, which field reports as
    // missing.
    if (!field(body, key, 0, 3, n, result)) return false;
    st = PixelOverlayState::fromInt(n);
    return true;
}

// "N" or "N-M" (1-based channels).
bool parseRange(const std::string& text, int& first, int& last) {
    long long a, b;
    // The search starts at index 1 so a leading minus is not taken as the separator; "-5" is then
    // one number and fails the lower bound of 1.
    size_t dash = text.find('-', 1);
    // Without a dash both ends parse the same text, so "7" gives first = last = 7; "10-20" gives
    // 10 and 20, while "20-10" and "10-" fail.
    Json::Value fa(dash == std::string::npos ? text : text.substr(0, dash));
    Json::Value fb(dash == std::string::npos ? text : text.substr(dash + 1));
    if (!intIn(fa, 1, 8388608, a) || !intIn(fb, 1, 8388608, b) || b < a) return false;
    first = int(a);
    last = int(b);
    return true;
}

// The model named by piece `at` of the path, or null with a 404 result.
std::shared_ptr<OverlayModel> modelAt(const http_request& req, size_t at, Json::Value& result) {
    const std::string name = req.get_path_piece(at);
    // An empty name is not looked up; the shared pointer keeps the model usable for this request
    // even if it is deleted meanwhile.
    auto m = name.empty() ? nullptr : PixelOverlayManager::INSTANCE.findModel(name);
    if (!m) errorResult(result, 404, "No model named '" + name + "'");
    return m;
}

// Which model piece a path names: "/models/NAME..." gives 1, "/overlays/model/NAME..." 2,
// anything else 0.
size_t modelPiece(const http_request& req) {
    // The index returned is that of the name piece, and the size checks make sure it exists;
    // "/models" or "/overlays/model" alone give 0.
    const auto& p = req.get_path_pieces();
    if (p.size() >= 2 && p[0] == "models") return 1;
    if (p.size() >= 3 && p[0] == "overlays" && p[1] == "model") return 2;
    return 0;
}

bool isModelList(const http_request& req) {
    const auto& p = req.get_path_pieces();
    // Only the bare list paths match; "/models/x" does not.
    return (p.size() == 1 && p[0] == "models") || (p.size() == 2 && p[0] == "overlays" && p[1] == "models");
}

void notFound(const http_request& req, Json::Value& result) {
    // substr(1) drops the leading slash of the request path.
    errorResult(result, 404, "endpoint " + req.get_path().substr(1) + " does not exist");
}

} // namespace

void PixelOverlayManager::describeModel(OverlayModel& m, Json::Value& out) {
    // toJson fills first; Name, sizes and state keys are then always overwritten, while
    // StartChannel, StringCount and StrandsPerString are added only when toJson left them out.
    m.toJson(out);
    out["Name"] = m.getName();
    // getStartChannel is 0-based, so a model starting at channel 0 reports StartChannel 1.
    if (!out.isMember("StartChannel")) out["StartChannel"] = m.getStartChannel() + 1;
    out["ChannelCount"] = m.getChannelCount();
    if (!out.isMember("StringCount")) out["StringCount"] = m.getHeight();
    if (!out.isMember("StrandsPerString")) out["StrandsPerString"] = 1;
    out["width"] = m.getWidth();
    out["height"] = m.getHeight();
    out["channelsPerNode"] = m.getChannelsPerNode();
    // isActive carries the state number 0 to 3, not a boolean; state gives the same state as text.
    out["isActive"] = m.getState().asInt();
    out["state"] = m.getState().toString();
    // True only when isActive() holds while the state is Disabled.
    out["childRegions"] = m.isActive() && m.getState() == PixelOverlayState::Disabled;
    out["effectRunning"] = m.isEffectRunning();
    out["effectName"] = m.runningEffectName();
    out["sharedMemory"] = m.channelDataIsShared();
}

std::shared_ptr<http_response> PixelOverlayManager::render_GET(const http_request& req) {
    logRequest(req);
    Json::Value result;
    const auto& p = req.get_path_pieces();
    // Effect and font paths are handed off first so "/overlays/effects" is never taken for a model
    // route.
    if (p.size() >= 2 && p[0] == "overlays" && (p[1] == "effects" || p[1] == "fonts")) {
        return renderEffectsGET(req);
    }
    if (isModelList(req)) {
        result = Json::Value(Json::arrayValue);
        bool namesOnly = req.get_arg("simple") == "true";
        // Names are taken first and each model looked up again, so one deleted in between is
        // skipped instead of failing the list.
        for (auto& n : getModelNames()) {
            if (namesOnly) {
                result.append(n);
            } else if (auto m = findModel(n)) {
                Json::Value d;
                describeModel(*m, d);
                result.append(d);
            }
        }
        return answer(req, result);
    }
    size_t at = modelPiece(req);
    // A model path is the name alone or the name plus one action piece; anything longer is 404
    // before any lookup.
    if (!at || p.size() > at + 2) {
        notFound(req, result);
        return answer(req, result);
    }
    auto m = modelAt(req, at, result);
    if (!m) return answer(req, result);
    if (p.size() == at + 1) {
        describeModel(*m, result);
        okResult(result, "");
    } else if (p[at + 1] == "data") {
        std::string rle = req.get_arg("rle");
        // rle takes "true" or "1", while simple above takes only "true".
        bool useRle = rle == "true" || rle == "1";
        result["rle"] = useRle;
        result["width"] = m->getWidth();
        result["height"] = m->getHeight();
        result["data"] = Json::Value(Json::arrayValue);
        m->getDataJson(result["data"], useRle);
        okResult(result, "");
    } else {
        notFound(req, result);
    }
    return answer(req, result);
}

std::shared_ptr<http_response> PixelOverlayManager::render_PUT(const http_request& req) {
    logRequest(req);
    Json::Value body, result;
    // Every PUT, even clear, needs a JSON object body; otherwise objectBody's result is the
    // answer.
    if (!objectBody(req, body, result)) return answer(req, result);
    const auto& p = req.get_path_pieces();

    if (p.size() >= 2 && p[0] == "overlays" && p[1] == "range") {
        int first = 0, last = 0;
        // The bare range path only deletes all ranges, and only for a boolean true deleteAll.
        if (p.size() == 2) {
            if (body["deleteAll"].isBool() && body["deleteAll"].asBool()) {
                deleteAllChannelRanges();
                okResult(result, "All channel ranges deleted");
            } else {
                errorResult(result, 400, "PUT /overlays/range takes {\"deleteAll\": true}");
            }
        } else if (p.size() != 3 || !parseRange(p[2], first, last)) {
            errorResult(result, 400, "A channel range is FIRST or FIRST-LAST, 1 to 8388608");
        } else if (body["delete"].isBool() && body["delete"].asBool()) {
            if (deleteChannelRange(first, last)) {
                okResult(result, "Channel range deleted");
            } else {
                errorResult(result, 404, "No channel range " + p[2]);
            }
        } else {
            long long v;
            std::string error;
            // field writes the 400 result itself when Value is missing or outside 0..255.
            if (field(body, "Value", 0, 255, v, result)) {
                if (setChannelRange(first, last, uint8_t(v), error)) {
                    okResult(result, "Channel range set");
                } else {
                    errorResult(result, 400, error);
                }
            }
        }
        return answer(req, result);
    }

    if (isModelList(req)) {
        std::string error;
        // Without a models key a null value is passed; any failure of replaceModels answers 400
        // with its error, and success rewrites the model file.
        if (replaceModels(body.isMember("models") ? body["models"] : Json::Value(), true, error)) {
            okResult(result, "Models saved");
        } else {
            errorResult(result, 400, error);
        }
        return answer(req, result);
    }

    size_t at = modelPiece(req);
    // Model actions need exactly the name and one action piece.
    if (!at || p.size() != at + 2) {
        notFound(req, result);
        return answer(req, result);
    }
    auto m = modelAt(req, at, result);
    if (!m) return answer(req, result);
    const std::string& action = p[at + 1];
    int rgb[3];
    long long x, y, w, h, v;
    if (action == "state") {
        PixelOverlayState st;
        if (stateField(body, "State", st, result)) {
            m->setState(st);
            okResult(result, std::string("State set to ") + st.toString());
        }
    } else if (action == "fill") {
        // RGB wins over Color, and Color over Value; a present but bad RGB is an error rather than
        // falling through.
        if (body.isMember("RGB")) {
            if (rgbField(body, "RGB", rgb, result)) {
                m->fill(rgb[0], rgb[1], rgb[2]);
                okResult(result, "Filled");
            }
        } else if (body["Color"].isString()) {
            // Unknown colour text maps to 0, so it fills black instead of failing; "#FF8000"
            // splits into 255, 128, 0.
            uint32_t c = mapColor(body["Color"].asString());
            m->fill(c >> 16, (c >> 8) & 0xFF, c & 0xFF);
            okResult(result, "Filled");
        } else if (field(body, "Value", 0, 255, v, result)) {
            m->fill(int(v), int(v), int(v));
            okResult(result, "Filled");
        }
    } else if (action == "effect") {
        putModelEffect(*m, body, result);
    } else if (action == "clear") {
        m->clear();
        okResult(result, "Cleared");
    } else if (action == "pixel") {
        // Bounds come from the model size: on a 32 by 8 model X is 0..31 and Y 0..7; a zero-width
        // model rejects every X.
        if (field(body, "X", 0, m->getWidth() - 1, x, result) && field(body, "Y", 0, m->getHeight() - 1, y, result) &&
            rgbField(body, "RGB", rgb, result)) {
            m->setPixelValue(int(x), int(y), rgb[0], rgb[1], rgb[2]);
            okResult(result, "Pixel set");
        }
    } else if (action == "rect") {
        PixelOverlayState st = PixelOverlayState::Enabled;
        // Order matters: X and Y are read before W and H, whose upper bounds width - x and height
        // - y keep the rectangle inside; X 7 on width 10 allows W 1 to 3.
        if (!field(body, "X", 0, m->getWidth() - 1, x, result) || !field(body, "Y", 0, m->getHeight() - 1, y, result) ||
            !field(body, "W", 1, m->getWidth() - x, w, result) || !field(body, "H", 1, m->getHeight() - y, h, result) ||
            (body.isMember("State") && !stateField(body, "State", st, result))) {
            return answer(req, result);
        }
        // w and h are at least 1 and fit the model, so this holds w*h RGB triples, e.g. 3 by 2
        // gives 18 bytes.
        std::vector<uint8_t> data(size_t(w * h * 3));
        if (body.isMember("Data")) {
            const Json::Value& d = body["Data"];
            // Data must match that length exactly, and every value is checked before the model is
            // touched, so a bad value changes nothing.
            if (!d.isArray() || d.size() != data.size()) {
                errorResult(result, 400, "'Data' must be an array of W × H × 3 = " + std::to_string(data.size()) +
                                             " values 0 to 255");
                return answer(req, result);
            }
            for (Json::ArrayIndex i = 0; i < d.size(); i++) {
                if (!intIn(d[i], 0, 255, v)) {
                    errorResult(result, 400, "'Data' value " + std::to_string(i) + " is not 0 to 255");
                    return answer(req, result);
                }
                data[i] = uint8_t(v);
            }
        } else if (rgbField(body, "RGB", rgb, result)) {
            for (size_t i = 0; i < data.size(); i += 3) {
                data[i] = uint8_t(rgb[0]);
                data[i + 1] = uint8_t(rgb[1]);
                data[i + 2] = uint8_t(rgb[2]);
            }
        } else {
            return answer(req, result);
        }
        // State, default Enabled, is passed as the blending for this rectangle.
        m->setData(data.data(), int(x), int(y), int(w), int(h), st);
        okResult(result, "Rectangle set");
    } else if (action == "save") {
        std::string name = body["Filename"].isString() ? body["Filename"].asString() : "";
        // Only a plain name is taken: no slash, not . or .., at most 200 characters; a non-string
        // Filename is refused, while a missing or null one gives an empty name.
        if (name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 200 ||
            (!body["Filename"].isNull() && !body["Filename"].isString())) {
            errorResult(result, 400, "'Filename' must be a plain file name");
        } else {
            // The length limit is checked before .png is added, so a name can reach 204
            // characters; an empty name reaches saveOverlayAsImage as is.
            if (!name.empty() && !endsWith(name, ".png")) name += ".png";
            std::string path = m->saveOverlayAsImage(name);
            if (path.empty()) {
                errorResult(result, 500, "Could not save the image");
            } else {
                result["file"] = path;
                okResult(result, "Image saved");
            }
        }
    } else {
        notFound(req, result);
    }
    return answer(req, result);
}

std::shared_ptr<http_response> PixelOverlayManager::render_POST(const http_request& req) {
    logRequest(req);
    Json::Value body, result;
    // A JSON object body is required even for reload, which does not read it.
    if (!objectBody(req, body, result)) return answer(req, result);
    const auto& p = req.get_path_pieces();
    std::string error;
    if (p.size() == 2 && p[0] == "models" && p[1] == "reload") {
        if (reloadModels(error)) {
            okResult(result, "Models reloaded");
        } else {
            errorResult(result, 400, error);
        }
    } else if (isModelList(req) || (p.size() == 2 && p[0] == "overlays" && p[1] == "model")) {
        // A models key replaces every configured model; otherwise the body itself is one
        // definition to add.
        if (body.isMember("models")) {
            if (replaceModels(body["models"], true, error)) {
                okResult(result, "Models saved");
            } else {
                errorResult(result, 400, error);
            }
        } else if (addModel(body, true, error)) {
            okResult(result, "Model created");
        } else {
            // 409 is chosen from the error's text, so this status depends on addModel's message
            // containing "exists already".
            errorResult(result, error.find("exists already") != std::string::npos ? 409 : 400, error);
        }
    } else {
        notFound(req, result);
    }
    return answer(req, result);
}

std::shared_ptr<http_response> PixelOverlayManager::render_DELETE(const http_request& req) {
    logRequest(req);
    Json::Value body, result;
    size_t at = modelPiece(req);
    // Effect deletion is the only DELETE that reads a body, and it is routed before the
    // model-delete path.
    if (at && req.get_path_pieces().size() == at + 2 && req.get_path_piece(at + 1) == "effect") {
        if (!objectBody(req, body, result)) return answer(req, result);
        if (auto m = modelAt(req, at, result)) deleteModelEffect(*m, body, result);
        return answer(req, result);
    }
    // Deleting a model takes exactly the name piece; other longer paths are 404.
    if (!at || req.get_path_pieces().size() != at + 1) {
        notFound(req, result);
        return answer(req, result);
    }
    std::string error;
    const std::string name = req.get_path_piece(at);
    if (removeModel(name, true, error)) {
        okResult(result, "Model deleted");
    } else {
        // rfind at position 0 is a prefix test: an error starting with "no model" answers 404, any
        // other 400.
        errorResult(result, error.rfind("no model", 0) == 0 ? 404 : 400, error);
    }
    return answer(req, result);
}
