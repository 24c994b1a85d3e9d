#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// Media files for tests, made by the ffmpeg program at test time (no media in the
// repository). Each argument is quoted for the shell as it stands.
inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs ffmpeg with args and writes path; true when it succeeded.
inline bool MakeMedia(const std::string& path, const std::vector<std::string>& args) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    for (auto& a : args) {
        cmd += " " + ShellQuote(a);
    }
    cmd += " " + ShellQuote(path);
    return system(cmd.c_str()) == 0;
}

// A sine tone of hz for seconds, mono, at 44.1 kHz.
inline std::vector<std::string> SineArgs(int hz, double seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":sample_rate=44100:duration=" +
                                     std::to_string(seconds)};
}
