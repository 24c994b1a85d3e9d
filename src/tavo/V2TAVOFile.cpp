/*
 * Reads and writes version 2 sequences. Their header holds a compression type, a block index,
 * sparse channel ranges, a unique ID and variable headers, and frame data is read and written by a
 * handler that createHandler picks from compressionType. The reading constructor treats an "ESEQ"
 * header as one uncompressed model range. For other headers it decodes the compression byte,
 * checks that the index and ranges fit, and lets readBlockIndex build frameOffsets. frameOffsets
 * pairs each block's first frame with its file offset and ends in a sentinel entry. writeHeader
 * clips the sparse ranges, lays out the header and records for the handler where the extended
 * headers' data offsets go. finalize runs the handler before the base class.
 */
#include "V2TAVOFile.h"

#include <sys/time.h>

#include <algorithm>
#include <exception>

#include "TAVOFormat.h"
#include "V2Handler.h"
#include "V2NoneCompressionHandler.h"
#include "V2ZLIBCompressionHandler.h"
#include "V2ZSTDCompressionHandler.h"
#include "log.h"

using namespace tavo;

// The handler exists from construction on, because writeHeader asks it for the block count.
V2TAVOFile::V2TAVOFile(const std::string& name, CompressionType type, int level)
    : TAVOFile(name), compressionType(type), compressionLevel(level) {
    versionMajor = 2;
    versionMinor = 0;
    createHandler();
}

V2TAVOFile::V2TAVOFile(const std::string& name, FILE* f, const std::vector<uint8_t>& header)
    : TAVOFile(name, f, header) {
    if (!headerError.empty()) {
        return;
    }
    // Unknown later minor versions are still read; only a message is logged.
    if (versionMajor == 2 && versionMinor > 2) {
        LogErr(kivlog::Sequence, "Unknown minor version: %d.  TAVO may not load properly.\n", versionMinor);
    }
    allowExtendedBlocks = versionMinor != 0;
    // "ESEQ" files are uncompressed, with a single block from chanDataOffset to the end of the
    // file. The 1-based start channel becomes a 0-based sparse range, and a start of 0 is taken as
    // channel 1.
    if (!memcmp(header.data(), "ESEQ", 4)) {
        compressionType = none;
        uint32_t startChannel = read32(&header[ESEQ_OFFSET_START_CHANNEL]);
        uint32_t modelChannels = read32(&header[ESEQ_OFFSET_MODEL_CHANNELS]);
        if (modelChannels > channelCount) {
            // A frame holds exactly the model's channels; more could never be read from it.
            headerError = "its model has " + std::to_string(modelChannels) + " channels but a frame holds " +
                          std::to_string(channelCount);
            return;
        }
        sparseRanges.emplace_back(startChannel ? startChannel - 1 : 0, modelChannels);
        frameOffsets.emplace_back(0, chanDataOffset);
        // The sentinel's frame number numFrames + 2 matches the one readBlockIndex uses.
        frameOffsets.emplace_back(uint64_t(numFrames) + 2, fileSize);
        createHandler();
        return;
    }

    int type = header[V2_OFFSET_COMPRESSION] & 0x0F;
    // The high nibble of the compression byte extends the block count. Trace: bytes 0x21 and 0x05
    // give type 1 and a count of 2 * 256 + 5 = 517.
    uint32_t blockCount = (header[V2_OFFSET_COMPRESSION] >> 4) * 256 + header[V2_OFFSET_BLOCK_COUNT];
    if (type == zstd || type == zlib) {
        compressionType = (CompressionType)type;
    } else {
        // Unknown types are logged and read as uncompressed.
        if (type != none) {
            LogErr(kivlog::Sequence, "Unknown compression type: %d\n", type);
        }
        compressionType = none;
    }
    uint64_t readIndex = V2_OFFSET_BLOCK_INDEX + uint64_t(BLOCK_INDEX_ENTRY_SIZE) * blockCount;
    uint32_t rangeCount = header[V2_OFFSET_RANGE_COUNT];
    uint64_t rangesEnd = readIndex + uint64_t(SPARSE_RANGE_SIZE) * rangeCount;
    // Checked before anything is read from the block index or the ranges, so both reads stay
    // inside the header.
    if (rangesEnd > header.size()) {
        headerError = std::to_string(blockCount) + " block index entries and " + std::to_string(rangeCount) +
                      " sparse ranges do not fit its " + std::to_string(header.size()) + " byte header";
        return;
    }
    readBlockIndex(header, blockCount);

    uint64_t sparseSum = 0;
    // Each range is two 24-bit fields, start then count.
    for (uint32_t i = 0; i < rangeCount; i++) {
        const uint8_t* p = &header[readIndex + uint64_t(SPARSE_RANGE_SIZE) * i];
        sparseRanges.emplace_back(read24(p), read24(p + 3));
        sparseSum += read24(p + 3);
    }
    readIndex = rangesEnd;
    // A frame holds only the channels of its sparse ranges, so their counts may not add up to more
    // than channelCount.
    if (sparseSum > channelCount) {
        headerError = "its sparse ranges hold " + std::to_string(sparseSum) + " channels but a frame only " +
                      std::to_string(channelCount);
        return;
    }
    if (readIndex != read16(&header[OFFSET_VAR_HEADER_START])) {
        LogErr(kivlog::Sequence, "Read position (%d) does not match expected header size %d!\n", (int)readIndex,
               (int)read16(&header[OFFSET_VAR_HEADER_START]));
    }
    uniqueId = read64(&header[V2_OFFSET_UNIQUE_ID]);
    // Variable headers are parsed from the end of the ranges, not from the stored start that was
    // logged as differing.
    parseVariableHeaders(header, (int)readIndex);
    createHandler();

    // Only uncompressed data has a fixed frame size, so only it can be checked against the file
    // size.
    if (compressionType == none && channelCount) {
        uint64_t frames = (fileSize - std::min(fileSize, chanDataOffset)) / channelCount;
        if (frames < numFrames) {
            LogWarn(kivlog::Sequence, "TAVO file (%s) holds %llu of its %u frames; the rest cannot be read\n",
                    name.c_str(), (unsigned long long)frames, numFrames);
        }
    }
}

