/*
 * Builds the per-pixel channel table of an overlay model in three layouts: zig-zag rows, zig-zag
 * columns, or a grid of node numbers parsed from text. Each builder calls prepare, which makes the
 * size at least 1×1 and resets every entry to UNMAPPED_CHANNEL. Each pixel's three entries are
 * then written through setNode, which leaves unmapped any channel that falls below 0 or at or past
 * channelCount. The vertical builder swaps width and height before preparing, and the custom
 * builder takes its size from the text.
 */
#include "overlays/OverlayChannelMap.h"

#include <algorithm>
#include <cctype>

#include "common.h"

namespace {

// The pixel's entries for node n: n × cpn and the next two channels, those beyond the
// node's channels or beyond the model unmapped.
void setNode(uint32_t* entry, long long node, int cpn, int channelCount) {
    // Only the first min(cpn, 3) entries can be mapped. For example, node 5 with cpn 3 gives 15,
    // 16 and 17, and if channelCount is 17 the third entry stays unmapped.
    for (int k = 0; k < 3; k++) {
        long long ch = node * cpn + k;
        entry[k] = (node >= 0 && k < cpn && ch < channelCount) ? uint32_t(ch) : UNMAPPED_CHANNEL;
    }
}

// The full reset means any pixel a builder never visits, such as a missing or skipped cell, stays
// unmapped.
void prepare(OverlayChannelMap& m) {
    m.width = std::max(1, m.width);
    m.height = std::max(1, m.height);
    m.map.assign(size_t(m.width) * size_t(m.height) * 3, UNMAPPED_CHANNEL);
}

// Strict decimal: optional spaces, an optional sign, digits, optional spaces.
bool parseCell(const std::string& text, long long& value) {
    // Spaces are trimmed from both ends before the sign, so " -3 " parses as -3.
    size_t i = 0, n = text.size();
    while (i < n && isspace((unsigned char)text[i])) i++;
    while (n > i && isspace((unsigned char)text[n - 1])) n--;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    // Text that is empty after trimming, or that holds only a sign, is rejected.
    if (i >= n) {
        return false;
    }
    long long v = 0;
    for (; i < n; i++) {
        if (!isdigit((unsigned char)text[i])) {
            return false;
        }
        v = v * 10 + (text[i] - '0'); // at most 10 digits: no overflow
    }
    value = negative ? -v : v;
    return true;
}

} // namespace

void BuildHorizontalMap(OverlayChannelMap& m, int strandsPerString, bool top, bool left, int cpn, int channelCount) {
    prepare(m);
    const int W = m.width, H = m.height, S = std::max(1, strandsPerString);
    for (int y = 0; y < H; y++) {
        // Only the parity of the row's position inside its string matters. With S=2 and left set,
        // rows 0, 2, 4 run left to right and rows 1, 3 run right to left, so for W=4, x=0 of row 1
        // gets node 7. With S=1 every row runs the same way.
        const bool reversed = (((y % S) & 1) != 0) == left;
        // r counts rows from the starting edge, so without `top` node 0 lies in the bottom row.
        const long long r = top ? y : H - 1 - y;
        for (int x = 0; x < W; x++) {
            long long node = r * W + (reversed ? W - 1 - x : x);
            setNode(&m.map[(size_t(y) * W + x) * 3], node, cpn, channelCount);
        }
    }
}

// The swap happens before prepare, so the map is sized with the swapped dimensions.
void BuildVerticalMap(OverlayChannelMap& m, int strandsPerString, bool top, bool left, int cpn, int channelCount) {
    std::swap(m.width, m.height);
    prepare(m);
    const int W = m.width, H = m.height, S = std::max(1, strandsPerString);
    for (int x = 0; x < W; x++) {
        // This is the column counterpart of the row rule. With S=2 and top set, column 0 runs
        // downward from y=0 and column 1 runs upward, so its bottom pixel gets the column's first
        // node.
        const bool upward = (((x % S) & 1) != 0) == top;
        // c counts columns from the starting edge, left or right.
        const long long c = left ? x : W - 1 - x;
        for (int y = 0; y < H; y++) {
            long long node = c * H + (upward ? H - 1 - y : y);
            setNode(&m.map[(size_t(y) * W + x) * 3], node, cpn, channelCount);
        }
    }
}

// The rows of every layer are stacked into one grid. Its height is the total row count and its
// width is the longest row, so cells missing from shorter rows stay unmapped.
bool BuildCustomMap(OverlayChannelMap& m, const std::string& data, int cpn, int channelCount, std::string& error) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& layer : split(data, '|')) {
        for (const std::string& row : split(layer, ';')) {
            rows.push_back(split(row, ','));
        }
    }
    m.height = int(rows.size());
    m.width = 0;
    for (auto& r : rows) {
        m.width = std::max(m.width, int(r.size()));
    }
    // When the text yields no rows, the map is a single unmapped pixel.
    if (rows.empty()) {
        m.width = m.height = 1;
    }
    prepare(m);
    for (size_t y = 0; y < rows.size(); y++) {
        for (size_t x = 0; x < rows[y].size(); x++) {
            const std::string& cell = rows[y][x];
            // Empty cells and cells longer than 10 characters are left unmapped without an error.
            // This also keeps parseCell within the digit count it accumulates without overflow.
            if (cell.empty() || cell.size() > 10) {
                continue;
            }
            long long v = 0;
            if (!parseCell(cell, v)) {
                error = "cell '" + cell + "' in row " + std::to_string(y + 1) + " is not a number";
                return false;
            }
            // Negative numbers such as -1 parse but are not mapped. Only nodes in this range reach
            // setNode, which still drops channels past channelCount.
            if (v >= 0 && v <= 0x800008) {
                // The row stride is m.width, the length of the longest row.
                setNode(&m.map[(y * size_t(m.width) + x) * 3], v, cpn, channelCount);
            }
        }
    }
    return true;
}
