/*
 * Copies a block of channels inside the channel buffer on each ProcessData call, optionally
 * reversed, then repeats the copied block loops times after the destination. Both constructors
 * store the settings and call check(), which validates them, records whether the source overlaps
 * the first destination block, and sizes the scratch buffer that reversed overlapping copies read
 * from. The two range callbacks report the channels the copy reads and writes.
 */
#include "channeloutput/processors/RemapOutputProcessor.h"

#include <algorithm>
#include <cstring>

#include "channeloutput/JsonNumbers.h"
#include "log.h"

namespace {
// Node k of dst gets node (nodes - 1 - k) of src; a fixed node size lets the copy inline.
template <int NODE>
void reverseNodes(unsigned char* dst, const unsigned char* src, int nodes) {
    for (int k = 0; k < nodes; k++) {
        // Example: NODE 3 and nodes 2 give dst[0..2] = src[3..5] and dst[3..5] = src[0..2].
        memcpy(dst + k * NODE, src + (nodes - 1 - k) * NODE, NODE);
    }
}
} // namespace

RemapOutputProcessor::RemapOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    sourceChannel = JsonReadInt(config, "source", 0);
    destChannel = JsonReadInt(config, "destination", 0);
    count = JsonReadInt(config, "count", 0);
    loops = JsonReadInt(config, "loops", 1);
    reverse = JsonReadInt(config, "reverse", 0);
    LogInfo(kivlog::ChannelOut, "Remapped Channels:   %d-%d => %d-%d (%d total channels copied in %d loop(s))\n",
            sourceChannel, sourceChannel + count - 1, destChannel, destChannel + count * loops - 1, count * loops,
            loops);
    // The config is 1-based and is logged that way. The fields are decremented only after logging,
    // so they hold 0-based channels like the other constructor's.
    sourceChannel--;
    destChannel--;
    check();
}

RemapOutputProcessor::RemapOutputProcessor(int source, int destination, int count_, int loops_, int reverse_)
    : sourceChannel(source), destChannel(destination), count(count_), loops(loops_), reverse(reverse_) {
    check();
}

void RemapOutputProcessor::check() {
    if (loops < 1) {
        m_error = "\"loops\" must be 1 or more";
        return;
    }
    if (count < 1) {
        m_error = "\"count\" must be 1 or more";
        return;
    }
    if (reverse < 0 || reverse > 3) {
        m_error = "\"reverse\" must be 0 (none), 1 (by channel), 2 (by 3-channel node) or 3 (by 4-channel node)";
        return;
    }
    // With count 1 the destination is loops channels holding one repeated value; otherwise it is
    // count*loops, e.g. count 3 and loops 4 give 12. The long long product cannot overflow int.
    const long long written = (long long)std::max(count, 1) * loops;
    if (!checkRange(sourceChannel, count, "the source") ||
        !checkRange(destChannel, count > 1 ? written : loops, "the destination")) {
        return;
    }
    // Only the first destination block is compared with the source, because later blocks are
    // filled from the destination itself.
    m_overlaps = count > 1 && sourceChannel < destChannel + count && destChannel < sourceChannel + count;
    if (m_overlaps && reverse != 0) {
        // Scratch is needed only when reversing, since reverse 0 uses memmove, which handles
        // overlap.
        m_scratch.resize((size_t)count);
    }
}

void RemapOutputProcessor::ProcessData(unsigned char* channelData) {
    const int s = sourceChannel, d = destChannel, n = count;
    // The value is read once before any write, so a destination that covers the source still
    // repeats the original value.
    if (n <= 1) {
        const unsigned char v = channelData[s];
        for (int i = 0; i < loops; i++) {
            channelData[d + i] = v;
        }
        return;
    }
    if (reverse == 0) {
        memmove(channelData + d, channelData + s, (size_t)n);
    } else {
        const unsigned char* src = channelData + s;
        if (m_overlaps) {
            memcpy(m_scratch.data(), src, (size_t)n);
            src = m_scratch.data();
        }
        unsigned char* dst = channelData + d;
        if (reverse == 1) {
            for (int k = 0; k < n; k++) {
                dst[k] = src[n - 1 - k];
            }
        } else if (reverse == 2) {
            // n/3 rounds down. With count 7, two nodes are swapped and the seventh destination
            // channel keeps its old value.
            reverseNodes<3>(dst, src, n / 3);
        } else {
            reverseNodes<4>(dst, src, n / 4);
        }
    }
    // Each later block copies the first destination block. For example, d 0, n 3 and loops 3 fill
    // 3..5 and 6..8 from 0..2.
    for (int i = 1; i < loops; i++) {
        memcpy(channelData + d + i * n, channelData + d, (size_t)n);
    }
}

void RemapOutputProcessor::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    // Spans the source and every destination block. For example, source 10, destination 0, count 3
    // and loops 2 give 0..15.
    add(std::min(sourceChannel, destChannel), std::max(sourceChannel, destChannel) + count * loops - 1);
}

void RemapOutputProcessor::GetWrittenChannelRanges(const std::function<void(int, int)>& add) {
    add(destChannel, destChannel + std::max(count, 1) * loops - 1);
}
