// Presets of the command registry: loading the presets file (and converting
// legacy event files into it) and triggering presets by name or slot.

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "CommandManager.h"
#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "settings.h"

std::string CommandManager::PresetsFile() {
    return getKIVMediaDir("/config/commandPresets.json");
}

// For example, 3 and "3" give 3, while 2.5 or "x" give false. On failure, slot is left unchanged.
bool CommandManager::ReadPresetSlot(const Json::Value& entry, int& slot) {
    const Json::Value& v = entry["presetSlot"];
    if (v.isNull()) {
        slot = 0;
        return true;
    }
    if (v.isInt()) {
        slot = v.asInt();
        return true;
    }
    // Hand-edited files write the slot in quotes.
    return v.isString() && ParseSlot(v.asString(), slot);
}

bool CommandManager::ParseSlot(const std::string& text, int& slot) {
    // strtol sets errno only on error, so a stale value would otherwise reject valid text.
    errno = 0;
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    // Without the empty check, "" would pass as 0, since strtol leaves end at the terminator.
    // "12abc" fails on end; " 12" and "+12" pass because strtol skips leading spaces and accepts a
    // sign. The int bounds matter where long is wider than int.
    if (text.empty() || *end != 0 || errno != 0 || n < INT_MIN || n > INT_MAX) {
        return false;
    }
    slot = (int)n;
    return true;
}

namespace {

// Reads the file's "commands" into name -> entries, logging what cannot be used.
Json::Value presetsFromFile(const Json::Value& file) {
    Json::Value presets(Json::objectValue);
    // A null file or a missing "commands" gives an empty set, which LoadPresets still installs
    // over the previous presets.
    if (!file.isObject() || !file.isMember("commands")) {
        return presets;
    }
    const Json::Value& commands = file["commands"];
    if (!commands.isArray()) {
        LogWarn(kivlog::Command, "\"commands\" in the presets file is not a list, no presets loaded\n");
        return presets;
    }
    for (Json::ArrayIndex i = 0; i < commands.size(); i++) {
        const Json::Value& entry = commands[i];
        if (!entry.isObject() || !entry["name"].isString()) {
            LogWarn(kivlog::Command, "Preset entry %u has no name, skipped\n", (unsigned)i);
            continue;
        }
        std::string name = entry["name"].asString();
        int slot = 0;
        // The entry is kept anyway: TriggerPreset(slot) rereads it with ReadPresetSlot and never
        // matches it, so it runs by name only.
        if (!CommandManager::ReadPresetSlot(entry, slot)) {
            LogWarn(kivlog::Command, "Preset \"%s\": unreadable presetSlot, the entry runs by name only\n",
                    name.c_str());
        }
        const Json::Value& args = entry["args"];
        if (args.isArray()) {
            for (const auto& a : args) {
                if (!a.isString()) {
                    // Non-text arguments are kept; ReplaceCommandKeywords turns each into text
                    // with ArgToString when the preset fires.
                    LogWarn(kivlog::Command, "Preset \"%s\": argument %s is not text, using it as text\n",
                            name.c_str(), CommandManager::ArgToString(a).c_str());
                }
            }
        } else if (!args.isNull()) {
            LogWarn(kivlog::Command, "Preset \"%s\": \"args\" is not a list\n", name.c_str());
        }
        // Entries that share a name collect in one list in file order, and triggering that name
        // runs all of them in that order.
        presets[name].append(entry);
    }
    return presets;
}

Json::Value convertLegacyEvents() {
    Json::Value commands(Json::arrayValue);
    // Checks the ids "01_01" to "25_25", 625 possible files. Missing files are skipped, and
    // unreadable or non-object ones are dropped without a log line.
    for (int major = 1; major <= 25; major++) {
        for (int minor = 1; minor <= 25; minor++) {
            char id[16];
            snprintf(id, sizeof(id), "%02d_%02d", major, minor);
            std::string file = getKIVMediaDir("/events/") + id + ".fevt";
            if (!FileExists(file)) {
                continue;
            }
            LogDebug(kivlog::Command, "Converting old %s event to a Command Preset\n", id);
            Json::Value event;
            if (LoadJsonFromFile(file, event) && event.isObject()) {
                event.removeMember("majorId");
                event.removeMember("minorId");
                // Slot 0 is also what an entry without presetSlot reads as, so converted events
                // fire on TriggerPreset(0) as well as by name.
                event["presetSlot"] = 0;
                commands.append(event);
            }
        }
    }
    return commands;
}

} // namespace

