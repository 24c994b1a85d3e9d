/*
 * Checks how ParseInputUniverses and LoadInputUniverses turn a channel-inputs JSON document into
 * an InputUniverseConfig, and the sequence rule of IsSequenceError. Enabled "universes" blocks are
 * expanded by universeCount, and entries with a bad id, type or channel range are dropped. A
 * document without a usable block leaves the config unloaded, and a file that fails to parse adds
 * one warning giving the path and the parse position.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>

#include "InputUniverses.h"
#include "WarningHolder.h"
#include "common.h"

namespace {

// A parse failure fails the current test, but the value is still returned to the caller.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(LoadJsonFromString(text, v)) << text;
    return v;
}

TEST(InputUniverses, ExpandsUniverseCount) {
    // Entry 10 with universeCount 3 expands to 10, 11 and 12, each starting 512 channels after the
    // one before: 1, 513, 1025.
    auto cfg = ParseInputUniverses(Parse(R"({"channelInputs":[{"type":"universes","enabled":1,"timeout":2500,
        "universes":[{"active":1,"id":10,"universeCount":3,"startChannel":1,"channelCount":512,"type":0,"priority":7},
                     {"active":1,"id":20,"startChannel":2000,"channelCount":100,"type":1,"address":"10.0.0.9"},
                     {"active":1,"id":30,"startChannel":3000,"channelCount":100,"type":2,"address":"ignored"}]}]})"));
    EXPECT_TRUE(cfg.loaded);
    EXPECT_EQ(cfg.timeoutMs, 2500);
    ASSERT_EQ(cfg.universes.size(), 5u);
    const int ids[] = {10, 11, 12, 20, 30};
    const int starts[] = {1, 513, 1025, 2000, 3000};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(cfg.universes[i].universe, ids[i]);
        EXPECT_EQ(cfg.universes[i].startAddress, starts[i]);
    }
    EXPECT_EQ(cfg.universes[0].priority, 7);
    EXPECT_EQ(cfg.universes[3].unicastAddress, "10.0.0.9");
    // The address given on the type-2 entry is not kept.
    EXPECT_EQ(cfg.universes[4].unicastAddress, "");
}

TEST(InputUniverses, SkipsDisabledInactiveAndInvalid) {
    // Only the third block counts: the first is disabled and the second has another type. Within
    // it, the entries that are inactive, of type 7, with id -1 or 65536, start 0, count 0, ending
    // at 8388200 + 512 past the end, or not objects are all dropped.
    auto cfg = ParseInputUniverses(Parse(R"({"channelInputs":[
        {"type":"universes","enabled":0,"universes":[{"active":1,"id":1,"startChannel":1,"channelCount":1,"type":0}]},
        {"type":"other","enabled":1,"universes":[{"active":1,"id":2,"startChannel":1,"channelCount":1,"type":0}]},
        {"type":"universes","enabled":1,"universes":[
            {"active":0,"id":3,"startChannel":1,"channelCount":1,"type":0},
            {"active":1,"id":4,"startChannel":1,"channelCount":1,"type":7},
            {"active":1,"id":-1,"startChannel":1,"channelCount":1,"type":0},
            {"active":1,"id":65536,"startChannel":1,"channelCount":1,"type":0},
            {"active":1,"id":5,"startChannel":0,"channelCount":1,"type":0},
            {"active":1,"id":6,"startChannel":1,"channelCount":0,"type":0},
            {"active":1,"id":7,"startChannel":8388200,"channelCount":512,"type":0},
            {"active":1,"id":65534,"universeCount":5,"startChannel":1,"channelCount":1,"type":2},
            {"active":1,"id":100,"universeCount":3,"startChannel":8387585,"channelCount":512,"type":0},
            "not an object"]}]})"));
    EXPECT_TRUE(cfg.loaded);
    // The block gives no timeout, so timeoutMs is -1.
    EXPECT_EQ(cfg.timeoutMs, -1);
    std::vector<int> ids;
    for (auto& u : cfg.universes) ids.push_back(u.universe);
    // 65534 and 65535 fit; universe 101 ends exactly at the last channel, 102 would not.
    EXPECT_EQ(ids, (std::vector<int>{65534, 65535, 100, 101}));
}

TEST(InputUniverses, NothingLoadedFromBadDocuments) {
    // A non-object, no channelInputs, a non-array channelInputs and a block without "enabled" all
    // leave loaded false.
    for (const char* text : {"[]", "{}", R"({"channelInputs":5})", R"({"channelInputs":[{"type":"universes"}]})"}) {
        auto cfg = ParseInputUniverses(Parse(text));
        EXPECT_FALSE(cfg.loaded) << text;
        EXPECT_TRUE(cfg.universes.empty()) << text;
    }
}

TEST(InputUniverses, FileErrors) {
    EXPECT_FALSE(LoadInputUniverses("/nonexistent/ci-universes.json").loaded);
    std::string path = testing::TempDir() + "ci-universes-bad.json";
    {
        std::ofstream f(path);
        f << "{ not json";
    }
    WarningHolder::ClearWarnings();
    EXPECT_FALSE(LoadInputUniverses(path).loaded);
    auto warnings = WarningHolder::GetWarnings();
    EXPECT_EQ(warnings.size(), 1u);
    warnings.resize(1); // not an ASSERT: an early return would leave the file behind
    // rfind from position 0 checks only that the warning begins with the path and the parse
    // position.
    EXPECT_EQ(warnings.front().rfind("Input universes not loaded: " + path + ": line 1, column 3: ", 0), 0u)
        << warnings.front();
    WarningHolder::ClearWarnings();
    {
        std::ofstream f(path);
        f << R"({"channelInputs":[{"type":"universes","enabled":1,"universes":[
              {"active":1,"id":1,"startChannel":1,"channelCount":512,"type":0}]}]})";
    }
    auto cfg = LoadInputUniverses(path);
    EXPECT_TRUE(cfg.loaded);
    EXPECT_EQ(cfg.universes.size(), 1u);
    remove(path.c_str());
}

TEST(InputUniverses, SequenceCheck) {
    struct {
        int last, next;
        bool error;
    } cases[] = {{1, 2, false}, {1, 3, true}, {5, 5, true}, {255, 0, false}, {255, 1, false},
                 {255, 2, true}, {254, 255, false}, {10, 9, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsSequenceError(c.last, c.next), c.error) << c.last << " -> " << c.next;
    }
}

} // namespace
