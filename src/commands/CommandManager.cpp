/*
 * Keeps the command registry and runs commands given as argument lists, JSON values, JSON command
 * objects or MQTT messages. Each run path reaches a RunGuard, which looks the command up under the
 * shared lock and counts it in m_running. runFound then calls it outside the lock and turns null
 * results and exceptions into results, and the guard uncounts the command when it goes. Cleanup
 * empties the map under the exclusive lock and waits on that count, so a command is not deleted
 * while it is running. Later Init calls only reload the presets.
 */
#include "CommandManager.h"

#include <chrono>

#include "BuiltinCommands.h"
#include "Events.h"
#include "playlist/PlaylistEntryCommand.h"
#include "Timers.h"
#include "common.h"
#include "log.h"

// This is the single registry that the timer and MQTT lambdas set up in Init call into. Its
// destructor runs Cleanup at exit.
CommandManager CommandManager::INSTANCE;

namespace {
// How long Cleanup waits for commands that are still running.
constexpr auto CLEANUP_WAIT = std::chrono::seconds(5);
} // namespace

class CommandManager::RunGuard {
public:
    // acquire either returns null and counts nothing, or returns a command already counted as
    // running.
    RunGuard(CommandManager& m, const std::string& name) : m_manager(m), cmd(m.acquire(name)) {}
    ~RunGuard() {
        // Only a successful lookup was counted, so only that case is uncounted.
        if (cmd) {
            m_manager.release();
        }
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    CommandManager& m_manager;

public:
    Command* const cmd;
};

CommandManager::~CommandManager() {
    Cleanup();
}

void CommandManager::Init() {
    LoadPresets();
    // A second Init would replace (and so leak) every built-in command.
    if (m_builtinsRegistered.exchange(true)) {
        return;
    }
    RegisterBuiltinCommands(*this);
    // Playlist entries of type "command" run through this registry.
    RegisterPlaylistEntryCommand(*this);
    // Preset timers fire on the main loop and trigger through the registry.
    Timers::SetPresetTrigger([](const std::string& name) { CommandManager::INSTANCE.TriggerPreset(name); });
    auto mqttCommand = [](const std::string& topic, const std::string& payload) {
        CommandManager::INSTANCE.HandleMQTTMessage(topic, payload);
    };
    Events::AddCallback("/set/command", mqttCommand);
    // The bare topic carries a JSON command object in its payload; the # form carries a name and
    // arguments in the topic (see HandleMQTTMessage).
    Events::AddCallback("/set/command/#", mqttCommand);
}

void CommandManager::Cleanup() {
    std::map<std::string, Command*> old;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        // After the swap, acquire finds nothing, so no new run can start; runs counted before the
        // swap are waited for below.
        old.swap(m_commands);
    }
    {
        // Nothing new can start now; let what runs finish before its command goes.
        std::unique_lock<std::mutex> lock(m_runningLock);
        // On timeout the old commands are left undeleted, because freeing one still running would
        // remove it from under its caller. Either way the registry stays empty.
        if (!m_runningDone.wait_for(lock, CLEANUP_WAIT, [this] { return m_running == 0; })) {
            LogWarn(kivlog::Command, "%d commands still running at cleanup, not deleting them\n",
                    m_running);
            return;
        }
    }
    for (auto& [name, cmd] : old) {
        if (name != "GPIO") {
            delete cmd;
        }
    }
}

void CommandManager::addCommand(Command* cmd) {
    if (!cmd) {
        return;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // A command of the same name is overwritten in the map without being deleted.
    m_commands[cmd->name] = cmd;
}

void CommandManager::removeCommand(Command* cmd) {
    if (!cmd) {
        return;
    }
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto it = m_commands.find(cmd->name);
    // The pointer must match, so removing a command that was already replaced under its name
    // leaves the replacement registered.
    if (it != m_commands.end() && it->second == cmd) {
        m_commands.erase(it);
    }
}

Command* CommandManager::acquire(const std::string& name) {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        return nullptr;
    }
    // m_running is raised while the shared lock is still held, so Cleanup's exclusive swap cannot
    // fall between lookup and count. Cleanup sees either the command counted or the map without
    // it.
    std::lock_guard<std::mutex> running(m_runningLock);
    m_running++;
    return it->second;
}

void CommandManager::release() {
    std::lock_guard<std::mutex> running(m_runningLock);
    // Cleanup is woken only when the last run ends.
    if (--m_running == 0) {
        m_runningDone.notify_all();
    }
}

Json::Value CommandManager::getDescriptions() {
    Json::Value all(Json::arrayValue);
    std::shared_lock<std::shared_mutex> lock(m_lock);
    for (const auto& [name, cmd] : m_commands) {
        // Hidden commands are skipped here only; getDescription by name still returns them.
        if (!cmd->hidden()) {
            all.append(cmd->getDescription());
        }
    }
    return all;
}

Json::Value CommandManager::getDescription(const std::string& name) {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_commands.find(name);
    return it == m_commands.end() ? Json::Value() : it->second->getDescription();
}

bool CommandManager::hasCommand(const std::string& name) {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_commands.count(name) != 0;
}

std::string CommandManager::ArgToString(const Json::Value& v) {
    if (v.isString()) {
        return v.asString();
    }
    if (v.isNull()) {
        return "";
    }
    if (v.isArray() || v.isObject()) {
        return SaveJsonToString(v, "");
    }
    // For example, 5 becomes "5" and true becomes "true".
    return v.asString();  // numbers and bools convert without throwing
}

