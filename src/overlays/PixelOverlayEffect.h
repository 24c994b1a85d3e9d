#pragma once

// An overlay effect type ("Color Fade", "Bars", "Text", "Stop Effects", the light-effect
// engine's modes, ...): a Command whose argument list describes the effect's own arguments
// to user interfaces (GET /overlays/effects/NAME, "Overlay Model Effect"), and whose apply()
// starts it on one model by handing the model a RunningEffect.
//
// Ownership: effect types are registered in PixelOverlayEffectHolder::INSTANCE, which owns
// them until the process exits. They are not in CommandManager's registry: the command
// "Overlay Model Effect" runs them by name.
//
// Threads: apply() runs on the caller's thread (HTTP worker, MQTT thread, main loop,
// scheduler) and may run for several models at once, so an effect type keeps no state of
// its own between calls; what runs lives in the RunningEffect it makes.

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"

class OverlayModel;

class PixelOverlayEffect : public Command {
public:
    explicit PixelOverlayEffect(const std::string& name, const std::string& description = "")
        : Command(name, description) {}
    ~PixelOverlayEffect() override = default;

    // Starts the effect on `model` (never null).
    // `autoEnable` is a PixelOverlayState text ("Enabled", "Transparent", "Disabled", ...):
    // a state other than Disabled is set on the model when the effect starts, and the model
    // goes back to Disabled when the effect ends (auto-disable).
    // `args` are the effect's own arguments in the order of `args` (the argument list);
    // missing ones take their default when they have one, extra ones are ignored. Pass them
    // through checkArgs first: numbers are then in range and every text parses.
    // False with `error` set (one line, for the HTTP or command reply) when the arguments
    // are unusable; the model is then left as it was.
    virtual bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
                       std::string& error) = 0;
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) {
        std::string error;
        return apply(model, autoEnable, args, error);
    }

    // As a command: model name, auto-enable state, then the effect's arguments.
    ResultPtr run(const std::vector<std::string>& args) override;

    // ---- Helpers for apply() ----------------------------------------------------------------
    // Checks `in` against the argument list and gives the arguments as every apply() may
    // read them: a missing argument takes its default (an error when it has none); "int" and
    // "range" are decimal integers, clamped to [min, max] when the argument has a range
    // (logged); "bool" becomes "true" or "false"; "color" becomes "#RRGGBB"; a "string" with
    // fixed choices and no blanks allowed must not be empty. Extra arguments are dropped.
    // Never throws; false with `error` naming the argument and its value.
    bool checkArgs(const std::vector<std::string>& in, std::vector<std::string>& out, std::string& error) const;
    // An argument as checkArgs gave it.
    static int intArg(const std::string& text);
    static bool boolArg(const std::string& text) { return text == "true" || text == "1"; }
    static uint32_t colorArg(const std::string& text);

    // Applies the auto-enable text: sets the model to its state unless that is Disabled (or,
    // with `onlyIfDisabled`, unless the model already shows); true when the effect must set
    // the model back to Disabled when it ends.
    static bool autoEnableModel(OverlayModel* model, const std::string& autoEnable, bool onlyIfDisabled = false);

protected:
    // Appends an argument to the list, for constructors; a range only when min != max.
    CommandArg& addArg(const std::string& argName, const std::string& type, const std::string& label,
                       const std::string& defaultValue = "", int min = -1, int max = -1);

public:
    // ---- The registry under its traditional names (see PixelOverlayEffectHolder) -----------
    static PixelOverlayEffect* GetPixelOverlayEffect(const std::string& name);
    static void AddPixelOverlayEffect(PixelOverlayEffect* effect);
    static void RemovePixelOverlayEffect(PixelOverlayEffect* effect);
    static std::vector<std::string> GetPixelOverlayEffects();
};
