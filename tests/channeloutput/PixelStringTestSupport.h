#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

namespace pixeltest {

inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err << " in " << text;
    return v;
}

// One port with the given virtual strings (the inside of the "virtualStrings" list).
inline Json::Value port(const std::string& strings, int portNumber = 0) {
    return parse("{\"portNumber\": " + std::to_string(portNumber) + ", \"virtualStrings\": [" + strings + "]}");
}

} // namespace pixeltest
