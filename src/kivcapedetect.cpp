// kivcapedetect: reads the description an add-on board carries in its EEPROM, checks it and
// installs its files and default settings into the media directory.
// Exit status: 0 installed or no board present, 1 invalid description, 2 usage error.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "capes/CapeDetect.h"
#include "kivversion.h"
#include "settings.h"

namespace {

void usage(const char* program) {
    printf("Usage: %s [-e EEPROM_FILE] [-m MEDIA_DIR] [-h] [-V]\n", program);
    printf("  Options:\n");
    printf("   -e EEPROM_FILE  - Read the board description from EEPROM_FILE\n");
    printf("                     (default: the first board EEPROM found:");
    for (const std::string& p : defaultCapeEepromPaths()) {
        printf(" %s", p.c_str());
    }
    printf(")\n");
    printf("   -m MEDIA_DIR    - Install into MEDIA_DIR (default: the media directory)\n");
    printf("   -V              - Print version information\n");
    printf("   -h              - This help output\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string eeprom, media;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "e:m:hV")) != -1) {
        switch (c) {
        case 'e':
            eeprom = optarg;
            break;
        case 'm':
            media = optarg;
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
    if (media.empty()) {
        media = getKIVMediaDir();
    }
    std::string message;
    CapeDetectResult r = detectAndInstallCape(eeprom, media, message);
    printf("%s\n", message.c_str());
    return r == CapeDetectResult::INVALID ? 1 : 0;
}
