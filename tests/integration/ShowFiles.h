#pragma once

// A one-sequence show for the integration tests: "sequences/show.tavo" (zstd, version 2)
// and the playlist "show" that plays it once, or over and over with `repeat` 1.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TAVOFile.h"
#include "integration/KivdFixture.h"

namespace kivtest {

// Frame f of the sequence holds value(f, channel) (channels counted from 0). Call through
// ASSERT_NO_FATAL_FAILURE: a file that cannot be written fails the test.
inline void writeShow(const MediaDir& dir, int channels, int frames, int stepMs,
                      const std::function<uint8_t(int, int)>& value, int repeat = 0) {
    std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(dir.path + "/sequences/show.tavo", 2, TAVOFile::zstd));
    ASSERT_TRUE(f);
    f->channelCount = channels;
    f->numFrames = frames;
    f->stepTime = stepMs;
    ASSERT_TRUE(f->writeHeader());
    std::vector<uint8_t> data((size_t)channels);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) data[size_t(c)] = value(i, c);
        f->addFrame(uint32_t(i), data.data());
    }
    ASSERT_TRUE(f->finalize());
    dir.write("playlists/show.json", R"({"name": "show", "repeat": )" + std::to_string(repeat) +
                                         R"(, "leadIn": [], "mainPlaylist": [
                 {"type": "sequence", "sequenceName": "show.tavo"}], "leadOut": []})");
}

} // namespace kivtest
