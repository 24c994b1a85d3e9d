/*
 * Defines the player's volume store and the four volume commands that change it. VolumeStore keeps
 * the level in an atomic, clamps every change to 0-100 and calls the listener after each change.
 * Each command's run passes its first argument to WithAmount, which checks it against the
 * command's own range and then applies Set or Adjust through a callback. The result reports the
 * volume after clamping, which can differ from the amount given.
 */
#include "VolumeCommands.h"

#include <algorithm>
#include <functional>

#include "CommandManager.h"

VolumeStore VolumeStore::INSTANCE;

int VolumeStore::Set(int volume) {
    // For example, 150 is stored as 100 and -5 as 0.
    int v = std::clamp(volume, 0, 100);
    m_volume = v;
    notify(v);
    return v;
}

int VolumeStore::Adjust(int delta) {
    // compare_exchange_weak reloads cur when another thread got in first, so the next pass
    // recomputes from the latest value. For example, cur 95 with delta 10 stores 100.
    int cur = m_volume.load();
    int next;
    do {
        next = std::clamp(cur + delta, 0, 100);
    } while (!m_volume.compare_exchange_weak(cur, next));
    // The listener is called once, after the exchange has succeeded.
    notify(next);
    return next;
}

namespace {

// A required argument that is marked adjustable; its current value is read from the volume URL.
Command::CommandArg AmountArg(const std::string& name, int min, int max, const std::string& def) {
    Command::CommandArg a(name, "int", name, false);
    a.min = min;
    a.max = max;
    a.defaultValue = def;
    a.adjustable = true;
    a.adjustableGetValueURL = "kivd/volume?simple=true";
    return a;
}

// Reads args[0] as a whole number within [lo, hi]; an error result names what is wrong.
Command::ResultPtr WithAmount(const std::vector<std::string>& args, int lo, int hi,
                              const std::function<int(int)>& apply) {
    int amount = 0;
    // ParseSlot must accept the text as a whole number, and the result must lie within [lo, hi]
    // for this command.
    if (args.empty() || !CommandManager::ParseSlot(args[0], amount) || amount < lo || amount > hi) {
        return std::make_shared<Command::ErrorResult>("Invalid volume amount \"" + (args.empty() ? "" : args[0]) +
                                                      "\": a whole number from " + std::to_string(lo) + " to " +
                                                      std::to_string(hi) + " is needed");
    }
    // Reports apply's result, the clamped volume, not the amount requested.
    return std::make_shared<Command::Result>("Volume Set to " + std::to_string(apply(amount)));
}

} // namespace

SetVolumeCommand::SetVolumeCommand() : Command("Volume Set", "Set the volume (0-100)") {
    args.push_back(AmountArg("Volume", 0, 100, "70"));
}
Command::ResultPtr SetVolumeCommand::run(const std::vector<std::string>& a) {
    return WithAmount(a, 0, 100, [](int v) { return VolumeStore::INSTANCE.Set(v); });
}

AdjustVolumeCommand::AdjustVolumeCommand() : Command("Volume Adjust", "Change the volume by a signed amount") {
    // The only command with a signed range, from -100 to 100.
    args.push_back(AmountArg("Volume", -100, 100, "0"));
}
Command::ResultPtr AdjustVolumeCommand::run(const std::vector<std::string>& a) {
    return WithAmount(a, -100, 100, [](int v) { return VolumeStore::INSTANCE.Adjust(v); });
}

IncreaseVolumeCommand::IncreaseVolumeCommand() : Command("Volume Increase", "Raise the volume") {
    args.push_back(AmountArg("Volume", 0, 100, "1"));
}
Command::ResultPtr IncreaseVolumeCommand::run(const std::vector<std::string>& a) {
    // Increase passes the amount as it is, from 0 to 100.
    return WithAmount(a, 0, 100, [](int v) { return VolumeStore::INSTANCE.Adjust(v); });
}

DecreaseVolumeCommand::DecreaseVolumeCommand() : Command("Volume Decrease", "Lower the volume") {
    args.push_back(AmountArg("Volume", 0, 100, "1"));
}
Command::ResultPtr DecreaseVolumeCommand::run(const std::vector<std::string>& a) {
    // Decrease negates the amount, so 5 at volume 3 ends at 0.
    return WithAmount(a, 0, 100, [](int v) { return VolumeStore::INSTANCE.Adjust(-v); });
}
