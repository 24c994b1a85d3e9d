/*
 * Builds the wire bytes of one pixel port from its JSON config. Init reads up to several receiver
 * lists of virtual strings through ReadVirtualString, which validates and normalises each one, and
 * adds them, with pseudo-strings and null pixels when smart receivers are configured. Init then
 * lays the strings end to end in a flat output map, where each output byte holds the channel-data
 * index it copies, and records each string's byte range and brightness table. SetupMap fills one
 * string's part of the map, applying colour order, grouping, zigzag and reverse (the last two
 * through FlipPixels); pseudo-strings go through setupPseudoMap, which also records GPIO commands.
 * prepareOutput, GetChannelRange and the dump methods read only what Init built, so Init must run
 * first.
 */
#include "channeloutput/PixelString.h"

#include <algorithm>

#include "WarningHolder.h"
#include "channeloutput/ChannelOutput.h"
#include "channeloutput/JsonNumbers.h"
#include "channeloutput/OutputMonitor.h"
#include "log.h"

namespace {

// Smallest output buffer: testers write up to 2000 bytes whatever the port's length.
constexpr int MIN_OUTPUT_BUFFER = 2400;

// Logs the failed condition, adds it as a user warning and always returns false, so a check can
// end with `return invalid(...)`.
bool invalid(const char* condition) {
    LogErr(kivlog::ChannelOut, "Invalid PixelString Config %s\n", condition);
    WarningHolder::AddWarning(std::string("Invalid PixelString Config: ") + condition);
    return false;
}

// Receiver list keys: Init always reads entry 0, and reads entry j for each further receiver j.
const char* const RECEIVER_ARRAYS[] = {"virtualStrings", "virtualStringsB", "virtualStringsC",
                                       "virtualStringsD", "virtualStringsE", "virtualStringsF"};

} // namespace

// Smart receivers are considered in Init only when this flag is set; otherwise differentialType is
// ignored.
PixelString::PixelString(bool supportsSmartReceivers) : m_supportsSmartReceivers(supportsSmartReceivers) {}

PixelString::~PixelString() = default;

