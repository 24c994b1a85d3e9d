/*
 * Holds the process-wide settings store and the helpers that find kivd's installation and media
 * directories. LoadDefaults fills every described setting from the description's defaults.
 * LoadSettings then runs Init, overlays the user's settings file line by line through SetSetting,
 * applies any migration lines queued while reading, and finally rewrites the file with those lines
 * through UpgradeSettingsFile. All values are kept as strings in one Json object under the store's
 * mutex. Pending updates map a setting name to its complete replacement line.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "log.h"

// The one store that every free function below reads and writes; its constructor already loads the
// defaults.
SettingsConfig settings;

SettingsConfig::SettingsConfig() { LoadDefaults(); }

// Strings are returned as they are; numbers, booleans and null go through asString, where null
// gives the empty string; arrays and objects become their JSON text.
static std::string settingText(const Json::Value& value) {
    if (value.isString()) {
        return value.asString();
    }
    if (value.isNumeric() || value.isBool() || value.isNull()) {
        return value.asString();
    }
    return SaveJsonToString(value);
}

void SettingsConfig::LoadDefaults(const std::string& descriptionPath) {
    // An empty argument selects the installation's own description file.
    std::string path = descriptionPath.empty() ? getKIVDDir("/www/settings.json") : descriptionPath;
    Json::Value info;
    Json::Value values(Json::objectValue);
    // When the description cannot be read or has no "settings" object, `values` stays empty and
    // still replaces the store below, so every earlier value is dropped.
    if (LoadJsonFromFile(path, info) && info.isObject() && info["settings"].isObject()) {
        const Json::Value& entries = info["settings"];
        for (const auto& name : entries.getMemberNames()) {
            const Json::Value& entry = entries[name];
            std::string value;
            // An entry without a default gets "0" when it is a checkbox or number and the empty
            // string otherwise, so every described name ends up present.
            if (entry.isObject() && entry.isMember("default")) {
                value = settingText(entry["default"]);
            } else if (entry.isObject() && entry["type"].isString() &&
                       (entry["type"].asString() == "checkbox" || entry["type"].asString() == "number")) {
                value = "0";
            }
            values[name] = value;
            LogExcess(kivlog::Settings, "Setting default for '%s' setting to '%s'\n", name.c_str(), value.c_str());
        }
    }
    // The lock is taken only for the swap, after the file has been read and parsed.
    std::lock_guard<std::mutex> guard(lock);
    settingsInfo = info;
    settings = values;
    pendingUpdates.clear();
}

// Resets the mode to player and takes SystemUUID from the first output line of the get_uuid
// script. Empty or missing output keeps any earlier value, and when no value is left it becomes
// "Unknown".
void SettingsConfig::Init() {
    mode = PLAYER_MODE;
    std::string script = getKIVDDir("/scripts/get_uuid");
    if (FileExists(script)) {
        // The quotes keep an installation path containing spaces as one word for the shell.
        std::string command = "'" + script + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            LogWarn(kivlog::Settings, "Couldn't execute get_uuid\n");
        } else {
            // At most 499 characters are read, so a longer first line is cut there.
            char line[500] = "";
            if (fgets(line, sizeof(line), pipe)) {
                size_t len = strlen(line);
                if (len && line[len - 1] == '\n') {
                    line[len - 1] = '\0';
                }
                if (line[0]) {
                    Set("SystemUUID", line);
                }
            }
            pclose(pipe);
        }
    }
    std::string uuid;
    if (!Get("SystemUUID", uuid) || uuid.empty()) {
        Set("SystemUUID", "Unknown");
        LogWarn(kivlog::Settings, "Couldn't find UUID\n");
    }
}

bool SettingsConfig::Get(const std::string& name, std::string& value) const {
    std::lock_guard<std::mutex> guard(lock);
    // find on the name's byte range returns null for a missing member instead of creating one,
    // which keeps this method const.
    const Json::Value* found = settings.find(name.data(), name.data() + name.size());
    if (!found) {
        return false;
    }
    // The value is copied while the lock is still held.
    value = found->asString();
    return true;
}

void SettingsConfig::Set(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(lock);
    // operator[] creates a missing member, so Set also adds new names.
    settings[name] = value;
}

Json::Value SettingsConfig::GetSettingsCopy() const {
    std::lock_guard<std::mutex> guard(lock);
    return settings;
}

Json::Value SettingsConfig::GetSettingsInfoCopy() const {
    std::lock_guard<std::mutex> guard(lock);
    return settingsInfo;
}

void SettingsConfig::AddPendingUpdate(const std::string& name, const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    pendingUpdates[name] = line;
}

std::map<std::string, std::string> SettingsConfig::GetPendingUpdates() const {
    std::lock_guard<std::mutex> guard(lock);
    return pendingUpdates;
}

std::map<std::string, std::string> SettingsConfig::TakePendingUpdates() {
    std::lock_guard<std::mutex> guard(lock);
    std::map<std::string, std::string> taken;
    // The swap leaves the store with no pending updates, so each update is handed out only once.
    taken.swap(pendingUpdates);
    return taken;
}

void SettingsConfig::RestorePendingUpdates(const std::map<std::string, std::string>& updates) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [name, line] : updates) {
        // emplace never overwrites an existing key, so an update queued after the take is kept
        // over the restored one.
        pendingUpdates.emplace(name, line); // newer updates win
    }
}

// Copies the text without leading and trailing whitespace, and without double quotes too when
// stripQuotes is nonzero; inner characters are kept, so '  "a b"  ' gives 'a b'. Null counts as
// empty. An allocation failure ends the process.
char* trimwhitespace(const char* text, int stripQuotes) {
    if (!text) {
        text = "";
    }
    auto trimmed = [stripQuotes](char c) { return isspace((unsigned char)c) || (stripQuotes && c == '"'); };
    const char* begin = text;
    while (*begin && trimmed(*begin)) {
        begin++;
    }
    const char* end = begin + strlen(begin);
    // The end > begin test stops a string that is trimmed away entirely from running back past
    // begin.
    while (end > begin && trimmed(end[-1])) {
        end--;
    }
    size_t len = (size_t)(end - begin);
    char* result = (char*)malloc(len + 1);
    if (!result) {
        fprintf(stderr, "Failed to allocate memory for string trimming\n");
        exit(1);
    }
    memcpy(result, begin, len);
    result[len] = '\0';
    return result;
}

static std::string trimmedCopy(const std::string& text) {
    // Quotes are always stripped here, so a value written as "x" is stored as x.
    char* t = trimwhitespace(text.c_str(), 1);
    std::string result(t);
    free(t);
    return result;
}

// One line of the settings file; false when it holds no setting.
static bool parseSettingLine(const std::string& line, std::string& name, std::string& value) {
    if (line.empty()) {
        return false;
    }
    // A value cannot hold "=": anything after a second "=" is ignored.
    size_t eq = line.find('=');
    // A line without "=" still gets a name so that it can be reported below; a line of only
    // whitespace gives an empty name and is skipped silently.
    name = trimmedCopy(line.substr(0, eq));
    if (name.empty()) {
        return false;
    }
    if (eq == std::string::npos) {
        fprintf(stderr, "Error tokenizing value for %s setting\n", name.c_str());
        return false;
    }
    size_t eq2 = line.find('=', eq + 1);
    // Example: 'k = "a=b"' keeps only ' "a' before the second "=", which trims to 'a'.
    value = trimmedCopy(line.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1));
    return true;
}

// Returns 1 when the settings file is missing or cannot be opened; the store then holds the
// defaults plus what Init set, and the file is not upgraded. Returns 0 after a full read.
int LoadSettings(const char* programPath) {
    settings.Init();
    std::string path = getKIVMediaDir("/settings");
    if (!FileExists(path)) {
        LogWarn(kivlog::Settings, "Attempted to load settings file %s which does not exist!\n", path.c_str());
        return 1;
    }
    std::ifstream in(path);
    if (!in) {
        LogWarn(kivlog::Settings, "Warning: couldn't open settings file: '%s'!\n", path.c_str());
        return 1;
    }
    // While this flag is set, an unknown kivMode in the file ends the process inside SetSetting.
    settings.loading = true;
    std::string line;
    while (std::getline(in, line)) {
        std::string name, value;
        if (parseSettingLine(line, name, value)) {
            // Each line goes through SetSetting, so mode and log levels take effect as the lines
            // are read, and a later line overwrites an earlier one of the same name.
            SetSetting(name, value);
        }
    }
    // A migrated line wins over a later line of the same name, in memory as in the file.
    for (const auto& [name, update] : settings.GetPendingUpdates()) {
        std::string n, v;
        if (parseSettingLine(update, n, v)) {
            // The value is stored directly; the mode was already set when the old line was read.
            settings.Set(n, v);
        }
    }
    settings.loading = false;
    in.close();
    // The file is rewritten only after the whole file has been read and the queued lines applied.
    UpgradeSettings();
    return 0;
}

std::string getSetting(const char* name, const char* fallback) {
    if (!fallback) {
        fallback = "";
    }
    // A null or empty name is logged and gets the fallback without any lookup.
    if (!name || !*name) {
        LogErr(kivlog::Settings, "getSetting() called with NULL or empty value\n");
        return fallback;
    }
    std::string value;
    if (!settings.Get(name, value)) {
        value = fallback;
    }
    LogExcess(kivlog::Settings, "getSetting(%s) returning '%s'\n", name, value.c_str());
    return value;
}

int getSettingInt(const char* name, int fallback) {
    if (!name || !*name) {
        LogErr(kivlog::Settings, "getSettingInt() called with NULL or empty value\n");
        return fallback;
    }
    std::string text;
    int value = fallback;
    if (settings.Get(name, text)) {
        // Leading digits only; out-of-range numbers are clamped rather than wrapped.
        long long parsed = strtoll(text.c_str(), nullptr, 10);
        // Examples: "abc" parses as 0 rather than the fallback, and "5000000000" becomes
        // 2147483647.
        value = (int)std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, parsed));
    }
    LogExcess(kivlog::Settings, "getSettingInt(%s) returning %d\n", name, value);
    return value;
}

std::string getSetting(const std::string& name, const std::string& fallback) {
    return getSetting(name.c_str(), fallback.c_str());
}

int getSettingInt(const std::string& name, int fallback) { return getSettingInt(name.c_str(), fallback); }

bool SetSetting(const std::string& name, const std::string& value) {
    // Mode values are converted: player and remote are stored as given, bridge sets the player
    // mode and queues a file line, and master becomes player with MultiSyncEnabled turned on.
    if (name == "kivMode") {
        if (value == "player") {
            settings.mode = PLAYER_MODE;
        } else if (value == "remote") {
            settings.mode = REMOTE_MODE;
        } else if (value == "bridge") {
            settings.mode = PLAYER_MODE;
            // Only the queued file line says player; the stored value stays "bridge" until
            // LoadSettings applies the pending lines.
            settings.AddPendingUpdate("kivMode", "kivMode = \"player\"");
        } else if (value == "master") {
            settings.mode = PLAYER_MODE;
            settings.Set("kivMode", "player");
            settings.Set("MultiSyncEnabled", "1");
            settings.AddPendingUpdate("kivMode", "kivMode = \"player\"");
            settings.AddPendingUpdate("MultiSyncEnabled", "MultiSyncEnabled = \"1\"");
            // Returning here skips the common Set below, which would store "master" over "player".
            return true;
        } else if (settings.loading) {
            // A settings file with an unknown mode must not start anything.
            fprintf(stderr, "Error parsing mode\n");
            exit(1);
        } else {
            // At run time (API, MQTT, commands) a bad value must not end the show.
            LogErr(kivlog::Settings, "Invalid kivMode '%s', keeping '%s'\n", value.c_str(),
                   getKIVmodeStr().c_str());
            return false;
        }
        settings.Set(name, value);
        return true;
    }
    settings.Set(name, value);
    if (startsWith(name, "LogLevel_")) {
        // A LogLevel_ name also sets the logger's level for that name; an empty value sets warn.
        KIVLogger::INSTANCE.SetLevel(name.c_str(), value.empty() ? "warn" : value.c_str());
    }
    return true;
}

bool SetSetting(const std::string& name, int value) { return SetSetting(name, std::to_string(value)); }

int SaveSettings() { return 0; }

kivMode getKIVmode() { return settings.mode; }

int getAPIPort() {
    int port = getSettingInt("APIPort", DEFAULT_API_PORT);
    // A value outside 1..65535, including the 0 that non-numeric text parses to, gives the default
    // port.
    return port > 0 && port <= 65535 ? port : DEFAULT_API_PORT;
}

char* modeToString(int mode) {
    const char* name;
    switch (mode) {
    case BRIDGE_MODE:
        name = "bridge";
        break;
    case PLAYER_MODE:
        name = "player";
        break;
    case MASTER_MODE:
        name = "master";
        break;
    case REMOTE_MODE:
        name = "remote";
        break;
    default:
        // Any value other than the four mode constants gives "unknown".
        name = "unknown";
        break;
    }
    char* copy = strdup(name);
    if (!copy) {
        fprintf(stderr, "Failed to allocate memory for the mode name\n");
        exit(1);
    }
    return copy;
}

std::string getKIVmodeStr(kivMode mode) {
    // 0, the default argument, stands for the mode currently in effect.
    char* name = modeToString(mode ? mode : getKIVmode());
    std::string result(name);
    free(name);
    return result;
}

// The running program's path; a path of any length is read whole.
static std::string programPath() {
    // readlink adds no terminator and silently cuts a path that fills the buffer, so the buffer
    // doubles until the length is strictly less than its size. A failure gives the empty string.
    std::string buffer(2048, '\0');
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return "";
        }
        if ((size_t)n < buffer.size()) {
            buffer.resize((size_t)n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string getKIVDDir(const std::string& suffix) {
    static std::mutex dirLock;
    static std::string installDir;
    // The directory is worked out once per process and then cached under this mutex.
    std::lock_guard<std::mutex> guard(dirLock);
    if (installDir.empty()) {
        // dir/src/program gives dir: drop the program's name and its directory.
        std::string path = programPath();
        // A program one level below the root, such as /src/kivd, ends with an empty path and so
        // gets the /opt/kiv fallback.
        for (int i = 0; i < 2 && !path.empty(); i++) {
            size_t slash = path.rfind('/');
            path = slash == std::string::npos ? "" : path.substr(0, slash);
        }
        installDir = path.empty() ? "/opt/kiv" : path;
    }
    return installDir + suffix;
}

std::string ResolveMediaDir(const std::string& overridePath) {
    bool exists = FileExists(overridePath);
    std::string content = exists ? GetFileContents(overridePath) : "";
    std::string dir = content;
    TrimWhiteSpace(dir);
    if (dir.empty()) {
        dir = "/home/kiv/media";
    }
    // The file is written when it is missing, or whenever trimming or the default changed its
    // text, so afterwards it holds exactly the returned directory.
    if (!exists || dir != content) {
        PutFileContents(overridePath, dir);
    }
    return dir;
}

std::string getKIVMediaDir(const std::string& suffix) {
    // Read on every call so a test (or a wrapper script) can point a process at a folder.
    const char* env = getenv("KIV_MEDIA_DIR");
    if (env && *env) {
        return std::string(env) + suffix;
    }
    // Without the variable, the directory is resolved once and cached; the variable is checked
    // before the cache, so setting it later still takes effect.
    static std::mutex dirLock;
    static std::string mediaDir;
    std::lock_guard<std::mutex> guard(dirLock);
    if (mediaDir.empty()) {
        mediaDir = ResolveMediaDir(getKIVDDir("/www/media_root.txt"));
    }
    return mediaDir + suffix;
}

// A 'name = ...' line whose name has an update is replaced in place, at its first occurrence only.
// Blank lines are dropped. Updates with no matching line are appended at the end in name order.
bool UpgradeSettingsFile(const std::string& path) {
    // Taking the updates at once means that anything queued meanwhile waits for a later call.
    const std::map<std::string, std::string> pending = settings.TakePendingUpdates();
    if (pending.empty()) {
        return true;
    }
    // On failure every update stays pending for the next attempt.
    auto fail = [&](const char* what) {
        LogErr(kivlog::Settings, "Unable to upgrade settings file %s (%s: %s); it is left unchanged\n", path.c_str(),
               what, strerror(errno));
        settings.RestorePendingUpdates(pending);
        return false;
    };
    // This working copy loses each entry as it is matched, while `pending` stays whole for
    // restoring on failure.
    std::map<std::string, std::string> updates = pending;

    // Replace the file a link points at, not the link itself.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        return fail("realpath");
    }
    std::string target(real);
    free(real);

    std::ifstream in(target);
    if (!in) {
        return fail("open");
    }
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        // Only the exact " = " separator matches, so a line written as name=value is kept as it is
        // and the update is appended after it.
        size_t pos = line.find(" = ");
        if (pos != std::string::npos) {
            auto it = updates.find(line.substr(0, pos));
            if (it != updates.end()) {
                line = it->second;
                updates.erase(it);
            }
        }
        text += line + "\n";
    }
    if (in.bad()) {
        return fail("read");
    }
    in.close();
    for (const auto& [name, replacement] : updates) {
        text += replacement + "\n";
    }

    // A private temporary file beside the settings, renamed over them once complete:
    // a crash leaves either the old or the new file, never a truncated one.
    std::string tempPath = target + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place and creates the file for the owner only.
    int fd = mkstemp(tempPath.data());
    if (fd < 0) {
        return fail("create temporary file");
    }
    struct stat st;
    // The temporary file takes the settings file's permission bits and, where permitted, its owner
    // and group.
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not owner-changing capable: the file keeps our ownership.
        }
    }
    // fsync runs before the rename so the new contents are on disk when the name switches; close
    // is checked even after a failed write.
    bool ok = WriteFully(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tempPath.c_str(), target.c_str()) != 0) {
        // errno is saved across unlink so that the log reports the write failure.
        int saved = errno;
        unlink(tempPath.c_str());
        errno = saved;
        return fail("write");
    }
    return true;
}

// The result is ignored; on failure the updates stay pending for a later call.
void UpgradeSettings() { UpgradeSettingsFile(getKIVMediaDir("/settings")); }
