/*
 * Reads the media directory and the daemon's API port for the command-line client straight from
 * files. Values are trimmed of blanks and quotes, and a built-in default is used when a file is
 * missing or says nothing usable.
 */
#include "KivClientConfig.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings.h"

namespace {

std::string trimmed(const std::string& s, bool quotes) {
    auto drop = [quotes](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || (quotes && c == '"'); };
    size_t b = 0, e = s.size();
    while (b < e && drop(s[b])) {
        b++;
    }
    while (e > b && drop(s[e - 1])) {
        e--;
    }
    return s.substr(b, e - b);
}

} // namespace

std::string KivClientMediaDir() {
    const char* env = getenv("KIV_MEDIA_DIR");
    if (env && *env) {
        return env;
    }
    std::ifstream in(getKIVDDir("/www/media_root.txt"));
    std::stringstream text;
    text << in.rdbuf();
    std::string dir = trimmed(text.str(), false);
    // An unreadable or blank file gives the built-in folder.
    return dir.empty() ? "/home/kiv/media" : dir;
}

std::string ReadSettingsFileValue(const std::string& path, const std::string& key, const std::string& fallback) {
    std::ifstream in(path);
    std::string line, value = fallback;
    // There is no break, so a later line with the same key replaces the value. Example: `APIPort =
    // "8080"` yields 8080.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || trimmed(line.substr(0, eq), true) != key) {
            continue;
        }
        // As the daemon reads it: a value ends at a second "=".
        size_t end = line.find('=', eq + 1);
        value = trimmed(line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1), true);
    }
    return value;
}

int KivClientApiPort(const std::string& mediaDir) {
    std::string text = ReadSettingsFileValue(mediaDir + "/settings", "APIPort", "");
    char* end = nullptr;
    long port = strtol(text.c_str(), &end, 10);
    // The *end test catches trailing text such as "80x"; the range check rejects 0 and numbers
    // above 65535.
    if (text.empty() || *end != 0 || port < 1 || port > 65535) {
        return KIV_DEFAULT_API_PORT;
    }
    return (int)port;
}
