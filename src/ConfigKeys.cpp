#include "ConfigKeys.h"

#include <algorithm>
#include <cctype>

size_t KeyEditDistance(const std::string& a, const std::string& b) {
    // One row of the table at a time: keys are short, this runs only at start-up.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<UnknownKey> FindUnknownKeys(const Json::Value& object, const std::vector<std::string>& known) {
    std::vector<UnknownKey> out;
    if (!object.isObject()) return out;
    for (const std::string& key : object.getMemberNames()) {
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        UnknownKey u{key, ""};
        // Near enough to be a typo: a third of the key's letters, at least two (a missing
        // and a swapped letter), so "foo" does not turn into "id".
        size_t best = std::max<size_t>(2, key.size() / 3) + 1;
        for (const std::string& k : known) {
            const size_t d = KeyEditDistance(key, k);
            if (d < best) {
                best = d;
                u.suggestion = k;
            }
        }
        out.push_back(std::move(u));
    }
    return out;
}

std::string DescribeUnknownKey(const UnknownKey& unknown, const std::vector<std::string>& known) {
    std::string text = "unknown key \"" + unknown.key + "\"";
    if (!unknown.suggestion.empty()) return text + " (did you mean \"" + unknown.suggestion + "\"?)";
    text += " (known keys:";
    for (size_t i = 0; i < known.size(); i++) text += (i ? ", \"" : " \"") + known[i] + "\"";
    return text + ")";
}
