/*
 * Formats log lines behind a header (time, kernel thread id, logger name, source place) and writes
 * them to a file, stderr or stdout, as chosen by SetLogFile through the shared logFileName and
 * logToStdOut. _LogWrite builds the header and the format into one fixed buffer. It then formats
 * the message into a stack buffer, or a heap vector when the message is longer. writeGuarded asks
 * the shared repeatGuard whether to write, emitting any "repeated N times" summaries it hands back
 * first. Per-logger levels live in KIVLogger::INSTANCE, whose list Init fills lazily; they can be
 * set by name, all at once, or from a "level:name,name;level:name" spec.
 */
#include "log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "LogRepeatGuard.h"
#include "MonotonicClock.h"
#include "kivversion.h"

KIVLogger KIVLogger::INSTANCE;

// Empty means stdout only. "stderr" and "stdout" name those streams, and any other text is a file
// path opened once per line.
char logFileName[1024] = "";
bool logToStdOut = true;

namespace {

// Size of the buffer that holds the header and the format string together in _LogWrite, and of the
// header buffer for repeat summaries.
constexpr size_t LINE_FORMAT_SIZE = 512;
// Room for a formatted message on the stack; longer ones take the heap.
constexpr size_t MESSAGE_SIZE = 2048;

// A cut-off format must not end inside a conversion ("%l"), which would make printf
// read an argument with the wrong type; drop such a dangling tail.
void dropDanglingConversion(char* fmt) {
    // Only a '%' whose run of flag, width and length characters reaches the end of the string
    // counts as dangling. For example, "x=%d y=%l" becomes "x=%d y=". "%%" is skipped as a literal
    // percent sign.
    char* lastOpen = nullptr;
    for (char* p = fmt; *p; ++p) {
        if (*p != '%') {
            continue;
        }
        char* start = p++;
        if (*p == '%') {
            continue;
        }
        while (*p && strchr("-+ #0123456789.*'hlLqjzt", *p)) {
            ++p;
        }
        if (!*p) {
            lastOpen = start;
            break;
        }
    }
    if (lastOpen) {
        *lastOpen = 0;
    }
}

// Sources are compiled with paths relative to the tree, or to the build folder when a compiler
// cache rewrites them ("../../src/x.cpp"); either way the line names "src/x.cpp".
const char* sourceName(const char* file) {
    // Strips every leading "../", so "../../src/x.cpp" becomes "src/x.cpp". A name without that
    // prefix is returned unchanged.
    while (file[0] == '.' && file[1] == '.' && file[2] == '/') {
        file += 3;
    }
    return file;
}

// Returns snprintf's result, which is the length that would have been written and can exceed size,
// or is negative on error. Callers clamp it to size - 1. Milliseconds come from tv_usec / 1000.
int buildHeader(char* out, size_t size, KIVLoggerInstance& logger, const char* file, int line) {
    file = sourceName(file);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    unsigned long long tid = (unsigned long long)syscall(SYS_gettid);
    return snprintf(out, size, "%4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d (%llu) [%s] %s:%d: ", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000), tid, logger.name.c_str(),
                    file, line);
}

// Set while the log file cannot be opened, so the fallback is announced once, not per line.
std::atomic<bool> logFileFailed{false};

// Sends one line (header and message) to the configured destinations.
void emit(const char* header, int headerLength, const char* message) {
    // Copied so the "stdout" destination can turn off the extra stdout copy below; otherwise that
    // line would be printed twice.
    bool toStdout = logToStdOut;
    if (logFileName[0]) {
        if (!strcmp(logFileName, "stderr")) {
            fprintf(stderr, "%.*s%s", headerLength, header, message);
        } else if (!strcmp(logFileName, "stdout")) {
            fprintf(stdout, "%.*s%s", headerLength, header, message);
            toStdout = false;
        } else {
            // Opened per line so the file can be rotated or removed at any time.
            FILE* f = fopen(logFileName, "a");
            if (!f) {
                int e = errno;
                // exchange returns the previous value, so only the first failed open in a row
                // prints the notice. A later successful open clears the flag again.
                if (!logFileFailed.exchange(true)) {
                    fprintf(stderr,
                            "Error: Unable to open log file %s for writing: %s. Logging to standard error "
                            "until it can be opened.\n",
                            logFileName, strerror(e));
                }
                // Returns after the stderr fallback, so the line is not also copied to stdout in
                // this case, even when logToStdOut is set.
                fprintf(stderr, "%.*s%s", headerLength, header, message);
                return;
            }
            logFileFailed.store(false, std::memory_order_relaxed);
            fprintf(f, "%.*s%s", headerLength, header, message);
            fclose(f);
        }
    }
    // With a file or "stderr" as destination and alsoStdout set, the line is duplicated here. The
    // flush makes it appear at once, whatever buffering stdout has.
    if (toStdout) {
        fprintf(stdout, "%.*s%s", headerLength, header, message);
        fflush(stdout);
    }
}

