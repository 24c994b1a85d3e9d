/*
 * Applies and runs channel tests from a JSON configuration. SetupTest validates mode, pixel test,
 * cycle time, value, colours, channel ranges and output type into a Config. It stores that Config
 * with a normalised JSON echo under m_lock and restarts the test clock. Each frame,
 * OverlayTestData copies the Config and computes the cycle number and fraction from elapsed time.
 * It then either paints the ranges of channel data itself or prepares a PixelStringTester.
 * OutputTestFor hands that cycle to outputs of the selected type.
 */
#include "ChannelTester.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/PixelStringTester.h"
#include "common.h"
#include "log.h"

ChannelTester ChannelTester::INSTANCE;

namespace {

struct ModeName {
    const char* name;
    ChannelTester::Mode mode;
    int testType; // the pixel test of an output-specific mode
};
// JSON "mode" names; "Output Specific" takes its pixel test from "testType".
const ModeName MODES[] = {
    {"Fill", ChannelTester::FILL, 0},
    {"SingleColor", ChannelTester::SINGLE_COLOR, 0},
    {"RGBChase", ChannelTester::RGB_CHASE, 0},
    {"RGBCycle", ChannelTester::RGB_CYCLE, 0},
    {"PixelCount", ChannelTester::OUTPUT_SPECIFIC, PixelStringTester::PIXEL_COUNT_BY_PORT},
    {"PixelCountByString", ChannelTester::OUTPUT_SPECIFIC, PixelStringTester::PIXEL_COUNT_BY_STRING},
    {"PortNumber", ChannelTester::OUTPUT_SPECIFIC, PixelStringTester::PORT_NUMBER},
    {"StringColors", ChannelTester::OUTPUT_SPECIFIC, PixelStringTester::STRING_COLORS},
    {"CurrentPixelCount", ChannelTester::OUTPUT_SPECIFIC, PixelStringTester::CURRENT_PIXEL_COUNT},
    {"OutputSpecific", ChannelTester::OUTPUT_SPECIFIC, -1},
};

// SetupTest clamps cycleMS into this range, which also keeps overlay's divisions by it away from
// zero.
constexpr int MIN_CYCLE_MS = 20;
// Red, green, blue: the chase and cycle of old, when no "colorPattern" is given.
constexpr const char* DEFAULT_PATTERN = "FF000000FF000000FF";
constexpr int MAX_CYCLE_MS = 60000;

// "1-512,1025-1536" (1-based, inclusive) into 0-based ranges; "--ALL--" or empty: every
// channel the outputs read.
bool parseRanges(const std::string& text, int (*ranges)[2], int& count, std::string& error) {
    count = 0;
    if (text.empty() || text == "--ALL--") {
        // The outputs' configured spans, and what each reads where it configures none (an
        // output of universes alone); overlaps joined, as a chase counts nodes from a
        // range's first channel.
        const auto configured = GetOutputRanges(false);
        const auto precise = GetOutputRanges(true);
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (const OutputRanges* list : {configured.get(), precise.get()}) {
            for (auto& [start, n] : *list) {
                if (n > 0) {
                    spans.emplace_back(start, (uint64_t)start + n);
                }
            }
        }
        // Each merged span becomes an inclusive 0-based pair, so start 0 and length 512 give
        // {0,511}. Spans past MAX_RANGES are dropped without an error.
        for (auto& [start, n] : MergeOutputRanges(std::move(spans))) {
            if (count == ChannelTester::MAX_RANGES) {
                break;
            }
            ranges[count][0] = (int)start;
            ranges[count][1] = (int)(start + n - 1);
            count++;
        }
        return true;
    }
    // Each piece is "first" or "first-last", 1-based and stored 0-based: "1-512,1025-1536" gives
    // {0,511} and {1024,1535}, and "7" gives {6,6}. Trailing text, 0, a reversed pair or a channel
    // past KIV_MAX_CHANNELS fails. Pairs parsed before a failure stay written.
    for (const std::string& piece : split(text, ',')) {
        long first = 0, last = 0;
        char* end = nullptr;
        first = strtol(piece.c_str(), &end, 10);
        if (end == piece.c_str()) {
            error = "channel range '" + piece + "' is not a number or first-last";
            return false;
        }
        last = first;
        if (*end == '-') {
            const char* rest = end + 1;
            last = strtol(rest, &end, 10);
            if (end == rest) {
                error = "channel range '" + piece + "' has no last channel";
                return false;
            }
        }
        if (*end != '\0' || first < 1 || last < first || last > (long)KIV_MAX_CHANNELS) {
            error = "channel range '" + piece + "' must be first-last within 1-" + std::to_string(KIV_MAX_CHANNELS);
            return false;
        }
        if (count == ChannelTester::MAX_RANGES) {
            error = "at most " + std::to_string(ChannelTester::MAX_RANGES) + " channel ranges";
            return false;
        }
        ranges[count][0] = (int)first - 1;
        ranges[count][1] = (int)last - 1;
        count++;
    }
    return true;
}

// OR-ing 0x20 folds capital letters to lowercase, so 'C' and 'c' both give 12; any other character
// gives -1.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    ch = (char)(ch | 0x20);
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

// "RRGGBB" repeated (a leading "#" allowed) into colours; `key` names the JSON member in the error.
bool parseColors(const std::string& text, int maxColors, unsigned char (*colors)[3], int& count,
                 const char* key, std::string& error) {
    const size_t at = !text.empty() && text[0] == '#' ? 1 : 0;
    const size_t digits = text.size() - at;
    count = 0;
    if (digits == 0 || digits % 6 != 0 || digits / 6 > (size_t)maxColors) {
        error = std::string("\"") + key + "\" '" + text + "' must be " +
                (maxColors == 1 ? "one colour \"#rrggbb\""
                                : "1-" + std::to_string(maxColors) + " colours as RRGGBB one after another");
        return false;
    }
    // Each digit pair is byte i/2, landing in colour i/6 at component (i/2) % 3: "#00FF80" puts
    // 0x00, 0xFF, 0x80 into colors[0]. On a bad digit count stays 0, though earlier colours were
    // written.
    for (size_t i = 0; i < digits; i += 2) {
        const int hi = hexDigit(text[at + i]), lo = hexDigit(text[at + i + 1]);
        if (hi < 0 || lo < 0) {
            error = std::string("\"") + key + "\" '" + text + "' holds a character that is not a hex digit";
            return false;
        }
        colors[i / 6][(i / 2) % 3] = (unsigned char)(hi << 4 | lo);
    }
    count = (int)(digits / 6);
    return true;
}

std::string colorText(const unsigned char* rgb) {
    char text[8];
    snprintf(text, sizeof(text), "%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Pixel k of the range (channels 3k..3k+2) shows colors[(k + step) % count], or with
// `walk` false every pixel colors[step % count]; a last, partial pixel takes the first
// bytes of its colour.
void paintPixels(unsigned char* p, int n, const unsigned char (*colors)[3], int count, int step, bool walk) {
    // With three colours, step 4 and walk on, a 7-channel range gives pixels 0 and 1 colours 1 and
    // 2. Byte 6, a partial pixel, takes colour 0's first byte, the colour the walk reached next.
    int c = (int)((unsigned)step % (unsigned)count);
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        p[i] = colors[c][0];
        p[i + 1] = colors[c][1];
        p[i + 2] = colors[c][2];
        if (walk && ++c == count) {
            c = 0;
        }
    }
    for (int k = 0; i < n; i++, k++) {
        p[i] = colors[c][k];
    }
}

// Strings go through strtol, so "12abc" gives 12 and "abc" the default. Strings and non-int
// numbers are clamped to ±1000000, a double also truncated toward zero.
int readInt(const Json::Value& v, int dflt) {
    if (v.isInt()) {
        return v.asInt();
    }
    if (v.isString()) {
        char* end = nullptr;
        long n = strtol(v.asString().c_str(), &end, 10);
        return end == v.asString().c_str() ? dflt : (int)std::clamp(n, -1000000L, 1000000L);
    }
    return v.isNumeric() ? (int)std::clamp(v.asDouble(), -1e6, 1e6) : dflt;
}

} // namespace

// Unparsable text stops any running test. A configuration rejected later leaves the earlier test
// running, so the Testing() result can be true after a failed setup. A disabled one stops with an
// empty error and logs nothing.
bool ChannelTester::SetupTest(const std::string& text) {
    Json::Value config;
    std::string error;
    if (!LoadJsonFromString(text, config)) {
        LogErr(kivlog::Command, "Channel test configuration is not JSON: %s\n", text.c_str());
        StopTest();
        return false;
    }
    if (!SetupTest(config, error) && !error.empty()) {
        LogErr(kivlog::Command, "Channel test not started: %s\n", error.c_str());
    }
    return Testing();
}

bool ChannelTester::SetupTest(const Json::Value& config, std::string& error) {
    // Every rejection after this check returns before m_config is touched.
    if (!config.isObject() || readInt(config["enabled"], 0) == 0) {
        StopTest();
        return false;
    }
    Config c;
    const std::string mode = config["mode"].isString() ? config["mode"].asString() : "";
    const ModeName* found = nullptr;
    for (const ModeName& m : MODES) {
        if (mode == m.name) {
            found = &m;
        }
    }
    if (!found) {
        error = "unknown \"mode\" '" + mode +
                "' (Fill, SingleColor, RGBChase, RGBCycle, PixelCount, PixelCountByString, PortNumber, StringColors, "
                "CurrentPixelCount, OutputSpecific)";
        return false;
    }
    c.mode = found->mode;
    // Named pixel modes fix their test type; only "OutputSpecific" reads "testType", and a type
    // PixelStringTester does not know is refused.
    c.testType = found->testType >= 0 ? found->testType : readInt(config["testType"], 0);
    if (c.mode == OUTPUT_SPECIFIC && !PixelStringTester::getPixelStringTester(c.testType)) {
        error = "\"testType\" " + std::to_string(c.testType) + " is not a pixel test (1, 2, 3, 5 or 999)";
        return false;
    }
    c.cycleMS = std::clamp(readInt(config["cycleMS"], 1000), MIN_CYCLE_MS, MAX_CYCLE_MS);
    // Defaults to 255 and is checked in every mode, though only Fill uses it.
    c.value = readInt(config["value"], 255);
    if (c.value < 0 || c.value > 255) {
        error = "\"value\" must be 0-255";
        return false;
    }
    std::string colors;
    if (c.mode == SINGLE_COLOR) {
        colors = config["color"].isString() ? config["color"].asString() : "";
        if (!parseColors(colors, 1, c.colors, c.colorCount, "color", error)) {
            return false;
        }
    } else if (c.mode == RGB_CHASE || c.mode == RGB_CYCLE) {
        colors = config["colorPattern"].isString() ? config["colorPattern"].asString() : DEFAULT_PATTERN;
        if (!parseColors(colors, MAX_COLORS, c.colors, c.colorCount, "colorPattern", error)) {
            return false;
        }
    }
    const std::string channels = config["channelSet"].isString() ? config["channelSet"].asString() : "--ALL--";
    if (!parseRanges(channels, c.ranges, c.rangeCount, error)) {
        return false;
    }
    const std::string outputType = config["outputType"].isString() ? config["outputType"].asString() : "--ALL--";
    if (outputType != "--ALL--") {
        // The name must fit c.outputType with its NUL. OutputTestFor treats an empty name as every
        // output type.
        if (outputType.size() >= sizeof(c.outputType)) {
            error = "\"outputType\" is too long";
            return false;
        }
        memcpy(c.outputType, outputType.c_str(), outputType.size() + 1);
    }

    // The configuration as applied, with the canonical mode name and colours such as "#FF0000", is
    // what GetConfigJson later returns.
    Json::Value shown(Json::objectValue);
    shown["enabled"] = 1;
    shown["mode"] = found->name;
    shown["cycleMS"] = c.cycleMS;
    shown["channelSet"] = channels;
    if (c.mode == FILL) {
        shown["value"] = c.value;
    }
    if (c.mode == SINGLE_COLOR) {
        shown["color"] = std::string("#").append(colorText(c.colors[0]));
    }
    if (c.mode == RGB_CHASE || c.mode == RGB_CYCLE) {
        std::string pattern;
        for (int i = 0; i < c.colorCount; i++) {
            pattern += colorText(c.colors[i]);
        }
        shown["colorPattern"] = pattern;
    }
    if (c.mode == OUTPUT_SPECIFIC) {
        shown["testType"] = c.testType;
        shown["outputType"] = outputType;
    }
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_config = c;
        m_configJson = shown;
        m_startMS = GetTimeMS();
    }
    // Set only after the Config is stored, so Testing() never reports a first test before its
    // configuration is in place.
    m_testing = true;
    LogInfo(kivlog::Command, "Channel test started: %s\n", SaveJsonToString(shown).c_str());
    return true;
}