// Blocks lie back to back from the channel data offset. The index comes from other programs
// and damaged storage, so a block that runs past the end of the file, or whose first frame is
// not after the previous block's, ends the usable index: the frames from there on read as null.
void V2TAVOFile::readBlockIndex(const std::vector<uint8_t>& header, uint32_t blockCount) {
    // Trace for endOfIndex: with kept blocks starting at 0 and 100 and numFrames 300, a bad entry
    // at frame 200 sets endFrame to 200. Frames 100 to 199 then stay in the last kept block, and
    // frame 200 on reads as null. A bad entry at frame 50 leaves endFrame at 302. With no kept
    // block the result is 0.
    uint64_t offset = chanDataOffset;
    uint64_t endFrame = uint64_t(numFrames) + 2;  // 64 bits: numFrames + 2 must not wrap
    // Where the last usable block ends when the entry with this first frame is unusable.
    auto endOfIndex = [&](uint32_t firstFrame) -> uint64_t {
        if (frameOffsets.empty()) {
            return 0;
        }
        return firstFrame > frameOffsets.back().first ? std::min<uint64_t>(firstFrame, endFrame) : endFrame;
    };
    if (compressionType != none) {
        for (uint32_t i = 0; i < blockCount; i++) {
            const uint8_t* p = &header[V2_OFFSET_BLOCK_INDEX + BLOCK_INDEX_ENTRY_SIZE * i];
            uint32_t firstFrame = read32(p);
            uint32_t size = read32(p + 4);
            // Empty entries are skipped without moving the offset, so the next block starts where
            // this one would have.
            if (size == 0) {
                continue;
            }
            // offset is 64 bits, so offset + size cannot wrap before the comparison.
            if (offset + size > fileSize) {
                LogErr(kivlog::Sequence, "TAVO file (%s): block %u (%u bytes at %llu) runs past the end of the file (%llu bytes); frames from %u on cannot be read\n",
                       filename.c_str(), i, size, (unsigned long long)offset, (unsigned long long)fileSize, firstFrame);
                endFrame = endOfIndex(firstFrame);
                break;
            }
            // The first kept block must start at frame 0, each later one after the last kept, and
            // all before numFrames.
            if ((frameOffsets.empty() && firstFrame != 0) ||
                (!frameOffsets.empty() && firstFrame <= frameOffsets.back().first) || firstFrame >= numFrames) {
                LogErr(kivlog::Sequence, "TAVO file (%s): block %u starts at frame %u, out of order; frames from there on cannot be read\n",
                       filename.c_str(), i, firstFrame);
                endFrame = endOfIndex(firstFrame);
                break;
            }
            frameOffsets.emplace_back(firstFrame, offset);
            offset += size;
            if (frameOffsets.size() == 1) {
                // Only the first block's bytes are preloaded.
                preload(chanDataOffset, size);
            }
        }
    }
    if (compressionType == none) {
        frameOffsets.emplace_back(0, chanDataOffset);
        offset = fileSize;
    } else if (frameOffsets.empty()) {
        LogErr(kivlog::Sequence, "TAVO file corrupt: did not load any block references from header.\n");
        frameOffsets.emplace_back(0, chanDataOffset);
        if (blockCount == 0) {
            offset = fileSize;
        }
    }
    frameOffsets.emplace_back(endFrame, offset);
}

