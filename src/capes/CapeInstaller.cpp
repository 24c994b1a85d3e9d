/*
 * Writes a parsed board description below a media directory, using directory descriptors rather
 * than joined paths. installCape opens the directory once. Each path goes through openParent,
 * which walks and creates folders with mkdirat and with openat using O_NOFOLLOW. writeBelow writes
 * to a hidden temporary name and renames it over the target, and readBelow reads through the same
 * walk. Files are installed first, then missing default settings are appended to the settings
 * file, and last tmp/cape-info.json is rewritten from its old contents plus the board fields.
 */
#include "capes/CapeInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <json/json.h>

#include "common.h"

namespace {

// Owns one descriptor, with -1 meaning none. Copying is deleted, so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the held descriptor before taking f, so reset(-1) simply closes it.
    void reset(int f) {
        if (fd >= 0) {
            close(fd);
        }
        fd = f;
    }
    int fd;
};

// Opens (making it when missing) the folder that holds relPath, one component at a time
// and never through a link. On success `dir` holds it and `leaf` the file name.
bool openParent(int root, const std::string& relPath, Fd& dir, std::string& leaf, std::string& error) {
    // Starts from a duplicate of root, so resetting dir during the walk never closes the caller's
    // descriptor.
    dir.reset(dup(root));
    size_t start = 0, slash;
    while ((slash = relPath.find('/', start)) != std::string::npos) {
        std::string part = relPath.substr(start, slash - start);
        // EEXIST is accepted so that existing folders are reused; whether the entry really is a
        // folder is settled by the openat below.
        if (mkdirat(dir.fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = relPath + ": cannot make folder " + part + ": " + strerror(errno);
            return false;
        }
        // O_NOFOLLOW with O_DIRECTORY makes this fail on a symbolic link or a plain file, so the
        // walk cannot leave the media directory through a link placed inside it.
        int next = openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            error = relPath + ": " + part + " is not a folder of the media directory";
            return false;
        }
        dir.reset(next);
        start = slash + 1;
    }
    // For "a/b/c.txt", dir ends at a/b and leaf is "c.txt"; a path with no slash leaves dir as a
    // copy of root.
    leaf = relPath.substr(start);
    return true;
}

bool writeBelow(int root, const std::string& relPath, const std::string& data, std::string& error) {
    Fd dir;
    std::string leaf;
    if (!openParent(root, relPath, dir, leaf, error)) {
        return false;
    }
    // The temporary name is hidden, sits beside the target and carries the process id, for example
    // ".c.txt.kivcape-1234" for pid 1234. The rename therefore stays within one folder.
    std::string tmp = "." + leaf + ".kivcape-" + std::to_string(getpid());
    Fd out(openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
        error = relPath + ": " + strerror(errno);
        return false;
    }
    // fsync runs before the rename, so the new contents are on disk before they replace the old
    // file.
    bool ok = WriteFully(out.fd, data.data(), data.size()) && fsync(out.fd) == 0;
    // Closed before renaming; ok already records whether both the write and the fsync succeeded.
    out.reset(-1);
    // renameat replaces a link at the target rather than writing through it.
    if (!ok || renameat(dir.fd, tmp.c_str(), dir.fd, leaf.c_str()) != 0) {
        error = relPath + ": " + strerror(errno);
        // The temporary file is removed on any failure, which leaves the old target in place.
        unlinkat(dir.fd, tmp.c_str(), 0);
        return false;
    }
    return true;
}

// Returns "" when the folder walk fails, when the file cannot be opened, or when it is empty, and
// these cases cannot be told apart. A read error ends the loop with whatever was read so far.
std::string readBelow(int root, const std::string& relPath) {
    Fd dir;
    std::string leaf, error;
    if (!openParent(root, relPath, dir, leaf, error)) {
        return "";
    }
    // O_NOFOLLOW: a link at the leaf fails to open and therefore reads as empty.
    Fd in(openat(dir.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string text;
    char buf[4096];
    ssize_t n;
    while (in.fd >= 0 && (n = read(in.fd, buf, sizeof(buf))) > 0) {
        text.append(buf, size_t(n));
    }
    return text;
}

// A line matches when, after leading spaces or tabs, it begins with name and its next non-blank
// character is '='. For name "fps", the line "fps_max = 1" does not match, because '_' is not '='.
bool settingPresent(const std::string& settingsText, const std::string& name) {
    std::istringstream in(settingsText);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos && line.compare(b, name.size(), name) == 0) {
            size_t after = line.find_first_not_of(" \t", b + name.size());
            if (after != std::string::npos && line[after] == '=') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool installCape(const CapeDescription& d, const std::string& mediaDir, std::string& error) {
    // Every later read and write is made relative to this descriptor.
    Fd root(open(mediaDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) {
        error = mediaDir + ": " + strerror(errno);
        return false;
    }
    Json::Value installed(Json::arrayValue);
    for (const CapeRecord& r : d.records) {
        if (r.type == CapeRecord::FILE) {
            // The path is checked again here because installCape accepts any CapeDescription, not
            // only one that came from parseCapeEeprom.
            if (!isSafeCapePath(r.name) || !writeBelow(root.fd, r.name, r.data, error)) {
                // isSafeCapePath fails without setting error, so that case is reported as
                // "refused".
                if (error.empty()) {
                    error = r.name + ": refused";
                }
                return false;
            }
            // Collects each written path in record order, for installedFiles.
            installed.append(r.name);
        }
    }
    // Read after the files: a board that installs a whole settings file gets its defaults
    // added to that file, not to the one it replaced.
    std::string settingsText = readBelow(root.fd, "settings");
    bool settingsChanged = false;
    // Every record that is not a file is treated as a default setting.
    for (const CapeRecord& r : d.records) {
        if (r.type == CapeRecord::FILE) {
            continue;
        }
        // An existing line always wins, so a default never overwrites a value already set. Because
        // settingsText grows as defaults are appended, a repeated record name is added only once.
        if (!settingPresent(settingsText, r.name)) {
            // Makes the appended line start on a line of its own when the file had no final
            // newline.
            if (!settingsText.empty() && settingsText.back() != '\n') {
                settingsText += "\n";
            }
            settingsText += r.name + " = \"" + r.data + "\"\n";
            settingsChanged = true;
        }
    }
    // The settings file is rewritten only when at least one default was added.
    if (settingsChanged && !writeBelow(root.fd, "settings", settingsText, error)) {
        return false;
    }
    Json::Value info;
    std::string infoText = readBelow(root.fd, "tmp/cape-info.json"), parseError;
    // An info file that is missing, empty, unparsable or not an object is replaced by an empty
    // object. In a valid one, keys other than the four set below are kept.
    if (infoText.empty() || !ParseJson(infoText, info, parseError) || !info.isObject()) {
        info = Json::Value(Json::objectValue);
    }
    info["name"] = d.name;
    info["version"] = d.version;
    info["serialNumber"] = d.serial;
    info["installedFiles"] = installed;
    // Written last, so installedFiles lists only files that were actually written.
    return writeBelow(root.fd, "tmp/cape-info.json", SaveJsonToString(info, "\t") + "\n", error);
}
