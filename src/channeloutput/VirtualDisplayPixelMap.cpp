/*
 * Builds the preview layout either from a JSON map document or from the overlay models' channel
 * maps. Each resulting pixel gets a position, a colour kind and a first channel. Both entry points
 * reset the output layout first and keep channel-reading pixels only when all their channels lie
 * inside first..first+count-1; fixed-colour map pixels read no channel and are kept.
 * ParseVirtualDisplayMap rejects the whole document at the first malformed entry, while
 * BuildAutomaticLayout quietly drops models and nodes that do not fit. kindFromOrder and
 * parseColor turn the map's text fields into the values PixelColor reads.
 */
#include "VirtualDisplayPixelMap.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t NO_CHANNEL = 0x800000; // UNMAPPED_CHANNEL of the overlay channel map

// Returns a VirtualDisplayColorKind, or -1 when the text names no order for that channel count.
// Matching is exact and case-sensitive, and four-channel pixels use the three-letter orders.
int kindFromOrder(const std::string& order, int channels) {
    static const char* const three[] = {"RGB", "RBG", "GRB", "GBR", "BRG", "BGR"};
    if (channels == 1) {
        if (order == "R") return VD_SINGLE_RED;
        if (order == "G") return VD_SINGLE_GREEN;
        if (order == "B") return VD_SINGLE_BLUE;
        if (order == "W" || order.empty()) return VD_SINGLE_WHITE;
        return -1;
    }
    if (order.empty()) return VD_RGB;
    // A name's position in the list equals its enum value (RGB 0 ... BGR 5).
    for (int i = 0; i < 6; i++)
        if (order == three[i]) return i;
    return -1;
}

// Accepts six hex digits with an optional '#' or lowercase "0x" prefix; for example, "#FF8000"
// gives 255, 128, 0. On failure, out is left untouched.
bool parseColor(const std::string& text, uint8_t out[3]) {
    std::string hex = text;
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    else if (hex.rfind("0x", 0) == 0) hex.erase(0, 2);
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    unsigned long v = strtoul(hex.c_str(), nullptr, 16);
    out[0] = uint8_t(v >> 16);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
    return true;
}

} // namespace

bool ParseVirtualDisplayMap(const Json::Value& doc, unsigned first, unsigned count, VirtualDisplayLayout& out,
                            int& skipped, std::string& error) {
    // Resetting first means a failed parse never leaves an earlier layout behind. On a false
    // return, out may still hold the size and the pixels read before the bad entry.
    out = VirtualDisplayLayout();
    skipped = 0;
    if (!doc.isObject() || !doc["width"].isInt() || !doc["height"].isInt() || !doc["pixels"].isArray()) {
        error = "needs \"width\", \"height\" (numbers) and \"pixels\" (a list)";
        return false;
    }
    const int w = doc["width"].asInt();
    const int h = doc["height"].asInt();
    // The product is taken in long long so that large sides cannot overflow int before the area
    // test.
    if (w < 1 || h < 1 || w > VD_MAX_SIDE || h > VD_MAX_SIDE || (long long)w * h > VD_MAX_AREA) {
        error = "width and height must be 1 to " + std::to_string(VD_MAX_SIDE) + " with at most " +
                std::to_string(VD_MAX_AREA) + " positions, not " + std::to_string(w) + " x " + std::to_string(h);
        return false;
    }
    out.width = w;
    out.height = h;
    // Held in long long so that first + count cannot wrap around as unsigned.
    const long long end = (long long)first + count;
    for (Json::ArrayIndex i = 0; i < doc["pixels"].size(); i++) {
        const Json::Value& p = doc["pixels"][i];
        const std::string where = "pixel " + std::to_string(i) + ": ";
        if (!p.isObject() || !p["x"].isInt() || !p["y"].isInt()) {
            error = where + "needs \"x\" and \"y\" numbers";
            return false;
        }
        VirtualDisplayPixel px;
        px.x = p["x"].asInt();
        px.y = p["y"].asInt();
        if (px.x < 0 || px.x >= w || px.y < 0 || px.y >= h) {
            error = where + "position " + std::to_string(px.x) + "," + std::to_string(px.y) + " lies outside " +
                    std::to_string(w) + " x " + std::to_string(h);
            return false;
        }
        // Fixed pixels skip the channel checks and are never counted as skipped.
        if (p.isMember("color")) {
            if (!p["color"].isString() || !parseColor(p["color"].asString(), px.fixedColor)) {
                error = where + "\"color\" must be \"#RRGGBB\"";
                return false;
            }
            px.kind = VD_FIXED;
            px.channelCount = 0;
            out.pixels.push_back(px);
            continue;
        }
        // A missing "channels" means 3; a value that is present but not an integer becomes -1 and
        // fails the check below.
        px.channelCount = p.get("channels", 3).isInt() ? p.get("channels", 3).asInt() : -1;
        if (px.channelCount != 1 && px.channelCount != 3 && px.channelCount != 4) {
            error = where + "\"channels\" must be 1, 3 or 4";
            return false;
        }
        px.kind = kindFromOrder(p.get("order", "").asString(), px.channelCount);
        if (px.kind < 0) {
            error = where + "\"order\" \"" + p.get("order", "").asString() + "\" does not fit " +
                    std::to_string(px.channelCount) + " channel(s)";
            return false;
        }
        if (!p["channel"].isInt() || p["channel"].asInt() < 1) {
            error = where + "needs \"channel\", the first channel from 1";
            return false;
        }
        // Converts the 1-based map value to a 0-based buffer index; asInt64 keeps the sum below
        // from overflowing.
        const long long firstChannel = p["channel"].asInt64() - 1;
        // A pixel is kept only when all its channels fit. With first 100 and count 30, "channel"
        // 101 with 3 channels (100..102) stays, while "channel" 129 (128..130) is skipped because
        // 131 > 130.
        if (firstChannel < first || firstChannel + px.channelCount > end) {
            skipped++;
            continue;
        }
        // Stored as the absolute buffer index, not relative to first.
        px.channel = unsigned(firstChannel);
        out.pixels.push_back(px);
    }
    return true;
}

