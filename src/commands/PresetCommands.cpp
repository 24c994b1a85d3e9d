/*
 * Defines the commands that run command presets, by name or by slot, singly, several in order, or
 * after a delay. The immediate forms hand each name or slot to the CommandManager they were built
 * with; that manager must outlive them. The delayed form parses and bounds the delay, then gives
 * the timer name, due time and preset name to the Timers singleton. The multiple forms take up to
 * MULTIPLE arguments, of which only the first is required, and skip blank ones.
 */
#include "PresetCommands.h"

#include <cmath>
#include <cstdlib>

#include "CommandManager.h"
#include "Timers.h"
#include "common.h"

namespace {
constexpr int MULTIPLE = 5;  // names or slots taken by the "multiple" forms
// The highest slot number offered; slots start at 1.
constexpr int MAX_SLOT = 255;
} // namespace

// Optional name arguments may also be left blank, which the multiple forms rely on.
Command::CommandArg PresetNameArg(const std::string& name, bool optional) {
    Command::CommandArg a(name, "string", "Preset Name", optional);
    a.contentListUrl = "commandPresets?names=true";
    a.allowBlanks = optional;
    return a;
}

Command::CommandArg PresetSlotArg(const std::string& name, bool optional) {
    Command::CommandArg a(name, "int", "Preset Slot", optional);
    a.min = 1;
    a.max = MAX_SLOT;
    return a;
}

// Keeps a reference, not a copy, of the manager.
TriggerPresetCommand::TriggerPresetCommand(CommandManager& manager)
    : Command("Trigger Preset", "Run the commands of a preset"), m_manager(manager) {
    args.push_back(PresetNameArg("Name", false));
}

Command::ResultPtr TriggerPresetCommand::run(const std::vector<std::string>& a) {
    if (a.empty()) {
        return std::make_shared<ErrorResult>("Trigger Preset needs a preset name");
    }
    // TriggerPreset returning false is reported as an unknown name.
    if (!m_manager.TriggerPreset(a[0])) {
        return std::make_shared<ErrorResult>("No preset named " + a[0]);
    }
    return std::make_shared<Result>("Preset Triggered");
}

TriggerPresetInFutureCommand::TriggerPresetInFutureCommand()
    : Command("Trigger Preset In Future", "Run the commands of a preset after a delay") {
    // The timer name is passed to addTimer as given; it is not checked for being empty.
    args.emplace_back("ID", "string", "Timer name");
    CommandArg delay("Seconds", "float", "Delay in seconds");
    delay.min = 0;
    delay.max = MAX_DELAY_SECONDS;
    delay.defaultValue = "10";
    args.push_back(delay);
    args.push_back(PresetNameArg("Name", false));
}

Command::ResultPtr TriggerPresetInFutureCommand::run(const std::vector<std::string>& a) {
    // The preset name must not be empty. An empty timer name is accepted.
    if (a.size() < 3 || a[2].empty()) {
        return std::make_shared<ErrorResult>("Trigger Preset In Future needs a timer name, seconds and a preset name");
    }
    char* end = nullptr;
    double seconds = strtod(a[1].c_str(), &end);
    // "" needs its own test, because strtod leaves end on the NUL and yields 0. "10s" fails on the
    // trailing 's', and "nan" and "inf" fail isfinite.
    if (a[1].empty() || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > MAX_DELAY_SECONDS) {
        return std::make_shared<ErrorResult>("Not a delay in seconds: " + a[1]);
    }
    // The delay is rounded to milliseconds, so 1.5 seconds adds 1500 to the current time in
    // milliseconds.
    Timers::INSTANCE.addTimer(a[0], GetTimeMS() + (long long)std::llround(seconds * 1000.0), a[2]);
    return std::make_shared<Result>("Preset Timer Set");
}

TriggerPresetSlotCommand::TriggerPresetSlotCommand(CommandManager& manager)
    : Command("Trigger Preset Slot", "Run every preset entry of a slot"), m_manager(manager) {
    args.push_back(PresetSlotArg("Slot", false));
}

Command::ResultPtr TriggerPresetSlotCommand::run(const std::vector<std::string>& a) {
    int slot = 0;
    // ParseSlot is the only check on the number here; the range 1 to 255 comes only from the
    // argument description.
    if (a.empty() || !CommandManager::ParseSlot(a[0], slot)) {
        return std::make_shared<ErrorResult>("Trigger Preset Slot needs a slot number");
    }
    if (!m_manager.TriggerPreset(slot)) {
        return std::make_shared<ErrorResult>("No preset in slot " + a[0]);
    }
    return std::make_shared<Result>("Preset Slot Triggered");
}

TriggerMultiplePresetsCommand::TriggerMultiplePresetsCommand(CommandManager& manager)
    : Command("Trigger Multiple Presets", "Run several presets, in order"), m_manager(manager) {
    // Name1 is required; Name2 to Name5 are optional.
    for (int i = 1; i <= MULTIPLE; i++) {
        args.push_back(PresetNameArg("Name" + std::to_string(i), i > 1));
    }
}

Command::ResultPtr TriggerMultiplePresetsCommand::run(const std::vector<std::string>& a) {
    std::string missing;
    // Names run in order. A missing preset does not stop the ones after it; every missing name is
    // gathered, as in "No preset named a, c".
    for (const auto& name : a) {
        if (!name.empty() && !m_manager.TriggerPreset(name)) {
            missing += (missing.empty() ? "" : ", ") + name;
        }
    }
    if (!missing.empty()) {
        return std::make_shared<ErrorResult>("No preset named " + missing);
    }
    return std::make_shared<Result>("Presets Triggered");
}

TriggerMultiplePresetSlotsCommand::TriggerMultiplePresetSlotsCommand(CommandManager& manager)
    : Command("Trigger Multiple Preset Slots", "Run the preset entries of several slots, in order"), m_manager(manager) {
    for (int i = 1; i <= MULTIPLE; i++) {
        args.push_back(PresetSlotArg("Slot" + std::to_string(i), i > 1));
    }
}

Command::ResultPtr TriggerMultiplePresetSlotsCommand::run(const std::vector<std::string>& a) {
    std::string empty;
    for (const auto& text : a) {
        int slot = 0;
        if (text.empty()) {
            continue;
        }
        // Unlike a missing preset, a text that is not a number stops the loop at once, after any
        // earlier slots have already run.
        if (!CommandManager::ParseSlot(text, slot)) {
            return std::make_shared<ErrorResult>("Not a slot number: " + text);
        }
        // Slots with no preset are collected and reported together after the loop.
        if (!m_manager.TriggerPreset(slot)) {
            empty += (empty.empty() ? "" : ", ") + text;
        }
    }
    if (!empty.empty()) {
        return std::make_shared<ErrorResult>("No preset in slot " + empty);
    }
    return std::make_shared<Result>("Preset Slots Triggered");
}
