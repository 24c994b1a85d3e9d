/*
 * Checks the UDP output's configuration helpers directly, without building an output.
 * udpconfig::ResolveUniverseType turns an entry's "type" (a number, a numeric string or a protocol
 * name) into a type number or an error. FindUnknownKeys and DescribeUnknownKey report misspelt
 * keys against OUTPUT_KEYS or UNIVERSE_KEYS, with KeyEditDistance choosing the suggestion. Each
 * case table runs under SCOPED_TRACE, so a failure names the JSON text that caused it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ConfigKeys.h"
#include "UDPOutputConfig.h"

#include "common.h"

namespace {

// A parse failure is recorded as a test failure showing the text and the parser's errors. The
// value is still returned, so the case goes on and reports its own mismatches.
Json::Value parse(const std::string& text) {
    Json::Value v;
    std::string errs;
    EXPECT_TRUE(ParseJson(text, v, errs)) << text << ": " << errs;
    return v;
}

TEST(UDPOutputConfig, UniverseTypesByNumberOrProtocolName) {
    struct Case {
        const char* entry;
        int type; // -1: refused
        const char* error;
    };
    const Case cases[] = {
        {R"({})", 0, ""},
        {R"({"type": 3})", 3, ""},
        {R"({"type": "7"})", 7, ""},
        {R"({"type": "E131"})", 0, ""},
        {R"({"type": "e1.31", "address": "10.0.0.5"})", 1, ""},
        {R"({"type": "sACN", "address": ""})", 0, ""},
        {R"({"type": "ArtNet"})", 2, ""},
        {R"({"type": "Art-Net", "address": "10.0.0.5"})", 3, ""},
        {R"({"type": "ARTNET", "address": "10.0.0.5"})", 3, ""},
        {R"({"type": "ddp"})", 5, ""},
        {R"({"type": "KiNet"})", 6, ""},
        {R"({"type": "KiNet v2"})", 7, ""},
        {R"({"type": "kinet_v1"})", 6, ""},
        {R"({"type": "sACNx"})", -1, "unknown type \"sACNx\""},
        {R"({"type": "DMX"})", -1, "E1.31, ArtNet, DDP, KiNet"},
        {R"({"type": "Twinkly", "address": "10.0.0.9"})", 8, ""},
        {R"({"type": 8})", 8, ""},
        {R"({"type": 9})", -1, "unknown type 9"},
        {R"({"type": -1})", -1, "unknown type -1"},
        {R"({"type": [1]})", -1, "neither number nor name"},
        {R"([1])", -1, "not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Starts at 99 so that the type check below also proves a refused entry writes -1 into
        // type rather than leaving it untouched.
        int type = 99;
        std::string error;
        const bool ok = udpconfig::ResolveUniverseType(parse(c.entry), type, error);
        EXPECT_EQ(ok, c.type >= 0) << error;
        EXPECT_EQ(type, c.type);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(UDPOutputConfig, UnknownKeysNameTheNearestKnownOne) {
    struct Case {
        const char* object;
        const std::vector<std::string>* known;
        std::vector<std::string> described; // one per unknown key, in key order
    };
    const auto* out = &udpconfig::OUTPUT_KEYS;
    const auto* uni = &udpconfig::UNIVERSE_KEYS;
    // Unknown keys are reported sorted by name, not in the order they appear in the text:
    // "adress", "chanelCount", "startchannel". Case is ignored when matching, so "Enabled" and
    // "startchannel" find their keys. When no known key is close, as with "dedup" against
    // "deDuplicate", the message lists every known key instead.
    const Case cases[] = {
        {R"({"type": "UDP", "enabled": 1, "universes": [], "interface": "lo", "threaded": 0,
             "startChannel": 0, "channelCount": -1})", out, {}},
        {R"({"type": "UDP", "enable": 1})", out, {R"(unknown key "enable" (did you mean "enabled"?))"}},
        {R"({"universe": []})", out, {R"(unknown key "universe" (did you mean "universes"?))"}},
        {R"({"Enabled": 1, "treaded": 1})", out,
         {R"(unknown key "Enabled" (did you mean "enabled"?))", R"(unknown key "treaded" (did you mean "threaded"?))"}},
        {R"({"adress": "1.2.3.4", "startchannel": 1, "chanelCount": 3})", uni,
         {R"(unknown key "adress" (did you mean "address"?))", R"(unknown key "chanelCount" (did you mean "channelCount"?))",
          R"(unknown key "startchannel" (did you mean "startChannel"?))"}},
        {R"({"universeCnt": 2, "dedup": 1})", uni,
         {R"(unknown key "dedup" (known keys: "type", "address", "startChannel", "channelCount", "id", )"
          R"("universeCount", "priority", "description", "active", "monitor", "deDuplicate"))",
          R"(unknown key "universeCnt" (did you mean "universeCount"?))"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        std::vector<std::string> described;
        for (const UnknownKey& u : FindUnknownKeys(parse(c.object), *c.known))
            described.push_back(DescribeUnknownKey(u, *c.known));
        EXPECT_EQ(described, c.described);
    }
    // A JSON array has no keys, so nothing is reported for it.
    EXPECT_TRUE(FindUnknownKeys(parse("[1, 2]"), *out).empty());
}

// Case does not count, so "Address" and "address" are 0 apart. Otherwise each insert, delete or
// substitute costs 1. For example, kitten→sitting needs k→s, e→i and an added g, which makes 3.
TEST(UDPOutputConfig, EditDistance) {
    EXPECT_EQ(KeyEditDistance("", ""), 0u);
    EXPECT_EQ(KeyEditDistance("enable", "enabled"), 1u);
    EXPECT_EQ(KeyEditDistance("Address", "address"), 0u);
    EXPECT_EQ(KeyEditDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(KeyEditDistance("", "id"), 2u);
}

} // namespace
