// kivmm: shows and changes a pixel overlay model of the running kivd from the command line,
// over the daemon's HTTP API, and loads raw pixel data straight into a model's overlay
// buffer in shared memory. Exit status 0 on success, 1 on any ERROR or WARNING.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"
#include "kivversion.h"
#include "overlays/OverlaySharedMemory.h"

namespace {

// Every request goes to the daemon's API on the loopback address, port 32322.
const std::string API = "http://127.0.0.1:32322";

void usage(const char* program) {
    printf("Usage: %s [OPTIONS]\n", program);
    printf("  Options:\n");
    printf("   -V                     - Print version information\n");
    printf("   -c CHANNEL -s VALUE    - Set channel number CHANNEL to VALUE\n");
    printf("                            VALUE of -1 will delete the range\n");
    printf("   -m MODEL               - List info about Pixel Overlay MODEL\n");
    printf("   -m MODEL -o MODE       - Set Pixel Overlay mode, Mode is one of:\n");
    printf("                            off, on, transparent, transparentrgb\n");
    printf("   -m MODEL -f FILENAME   - Copy raw FILENAME data to MODEL\n");
    printf("   -m MODEL -s VALUE      - Fill MODEL with VALUE for all channels\n");
    printf("   -h                     - This help output\n");
}

// The model name as the daemon keys it, escaped for a URL path.
std::string modelPath(const std::string& model) {
    return "/overlays/model/" + escapeUrlSegment(OverlayModelName(model));
}

// PUT and print the answer; true when the daemon said OK.
bool put(const std::string& path, const std::string& body) {
    std::string response;
    if (!urlPut(API + path, body, response)) {
        printf("ERROR: kivd is not answering on %s\n", API.c_str());
        return false;
    }
    printf("Response: %s\n", response.c_str());
    Json::Value v;
    // Success requires a JSON object whose "Status" is exactly "OK". Any other reply is printed
    // and then counted as a failure.
    return LoadJsonFromString(response, v) && v.isObject() && v["Status"].asString() == "OK";
}

bool getModel(const std::string& model, Json::Value& info) {
    std::string response;
    // A reply that is not an object with a string "Name" is treated as an unknown model.
    if (!urlGet(API + modelPath(model), response) || !LoadJsonFromString(response, info) || !info.isObject() ||
        !info["Name"].isString()) {
        printf("ERROR: Could not find model %s\n", model.c_str());
        return false;
    }
    return true;
}

bool printModel(const std::string& model) {
    Json::Value m;
    if (!getModel(model, m)) return false;
    // Example: StartChannel 1 with ChannelCount 300 prints "1-300 (300 channels)".
    const int start = m["StartChannel"].asInt(), count = m["ChannelCount"].asInt();
    printf("Block Name: %s\n", m["Name"].asString().c_str());
    printf("Channels  : %d-%d (%d channels)\n", start, start + count - 1, count);
    printf("String Cnt: %d\n", m["StringCount"].asInt());
    printf("Strand Cnt: %d\n", m["StrandsPerString"].asInt());
    printf("Layout    : %dx%d\n", m["width"].asInt(), m["height"].asInt());
    static const char* states[] = {"Idle", "Active", "Active (Transparent)", "Active (Transparent RGB)"};
    const int active = m["isActive"].asInt();
    // isActive indexes the four state names, matching the -o modes off, on, transparent and
    // transparentrgb in that order. Any other value prints Unknown.
    printf("Status    : %s\n", active >= 0 && active <= 3 ? states[active] : "Unknown");
    if (m["effectRunning"].asBool()) {
        printf("Effect running : Yes - %s\n", m["effectName"].asString().c_str());
    } else {
        printf("Effect running : No\n");
    }
    return true;
}

// Copies the file's first ChannelCount bytes (at most the image) into the overlay buffer
// and marks it changed; the daemon flushes it into the model.
bool loadFile(const std::string& model, const std::string& file) {
    Json::Value m;
    if (!getModel(model, m)) return false;
    if (!FileExists(file)) {
        printf("ERROR: Input file %s does not exist!\n", file.c_str());
        return false;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("ERROR: Unable to open input file %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }
    // The values are read as 64-bit, so w * h cannot overflow before the bound check below.
    const long long count = m["ChannelCount"].asInt64(), w = m["width"].asInt64(), h = m["height"].asInt64();
    // Count and area are bounded before the buffer is allocated, so a bad reply cannot demand a
    // huge allocation.
    if (count < 1 || w < 1 || h < 1 || count > 8388608 || w * h > 8388608) {
        close(fd);
        printf("ERROR: Model %s reports an impossible size\n", model.c_str());
        return false;
    }
    std::vector<uint8_t> data(static_cast<size_t>(count));
    // Only one read is made. A file shorter than ChannelCount, or a short read, is refused, and
    // bytes past ChannelCount are ignored.
    const ssize_t got = read(fd, data.data(), data.size());
    close(fd);
    if (got < count) {
        printf("WARNING: Expected %d bytes of data but only read %d.\n", int(count), int(got < 0 ? 0 : got));
        return false;
    }

    // Never created here: a block that is not there, or not the model's size, is not written.
    const std::string block = OverlayBufferBlockName(model);
    const int shm = shm_open(block.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (shm < 0) {
        printf("ERROR: Could not open shared memory block %s: %s\n", block.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    const size_t image = size_t(w * h * 3);
    // The block must hold the header plus three bytes per pixel. Example: a 10x5 model needs at
    // least 150 bytes after the header.
    if (fstat(shm, &st) != 0 || size_t(st.st_size) < image + OVERLAY_HEADER_SIZE) {
        close(shm);
        printf("ERROR: Shared memory block %s is smaller than the model's %dx%d image\n", block.c_str(), int(w),
               int(h));
        return false;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
    // The mapping stays valid after its descriptor is closed.
    close(shm);
    if (p == MAP_FAILED) {
        printf("ERROR: Could not map shared memory block %s: %s\n", block.c_str(), strerror(errno));
        return false;
    }
    uint8_t* buf = static_cast<uint8_t*>(p);
    int32_t header[2];
    memcpy(header, buf, sizeof(header));
    // The header starts with the width and height of the block's image. Data is copied only when
    // both match the model.
    bool ok = header[0] == w && header[1] == h;
    if (ok) {
        // Copies whichever is smaller, the image or the file data, so a ChannelCount larger than 3
        // * w * h cannot overrun the image.
        memcpy(buf + OVERLAY_HEADER_SIZE, data.data(), std::min(image, data.size()));
        // The dirty flag is set with an atomic OR, which keeps the word's other bits. Release
        // ordering makes the pixel bytes written above visible before the flag.
        __atomic_fetch_or(reinterpret_cast<uint32_t*>(buf + 8), OVERLAY_FLAG_DIRTY, __ATOMIC_RELEASE);
        printf("Data imported\n");
    } else {
        printf("ERROR: Shared memory block %s holds a %dx%d image, the model is %dx%d\n", block.c_str(), header[0],
               header[1], int(w), int(h));
    }
    munmap(p, size_t(st.st_size));
    return ok;
}

bool parseNumber(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    out = strtol(text, &end, 10);
    // Rejects empty text, trailing characters and values outside int range. For example, "12x" and
    // "" both fail.
    return *text && !*end && errno == 0 && out >= INT_MIN && out <= INT_MAX;
}

} // namespace

int main(int argc, char* argv[]) {
    static const option longOptions[] = {
        {"displayvers", no_argument, nullptr, 'V'},     {"help", no_argument, nullptr, 'h'},
        {"mapname", required_argument, nullptr, 'm'},   {"overlaymode", required_argument, nullptr, 'o'},
        {"filename", required_argument, nullptr, 'f'},  {"setvalue", required_argument, nullptr, 's'},
        {"channel", required_argument, nullptr, 'c'},   {nullptr, 0, nullptr, 0},
    };
    // -1 means no mode was given. An unrecognised mode name also leaves it at -1, so the command
    // falls through to the other actions.
    int state = -1;
    // Stays -1 until -s is given; a negative value means no fill.
    long value = -1;
    std::string model, file, channel;
    int c;
    while ((c = getopt_long(argc, argv, "Vhm:o:f:s:c:t:", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'V':
            printVersionInfo();
            return 0;
        case 'h':
            usage(argv[0]);
            return 0;
        case 'm':
            model = optarg;
            break;
        case 'o': {
            const std::string mode = optarg;
            if (mode == "off") state = 0;
            else if (mode == "on") state = 1;
            else if (mode == "transparent") state = 2;
            else if (mode == "transparentrgb") state = 3;
            break;
        }
        case 'f':
            file = optarg;
            break;
        case 's':
            if (!parseNumber(optarg, value)) {
                printf("ERROR: VALUE must be a whole number, not '%s'\n", optarg);
                return 1;
            }
            break;
        case 'c':
            channel = optarg;
            break;
        default: // -t and anything unknown
            usage(argv[0]);
            return 1;
        }
    }

    bool ok;
    if (!model.empty()) {
        // With -m, the precedence is: a mode first, then a file, then printing the model when the
        // value is negative or absent, and otherwise a fill.
        if (state >= 0) {
            ok = put(modelPath(model) + "/state", "{\"State\": " + std::to_string(state) + "}");
        } else if (!file.empty()) {
            ok = loadFile(model, file);
        } else if (value < 0) {
            ok = printModel(model);
        } else {
            ok = put(modelPath(model) + "/fill", "{ \"Value\": " + std::to_string(value) + " }");
        }
    } else if (!channel.empty()) {
        // Channel values above 255 are clamped to 255.
        if (value > 255) value = 255;
        // Without -s, value is still -1, so -c alone deletes that range. Any other negative value
        // deletes every range and ignores the channel.
        if (value == -1) {
            ok = put("/overlays/range/" + channel, "{\"delete\": true}");
        } else if (value < 0) {
            ok = put("/overlays/range", "{\"deleteAll\": true}");
        } else {
            ok = put("/overlays/range/" + channel, "{\"Value\": " + std::to_string(value) + "}");
        }
    } else {
        // With neither -m nor -c, the command prints usage and exits with status 1.
        usage(argv[0]);
        return 1;
    }
    return ok ? 0 : 1;
}
