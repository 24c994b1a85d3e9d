/*
 * Reads kivd's command line with getopt_long and turns each option into a setting, an action or an
 * early exit. KivdAsksForVersion first does a silent scan for -V. ParseKivdCommandLine then walks
 * the options in order: it writes settings, prints help or version, or runs hardware detection,
 * and at the end sets the log file from the settings it left. Both functions share shortOptions
 * and longOptions, and each resets getopt's global optind before scanning. BuildRestartArguments
 * builds an argument list in the same option language for a restarted daemon.
 */
#include "KivdCommandLine.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "capes/MoltanHardware.h"
#include "gpio/PinCapabilities.h"
#include "gpio/PinProviderChoice.h"
#include "kivversion.h"
#include "log.h"
#include "mediaoutput/MediaOutput.h"
#include "settings.h"

namespace {

// Options without a short form.
enum { OPT_LOG_LEVEL = 256 };

// The all-null entry ends the table, as getopt_long requires, and "displayvers" and "version" both
// map to 'V'. OPT_LOG_LEVEL's 256 lies outside the character range, so it cannot clash with a
// short option.
const struct option longOptions[] = {
    {"displayvers", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'V'},
    {"foreground", no_argument, nullptr, 'f'},
    {"daemonize", no_argument, nullptr, 'd'},
    {"restarted", no_argument, nullptr, 'r'},
    {"volume", required_argument, nullptr, 'v'},
    {"mode", required_argument, nullptr, 'm'},
    {"log-file", required_argument, nullptr, 'l'},
    {"playlist", required_argument, nullptr, 'p'},
    {"position", required_argument, nullptr, 'P'},
    {"detect-hardware", no_argument, nullptr, 'H'},
    {"configure-hardware", no_argument, nullptr, 'C'},
    {"help", no_argument, nullptr, 'h'},
    {"log-level", required_argument, nullptr, OPT_LOG_LEVEL},
    {nullptr, 0, nullptr, 0},
};

// Exit status 1 when the detection reports a failure.
int detectHardware(bool configure) {
    // GPIO is set up here because detection runs during option parsing and its status ends the
    // run.
    PinCapabilities::InitGPIO("KIVD", ChoosePinProvider());
    SetLogFile("", true);
    KIVLogger::INSTANCE.SetLevel("Settings", LOG_LEVEL_DEBUG);
    return DetectMoltanHardware(configure) ? 1 : 0;
}

// A ':' follows each option that takes an argument (v, m, l, p, P), matching required_argument in
// longOptions.
const char* const shortOptions = "Vfdrv:m:l:p:P:HCh";

} // namespace

