// kivoled: drives the board's small OLED status display and its buttons (menus, status,
// test patterns), sharing the I2C bus with other programs through the "kivoled" block.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <curl/curl.h>

#include "gpio/PinCapabilities.h"
#include "gpio/PinProviderChoice.h"
#include "kivversion.h"
#include "log.h"
#include "oled/KIVOLEDUtils.h"
#include "oled/OLEDPage.h"
#include "settings.h"

namespace {

void usage(const char* program) {
    printf("Usage: %s [-t TYPE] [-b BUS] [-s FILE] [-h] [-V]\n", program);
    printf("  Options:\n");
    printf("   -t TYPE   - Display type (default: the setting LEDDisplayType; 0 no display)\n");
    printf("   -b BUS    - I2C bus of the display (default: the setting LEDDisplayI2CBus, else 1)\n");
    printf("   -s FILE   - Write the texts shown on the display to FILE after every redraw\n");
    printf("   -V        - Print version information\n");
    printf("   -h        - This help output\n");
}

bool parseNumber(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) {
        return false;
    }
    out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int type = -1, bus = -1;
    std::string screenFile;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "t:b:s:hV")) != -1) {
        switch (c) {
        case 't':
            if (!parseNumber(optarg, 0, 10, type)) {
                usage(argv[0]);
                return 2;
            }
            break;
        case 'b':
            if (!parseNumber(optarg, 0, 255, bus)) {
                usage(argv[0]);
                return 2;
            }
            break;
        case 's':
            screenFile = optarg;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        case 'V':
            printVersionInfo();
            return 0;
        default:
            usage(argv[0]);
            return 2;
        }
    }
    if (optind < argc) {
        usage(argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    KIVLogger::INSTANCE.Init();
    LoadSettings(argv[0]);
    curl_global_init(CURL_GLOBAL_ALL);
    if (type < 0) {
        type = getSettingInt("LEDDisplayType", 0);
        type = type >= 0 && type <= 10 ? type : 0;
    }
    if (bus < 0) {
        bus = getSettingInt("LEDDisplayI2CBus", 1);
        bus = bus >= 0 && bus <= 255 ? bus : 1;
    }
    OLEDPage::SetScreenTextFile(screenFile);
    PinCapabilities::InitGPIO("KIVOLED", ChoosePinProvider());
    const char* block = getenv("KIV_OLED_BLOCK");
    KIVOLEDUtils utils(type, bus, nullptr, block && *block ? block : "/kivoled");
    utils.run();
}