void BuildAutomaticLayout(std::vector<VirtualDisplayModel> models, unsigned first, unsigned count, int gap,
                          VirtualDisplayLayout& out) {
    out = VirtualDisplayLayout();
    // Stable, so models with equal start channels keep the caller's order.
    std::stable_sort(models.begin(), models.end(), [](const VirtualDisplayModel& a, const VirtualDisplayModel& b) {
        return a.startChannel < b.startChannel;
    });
    const unsigned long long end = (unsigned long long)first + count;
    int x0 = 0;
    for (const VirtualDisplayModel& m : models) {
        // Skipped models leave no gap. The map must hold three entries per grid cell, because the
        // loop below reads that many.
        if (m.width < 1 || m.height < 1 || m.startChannel < first ||
            (unsigned long long)m.startChannel + m.channelCount > end ||
            m.channelMap.size() < size_t(m.width) * m.height * 3)
            continue;
        // Stops at the first model that would push the display past the area or side limit, so
        // every later model is dropped too. The width tested includes the gap columns already
        // added.
        if ((long long)(x0 + m.width) * std::max(out.height, m.height) > VD_MAX_AREA ||
            x0 + m.width > VD_MAX_SIDE)
            break;
        // Four-channel nodes are drawn from three channels; only a value of 1 selects
        // single-channel.
        const int perNode = m.channelsPerNode == 1 ? 1 : 3;
        for (int y = 0; y < m.height; y++) {
            for (int x = 0; x < m.width; x++) {
                const uint32_t* e = &m.channelMap[(size_t(y) * m.width + x) * 3];
                // A first entry of NO_CHANNEL marks a grid cell with no node.
                if (e[0] == NO_CHANNEL) continue;
                VirtualDisplayPixel px;
                px.x = x0 + x;
                px.y = y;
                px.channelCount = perNode;
                px.kind = perNode == 1 ? VD_SINGLE_WHITE : VD_RGB;
                uint32_t lo = e[0];
                // The map may order a node's channels other than first, second, third.
                if (perNode == 3 && (e[1] != e[0] + 1 || e[2] != e[0] + 2)) {
                    px.kind = -1;
                    // Which of the node's channels is R, G and B, for each kind.
                    static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
                    lo = std::min({e[0], e[1], e[2]});
                    for (int k = 0; k < 6; k++)
                        if (e[0] == lo + orders[k][0] && e[1] == lo + orders[k][1] && e[2] == lo + orders[k][2])
                            px.kind = k;
                    if (px.kind < 0) continue;
                }
                // Nodes whose channels reach past the model's own channel count are dropped.
                if (lo + perNode > m.channelCount) continue;
                px.channel = m.startChannel + lo;
                out.pixels.push_back(px);
            }
        }
        // Height tracks the tallest model kept, and x0 advances by the model's width plus the gap.
        out.height = std::max(out.height, m.height);
        x0 += m.width + gap;
    }
    // Removes the gap after the last model: widths 10 and 20 with gap 2 take x0 to 34, giving
    // width 32. Width is 0 when no pixel was kept, even if height is not.
    out.width = out.pixels.empty() ? 0 : x0 - gap;
}