void ChannelTester::StopTest() {
    // exchange tells whether a test ran, so repeated stops, such as each disabled configuration,
    // log once.
    bool was = m_testing.exchange(false);
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_config = Config();
        m_configJson = Json::Value(Json::objectValue);
    }
    if (was) {
        LogInfo(kivlog::Command, "Channel test stopped\n");
    }
}

Json::Value ChannelTester::GetConfigJson() {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_testing || !m_configJson.isObject() || m_configJson.empty()) {
        Json::Value off(Json::objectValue);
        off["enabled"] = 0;
        return off;
    }
    return m_configJson;
}

std::string ChannelTester::GetConfig() {
    // The control socket's GetTestMode has always answered "{}" when no test runs.
    return Testing() ? SaveJsonToString(GetConfigJson()) : "{}";
}

ChannelTester::Config ChannelTester::snapshot(int64_t& startMS) {
    std::lock_guard<std::mutex> lk(m_lock);
    startMS = m_startMS;
    return m_config;
}

void ChannelTester::OverlayTestData(unsigned char* channelData) {
    int64_t start = 0;
    const Config c = snapshot(start);
    overlay(c, channelData, GetTimeMS() - start);
}

// Uses a caller-given elapsed time instead of the time since SetupTest.
void ChannelTester::OverlayTestDataAt(unsigned char* channelData, int64_t elapsedMS) {
    int64_t unused = 0;
    overlay(snapshot(unused), channelData, elapsedMS);
}