Command::ResultPtr CommandManager::runFound(Command* cmd, const std::string& name,
                                            const std::vector<std::string>& args) {
    if (!cmd) {
        LogWarn(kivlog::Command, "No command found for \"%s\"\n", name.c_str());
        return std::make_shared<Command::ErrorResult>("No Command: " + name);
    }
    try {
        Command::ResultPtr r = cmd->run(args);
        // A null from a command becomes an empty text result, so callers can always dereference
        // the result.
        return r ? r : std::make_shared<Command::Result>("");
    } catch (const std::exception& e) {
        LogErr(kivlog::Command, "Command \"%s\" failed: %s\n", name.c_str(), e.what());
        return std::make_shared<Command::ErrorResult>("Command failed: " + std::string(e.what()));
    }
}

Command::ResultPtr CommandManager::run(const std::string& command, const std::vector<std::string>& args) {
    RunGuard guard(*this, command);
    if (guard.cmd) {
        LogDebug(kivlog::Command, "Running command \"%s\"\n", command.c_str());
    }
    return runFound(guard.cmd, command, args);
}

Command::ResultPtr CommandManager::run(const std::string& command, const Json::Value& args) {
    std::vector<std::string> list;
    // Null args give no arguments; 7 gives ["7"]; [1,"a",null] gives ["1","a",""].
    if (args.isArray()) {
        for (const auto& a : args) {
            list.push_back(ArgToString(a));
        }
    } else if (!args.isNull()) {
        // A lone value where a list belongs: take it as the only argument.
        LogWarn(kivlog::Command, "Arguments of \"%s\" are not a list, taking them as one argument\n",
                command.c_str());
        list.push_back(ArgToString(args));
    }
    RunGuard guard(*this, command);
    // The joined text is built only when debug logging is on, so normal runs don't pay for it.
    if (guard.cmd && WillLog(LOG_LEVEL_DEBUG, kivlog::Command)) {
        std::string joined;
        for (size_t i = 0; i < list.size(); i++) {
            joined += (i ? "," : "") + list[i];
        }
        LogDebug(kivlog::Command, "Running command \"%s(%s)\"\n", command.c_str(), joined.c_str());
    }
    return runFound(guard.cmd, command, list);
}

Command::ResultPtr CommandManager::run(const Json::Value& command) {
    if (!command.isObject()) {
        LogWarn(kivlog::Command, "A command must be a JSON object\n");
        return std::make_shared<Command::ErrorResult>("Invalid command object");
    }
    // A missing "command" gives "", which runs nothing and returns the "No Command" error result.
    std::string name = ArgToString(command["command"]);
    // The flag counts when jsoncpp reads it as true, e.g. true or 1.
    if (command.isMember("multisyncCommand") && command["multisyncCommand"].isConvertibleTo(Json::booleanValue) &&
        command["multisyncCommand"].asBool()) {
        std::string hosts = ArgToString(command["multisyncHosts"]);
        std::vector<std::string> args;
        // On this path non-list args are sent as no arguments, unlike run(name, Json), which wraps
        // a lone value.
        if (command["args"].isArray()) {
            for (const auto& a : command["args"]) {
                args.push_back(ArgToString(a));
            }
        }
        MultiSyncSender sender;
        {
            std::shared_lock<std::shared_mutex> lock(m_lock);
            // The sender is copied under the lock and called after the lock is released, so a slow
            // send does not hold the registry lock.
            sender = m_multiSync;
        }
        if (!sender || !sender(hosts, name, args)) {
            LogWarn(kivlog::Command, "Unable to send \"%s\" to other players\n", name.c_str());
            return std::make_shared<Command::ErrorResult>("Command not sent: player synchronisation unavailable");
        }
        return std::make_shared<Command::Result>("Command Sent");
    }
    // A null "args" runs the command with no arguments.
    return run(name, command["args"]);
}

Command::ResultPtr CommandManager::runRemoteCommand(const std::string& remoteHost,
                                                    const std::string& command,
                                                    const std::vector<std::string>& args) {
    std::string escaped = command;
    // Only spaces are encoded, e.g. "A B" becomes /command/A%20B.
    replaceAll(escaped, " ", "%20");
    std::string url = "http://" + remoteHost + ":32322/command/" + escaped;
    Json::Value body(Json::arrayValue);
    for (const auto& a : args) {
        body.append(a);
    }
    // Sends the URL, method and JSON list body through the registry's "URL" command. Without that
    // command, this returns the "No Command: URL" error.
    return run("URL", std::vector<std::string>{url, "POST", SaveJsonToString(body, "")});
}

void CommandManager::SetMultiSyncSender(MultiSyncSender sender) {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_multiSync = std::move(sender);
}

void CommandManager::HandleMQTTMessage(const std::string& topic, const std::string& payload) {
    // 13 is the length of "/set/command/", so "/set/command" and "/set/command/" take their
    // payload as a JSON command object.
    if (topic.size() <= 13) {
        Json::Value cmd;
        if (LoadJsonFromString(payload, cmd) && cmd.isObject()) {
            run(cmd);
        } else {
            // A hostile payload may be huge or binary: log only its start.
            LogWarn(kivlog::Command, "Invalid JSON Payload of %zu bytes: %s\n", payload.size(),
                    payload.substr(0, 200).c_str());
        }
        return;
    }
    // For example, topic "/set/command/X/1/{Payload}" with payload "on" runs X with ["1","on"].
    // "/set/command/X/1" gives the same, and gives just ["1"] when the payload is empty.
    std::vector<std::string> pieces = splitWithQuotes(topic.substr(13), '/');
    if (pieces.empty()) {
        return;
    }
    std::string name = pieces[0];
    std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    bool replaced = false;
    for (auto& a : args) {
        if (a == "{Payload}") {
            a = payload;
            replaced = true;
        }
    }
    if (!replaced && !payload.empty()) {
        args.push_back(payload);
    }
    // The result is dropped, since an MQTT message has no reply here.
    run(name, args);
}