// Missing keys take their defaults. Brightness and gamma are forced into range rather than
// rejected, while bad counts make the string invalid and the call return false.
bool PixelString::ReadVirtualString(const Json::Value& cfg, VirtualString& vs) const {
    vs.startChannel = JsonReadInt(cfg, "startChannel", 0);
    vs.pixelCount = JsonReadInt(cfg, "pixelCount", 0);
    vs.groupCount = JsonReadInt(cfg, "groupCount", 0);
    vs.reverse = JsonReadInt(cfg, "reverse", 0);
    vs.startNulls = JsonReadInt(cfg, "nullNodes", 0);
    if (cfg.isMember("description") && cfg["description"].isString()) {
        vs.description = cfg["description"].asString();
    }
    vs.endNulls = JsonReadInt(cfg, "endNulls", 0);
    vs.zigZag = JsonReadInt(cfg, "zigZag", 0);
    vs.brightness = JsonReadInt(cfg, "brightness", 100);
    double gamma = JsonReadDouble(cfg, "gamma", 1.0);
    // Out-of-range brightness is reset to 100, not clamped: 150 gives 100, and so does -5.
    if (vs.brightness > 100 || vs.brightness < 0) {
        vs.brightness = 100;
    }
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0.01.
    if (!(gamma >= 0.01)) {
        gamma = 0.01;
    } else if (gamma > 50.0) {
        gamma = 50.0;
    }
    vs.gamma = (float)gamma;

    if (vs.pixelCount < 0) {
        return invalid("vs.pixelCount < 0");
    }
    if (vs.pixelCount > MAX_PIXEL_STRING_LENGTH) {
        return invalid("vs.pixelCount > MAX_PIXEL_STRING_LENGTH");
    }
    // A zero-pixel string is accepted but reset, with no nulls, no offsets and an identity
    // brightness table, so it maps no bytes; the range checks below are never applied to it.
    if (vs.pixelCount == 0) {
        vs.colorOrder = kColorOrderRGB;
        vs.whiteOffset = -1;
        vs.groupCount = 1;
        vs.zigZag = vs.reverse = vs.startNulls = vs.endNulls = vs.startChannel = 0;
        for (int i = 0; i < 256; i++) {
            vs.brightnessMap[i] = (uint8_t)i;
        }
        return true;
    }

    // Colour order first: the end check needs the channels per node.
    std::string order = cfg["colorOrder"].isString() ? cfg["colorOrder"].asString() : "RGB";
    // A four-letter order puts white first (offset 0) when it starts with W or w and keeps the
    // other three letters; otherwise white is taken as last (offset 3) and the first three letters
    // are kept. For example, "WGRB" gives offset 0 and "GRB", and "RGBW" gives offset 3 and "RGB".
    // Any one-letter order becomes "W".
    vs.whiteOffset = -1;
    if (order.size() == 4) {
        if (order[0] == 'W' || order[0] == 'w') {
            vs.whiteOffset = 0;
            order = order.substr(1);
        } else {
            vs.whiteOffset = 3;
            order = order.substr(0, 3);
        }
    } else if (order.size() == 1) {
        order = "W";
    }
    vs.colorOrder = ColorOrderFromString(order);
    // A single-channel order has no separate white byte, so any white offset set above is dropped.
    if (vs.colorOrder == kColorOrderOne) {
        vs.whiteOffset = -1;
    }

    // Every condition is evaluated up front, and the first failing one in listed order is
    // reported. The null-and-pixel sum is computed in long so that three large ints cannot
    // overflow before the comparison.
    struct Check {
        bool failed;
        const char* text;
    };
    const Check checks[] = {
        {vs.startChannel < 0, "vs.startChannel < 0"},
        {vs.startChannel > (int)KIV_MAX_CHANNELS, "vs.startChannel > KIVD_MAX_CHANNELS"},
        {vs.startNulls < 0, "vs.startNulls < 0"},
        {vs.startNulls > MAX_PIXEL_STRING_LENGTH, "vs.startNulls > MAX_PIXEL_STRING_LENGTH"},
        {vs.endNulls < 0, "vs.endNulls < 0"},
        {vs.endNulls > MAX_PIXEL_STRING_LENGTH, "vs.endNulls > MAX_PIXEL_STRING_LENGTH"},
        {(long)vs.startNulls + vs.pixelCount + vs.endNulls > MAX_PIXEL_STRING_LENGTH,
         "(vs.startNulls + vs.pixelCount + vs.endNulls) > MAX_PIXEL_STRING_LENGTH"},
        {vs.reverse < 0, "vs.reverse < 0"},
        {vs.reverse > 1, "vs.reverse > 1"},
        {vs.groupCount < 0, "vs.groupCount < 0"},
        {vs.groupCount > vs.pixelCount, "vs.groupCount > vs.pixelCount"},
        {vs.zigZag > vs.pixelCount, "vs.zigZag > vs.pixelCount"},
        {vs.zigZag < 0, "vs.zigZag < 0"},
    };
    for (const Check& c : checks) {
        if (c.failed) {
            return invalid(c.text);
        }
    }
    // groupCount 1 is the same as no grouping, and SetupMap treats 0 as one node per pixel.
    if (vs.groupCount == 1) {
        vs.groupCount = 0;
    }
    // Neither value folds anything. With zigZag equal to pixelCount, SetupMap's loop test 2*N <= N
    // fails at once; with zigZag 1, each flip covers a single pixel.
    if (vs.zigZag == 1 || vs.zigZag == vs.pixelCount) {
        vs.zigZag = 0;
    }
    // The string's last channel must lie inside the channels, not in the spare bytes past them.
    if ((long)vs.startChannel + vs.channelsRead() > (long)KIV_MAX_CHANNELS) {
        return invalid("vs.startChannel + channels read > KIVD_MAX_CHANNELS");
    }
    // The brightness table is built only for valid non-empty strings; the zero-pixel branch set an
    // identity table instead.
    vs.buildBrightnessMap();
    return true;
}

// The port's byte count grows by all of the string's nodes, nulls included: 2 start nulls, 50
// pixels and no end nulls at 3 channels per node add 156 bytes. chMap and chMapCount are set later
// by Init.
void PixelString::AddVirtualString(const VirtualString& vs) {
    m_outputChannels += (vs.startNulls + vs.pixelCount + vs.endNulls) * vs.channelsPerNode();
    m_virtualStrings.push_back(vs);
}

// One pixel starting at the fixed off index, used to fill a receiver slot that has no strings of
// its own; it bypasses ReadVirtualString's checks.
void PixelString::AddNullPixelString() {
    VirtualString vs;
    vs.startChannel = (int)KIV_FIXED_OFF_INDEX;
    vs.pixelCount = 1;
    vs.description = "Null pixel";
    AddVirtualString(vs);
}

