/*
 * Reads numeric settings from JSON configuration values that may be numbers, booleans or numeric
 * text. A missing key, a non-object config or any other value type gives the caller's default, and
 * doubles are clamped into the int range before truncation.
 */
#include "channeloutput/JsonNumbers.h"

#include <climits>
#include <cstdlib>

namespace {
// Truncates toward zero after clamping, so 3.9 gives 3 and -3.9 gives -3.
int clampToInt(double d) {
    if (d >= (double)INT_MAX) {
        return INT_MAX;
    }
    if (d <= (double)INT_MIN) {
        return INT_MIN;
    }
    return (int)d;
}
} // namespace

int JsonReadInt(const Json::Value& cfg, const char* key, int dflt) {
    // A non-object config is read as null, which falls through every test to dflt.
    const Json::Value& v = cfg.isObject() ? cfg[key] : Json::Value::nullSingleton();
    if (v.isInt()) {
        return v.asInt();
    }
    if (v.isNumeric()) {
        return clampToInt(v.asDouble());
    }
    if (v.isBool()) {
        return v.asBool() ? 1 : 0;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        double d = strtod(s.c_str(), &end);
        // strtod parses a leading number and ignores the rest: "12abc" gives 12, " 7.8" gives 7,
        // and "abc" consumes nothing, so it gives dflt.
        return end == s.c_str() ? dflt : clampToInt(d);
    }
    return dflt;
}

double JsonReadDouble(const Json::Value& cfg, const char* key, double dflt) {
    const Json::Value& v = cfg.isObject() ? cfg[key] : Json::Value::nullSingleton();
    if (v.isNumeric()) {
        return v.asDouble();
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        double d = strtod(s.c_str(), &end);
        return end == s.c_str() ? dflt : d;
    }
    return dflt;
}
