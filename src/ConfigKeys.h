#pragma once

#include <string>
#include <vector>

#include <json/json.h>

// Finding keys of a configuration object that nothing reads, so a typo ("enable" for
// "enabled") is reported instead of silently leaving a default in force. Pure functions,
// safe from any thread.

struct UnknownKey {
    std::string key;
    // The known key nearest to it (edit distance, case ignored), "" when none is close
    // enough to be a slip of the keyboard.
    std::string suggestion;
};

// Levenshtein distance between a and b, letters compared without case.
size_t KeyEditDistance(const std::string& a, const std::string& b);

// The members of `object` not in `known`, in key order. Nothing for a
// value that is not an object.
std::vector<UnknownKey> FindUnknownKeys(const Json::Value& object, const std::vector<std::string>& known);

// "unknown key "enable" (did you mean "enabled"?)", or with the list of known keys when
// no known key is near.
std::string DescribeUnknownKey(const UnknownKey& unknown, const std::vector<std::string>& known);
