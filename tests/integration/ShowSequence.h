#pragma once

// A sequence file made at test time for the integration tests' shows.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TAVOFile.h"

namespace kivtest {

// Writes a zstd sequence of `frames` frames of `channels` channels, one every `stepMS`,
// whose frame f holds value(f, c) in channel c (0-based); false when it could not be written.
inline bool writeShowSequence(const std::string& path, int channels, int frames, int stepMS,
                              const std::function<uint8_t(int, int)>& value) {
    std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(path, 2, TAVOFile::zstd));
    if (!f) {
        return false;
    }
    f->channelCount = channels;
    f->numFrames = frames;
    f->stepTime = stepMS;
    if (!f->writeHeader()) {
        return false;
    }
    std::vector<uint8_t> data((size_t)channels);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) data[size_t(c)] = value(i, c);
        f->addFrame(uint32_t(i), data.data());
    }
    return f->finalize();
}

} // namespace kivtest