void ChannelTester::overlay(const Config& c, unsigned char* channelData, int64_t elapsedMS) {
    if (c.mode == NONE) {
        return;
    }
    // A clock set back before the start counts as zero elapsed. cycleMS 1000 and 2500 ms elapsed
    // give cycle 2 and fraction 0.5.
    elapsedMS = std::max<int64_t>(elapsedMS, 0);
    // A clock set forward by years must not wrap the count negative.
    m_cycle = (int)((elapsedMS / c.cycleMS) % INT_MAX);
    m_percent = (float)(elapsedMS % c.cycleMS) / (float)c.cycleMS;
    // The cycle and fraction stay in members for OutputTestFor. Output-specific tests draw through
    // the PixelStringTester, not into channelData.
    if (c.mode == OUTPUT_SPECIFIC) {
        if (PixelStringTester* t = PixelStringTester::getPixelStringTester(c.testType)) {
            t->prepareTestData(m_cycle, m_percent);
        }
        return;
    }
    // Ranges are 0-based and inclusive, so channelData must reach every channel they cover.
    for (int r = 0; r < c.rangeCount; r++) {
        const int first = c.ranges[r][0];
        const int n = c.ranges[r][1] - first + 1;
        unsigned char* p = channelData + first;
        switch (c.mode) {
        case FILL:
            memset(p, c.value, (size_t)n);
            break;
        case SINGLE_COLOR:
            paintPixels(p, n, c.colors, 1, 0, false);
            break;
        case RGB_CHASE:
            // The pattern walks along the range one pixel per cycle.
            paintPixels(p, n, c.colors, c.colorCount, m_cycle, true);
            break;
        // Every pixel shows one pattern colour, moving to the next each cycle: with the
        // three-colour default, cycle 4 shows the second.
        case RGB_CYCLE:
            paintPixels(p, n, c.colors, c.colorCount, m_cycle, false);
            break;
        default:
            break;
        }
    }
}

// Answers only in OUTPUT_SPECIFIC mode, when no output type is set or it equals `type`. The cycle
// and fraction are those of the latest overlay call.
bool ChannelTester::OutputTestFor(const std::string& type, int& testType, int& cycleCount, float& percentOfCycle) {
    if (!Testing()) {
        return false;
    }
    int64_t unused = 0;
    const Config c = snapshot(unused);
    if (c.mode != OUTPUT_SPECIFIC || (c.outputType[0] && type != c.outputType)) {
        return false;
    }
    testType = c.testType;
    cycleCount = m_cycle;
    percentOfCycle = m_percent;
    return true;
}
