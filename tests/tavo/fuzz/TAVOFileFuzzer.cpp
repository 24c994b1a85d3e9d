// libFuzzer target: any bytes as a sequence file must give a null file, null frames or
// frames, never a crash, hang, out-of-bounds access or unbounded allocation; and converting
// the file as tavoutils does (to memory, with ranges and a merge) must end with a status.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TAVOFile.h"
#include "TAVOUtils.h"
#include "log.h"

// The one file every input is written to; libFuzzer ends by exit(), which removes it.
static std::string fuzzFile;

static const std::string& makeFuzzFile() {
    char name[] = "/tmp/tavofuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
    }
    fuzzFile = name;
    std::atexit([] { unlink(fuzzFile.c_str()); });
    return fuzzFile;
}

// A conversion's work grows with the frames a file really holds, which a small input can make
// large (a zstd block of a few KiB decodes to many MiB); past this the run would only be slow.
constexpr uint32_t MAX_CONVERTED_FRAMES = 2000;

// Converts the file at path to memory, the same options tavoutils would pass, with the file
// itself merged over a range picked by the input size.
static void convert(const std::string& path, size_t size) {
    std::unique_ptr<TAVOFile> in(TAVOFile::openTAVOFile(path));
    if (!in || in->numFrames > MAX_CONVERTED_FRAMES) {
        return;
    }
    TAVOConvertOptions opts;
    opts.outputFile = "-memory-";
    opts.versionMajor = size % 2 ? 1 : 2;
    opts.compressionType = (TAVOFile::CompressionType)(size % 3);
    opts.compressionLevel = 1;
    if (size % 5 == 0) {
        opts.ranges.emplace_back(0, 64);
    }
    if (size % 7 == 0) {
        opts.merges.push_back(MergeTAVO{path, {{0, 16}}, true, TAVOFile::openTAVOFile(path)});
    }
    convertTAVOFile(*in, opts);
    for (auto& m : opts.merges) {
        delete m.file;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string& path = makeFuzzFile();
    static bool quiet = [] {
        KIVLogger::INSTANCE.SetAllLevel((LogLevel)0);  // the reader logs every fault; keep runs fast
        if (!freopen("/dev/null", "w", stdout)) {  // the conversion's messages and sizes
            return false;
        }
        return true;
    }();
    (void)quiet;

    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    fwrite(data, 1, size, f);
    fclose(f);

    std::unique_ptr<TAVOFile> seq(TAVOFile::openTAVOFile(path));
    if (!seq) {
        return 0;
    }
    std::vector<uint8_t> buffer(4096);
    seq->prepareRead({{0, 2048}, {3000, 5000}}, size % 3);
    uint32_t frames = std::min<uint32_t>(seq->numFrames, 40);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < frames; i++) {
        order.push_back(i);
    }
    order.push_back(seq->numFrames ? seq->numFrames - 1 : 0);
    order.push_back(seq->numFrames);
    order.push_back(0);
    for (uint32_t i : order) {
        std::unique_ptr<TAVOFile::FrameData> frame(seq->getFrame(i));
        if (frame) {
            frame->readFrame(buffer.data(), (uint32_t)buffer.size());
        }
    }
    seq->getMediaFilename();
    seq.reset();
    convert(path, size);
    return 0;
}