LogRepeatGuard repeatGuard;

// Each summary gets a new header with the current time, but the logger, file and line of the place
// whose message repeated.
void writeRepeatCounts(const LogRepeatGuard::Summaries& counts) {
    for (size_t i = 0; i < counts.size; i++) {
        const auto& c = counts.items[i];
        char header[LINE_FORMAT_SIZE];
        int n = buildHeader(header, sizeof(header), *c.place.logger, c.place.file, c.place.line);
        char text[64];
        snprintf(text, sizeof(text), "last message repeated %u times\n", c.count);
        // The clamp covers a header that was cut or failed. %.*s in emit then prints only the
        // bytes actually in the buffer.
        emit(header, std::clamp(n, 0, (int)sizeof(header) - 1), text);
    }
}

// Writes one message unless the flood guard counts it instead: the same message from the
// same place repeated within a second is written once, so a fault that repeats every frame
// cannot fill the card.
void writeGuarded(const char* file, int line, int level, KIVLoggerInstance& logger, const char* header,
                  int headerLength, const char* message) {
    LogRepeatGuard::Summaries counts;
    LogRepeatGuard::Place place{file, line, level, &logger};
    // The guard sees a hash of the formatted text, not of the format, so the same call with
    // different values counts as a different message. Summaries due now come back in counts and
    // are written before this line.
    bool write = repeatGuard.Check(place, LogRepeatGuard::Hash(message), GetMonotonicTimeUS(), counts);
    writeRepeatCounts(counts);
    if (write) {
        emit(header, headerLength, message);
    }
}

// Counts still held when the process ends are written as it ends.
struct RepeatCountsAtExit {
    // Runs during static destruction, with all set to true, so pending counts reach the log when
    // the process exits normally.
    ~RepeatCountsAtExit() { LogFlushRepeatedMessages(true); }
} repeatCountsAtExit;

// Case-sensitive mapping of "error" to "excess" onto 1 to 5 in that order. Any other word gives 0,
// which both callers treat as invalid.
int parseLevelWord(const char* level) {
    static const char* names[] = {"error", "warn", "info", "debug", "excess"};
    for (int i = 0; i < 5; i++) {
        if (!strcmp(level, names[i])) {
            return i + 1;
        }
    }
    return 0;
}

} // namespace

