/*
 * Does the work of the tavoutils program: channel-range arguments, JSON escaping and the one-line
 * metadata JSON, a terminal progress line, and conversion. A conversion first refuses an output
 * that is the input or a merge file, or a range starting past its file's channels. It then creates
 * a TAVOTempOutput and builds the writer on its temporary path, or in memory for "-memory-". Each
 * input frame is read whole into a buffer, the merge files are overlaid onto it, and it is handed
 * to the writer. The writer is finalized and closed before the temporary file is committed.
 * Progress gets update() after each frame, and end() before any message that follows.
 */
#include "TAVOUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TAVOTempOutput.h"
#include "V2TAVOFile.h"

// Traced: "10-20" gives a=10, sep '-', b=20, count 11, range (9, 11); "10+5" gives count 5, range
// (9, 5).
bool parseTAVOChannelRange(const std::string& text, std::pair<uint32_t, uint32_t>& range, std::string& error) {
    const char* s = text.c_str();
    char* end = nullptr;
    auto bad = [&](const std::string& why) {
        error = "Channel range " + text + " " + why;
        return false;
    };
    // strtoull would accept leading spaces or a sign, so a digit is demanded first.
    if (!isdigit((unsigned char)*s)) {
        return bad("is not of the form start-end or start+count");
    }
    unsigned long long a = strtoull(s, &end, 10);
    // The first number ran to the end of the text, so there is no separator and no second number.
    if (!*end) {
        return bad("is not of the form start-end or start+count");
    }
    char sep = *end;
    const char* second = end + 1;
    // A digit is needed right after the separator, so "5-" and "5--3" are refused.
    if (!isdigit((unsigned char)*second)) {
        return bad("is not of the form start-end or start+count");
    }
    unsigned long long b = strtoull(second, &end, 10);
    if (*end) {
        return bad("is not of the form start-end or start+count");
    }
    if (a == 0) {
        return bad("starts at channel 0; channels are counted from 1");
    }
    unsigned long long count;
    if (sep == '-') {
        if (b < a) {
            return bad("ends before it starts");
        }
        count = b - a + 1;
    } else {
        count = b;
    }
    if (count == 0) {
        return bad("holds no channels");
    }
    // a - 1 + count is the exclusive 0-based end; "8216576+1" ends exactly at
    // TAVOUTILS_BUFFER_CHANNELS and passes, while "8216577+1" is refused.
    if (a - 1 + count > TAVOUTILS_BUFFER_CHANNELS) {
        return bad("is outside the " + std::to_string(TAVOUTILS_BUFFER_CHANNELS) + " channels tavoutils handles");
    }
    range = {uint32_t(a - 1), uint32_t(count)};
    return true;
}

// Length of the valid UTF-8 sequence at s[0..n), 0 when it is not one.
static size_t utf8SequenceLength(const unsigned char* s, size_t n) {
    // The lead byte fixes the length and its payload bits. C0 and C1 are excluded because every
    // two-byte form they start is overlong. Trace: E2 82 AC gives cp 0x2, then 0x82, then 0x20AC,
    // so the length is 3.
    unsigned char c = s[0];
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Three- and four-byte overlong forms can only be caught from the decoded value. Values above
    // 0x10FFFF (F4 90 and up) and UTF-16 surrogates are not valid characters either.
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Bytes are taken as unsigned, so values at or above 0x80 go to the UTF-8 check rather than the
// control-character branch.
std::string escapeTAVOJSON(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            i++;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
            i++;
        } else if (c < 0x80) {
            out += (char)c;
            i++;
        } else if (size_t len = utf8SequenceLength(s + i, n - i)) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only the current byte is replaced, and scanning resumes at the next byte. A cut-off
            // E2 82 at the end therefore becomes two U+FFFD: 82 is a continuation byte and starts
            // no sequence.
            out += "\\ufffd";
            i++;
        }
    }
    return out;
}

