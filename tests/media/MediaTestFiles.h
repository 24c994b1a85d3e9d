#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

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

// A 32x16 H.264 video of `seconds` at 25 frames per second in mp4: the top-left quadrant
// yellow, top-right green, bottom-left red, bottom-right black, with full blue added to every
// pixel from `blueFrom` seconds on; with a 440 Hz tone when withAudio.
inline std::vector<std::string> PatternArgs(double seconds, double blueFrom, bool withAudio) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "nullsrc=s=32x16:r=25:d=" + std::to_string(seconds) +
            ",geq=r='255*lt(X\\,16)':g='255*lt(Y\\,8)':b='255*gte(T\\," + std::to_string(blueFrom) + ")'"};
    if (withAudio) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                 "-c:a", "aac", "-shortest"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    return args;
}

// Whether a w x h RGB image (row-major, 3 bytes a pixel) shows the pattern above, with or
// without the blue, at the centre of each quadrant; `why` says what differs.
inline bool ShowsPattern(const uint8_t* rgb, int w, int h, bool blue, std::string* why = nullptr) {
    const int b = blue ? 255 : 0;
    const struct { int x, y, r, g; } quadrants[] = {
        {w / 4, h / 4, 255, 255}, {3 * w / 4, h / 4, 0, 255}, {w / 4, 3 * h / 4, 255, 0}, {3 * w / 4, 3 * h / 4, 0, 0}};
    for (auto& q : quadrants) {
        const uint8_t* p = rgb + ((size_t)q.y * (size_t)w + (size_t)q.x) * 3;
        // The picture went through 4:2:0 video and back to RGB: close, not exact.
        if (std::abs(p[0] - q.r) > 40 || std::abs(p[1] - q.g) > 40 || std::abs(p[2] - b) > 40) {
            if (why) {
                *why = "pixel " + std::to_string(q.x) + "," + std::to_string(q.y) + " is " + std::to_string(p[0]) +
                       "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
            }
            return false;
        }
    }
    return true;
}

// The definition of a width x height overlay model over channels 1..width*height*3, rows
// left to right from the top: its channel data is the picture, row-major RGB.
inline Json::Value VideoModelDefinition(const std::string& name, int width, int height) {
    Json::Value d;
    d["Name"] = name;
    d["Type"] = "Channel";
    d["StartChannel"] = 1;
    d["ChannelCount"] = width * height * 3;
    d["StringCount"] = height;
    d["StrandsPerString"] = 1;
    d["Orientation"] = "horizontal";
    d["StartCorner"] = "TL";
    return d;
}