void _LogWrite(const char* file, int line, int level, KIVLoggerInstance& logger, const char* format, ...) {
    // The level is checked first, so a disabled call skips the header, the clock and all
    // formatting.
    if (!WillLog(level, logger)) {
        return;
    }
    // Header and format share one line format of LINE_FORMAT_SIZE; a long format is cut.
    char fmt[LINE_FORMAT_SIZE];
    int n = std::clamp(buildHeader(fmt, sizeof(fmt), logger, file, line), 0, (int)sizeof(fmt) - 1);
    // room counts the terminator. For example, with a 60-byte header, room is 452, and a
    // 500-character format is cut to 451 characters plus a NUL at fmt[511].
    size_t room = sizeof(fmt) - n;
    size_t len = strlen(format);
    if (len >= room) {
        memcpy(fmt + n, format, room - 1);
        fmt[sizeof(fmt) - 1] = 0;
        dropDanglingConversion(fmt + n);
    } else {
        memcpy(fmt + n, format, len + 1);
    }
    char message[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args. The untouched copy is what lets a too-long message be
    // formatted a second time into the heap buffer.
    va_copy(again, args);
    // vsnprintf returns the full length needed. A value of 2048 or more means the stack text was
    // cut, so it is redone at exactly needed + 1 bytes. A negative value logs an empty message.
    int needed = vsnprintf(message, sizeof(message), fmt + n, args);
    va_end(args);
    if (needed >= (int)sizeof(message)) {
        // Rare: a message longer than the stack buffer (a whole JSON document, ...).
        std::vector<char> big((size_t)needed + 1);
        vsnprintf(big.data(), big.size(), fmt + n, again);
        va_end(again);
        // fmt doubles as the header. emit prints only its first n bytes, so the format stored
        // after them never appears in the output.
        writeGuarded(file, line, level, logger, fmt, n, big.data());
        return;
    }
    va_end(again);
    writeGuarded(file, line, level, logger, fmt, n, needed < 0 ? "" : message);
}

void _LogWrite(const char* file, int line, int level, KIVLoggerInstance& logger, const std::string& message, ...) {
    if (!WillLog(level, logger)) {
        return;
    }
    // The message is text, not a format: '%' in it prints as is.
    char text[LINE_FORMAT_SIZE];
    int n = std::clamp(buildHeader(text, sizeof(text), logger, file, line), 0, (int)sizeof(text) - 1);
    // Unlike the format overload, long text is cut to whatever room the 512-byte buffer has left
    // after the header; there is no heap retry.
    snprintf(text + n, sizeof(text) - n, "%s", message.c_str());
    writeGuarded(file, line, level, logger, text, n, text + n);
}

// Flush fills counts and returns true while more remain, so the loop drains them in batches. The
// exit hook passes all as true.
void LogFlushRepeatedMessages(bool all) {
    LogRepeatGuard::Summaries counts;
    bool more = true;
    while (more) {
        more = repeatGuard.Flush(GetMonotonicTimeUS(), all, counts);
        writeRepeatCounts(counts);
    }
}

void SetLogFile(const char* name, bool alsoStdout) {
    // A null name clears the destination, leaving stdout alone, as alsoStdout decides. Names
    // longer than 1023 characters are cut.
    snprintf(logFileName, sizeof(logFileName), "%s", name ? name : "");
    logToStdOut = alsoStdout;
}

bool loggingToFile() {
    // True only for a real path, not for the two stream names.
    return logFileName[0] && strcmp(logFileName, "stderr") && strcmp(logFileName, "stdout");
}

std::string LogLevelToString(int level) {
    switch (level) {
    case LOG_LEVEL_ERROR:
        return "error";
    case LOG_LEVEL_WARN:
        return "warn";
    case LOG_LEVEL_INFO:
        return "info";
    case LOG_LEVEL_DEBUG:
        return "debug";
    case LOG_LEVEL_EXCESS:
        return "excess";
    default:
        return "unknown";
    }
}

void logVersionInfo() {
    LogErr(kivlog::General, "=========================================\n");
    LogErr(kivlog::General, "KIV %s\n", getKIVVersion());
    LogErr(kivlog::General, "Branch: %s\n", getKIVBranch());
    LogErr(kivlog::General, "=========================================\n");
}

// Fills the list on the first call only. Every other member calls Init first, so they work even if
// nothing called Init earlier.
void KIVLogger::Init() {
    if (!loggers.empty()) {
        return;
    }
    loggers = {&General, &ChannelOut, &ChannelData, &Command, &E131Bridge, &Effect, &MediaOut, &Playlist,
               &Schedule, &Sequence, &Settings, &Control, &Sync, &Plugin, &GPIO, &HTTP};
}

bool KIVLogger::SetLevel(std::string name, LogLevel level) {
    Init();
    static const std::string prefix = "LogLevel_";
    // Accepts setting names as they are: "LogLevel_HTTP" is treated as "HTTP".
    if (name.compare(0, prefix.size(), prefix) == 0) {
        name = name.substr(prefix.size());
    }
    bool found = false;
    for (auto* l : loggers) {
        // Every logger with that name is set, not just the first. An empty name never matches.
        if (!name.empty() && l->name == name) {
            l->level = level;
            found = true;
        }
    }
    if (!found) {
        LogWarn(Settings, "Invalid name for LoggerInstance: %s\n", name.c_str());
    }
    return found;
}

bool KIVLogger::SetLevel(const char* name, const char* level) {
    int l = parseLevelWord(level);
    if (!l) {
        LogErr(Settings, "Invalid name for LogLevel: %s\n", level);
        return false;
    }
    return SetLevel(std::string(name), (LogLevel)l);
}

void KIVLogger::SetAllLevel(LogLevel level) {
    Init();
    for (auto* l : loggers) {
        l->level = level;
    }
}

int KIVLogger::MinimumLogLevel() {
    Init();
    // Starting at 1, the result is the highest level any logger has, and at least 1.
    int m = 1;
    for (auto* l : loggers) {
        if (l->level > m) {
            m = l->level;
        }
    }
    return m;
}

// Merges only adjacent loggers that have equal levels. For example, General and ChannelOut at info
// followed by ChannelData at debug gives "info:General,ChannelOut;debug:ChannelData". A level that
// comes back later starts a new group, and a value outside the five names shows as "unknown".
std::string KIVLogger::GetLogLevelString() {
    Init();
    std::string out;
    int prev = -1;
    for (auto* l : loggers) {
        int lvl = l->level;
        if (prev == -1) {
            out = LogLevelToString(lvl) + ":" + l->name;
        } else if (lvl == prev) {
            out += "," + l->name;
        } else {
            out += ";" + LogLevelToString(lvl) + ":" + l->name;
        }
        prev = lvl;
    }
    return out;
}

bool SetLogLevel(const char* level) {
    LogErr(kivlog::Settings, "Using Legacy Global Logging to set all to same Log Level of %s\n", level);
    int l = parseLevelWord(level);
    if (!l) {
        LogErr(kivlog::Settings, "Unknown Log Level: %s\n", level);
        return false;
    }
    KIVLogger::INSTANCE.SetAllLevel((LogLevel)l);
    return true;
}

static std::vector<std::string> splitOn(const std::string& s, char sep) {
    // Pieces between separators; the empty piece after a trailing separator is not one.
    std::vector<std::string> out;
    // Pieces are cut at each separator. For example, "a;;b;" gives "a", "" and "b", and an empty
    // string gives no pieces.
    size_t start = 0;
    while (start < s.size()) {
        size_t pos = s.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

// A spec is either a single level word for all loggers or groups of "level:names" separated by
// ';'. For example, "debug:HTTP,Sync;warn:GPIO" sets three loggers.
bool SetLogLevelComplex(std::string& spec) {
    LogDebug(kivlog::Settings, "Attempting to parse Log Levels from %s\n", spec.c_str());
    if (spec.empty()) {
        LogWarn(kivlog::Settings, "Ignoring Empty String sent to SetLogLevelComplex");
        return false;
    }
    if (spec.find(':') == std::string::npos) {
        LogDebug(kivlog::Settings, "Using simple loging for input \"%s\" as no colon found.\n", spec.c_str());
        return SetLogLevel(spec.c_str());
    }
    // "info:HTTP" becomes "info:HTTP;". splitOn drops the empty piece after that trailing ';'.
    if (spec.find(';') == std::string::npos) {
        spec += ";";
    }
    bool any = false;
    for (const auto& group : splitOn(spec, ';')) {
        LogDebug(kivlog::Settings, "Outer Prase is %s\n", group.c_str());
        size_t colon = group.find(':');
        // An empty group, as from ";;", or one without a colon, is logged and skipped; the
        // remaining groups still apply.
        if (group.empty() || colon == std::string::npos) {
            LogErr(kivlog::Settings, "Invalid Log Level Token: %s\n", group.c_str());
            continue;
        }
        std::string level = group.substr(0, colon);
        std::string names = group.substr(colon + 1);
        if (names.find(',') == std::string::npos) {
            names += ",";
        }
        for (const auto& name : splitOn(names, ',')) {
            LogDebug(kivlog::Settings, "Attempting to set %s to %s \n", name.c_str(), level.c_str());
            // A bad level word fails, and is logged, once for each name in its group.
            if (KIVLogger::INSTANCE.SetLevel(name.c_str(), level.c_str())) {
                any = true;
            }
        }
    }
    // True when at least one name was set, even if other groups or names were rejected.
    return any;
}

bool SetLogLevelComplex(const char* spec) {
    // A null spec becomes empty, which is warned about and returns false.
    std::string s(spec ? spec : "");
    return SetLogLevelComplex(s);
}
