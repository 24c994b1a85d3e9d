#pragma once

#include <atomic>

#include "Command.h"

// The player's volume (0-100). Media output registers a listener that applies every change
// to the audio device.
class VolumeStore {
public:
    static VolumeStore INSTANCE;

    int Get() const { return m_volume.load(); }
    // Clamps to 0-100; returns the value set.
    int Set(int volume);
    // Adds delta (negative lowers), clamped; returns the new value. Atomic
    // against concurrent adjusts.
    int Adjust(int delta);
    // Called with the new value after every Set/Adjust, on the caller's thread; null for none.
    void SetListener(void (*listener)(int)) { m_listener = listener; }

private:
    void notify(int v) {
        if (auto l = m_listener.load()) {
            l(v);
        }
    }

    std::atomic<int> m_volume{70};
    std::atomic<void (*)(int)> m_listener{nullptr};
};

class SetVolumeCommand : public Command {
public:
    SetVolumeCommand();
    ResultPtr run(const std::vector<std::string>& args) override;
};

// Adds a signed amount.
class AdjustVolumeCommand : public Command {
public:
    AdjustVolumeCommand();
    ResultPtr run(const std::vector<std::string>& args) override;
};

class IncreaseVolumeCommand : public Command {
public:
    IncreaseVolumeCommand();
    ResultPtr run(const std::vector<std::string>& args) override;
};

class DecreaseVolumeCommand : public Command {
public:
    DecreaseVolumeCommand();
    ResultPtr run(const std::vector<std::string>& args) override;
};