// differentialType 1–3 means that many receivers of the first kind; 4–8 means d−3 receivers of the
// second kind, so 5 gives 2; 0 or less means none; above 8 gives a warning and no receivers.
bool PixelString::Init(Json::Value config, Json::Value* pins) {
    m_portNumber = JsonReadInt(config, "portNumber", 0);
    m_outputChannels = 0;

    int receivers = 0;
    bool secondKind = false;
    if (m_supportsSmartReceivers && config.isMember("differentialType")) {
        int d = JsonReadInt(config, "differentialType", 0);
        if (d >= 1 && d <= 3) {
            receivers = d;
        } else if (d > 3 && d <= 3 + 5) {
            receivers = d - 3;
            secondKind = true;
        } else if (d > 8) {
            LogWarn(kivlog::ChannelOut, "Port %d: differentialType %d unknown, no smart receivers used\n",
                    m_portNumber + 1, d);
        }
    }
    m_isSmartReceiver = receivers > 0;
    // Only the first kind puts a pseudo-string ahead of the first list.
    if (receivers > 0 && !secondKind) {
        AddVirtualString(VirtualString(0));
    }

    // Counts the real strings read from all lists; when none are read, the port falls back to a
    // single default string below.
    int read = 0;
    // Returns the number of strings added, 0 for a missing or non-array key, or -1 at the first
    // invalid entry. Strings added before the failure stay in m_virtualStrings, but Init then
    // returns false.
    auto addArray = [&](const char* key) -> int {
        const Json::Value& list = config[key];
        int added = 0;
        if (!list.isArray()) {
            return 0;
        }
        for (Json::ArrayIndex i = 0; i < list.size(); i++) {
            VirtualString vs;
            if (!ReadVirtualString(list[i], vs)) {
                return -1;
            }
            AddVirtualString(vs);
            added++;
        }
        return added;
    };

    int n = addArray(RECEIVER_ARRAYS[0]);
    if (n < 0) {
        return false;
    }
    read += n;
    // With receivers, an empty first list still gets a null pixel in its slot.
    if (receivers > 0 && n == 0) {
        AddNullPixelString();
    }
    // Each further receiver j gets a pseudo-string, built from j for the first kind or from 3 for
    // the second, followed by list j. When a list is empty, only the last receiver's pseudo-string
    // is taken back; an earlier empty receiver keeps its pseudo-string and gets a null pixel.
    for (int j = 1; j < receivers; j++) {
        // A snapshot, so the byte count can be restored when the last receiver's pseudo-string is
        // removed.
        int outputBefore = m_outputChannels;
        AddVirtualString(VirtualString(secondKind ? 3 : j));
        n = addArray(RECEIVER_ARRAYS[j]);
        if (n < 0) {
            return false;
        }
        read += n;
        if (n == 0) {
            if (j == receivers - 1) {
                m_virtualStrings.pop_back();
                m_outputChannels = outputBefore;
            } else {
                AddNullPixelString();
            }
        }
    }
    // With no real strings, the pseudo-strings and null pixels are discarded too, and
    // m_outputChannels stays 0. As a result no port-wide GPIO command is added and the buffer gets
    // the minimum size.
    if (read == 0) {
        m_virtualStrings.clear();
        m_outputChannels = 0;
        VirtualString empty;
        m_virtualStrings.push_back(empty);
    }

    // The monitor is told whether the port puts out any bytes at all.
    if (pins) {
        OutputMonitor::INSTANCE.AddPortConfiguration("Port #" + std::to_string(m_portNumber + 1), *pins,
                                                     m_outputChannels > 0);
    }

    // Every byte starts at the fixed off index, so start and end nulls, which SetupMap never
    // writes, read the off byte.
    m_outputMap.assign((size_t)m_outputChannels, (int)KIV_FIXED_OFF_INDEX);
    m_brightnessMaps.assign((size_t)m_outputChannels, nullptr);
    // Strings are packed in order. With 3 channels per node, 2 start nulls, 10 pixels and 1 end
    // null, chMap is 0, SetupMap starts at byte 6, chMapCount is 39 and the next string starts at
    // byte 39.
    int index = 0;
    for (VirtualString& vs : m_virtualStrings) {
        const int cpn = vs.channelsPerNode();
        vs.chMap = index;
        index += vs.startNulls * cpn;
        SetupMap(index, vs);
        index += (vs.pixelCount + vs.endNulls) * cpn;
        vs.chMapCount = (vs.startNulls + vs.pixelCount + vs.endNulls) * cpn;
        for (int k = vs.chMap; k < vs.chMap + vs.chMapCount; k++) {
            m_brightnessMaps[(size_t)k] = vs.brightnessMap;
        }
    }
    // One command covering the whole port, appended after any that setupPseudoMap added.
    if (m_outputChannels != 0) {
        m_gpioCommands.push_back({m_portNumber, m_outputChannels, 0, 0});
    }
    // Zero-filled and never smaller than MIN_OUTPUT_BUFFER: 150 RGB pixels (450 bytes) get 2400
    // bytes, while 1000 RGB pixels get 3000.
    m_outputBuffer.assign((size_t)std::max(m_outputChannels, MIN_OUTPUT_BUFFER), 0);
    return true;
}