// Headers shown in the JSON: printable two-character code, data of printable ASCII up to a NUL.
static bool isShownHeader(const TAVOFile::VariableHeader& vh) {
    // A header that fails is left out of the JSON entirely. A NUL byte in the data is allowed, and
    // so are the bytes after it, which are still checked.
    for (char c : vh.code) {
        if ((unsigned char)c < 0x21 || (unsigned char)c > 0x7E) {
            return false;
        }
    }
    for (uint8_t b : vh.data) {
        if ((b >= 0x01 && b <= 0x1F) || b >= 0x80) {
            return false;
        }
    }
    return true;
}

// Only the base name after the last '/' is used as the Name. buf begins with the quote that closes
// the Name string.
std::string getTAVOMetadataJSON(const std::string& path, TAVOFile& seq) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char buf[512];
    snprintf(buf, sizeof(buf),
             "\", \"Version\": \"%d.%d\", \"ID\": \"%" PRIu64 "\", \"StepTime\": %d, \"NumFrames\": %u, \"MaxChannel\": %u, \"ChannelCount\": %u",
             seq.versionMajor, seq.versionMinor, seq.uniqueId, seq.stepTime, seq.numFrames, seq.getMaxChannel(), seq.channelCount);
    std::string json = "{\"Name\": \"" + escapeTAVOJSON(name) + buf;
    // Seconds, exact to the millisecond of the frame period.
    uint64_t durationMS = uint64_t(seq.numFrames) * (uint64_t)std::max(seq.stepTime, 0);
    snprintf(buf, sizeof(buf), ", \"Duration\": %" PRIu64 ".%03u", durationMS / 1000, unsigned(durationMS % 1000));
    json += buf;
    if (!seq.variableHeaders.empty()) {
        json += ", \"variableHeaders\": {";
        bool first = true;
        for (const auto& vh : seq.variableHeaders) {
            if (!isShownHeader(vh)) {
                continue;
            }
            std::string text(vh.data.begin(), vh.data.end());
            // The data is cut at its first NUL; when there is none, find returns npos and the
            // whole text is kept.
            text = text.substr(0, text.find('\0'));
            json += first ? "" : ", ";
            json += std::string("\"") + vh.code[0] + vh.code[1] + "\": \"" + escapeTAVOJSON(text) + "\"";
            first = false;
        }
        json += "}";
    }
    // Ranges and CompressionType are written only for major version 2 and up. Ranges gives 0-based
    // starts. A file that is not a V2TAVOFile reports CompressionType 0.
    if (seq.versionMajor >= 2) {
        auto* v2 = dynamic_cast<V2TAVOFile*>(&seq);
        if (v2 && !v2->sparseRanges.empty()) {
            json += ", \"Ranges\": [";
            for (size_t i = 0; i < v2->sparseRanges.size(); i++) {
                snprintf(buf, sizeof(buf), "%s{\"Start\": %u, \"Length\": %u}", i ? "," : "", v2->sparseRanges[i].first,
                         v2->sparseRanges[i].second);
                json += buf;
            }
            json += "]";
        }
        snprintf(buf, sizeof(buf), ", \"CompressionType\": %d", v2 ? (int)v2->compressionType : 0);
        json += buf;
    }
    json += "}\n";
    return json;
}

// Overlays merge frame f onto frame; mergeBuffer keeps values between frames as the
// original behaviour does, but only until they are copied.
static void mergeFrame(MergeTAVO& m, uint32_t f, uint8_t* frame, uint8_t* mergeBuffer, uint32_t channels) {
    // A merge frame that cannot be read leaves the output frame as it is.
    std::unique_ptr<TAVOFile::FrameData> data(m.file->getFrame(f));
    if (!data) {
        return;
    }
    data->readFrame(mergeBuffer, channels);
    for (const auto& [start, count] : m.ranges) {
        // The range end is clipped to the buffer width, so a range reaching past it copies only up
        // to the last channel.
        uint64_t end = std::min<uint64_t>(uint64_t(start) + count, channels);
        for (uint64_t c = start; c < end; c++) {
            // Only nonzero values are copied, or every value with copyZero (-M). Each copied slot
            // is then zeroed. All merges share one mergeBuffer and run in order, so a later merge
            // overwrites channels that an earlier one set.
            if (mergeBuffer[c] || m.copyZero) {
                frame[c] = mergeBuffer[c];
                mergeBuffer[c] = 0;
            }
        }
    }
}