void CommandManager::LoadPresets() {
    LogDebug(kivlog::Command, "Loading Command Presets\n");
    std::string path = PresetsFile();
    Json::Value file;
    if (FileExists(path)) {
        std::string error;
        // On a read failure, file stays null, so no presets load and the user gets a warning. The
        // file is not rewritten, so its contents stay as they were.
        if (!LoadJsonFromFile(path, file, error)) {
            LogWarn(kivlog::Command, "Unable to read %s, no presets loaded\n", path.c_str());
            WarningHolder::AddWarning("Command presets not loaded: " + error);
        }
    } else {
        // Conversion happens only when there is no presets file; once it is written, later starts
        // read it and skip the scan.
        file = Json::Value(Json::objectValue);
        file["commands"] = convertLegacyEvents();
        // The folder may not exist on a fresh media directory.
        mkdir(getKIVMediaDir("/config").c_str(), 0775);
        // If writing fails, the converted presets still load for this run, and the scan repeats on
        // the next start.
        if (!SaveJsonToFile(file, path, "\t")) {
            LogWarn(kivlog::Command, "Unable to write %s\n", path.c_str());
        }
    }
    // Parsing happens outside the lock, which is held only for the assignment.
    Json::Value presets = presetsFromFile(file);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_presets = presets;
}

Json::Value CommandManager::ReplaceCommandKeywords(Json::Value command,
                                                   std::map<std::string, std::string>& keywords) {
    // Each argument becomes text before keywords are replaced, e.g. [5] becomes ["5"]. Non-object
    // commands and non-list args come back unchanged.
    if (command.isObject() && command["args"].isArray()) {
        Json::Value args(Json::arrayValue);
        for (const auto& a : command["args"]) {
            args.append(ReplaceKeywords(ArgToString(a), keywords));
        }
        command["args"] = args;
    }
    return command;
}

void CommandManager::runPresetEntries(const std::vector<Json::Value>& entries,
                                      std::map<std::string, std::string>& keywords) {
    for (const auto& entry : entries) {
        // The result is dropped: a preset never waits for its commands.
        run(ReplaceCommandKeywords(entry, keywords));
    }
}

bool CommandManager::TriggerPreset(std::string name) {
    std::map<std::string, std::string> keywords;
    return TriggerPreset(name, keywords);
}

bool CommandManager::TriggerPreset(std::string name, std::map<std::string, std::string>& keywords) {
    std::vector<Json::Value> entries;
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        const Json::Value& presets = m_presets;
        if (!presets.isMember(name)) {
            return false;
        }
        // Entries are copied so the lock is released before running. Running commands lock m_lock
        // again, and holding it would stall LoadPresets and addCommand for the whole preset.
        for (const auto& e : presets[name]) {
            entries.push_back(e);
        }
    }
    runPresetEntries(entries, keywords);
    return true;
}

bool CommandManager::TriggerPreset(int slot) {
    std::map<std::string, std::string> keywords;
    return TriggerPreset(slot, keywords);
}

bool CommandManager::TriggerPreset(int slot, std::map<std::string, std::string>& keywords) {
    std::vector<Json::Value> entries;
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        const Json::Value& presets = m_presets;
        // Matches from different presets run in name order, then in file order within each preset.
        for (const auto& name : presets.getMemberNames()) {  // sorted
            for (const auto& e : presets[name]) {
                int s = 0;
                if (ReadPresetSlot(e, s) && s == slot) {
                    entries.push_back(e);
                }
            }
        }
    }
    runPresetEntries(entries, keywords);
    // Returns true once any entry matched, whatever its commands returned, since their results are
    // dropped.
    return !entries.empty();
}