// Pixel i writes output bytes a+i*cpn onward but reads node i/groupCount when grouped; with
// groupCount 3, pixels 0–2 all read node 0. The node's first channel is startChannel + node*cpn.
// Colour bytes are placed through the colour order's offsets, after the white byte when white
// comes first, and white is at c+3 when it comes last.
void PixelString::SetupMap(int a, const VirtualString& vs) {
    if (vs.isPseudoString()) {
        setupPseudoMap(a, vs);
        return;
    }
    const int cpn = vs.channelsPerNode();
    const int* wire = ColorOrderOffsets(vs.colorOrder);
    for (int i = 0; i < vs.pixelCount; i++) {
        const int node = vs.groupCount > 0 ? i / vs.groupCount : i;
        const int c = vs.startChannel + node * cpn;
        int* m = &m_outputMap[(size_t)(a + i * cpn)];
        if (cpn == 1) {
            m[0] = c;
        } else if (vs.whiteOffset == 0) {
            m[0] = c;
            for (int p = 0; p < 3; p++) {
                m[1 + p] = c + 1 + wire[p];
            }
        } else {
            for (int p = 0; p < 3; p++) {
                m[p] = c + wire[p];
            }
            if (vs.whiteOffset == 3) {
                m[3] = c + 3;
            }
        }
    }
    DumpMap("BEFORE ZIGZAG");
    // Reverses every second block of zigZag pixels, starting with the second block; a trailing
    // partial block is left as it is. With 10 pixels and zigZag 3, pixels 3–5 are flipped, and
    // then (3+1)*3 = 12 > 10 ends the loop.
    if (vs.zigZag > 0) {
        for (int seg = 1; (seg + 1) * vs.zigZag <= vs.pixelCount; seg += 2) {
            const int first = seg * vs.zigZag;
            FlipPixels(a + first * cpn, a + (first + vs.zigZag - 1) * cpn, cpn);
        }
    }
    DumpMap("AFTER ZIGZAG");
    // Applied after the zigzag, so the folded order is reversed along with the rest.
    if (vs.reverse == 1 && vs.pixelCount > 1) {
        FlipPixels(a, a + (vs.pixelCount - 1) * cpn, cpn);
    }
    DumpMap("AFTER REVERSE");
}

// Writes leadingOff off bytes, then fullBlock full bytes, then trailingOff off bytes from a. Each
// non-empty off block is bracketed by a type 0 command at its first byte and a type 1 command just
// past it: leadingOff 2 at a=0 gives commands at 0 and 2.
void PixelString::setupPseudoMap(int a, const VirtualString& vs) {
    int k = a;
    auto offBlock = [&](int n) {
        if (n <= 0) {
            return;
        }
        m_gpioCommands.push_back({m_portNumber, k, 0, 0});
        for (int i = 0; i < n; i++) {
            m_outputMap[(size_t)k++] = (int)KIV_FIXED_OFF_INDEX;
        }
        m_gpioCommands.push_back({m_portNumber, k, 1, 0});
    };
    offBlock(vs.leadingOff);
    for (int i = 0; i < vs.fullBlock; i++) {
        m_outputMap[(size_t)k++] = (int)KIV_FIXED_FULL_INDEX;
    }
    offBlock(vs.trailingOff);
}