// nextDraw starts at start + showAfter, so nothing is drawn before that much time has passed.
TerminalConvertProgress::TerminalConvertProgress(FILE* o, const std::string& n, std::chrono::milliseconds showAfter,
                                                 std::chrono::milliseconds iv)
    : out(o), name(n), start(std::chrono::steady_clock::now()), nextDraw(start + showAfter), interval(iv) {}

void TerminalConvertProgress::update(uint32_t done, uint32_t total) {
    // The counts are kept even when nothing is drawn, so end() can draw the final state.
    lastDone = done;
    lastTotal = total;
    auto now = std::chrono::steady_clock::now();
    if (now < nextDraw) {
        return;
    }
    nextDraw = now + interval;
    shown = true;
    // The product is taken in 64 bits so done * 100 cannot wrap. Trace: 150 of 600 gives 25. A
    // total of 0 shows 100%.
    unsigned percent = total ? unsigned(uint64_t(done) * 100 / total) : 100;
    fprintf(out, "\rConverting %s: %3u%% (%u of %u frames)", name.c_str(), percent, done, total);
    fflush(out);
}

// A line that was never drawn gets no final redraw and no newline, so a quick conversion prints
// nothing. Clearing shown makes a second end() do nothing.
void TerminalConvertProgress::end() {
    if (!shown) {
        return;
    }
    // Redraw with the final count, then leave the line for what follows.
    nextDraw = std::chrono::steady_clock::time_point();
    update(lastDone, lastTotal);
    fputc('\n', out);
    fflush(out);
    shown = false;
}

// "A-B" of a 0-based range, channels counted from 1 as on the command line.
static std::string rangeText(const std::pair<uint32_t, uint32_t>& r) {
    // Trace: (9, 11) gives "10-20". The 64-bit sums keep a range ending at UINT32_MAX from
    // wrapping.
    return std::to_string(uint64_t(r.first) + 1) + "-" + std::to_string(uint64_t(r.first) + r.second);
}

// A range that starts past a file's channels would select nothing, and the conversion would
// then quietly copy everything or nothing: refuse it. One reaching past the end is cut there.
static bool rangesInside(const TAVOFile::ChannelRanges& ranges, const TAVOFile& file, const std::string& name) {
    // Only each range's start is checked against getMaxChannel(). The message goes to standard
    // output. An empty list passes.
    for (const auto& r : ranges) {
        if (r.first >= file.getMaxChannel()) {
            printf("Channel range %s lies outside the %u channels of %s\n", rangeText(r).c_str(), file.getMaxChannel(),
                   name.c_str());
            return false;
        }
    }
    return true;
}

