#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mediaoutput/AudioSampleHistory.h"

namespace {

// A stream of bytes 0, 1, 2, ... appended in chunks of the given sizes must read back as its
// newest bytes, oldest first, however often the ring wrapped on the way.
TEST(AudioSampleHistory, ReadsBackTheNewestBytesInOrderAcrossWrapAround) {
    constexpr size_t kCapacity = 12;
    const std::vector<std::vector<size_t>> cases = {
        {5},             // not yet full
        {12},            // exactly full
        {5, 5, 5},       // wraps inside the third chunk
        {13},            // one chunk larger than the ring
        {7, 30, 3},      // a large chunk in the middle
        {11, 1, 1, 1},   // wraps one byte at a time
        std::vector<size_t>(40, 1),
        {4, 4, 4, 4, 4, 4, 4},
    };
    for (const auto& chunks : cases) {
        std::string name;
        for (size_t c : chunks) name += std::to_string(c) + " ";
        SCOPED_TRACE("chunks " + name);
        AudioSampleHistory h;
        h.reset(kCapacity);
        std::vector<uint8_t> stream;
        for (size_t c : chunks) {
            std::vector<uint8_t> chunk;
            for (size_t i = 0; i < c; i++) chunk.push_back(uint8_t(stream.size() + i));
            h.append(chunk.data(), chunk.size());
            stream.insert(stream.end(), chunk.begin(), chunk.end());
        }
        const size_t kept = std::min(stream.size(), kCapacity);
        ASSERT_EQ(h.size(), kept);
        std::vector<uint8_t> all(kept);
        h.copy(0, kept, all.data());
        EXPECT_EQ(all, std::vector<uint8_t>(stream.end() - long(kept), stream.end()));
        // Every window, wherever it falls on the ring.
        for (size_t offset = 0; offset < kept; offset++) {
            for (size_t len = 1; offset + len <= kept; len++) {
                std::vector<uint8_t> part(len);
                h.copy(offset, len, part.data());
                ASSERT_EQ(part, std::vector<uint8_t>(all.begin() + long(offset), all.begin() + long(offset + len)))
                    << "offset " << offset << " length " << len;
            }
        }
    }
}

TEST(AudioSampleHistory, ResetEmptiesAndAnUnsizedHistoryKeepsNothing) {
    AudioSampleHistory h;
    const uint8_t bytes[] = {1, 2, 3};
    h.append(bytes, 3);
    EXPECT_EQ(h.size(), 0u) << "nothing kept before reset sized it";
    h.reset(8);
    h.append(bytes, 3);
    h.reset(8);
    EXPECT_EQ(h.size(), 0u);
    EXPECT_EQ(h.capacity(), 8u);
    uint8_t out[2] = {9, 9};
    h.copy(0, 2, out);
    EXPECT_EQ(out[0], 9) << "a read past what is kept copies nothing";
}

} // namespace