// first and last are the start indexes of the end nodes. Whole nodes are swapped moving inward, so
// the channels inside a node keep their order; with an odd node count the middle node stays put.
void PixelString::FlipPixels(int first, int last, int cpn) {
    while (first < last) {
        for (int c = 0; c < cpn; c++) {
            std::swap(m_outputMap[(size_t)(first + c)], m_outputMap[(size_t)(last + c)]);
        }
        first += cpn;
        last -= cpn;
    }
}

// Byte k of each string's range becomes table[channelData[map[k]]], using the string's own table
// rather than m_brightnessMaps.
uint8_t* PixelString::prepareOutput(const unsigned char* channelData) {
    uint8_t* out = m_outputBuffer.data();
    const int* map = m_outputMap.data();
    for (const VirtualString& vs : m_virtualStrings) {
        const uint8_t* table = vs.brightnessMap;
        const int end = vs.chMap + vs.chMapCount;
        for (int k = vs.chMap; k < end; k++) {
            out[k] = table[channelData[map[k]]];
        }
    }
    return out;
}

// Returns the min and max of the map entries below KIV_MAX_CHANNELS, so {5, 6, off, 2} gives 2 and
// 6. first and last are left untouched when it returns false.
bool PixelString::GetChannelRange(int& first, int& last) const {
    bool any = false;
    for (int m : m_outputMap) {
        // Real channels only; the fixed off and full bytes sit just past them.
        if (m >= (int)KIV_MAX_CHANNELS) {
            continue;
        }
        if (!any) {
            first = last = m;
            any = true;
        } else {
            first = std::min(first, m);
            last = std::max(last, m);
        }
    }
    return any;
}

// i counts pseudo-strings too, so the numbers shown match positions in m_virtualStrings and skip
// the hidden ones. The start channel shown includes m_channelOffset.
void PixelString::DumpConfig() const {
    LogDebug(kivlog::ChannelOut, "        port number      : %d\n", m_portNumber);
    int i = 0;
    for (const VirtualString& vs : m_virtualStrings) {
        i++;
        if (vs.isPseudoString()) {
            continue;
        }
        LogDebug(kivlog::ChannelOut, "        --- Virtual String #%d ---\n", i);
        LogDebug(kivlog::ChannelOut, "        description   : %s\n", vs.description.c_str());
        LogDebug(kivlog::ChannelOut, "        start channel : %d\n", m_channelOffset + vs.startChannel);
        LogDebug(kivlog::ChannelOut, "        pixel count   : %d\n", vs.pixelCount);
        LogDebug(kivlog::ChannelOut, "        group count   : %d\n", vs.groupCount);
        LogDebug(kivlog::ChannelOut, "        reverse       : %d\n", vs.reverse);
        if (vs.whiteOffset == 0) {
            LogDebug(kivlog::ChannelOut, "        color order   : W%s\n", ColorOrderToString(vs.colorOrder).c_str());
        } else {
            LogDebug(kivlog::ChannelOut, "        color order   : %s\n", ColorOrderToString(vs.colorOrder).c_str());
        }
        LogDebug(kivlog::ChannelOut, "        start nulls   : %d\n", vs.startNulls);
        LogDebug(kivlog::ChannelOut, "        end nulls     : %d\n", vs.endNulls);
        LogDebug(kivlog::ChannelOut, "        zig zag       : %d\n", vs.zigZag);
        LogDebug(kivlog::ChannelOut, "        brightness    : %d\n", vs.brightness);
        LogDebug(kivlog::ChannelOut, "        gamma         : %.3f\n", vs.gamma);
    }
}

// Ports are numbered from 0 here.
void PixelString::DumpStrings(const std::vector<PixelString*>& strings) {
    for (size_t i = 0; i < strings.size(); i++) {
        LogDebug(kivlog::ChannelOut, "    String #%d\n", (int)i);
        strings[i]->DumpConfig();
    }
}

// Returns early unless excess logging is on, which avoids one log call per map entry.
void PixelString::DumpMap(const char* label) const {
    if (!WillLog(LOG_LEVEL_EXCESS, kivlog::ChannelOut)) {
        return;
    }
    LogExcess(kivlog::ChannelOut, "OutputMap: %s\n", label);
    for (size_t i = 0; i < m_outputMap.size(); i++) {
        LogExcess(kivlog::ChannelOut, "map[%d] = %d\n", (int)i, m_outputMap[i]);
    }
}