int convertTAVOFile(TAVOFile& input, TAVOConvertOptions& opts) {
    // "-memory-" makes the writer keep the output in memoryBuffer. No file is created, so the
    // same-file check and the temporary file are both skipped.
    bool toMemory = opts.outputFile == "-memory-";
    if (!toMemory) {
        std::vector<std::string> sources = {input.filename};
        for (const auto& m : opts.merges) {
            sources.push_back(m.filename);
        }
        for (const auto& src : sources) {
            // isSameTAVOFile is false when the output does not exist yet, so a new output name
            // always passes.
            if (isSameTAVOFile(opts.outputFile, src)) {
                printf("Output file %s is the same file as %s; write the output to another file\n",
                       opts.outputFile.c_str(), src.c_str());
                return 1;
            }
        }
    }
    if (!rangesInside(opts.ranges, input, input.filename)) {
        return 1;
    }
    for (const auto& m : opts.merges) {
        // Merges whose file is null are skipped here and again in the frame loop.
        if (m.file && !rangesInside(m.ranges, *m.file, m.filename)) {
            return 1;
        }
    }

    // temp is made even for "-memory-". Its destructor removes nothing when create() was not
    // called.
    TAVOTempOutput temp(opts.outputFile);
    std::string error;
    if (!toMemory && !temp.create(error)) {
        printf("Failed to create TAVO file (returned nullptr)!\n");
        printf("%s: %s\n", opts.outputFile.c_str(), error.c_str());
        return 1;
    }
    // out is declared after temp, so on every early return the writer is destroyed, closing its
    // file, before temp removes that file.
    std::unique_ptr<TAVOFile> out(TAVOFile::createTAVOFile(toMemory ? opts.outputFile : temp.tempPath(),
                                                           opts.versionMajor, opts.compressionType, opts.compressionLevel));
    if (!out) {
        printf("Failed to create TAVO file (returned nullptr)!\n");
        return 1;
    }
    // The temporary file goes with temp; an existing output file is untouched.
    auto fail = [&](const char* what) {
        printf("%s\n", what);
        return 1;
    };
    // The minor version is applied before initializeFromTAVO and writeHeader, so the header layout
    // sees it.
    out->enableMinorVersionFeatures((uint8_t)opts.versionMinor);
    // With no -r ranges the whole input is read. Explicit ranges also become the version 2
    // writer's sparse ranges when sparse output is on. opts.ranges is changed for the caller in
    // both cases.
    if (opts.ranges.empty()) {
        opts.ranges.emplace_back(0, 999999999);
    } else if (opts.versionMajor == 2 && opts.sparse) {
        if (auto* v2 = dynamic_cast<V2TAVOFile*>(out.get())) {
            v2->sparseRanges = opts.ranges;
        }
    }
    // The input is told which channels to read before its first frame is fetched, starting at
    // frame 0.
    input.prepareRead(opts.ranges, 0);
    out->initializeFromTAVO(input);
    if (!out->writeHeader()) {
        return fail("Failed to write the TAVO file header; the output cannot hold this sequence (see the log).");
    }

    // Frames are handed to the writer whole, so the buffers span every channel it takes. The
    // reader refuses files wider than a player's buffer, which bounds these.
    uint32_t channels = std::max({TAVOUTILS_BUFFER_CHANNELS, out->getMaxChannel(), out->channelCount, input.getMaxChannel()});
    std::vector<uint8_t> frame(channels, 0);
    std::vector<uint8_t> mergeBuffer(channels, 0);
    // Ends the progress line before any message follows it.
    auto endProgress = [&] {
        if (opts.progress) {
            opts.progress->end();
        }
    };
    for (uint32_t f = 0; f < input.numFrames; f++) {
        std::unique_ptr<TAVOFile::FrameData> data(input.getFrame(f));
        if (!data) {
            endProgress();
            printf("Failed to read frame %u of %s\n", f, input.filename.c_str());
            return fail("Conversion stopped; no output written.");
        }
        data->readFrame(frame.data(), channels);
        // The input frame is freed before the merges so that only one merge frame is held
        // alongside it.
        data.reset();
        for (auto& m : opts.merges) {
            if (m.file) {
                mergeFrame(m, f, frame.data(), mergeBuffer.data(), channels);
            }
        }
        out->addFrame(f, frame.data());
        if (opts.progress) {
            // f + 1 frames are done once frame f has been added.
            opts.progress->update(f + 1, input.numFrames);
        }
    }
    endProgress();
    if (!out->finalize()) {
        return fail("Failed to write the TAVO file (see the log).");
    }
    if (toMemory) {
        // In memory mode the result is only measured; nothing is committed.
        printf("size: %d\n", (int)out->memoryBuffer.size());
        return 0;
    }
    // commit() syncs and renames the file by path, so the writer must first flush and close it.
    out.reset();  // closes the temporary file
    if (!temp.commit(error)) {
        printf("Failed to write the TAVO file: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
