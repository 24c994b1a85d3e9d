// tavoutils: prints a sequence file's metadata as JSON, converts it to another version or
// compression, cuts it to channel ranges, and merges other sequences onto it.

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "TAVOFile.h"
#include "TAVOUtils.h"
#include "kivversion.h"
#include "log.h"

static void usage(const char* program) {
    printf("Usage: %s [OPTIONS] FileName.tavo\n", program);
    static const char* lines[] = {
        "",
        "  Options:",
        "   -V                - Print version information",
        "   -v                - verbose",
        "   -o OUTPUTFILE     - Filename for Output TAVO",
        "   -m TAVOFILE       - TAVO to merge onto the input, ignoring 0",
        "   -M[ TAVOFILE      - TAVO to merge onto the input, copy 0",
        "   -f #              - TAVO Version",
        "   -c (none|zstd|zlib) - Compession type",
        "   -l #              - Compression level (-99 for default)",
        "   -r (#-# | #+#)    - Channel Range.  Use - to separate start/end channel",
        "                            Use + to separate start channel + num channels",
        "                       If used before first -m/-M argument, sets a sparse range of output",
        "                       If used after -m/-M argument, sets a range to read from last merged sequence.",
        "   -n                - No Sparse. -r will only read the range, but the resulting tavo is not sparse.",
        "   -j                - Output the tavo file metadata to json",
        "   -h                - This help output",
    };
    for (const char* l : lines) {
        printf("%s\n", l);
    }
}

int main(int argc, char* argv[]) {
    TAVOConvertOptions opts;
    bool json = false;
    bool verbose = false;
    static const struct option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"output", required_argument, nullptr, 'o'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    // Only c, l, o, f, r, m and M take an argument; an unknown option or one missing its argument
    // comes back as '?' and ends in the default case.
    while ((c = getopt_long(argc, argv, "c:l:o:f:r:m:M:hjVvn", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'c':
            if (!strcmp(optarg, "none")) {
                opts.compressionType = TAVOFile::none;
            } else if (!strcmp(optarg, "zstd")) {
                opts.compressionType = TAVOFile::zstd;
            } else if (!strcmp(optarg, "zlib")) {
                opts.compressionType = TAVOFile::zlib;
            } else {
                printf("Unknown compression type: %s\n", optarg);
                return 1;
            }
            break;
        case 'l':
            // atoi yields 0 for text that is not a number, so a mistyped level becomes level 0
            // rather than an error.
            opts.compressionLevel = atoi(optarg);
            break;
        case 'o':
            opts.outputFile = optarg;
            break;
        case 'f': {
            // atoi stops at the dot, so "2.1" gives major 2 and minor 1; without a dot the minor
            // version keeps its default.
            opts.versionMajor = atoi(optarg);
            const char* dot = strchr(optarg, '.');
            if (dot) {
                opts.versionMinor = atoi(dot + 1);
            }
            break;
        }
        case 'r': {
            std::pair<uint32_t, uint32_t> range;
            std::string error;
            // The range goes to the output's ranges until the first -m/-M is seen and to the
            // latest merge's ranges afterwards, so option order matters: "-r 0-99 -m a.tavo -r
            // 10+5" gives the output 0-99 and a.tavo 10+5.
            if (!parseTAVOChannelRange(optarg, range, error)) {
                printf("%s\n", error.c_str());
                return 1;
            }
            (opts.merges.empty() ? opts.ranges : opts.merges.back().ranges).push_back(range);
            break;
        }
        case 'm':
        case 'M':
            // The file stays null here and is opened only after parsing; -M sets the flag that
            // copies zeros instead of ignoring them.
            opts.merges.push_back(MergeTAVO{optarg, {}, c == 'M', nullptr});
            break;
        case 'n':
            opts.sparse = false;
            break;
        case 'j':
            json = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 'V':
            printVersionInfo();
            return 0;
        case 'h':
            // Help exits with 0, while an unrecognised option prints the same text and exits with
            // 1.
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // With no input file name the program exits with 0 and does nothing, whatever options were
    // given.
    if (optind >= argc) {
        return 0;  // nothing asked
    }
    std::string inputName = argv[optind];

    if (verbose) {
        SetLogLevel("debug");
    } else {
        SetLogFile("stderr", false);
    }

    TAVOFile* input = TAVOFile::openTAVOFile(inputName);
    if (!input) {
        return 1;  // the reader has logged why
    }
    int status = 0;
    // JSON output skips opening the merge files and converting, so -o, -m and -r are ignored with
    // -j.
    if (json) {
        fputs(getTAVOMetadataJSON(inputName, *input).c_str(), stdout);
    } else {
        // A merge that fails to open keeps a null file and its ranges untouched; one opened with
        // no -r of its own gets the default range starting at channel 0.
        for (auto& m : opts.merges) {
            m.file = TAVOFile::openTAVOFile(m.filename);
            if (m.file && m.ranges.empty()) {
                m.ranges.emplace_back(0, TAVOUTILS_BUFFER_CHANNELS);
            }
        }
        // Without -o nothing is written and the status stays 0.
        if (opts.outputFile.empty()) {
            if (!verbose) {
                printf("No output file defined!\n");
                printf("Use -v to enable verbose output printing for file information.\n");
            }
        } else {
            // Progress only for a person watching: never into a file or a pipe.
            std::unique_ptr<TerminalConvertProgress> progress;
            if (isatty(STDERR_FILENO)) {
                progress = std::make_unique<TerminalConvertProgress>(stderr, inputName);
                opts.progress = progress.get();
            }
            // The progress object lives until the end of this block, so opts.progress stays valid
            // for the whole conversion; it is null when stderr is not a terminal.
            status = convertTAVOFile(*input, opts);
        }
    }
    // Deleting a null pointer does nothing, so merges that failed to open need no check.
    for (auto& m : opts.merges) {
        delete m.file;
    }
    delete input;
    return status;
}