bool KivdAsksForVersion(int argc, char* argv[]) {
    // getopt itself, so option arguments and clusters ("-fV") read as in the real parse;
    // silent, because the real parse reports bad options.
    const int reportErrors = opterr;
    opterr = 0;
    optind = 1;
    bool version = false;
    int c;
    // The scan stops at the first 'V'; unknown options come back as '?' and are passed over.
    while (!version && (c = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
        version = c == 'V';
    }
    opterr = reportErrors;
    // 0 makes glibc start afresh, also inside a cluster left half read.
    optind = 0;
    return version;
}

void PrintKivdUsage(const char* program) {
    printf("Usage: %s [OPTION...]\n"
           "\n"
           "kivd is the Moltan Player daemon.\n"
           "\n"
           "Options:\n"
           "  -f, --foreground              Don't daemonize the application.  In the\n"
           "                                foreground, all logging will be on the\n"
           "                                console instead of the log file\n"
           "  -d, --daemonize               Daemonize even if the config file says not to.\n"
           "  -v, --volume VOLUME           Set a volume (over-written by config file)\n"
           "  -m, --mode MODE               Set the mode: \"player\", \"bridge\",\n"
           "                                \"master\", or \"remote\"\n"
           "  -l, --log-file FILENAME       Set the log file\n"
           "  -H  --detect-hardware         Detect Moltan hardware on SPI port\n"
           "  -C  --configure-hardware      Configured detected Moltan hardware on SPI\n"
           "  -h, --help                    This menu.\n"
           "  -V, --version                 Print version information\n"
           "      --log-level LEVEL[:LOGGERA,LOGGERB][;LEVEL2:LOGGERC]\n"
           "                                Set the log level for all loggers, or the\n"
           "                                level of each group of loggers, the groups\n"
           "                                separated by semicolons and the loggers of a\n"
           "                                group by commas:\n"
           "                                  \"debug\"             - all loggers at debug\n"
           "                                  \"info:Playlist,Sync;debug:ChannelOut\"\n"
           "                                Levels: error, warn, info, debug, excess\n"
           "                                Loggers:\n"
           "                                  all         - All loggers\n"
           "                                  General     - General messages\n"
           "                                  ChannelOut  - Channel Output code\n"
           "                                  ChannelData - Channel Data itself\n"
           "                                  Command     - Command processing\n"
           "                                  E131Bridge  - Network input bridge\n"
           "                                  Effect      - Effects sequences\n"
           "                                  MediaOut    - Media file handling\n"
           "                                  Playlist    - Playlist handling\n"
           "                                  Schedule    - Playlist scheduling\n"
           "                                  Sequence    - Sequence parsing and playback\n"
           "                                  Settings    - Settings parsing\n"
           "                                  Control     - Control socket\n"
           "                                  Sync        - Player/Remote synchronisation\n"
           "                                  Plugin      - Plugin handling\n"
           "                                  GPIO        - GPIO input handling\n"
           "                                  HTTP        - HTTP API requests\n"
           "\n"
           "The default logging is read from settings\n",
           program);
}

KivdCommandLineResult ParseKivdCommandLine(int argc, char* argv[]) {
    KivdCommandLineResult result;
    // The default log file is set before the loop so that -l can override it.
    SetSetting("logFile", getKIVMediaDir("/logs/kivd.log"));

    // getopt keeps its position in globals; start from the first argument every time.
    optind = 1;
    // Options act in command-line order. Settings from earlier options are already written when a
    // later -V, -h or -H returns, and between -f and -d the last one wins.
    while (true) {
        int index = 0;
        int c = getopt_long(argc, argv, shortOptions, longOptions, &index);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'V':
            printVersionInfo();
            // Early returns carry true and an exit status; a parse that reaches the end returns
            // the default-constructed result.
            return {true, 0};
        case 'f':
            SetSetting("daemonize", 0);
            break;
        case 'd':
            SetSetting("daemonize", 1);
            break;
        case 'r':
            SetSetting("restarted", 1);
            break;
        case 'v':
            // atoi gives 0 for text that is not a number, so a bad volume is set as 0.
            setVolume(atoi(optarg));
            break;
        case 'm': {
            std::string mode = optarg;
            // "bridge" is the older name of player mode, as in the settings file.
            if (mode == "player" || mode == "bridge") {
                SetSetting("kivMode", "player");
            } else if (mode == "master") {
                // Master is player mode with MultiSyncEnabled set to 1.
                SetSetting("kivMode", "player");
                SetSetting("MultiSyncEnabled", 1);
            } else if (mode == "remote") {
                SetSetting("kivMode", "remote");
            } else {
                // An unknown mode ends the run with status 1.
                fprintf(stderr, "Error parsing mode\n");
                return {true, 1};
            }
            break;
        }
        case 'l':
            SetSetting("logFile", optarg);
            break;
        case 'p':
            SetSetting("resumePlaylist", optarg);
            break;
        case 'P':
            SetSetting("resumePosition", atoi(optarg));
            break;
        case 'H':
        case 'C':
            // Either option runs detection and ends the run with its status; -C passes true so
            // that detection also configures.
            return {true, detectHardware(c == 'C')};
        case 'h':
            PrintKivdUsage(argv[0]);
            return {true, 0};
        case OPT_LOG_LEVEL: {
            std::string spec = optarg;
            // On success the resulting level string is printed on stdout. A rejected spec is
            // reported on stderr and parsing goes on.
            if (SetLogLevelComplex(spec)) {
                printf("%s\n", KIVLogger::INSTANCE.GetLogLevelString().c_str());
                LogInfo(kivlog::Settings, "Log Level set to %d (%s)\n", KIVLogger::INSTANCE.MinimumLogLevel(),
                        optarg);
            } else {
                fprintf(stderr, "Invalid log level '%s', keeping the levels of the settings\n", optarg);
            }
            break;
        }
        default:
            // getopt_long returns '?' for an unknown option or a missing argument, and prints its
            // own message while opterr is set. Usage follows and the status is 1.
            PrintKivdUsage(argv[0]);
            return {true, 1};
        }
    }
    // A foreground daemon echoes every line to standard output as well.
    SetLogFile(getSetting("logFile").c_str(), getSettingInt("daemonize") == 0);
    return result;
}

std::vector<std::string> BuildRestartArguments(bool daemonize, const std::string& logLevels,
                                               bool resumeScheduled, const std::string& playlist,
                                               int position) {
    // The list leaves out the program name and uses only options ParseKivdCommandLine reads: -r
    // sets "restarted", and the log levels come back through --log-level.
    std::vector<std::string> args = {daemonize ? "-d" : "-f", "--log-level", logLevels, "-r"};
    if (resumeScheduled) {
        // When a scheduled item is resumed, -p and -P carry the playlist and the position minus
        // one. Example: position 5 becomes "-P 4", which ParseKivdCommandLine stores as
        // resumePosition 4.
        args.insert(args.end(), {"-p", playlist, "-P", std::to_string(position - 1)});
    }
    return args;
}