V2TAVOFile::~V2TAVOFile() = default;

void V2TAVOFile::createHandler() {
    switch (compressionType) {
    case zstd:
        handler = std::make_unique<V2ZSTDCompressionHandler>(this);
        break;
    case zlib:
        handler = std::make_unique<V2ZLIBCompressionHandler>(this);
        break;
    case none:
        handler = std::make_unique<V2NoneCompressionHandler>(this);
        break;
    default:
        // An unknown type keeps any handler already made, and otherwise gets an uncompressed one.
        if (!handler) {
            LogDebug(kivlog::Sequence, "Creating a default none compression handler. %d\n", (int)compressionType);
            handler = std::make_unique<V2NoneCompressionHandler>(this);
        }
        break;
    }
}

// Trace: channelCount 600 and a range (1000, 600) give 1600. The result is capped at UINT32_MAX.
uint32_t V2TAVOFile::getMaxChannel() const {
    uint64_t m = channelCount;
    for (const auto& [start, count] : sparseRanges) {
        m = std::max<uint64_t>(m, uint64_t(start) + count);
    }
    return (uint32_t)std::min<uint64_t>(m, UINT32_MAX);
}

void V2TAVOFile::prepareRead(const ChannelRanges& ranges, uint32_t startFrame) {
    // A sparse file stores only its ranges, so those are read whatever the caller asks for, and a
    // frame holds channelCount bytes.
    if (!sparseRanges.empty()) {
        rangesToRead = sparseRanges;
        dataBlockSize = channelCount;
    } else {
        rangesToRead = clipRanges(ranges, channelCount, &dataBlockSize);
        // When clipping leaves nothing, every channel up to getMaxChannel() is read.
        if (rangesToRead.empty()) {
            rangesToRead = {{0, getMaxChannel()}};
            dataBlockSize = getMaxChannel();
        }
    }
    readPrepared = true;
    if (handler) {
        handler->prepareRead(startFrame);
    }
}

TAVOFile::FrameData* V2TAVOFile::getFrame(uint32_t frame) {
    if (!readPrepared) {
        prepareRead({{0, getMaxChannel()}}, frame);
    }
    // Frames past the end, or reads without a handler, give null.
    if (frame >= numFrames || !handler) {
        return nullptr;
    }
    // An exception from a handler, for example on a damaged block, is logged and turned into a
    // null frame for the caller.
    try {
        return handler->getFrame(frame);
    } catch (const std::exception&) {
        LogErr(kivlog::Sequence, "Error getting frame from handler %s.\n", handler->GetType().c_str());
    } catch (...) {
        LogErr(kivlog::Sequence, "Error getting frame from handler %s.\n", handler->GetType().c_str());
    }
    return nullptr;
}

void V2TAVOFile::enableMinorVersionFeatures(uint8_t minor) {
    versionMinor = minor;
    allowExtendedBlocks = minor != 0;
}

