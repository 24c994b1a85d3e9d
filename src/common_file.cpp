// Whole-file access, permissions and JSON files.

#include "common.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

// Wraps POSIX and jsoncpp calls: existence checks, whole-file reads and writes, file modes and
// ownership, a shared runtime folder, descriptor cleanup, and JSON parsing, saving and merging.
// Writes go through PutFileContents, which locks the file, empties it, writes every byte with
// WriteFully and then applies SetFilePerms, so SaveJsonToFile gets the same locking and modes.
// JSON loading runs GetFileContents into ParseJson; on a parse error describeJsonError turns
// jsoncpp's report into "line L, column C: message" and the output value is reset to null.
// FileExists counts any path that stat can reach, whatever its type.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    // Opening the path as a directory answers existence and type at once, so a regular file, or a
    // directory this process may not read, reports false.
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return false;
    }
    closedir(dir);
    return true;
}

bool Touch(const std::string& path) {
    // The file is created if missing and its contents are left as they are; no byte is written,
    // and the 0666 mode is still cut by the umask.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

std::string GetFileContents(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    // A missing or unreadable file gives "", the same result as an empty file; binary mode keeps
    // every byte as stored.
    if (!in) {
        return "";
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool PutFileContents(const std::string& path, const std::string& text) {
    // Not O_TRUNC: a reader holding the lock must not see the file emptied under it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        LogErr(kivlog::General, "ERROR: Unable to open %s for writing.\n", path.c_str());
        return false;
    }
    // The lock comes before the truncate, so a reader that locks the file sees either the old text
    // or the new one; each step runs only if the one before it succeeded.
    bool ok = flock(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0 && WriteFully(fd, text.data(), text.size());
    if (!ok) {
        LogErr(kivlog::General, "ERROR: Unable to write %s: %s\n", path.c_str(), strerror(errno));
    }
    // The unlock and close run on success and failure alike, and a failing close also makes the
    // result false, because buffered data may be lost there.
    flock(fd, LOCK_UN);
    if (close(fd) != 0) {
        ok = false;
    }
    // Applied after every write, so a file first created under a narrow umask still ends up 0664
    // with the shared owner.
    SetFilePerms(path, false);
    return ok;
}

bool WriteFully(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // A partial write moves the offset on and retries with the rest, for example 3 of 10 bytes
    // done leaves 7. EINTR is retried, and 0 bytes written counts as failure so the loop cannot
    // spin forever.
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

void SetFilePerms(const std::string& path, bool isDirectory) {
    chmod(path.c_str(), isDirectory ? 0775 : 0664);
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[1024];
    // Ownership changes only when a user named kiv exists; without one the file keeps the caller's
    // owner. A failed chown, common for processes without the privilege to give files away, is
    // logged only at debug level.
    if (getpwnam_r("kiv", &pw, buffer, sizeof(buffer), &found) == 0 && found) {
        if (chown(path.c_str(), found->pw_uid, found->pw_gid) != 0) {
            LogDebug(kivlog::General, "Unable to change owner of %s: %s\n", path.c_str(), strerror(errno));
        }
    }
}

bool EnsureRuntimeDir(const std::string& dir, std::string& problem) {
    // 01777 lets every user create entries while the sticky bit keeps them from removing each
    // other's files.
    if (mkdir(dir.c_str(), 01777) == 0) {
        // The mode given to mkdir is cut by the umask.
        chmod(dir.c_str(), 01777);
        return true;
    }
    // errno is copied first because the stat call below may overwrite it. An existing directory is
    // accepted as it is, mode unchanged; an existing non-directory or any other error fills
    // problem.
    const int err = errno;
    struct stat st;
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    problem = "cannot create the folder " + dir + ": " + strerror(err);
    return false;
}

void CloseOpenFiles(int keep) {
    // One system call per range where the kernel has it; the descriptor limit may be a million.
    if (keep < 3) {
        if (close_range(3, ~0U, 0) == 0) {
            return;
        }
    } else if ((keep == 3 || close_range(3, (unsigned)keep - 1, 0) == 0) &&
               close_range((unsigned)keep + 1, ~0U, 0) == 0) {
        return;
    }
    // When close_range fails, every descriptor up to the soft limit is closed one by one, and 1024
    // is used when the limit is unlimited or cannot be read.
    struct rlimit limit;
    long maxFd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        maxFd = (long)limit.rlim_cur;
    }
    for (long fd = 3; fd < maxFd; fd++) {
        if (fd != keep) {
            close((int)fd);
        }
    }
}

namespace {

// Long texts are cut in debug lines and error excerpts: a log line is never a whole file.
constexpr size_t JSON_EXCERPT_LENGTH = 80;

std::string excerpt(const std::string& text, size_t from, size_t length) {
    // Line breaks and tabs become spaces so the excerpt stays on one log line; "..." marks text
    // that goes on, so a 100-character text cut at 80 prints 80 characters plus "...".
    std::string out = text.substr(from, length);
    for (auto& c : out) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return text.size() - from > length ? out + "..." : out;
}

// "line L, column C: message" for the first error jsoncpp found. The structured errors
// give a byte offset; the text form (same library, same parser rules) is the fallback
// when the structured reader disagrees or gives up.
std::string describeJsonError(const std::string& text, const std::string& charReaderErrors) {
    size_t offset = std::string::npos;
    std::string message;
    try {
        Json::Reader reader;
        Json::Value ignored;
        if (!reader.parse(text.data(), text.data() + text.size(), ignored, false)) {
            auto errors = reader.getStructuredErrors();
            if (!errors.empty() && errors[0].offset_start >= 0) {
                offset = std::min((size_t)errors[0].offset_start, text.size());
                message = errors[0].message;
            }
        }
    } catch (const std::exception&) {
    }
    int line = 1;
    int column = 1;
    if (offset != std::string::npos) {
        size_t lineStart = 0;
        for (size_t i = 0; i < offset; i++) {
            if (text[i] == '\n') {
                line++;
                lineStart = i + 1;
            }
        }
        column = (int)(offset - lineStart) + 1;
    } else if (sscanf(charReaderErrors.c_str(), "* Line %d, Column %d", &line, &column) == 2) {
        size_t nl = charReaderErrors.find('\n');
        message = nl == std::string::npos ? "" : charReaderErrors.substr(nl + 1);
    } else {
        message = charReaderErrors;
    }
    // jsoncpp's messages carry indentation and line breaks of their own.
    std::string clean;
    // Newlines and runs of spaces collapse into single spaces and leading spaces are dropped, so
    // the result fits on one line.
    for (char c : message) {
        if (c == '\n') {
            c = ' ';
        }
        if (c == ' ' && (clean.empty() || clean.back() == ' ')) {
            continue;
        }
        clean += c;
    }
    while (!clean.empty() && clean.back() == ' ') {
        clean.pop_back();
    }
    if (clean.empty()) {
        clean = "not valid JSON";
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + clean;
}

} // namespace

bool ParseJson(const std::string& text, Json::Value& out, std::string& error) {
    // Comments are not collected; on failure out is reset to null so callers never keep a partly
    // filled tree, and error is cleared on success so a stale message cannot outlive a good parse.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::string errors;
    bool ok = false;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ok = reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
        ok = false;
    }
    if (!ok) {
        out = Json::Value();
        error = describeJsonError(text, errors);
        return false;
    }
    error.clear();
    return true;
}

bool LoadJsonFromString(const std::string& text, Json::Value& out) {
    std::string error;
    if (!ParseJson(text, out, error)) {
        LogErr(kivlog::General, "Error parsing JSON string in LoadJsonFromString(): %s\n", error.c_str());
        return false;
    }
    LogDebug(kivlog::General, "LoadJsonFromString() loaded: '%s'\n", excerpt(text, 0, JSON_EXCERPT_LENGTH).c_str());
    return true;
}

// A failed parse and the valid text "null" both return a null value; callers that must tell them
// apart use the bool form.
Json::Value LoadJsonFromString(const std::string& text) {
    Json::Value value;
    LoadJsonFromString(text, value);
    return value;
}

bool LoadJsonFromFile(const std::string& path, Json::Value& out, std::string& error) {
    // The existence check runs first so a missing file gets its own message instead of a parse
    // error on empty text.
    if (!FileExists(path)) {
        LogErr(kivlog::General, "JSON File %s does not exist\n", path.c_str());
        error = path + " does not exist";
        out = Json::Value();
        return false;
    }
    std::string text = GetFileContents(path);
    if (!ParseJson(text, out, error)) {
        // The path is put in front of the parse location so the caller's error names the file.
        error = path + ": " + error;
        LogErr(kivlog::General, "Error parsing JSON file %s\n", error.c_str());
        return false;
    }
    LogDebug(kivlog::General, "Loaded JSON file %s (%zu bytes)\n", path.c_str(), text.size());
    return true;
}

bool LoadJsonFromFile(const std::string& path, Json::Value& out) {
    std::string error;
    return LoadJsonFromFile(path, out, error);
}

Json::Value LoadJsonFromFile(const std::string& path) {
    Json::Value value;
    LoadJsonFromFile(path, value);
    return value;
}

bool SaveJsonToString(const Json::Value& value, std::string& out, const std::string& indentation) {
    try {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = indentation;
        // On any exception out is cleared, so a caller never sends half-written text.
        out = Json::writeString(builder, value);
        return true;
    } catch (const std::exception& e) {
        LogErr(kivlog::General, "Error converting Json::Value to std::string()\n");
        out.clear();
        return false;
    }
}

std::string SaveJsonToString(const Json::Value& value, const std::string& indentation) {
    std::string out;
    SaveJsonToString(value, out, indentation);
    return out;
}

bool SaveJsonToFile(const Json::Value& value, const std::string& path, const std::string& indentation) {
    std::string text;
    if (!SaveJsonToString(value, text, indentation)) {
        return false;
    }
    // Writing through PutFileContents gives saved JSON the same locking and file modes as other
    // written files.
    return PutFileContents(path, text);
}

void MergeJsonValues(Json::Value& into, const Json::Value& from) {
    // jsoncpp throws on member access of non-objects: only objects merge.
    if (!from.isObject()) {
        return;
    }
    if (!into.isObject()) {
        into = Json::Value(Json::objectValue);
    }
    for (const auto& name : from.getMemberNames()) {
        const Json::Value& source = from[name];
        // Indexing a non-const object adds the member as null when it is absent, so new keys are
        // copied in through the else branch.
        Json::Value& target = into[name];
        if (source.isObject() && target.isObject()) {
            MergeJsonValues(target, source);
        } else {
            target = source;
        }
    }
}

std::string SysfsPath(const std::string& path) {
    // A set, non-empty KIV_SENSORS_ROOT is put in front of the path; unset or empty leaves the
    // path as given.
    const char* root = getenv("KIV_SENSORS_ROOT");
    return std::string(root && *root ? root : "") + path;
}