bool V2TAVOFile::writeHeader() {
    // The ranges are clipped to channelCount, which then becomes the sum clipRanges reports for
    // the kept ones, so a written frame holds only their channels. When nothing is kept,
    // sparseRanges is empty and channelCount is unchanged.
    if (!sparseRanges.empty()) {
        uint32_t sum = 0;
        ChannelRanges kept = clipRanges(sparseRanges, channelCount, &sum);
        sparseRanges = kept;
        if (!kept.empty()) {
            channelCount = sum;
        }
    }
    if (sparseRanges.size() > MAX_SPARSE_RANGES) {
        LogErr(kivlog::Sequence, "Cannot write %s: %zu sparse ranges, the header holds at most %u\n", filename.c_str(),
               sparseRanges.size(), MAX_SPARSE_RANGES);
        return false;
    }
    for (const auto& [start, count] : sparseRanges) {
        if (start > MAX_RANGE_FIELD || count > MAX_RANGE_FIELD) {
            LogErr(kivlog::Sequence, "Cannot write %s: sparse range (%u, %u) does not fit the header's 24-bit fields\n",
                   filename.c_str(), start, count);
            return false;
        }
    }

    // Minor version 0 limits the handler to the smaller block cap.
    uint32_t blocks = handler->computeMaxBlocks(allowExtendedBlocks ? MAX_BLOCKS : MAX_BLOCKS_MINOR_0);
    uint64_t varStart = V2_OFFSET_BLOCK_INDEX + uint64_t(BLOCK_INDEX_ENTRY_SIZE) * blocks + SPARSE_RANGE_SIZE * sparseRanges.size();

    // Inline unless that would not fit the 16-bit channel data offset; 2.2 and later can then
    // move the larger headers after the frames.
    uint64_t inlineSize = varStart;
    for (const auto& vh : variableHeaders) {
        inlineSize += vh.extendedData ? EXTENDED_VAR_HEADER_SIZE : vh.data.size() + VAR_HEADER_PREFIX_SIZE;
    }
    // Before 2.2 everything stays inline, and a header too large for that is refused below.
    bool allInline = versionMinor < 2 || roundTo4(inlineSize) <= MAX_CHAN_DATA_OFFSET;
    std::vector<bool> extended(variableHeaders.size());
    uint64_t size = varStart;
    for (size_t i = 0; i < variableHeaders.size(); i++) {
        const auto& vh = variableHeaders[i];
        uint64_t inlineLen = vh.data.size() + VAR_HEADER_PREFIX_SIZE;
        // Besides headers marked extendedData, only headers whose inline form is longer than an
        // extended entry are moved, so moving each one shrinks the header.
        extended[i] = vh.extendedData || (!allInline && inlineLen > EXTENDED_VAR_HEADER_SIZE);
        if (extended[i] && vh.data.size() > UINT32_MAX) {
            LogErr(kivlog::Sequence, "Cannot write %s: variable header '%c%c' is larger than 4 GB\n", filename.c_str(),
                   vh.code[0], vh.code[1]);
            return false;
        }
        if (!extended[i] && vh.data.size() > MAX_INLINE_VAR_DATA) {
            LogErr(kivlog::Sequence, "Cannot write %s: variable header '%c%c' holds %zu bytes, an inline header at most %u (use version 2.2)\n",
                   filename.c_str(), vh.code[0], vh.code[1], vh.data.size(), MAX_INLINE_VAR_DATA);
            return false;
        }
        size += extended[i] ? EXTENDED_VAR_HEADER_SIZE : inlineLen;
    }
    if (roundTo4(size) > MAX_CHAN_DATA_OFFSET) {
        LogErr(kivlog::Sequence, "Cannot write %s: the header would take %llu bytes, more than the %u a channel data offset can point past\n",
               filename.c_str(), (unsigned long long)roundTo4(size), MAX_CHAN_DATA_OFFSET);
        return false;
    }
    chanDataOffset = roundTo4(size);

    // With no ID set, the current time in microseconds is used.
    if (uniqueId == 0) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        uniqueId = uint64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
    std::vector<uint8_t> buf(chanDataOffset, 0);
    memcpy(&buf[OFFSET_IDENTIFIER], "PSEQ", 4);
    write16(&buf[OFFSET_CHAN_DATA_OFFSET], (uint32_t)chanDataOffset);
    buf[OFFSET_MINOR_VERSION] = (uint8_t)versionMinor;
    buf[OFFSET_MAJOR_VERSION] = (uint8_t)versionMajor;
    write16(&buf[OFFSET_VAR_HEADER_START], (uint32_t)varStart);
    write32(&buf[OFFSET_CHANNEL_COUNT], channelCount);
    write32(&buf[OFFSET_NUM_FRAMES], numFrames);
    buf[OFFSET_STEP_TIME] = (uint8_t)stepTime;
    // The inverse of the reader's decoding. Trace: 517 blocks give a high nibble of 0x20 here and
    // a low byte of 0x05 below.
    buf[V2_OFFSET_COMPRESSION] = uint8_t(handler->getCompressionType() | ((blocks >> 4) & 0xF0));
    buf[V2_OFFSET_BLOCK_COUNT] = uint8_t(blocks & 0xFF);
    buf[V2_OFFSET_RANGE_COUNT] = (uint8_t)sparseRanges.size();
    write64(&buf[V2_OFFSET_UNIQUE_ID], uniqueId);

    // The block index area is skipped here and stays zero in this buffer.
    uint32_t pos = V2_OFFSET_BLOCK_INDEX + BLOCK_INDEX_ENTRY_SIZE * blocks;
    for (const auto& [start, count] : sparseRanges) {
        write24(&buf[pos], start);
        write24(&buf[pos + 3], count);
        pos += SPARSE_RANGE_SIZE;
    }
    // Inline headers keep a 0 entry. For an extended header the handler receives the buffer
    // position of its data offset field.
    handler->variableHeaderOffsets.assign(variableHeaders.size(), 0);
    for (size_t i = 0; i < variableHeaders.size(); i++) {
        const auto& vh = variableHeaders[i];
        if (!extended[i]) {
            pos = writeInlineVariableHeader(buf, pos, vh);
            continue;
        }
        // An extended entry is a fixed-size "ED" header carrying the real code and the data
        // length; its data offset field is left zero here.
        write16(&buf[pos], EXTENDED_VAR_HEADER_SIZE);
        buf[pos + 2] = 'E';
        buf[pos + 3] = 'D';
        buf[pos + EXTENDED_OFFSET_CODE] = (uint8_t)vh.code[0];
        buf[pos + EXTENDED_OFFSET_CODE + 1] = (uint8_t)vh.code[1];
        write32(&buf[pos + EXTENDED_OFFSET_DATA_LENGTH], (uint32_t)vh.data.size());
        handler->variableHeaderOffsets[i] = pos + EXTENDED_OFFSET_DATA_OFFSET;
        pos += EXTENDED_VAR_HEADER_SIZE;
    }
    if (roundTo4(pos) != chanDataOffset) {
        LogErr(kivlog::Sequence,
               "Final write position (%d, roundTo4 = %d) does not match channel data offset (%d)! This means the header size failed to compute an accurate buffer size.\n",
               (int)pos, (int)roundTo4(pos), (int)chanDataOffset);
    }
    writeOrFail(buf.data(), buf.size());
    LogDebug(kivlog::Sequence, "Setup for writing v2 TAVO\n");
    dumpInfo(true);
    return !writeFailed;
}

void V2TAVOFile::addFrame(uint32_t frame, const uint8_t* data) { handler->addFrame(frame, data); }

// The handler completes its output before the base class finishes the file, and the base class
// decides the result.
bool V2TAVOFile::finalize() {
    handler->finalize();
    return TAVOFile::finalize();
}

void V2TAVOFile::dumpInfo(bool indent) {
    TAVOFile::dumpInfo(indent);
    const char* i = indent ? "    " : "";
    LogDebug(kivlog::Sequence, "%sSequence File Information\n", i);
    LogDebug(kivlog::Sequence, "%scompressionType       : %d\n", i, (int)compressionType);
    LogDebug(kivlog::Sequence, "%snumBlocks             : %d\n", i, handler ? (int)handler->computeMaxBlocks(MAX_BLOCKS_MINOR_0) : 0);
    LogDebug(kivlog::Sequence, "%snumRanges             : %d\n", i, (int)sparseRanges.size());
}
