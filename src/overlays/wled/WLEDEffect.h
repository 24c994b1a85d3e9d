#pragma once

// The light-effect engine's modes as overlay effects: one "WLED - <name>" effect per mode
// ("WLED♪ - <name>" for the sound-reactive ones) with arguments taken from the mode's
// metadata, plus "Blink". Applying one builds a strip bound to the model and services it
// once per output frame until the effect is replaced or stopped.
//
// Ownership: the effect types are handed to PixelOverlayEffectHolder (registerWLEDEffects);
// each running effect owns its strip and is owned by its model.
//
// Threads: apply() runs on the caller's thread and builds the strip under the engine mutex;
// update() runs on the overlay update thread with the model's effect lock held and takes
// the engine mutex around the strip's service, so strips on different models never draw at
// the same time (the engine's geometry and generators are process-wide).

#include <memory>
#include <string>
#include <vector>

#include "overlays/PixelOverlayEffect.h"
#include "overlays/RunningEffect.h"

class WS2812FXExt;

class WLEDEffect : public PixelOverlayEffect {
public:
    explicit WLEDEffect(const std::string& name, const std::string& description = "")
        : PixelOverlayEffect(name, description) {}

    // Every mode from 2 on (reserved ones skipped) and "Blink", newly made; the caller owns them.
    static std::vector<PixelOverlayEffect*> getWLEDEffects();
};

class RawWLEDEffect : public WLEDEffect {
public:
    // What an argument sets (its slot).
    enum Slot { MAPPING = 0, BRIGHTNESS, SPEED, INTENSITY, PALETTE, COLOR1, COLOR2, COLOR3, CUSTOM1, CUSTOM2,
                CUSTOM3, CHECK1, CHECK2, CHECK3, TEXT };

    RawWLEDEffect(const std::string& name, const std::string& metadata, int mode);

    using PixelOverlayEffect::apply;
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;

    int mode() const { return m_mode; }
    const std::vector<int>& slots() const { return m_slots; }

    // "Horizontal", "Vertical", "Horizontal Flipped", "Vertical Flipped"; the palette names.
    static const std::vector<std::string>& bufferMappings();
    static const std::vector<std::string>& paletteNames();
    // Default label of slider position `index` and its slot.
    static std::string defaultSliderName(int index, int& slot);
    static std::string defaultColorName(int index, int& slot, std::string& defaultValue);

private:
    void addSlotArg(int slot, const std::string& name, const std::string& type, const std::string& dflt, int min = -1,
                    int max = -1);

    std::string m_metadata;
    int m_mode;
    std::vector<int> m_slots; // one per argument, in argument order
};

class BlinkEffect : public WLEDEffect {
public:
    BlinkEffect();
    using PixelOverlayEffect::apply;
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;
};

// Common life of a running engine effect: doIteration draws a frame and gives the next delay;
// a delay of 0 ends the effect (and, with auto-disable, disables the model one call later).
class WLEDRunningEffect : public RunningEffect {
public:
    WLEDRunningEffect(OverlayModel* model, const std::string& name, bool autoDisable)
        : RunningEffect(model), m_name(name), m_autoDisable(autoDisable) {}
    int update() override;
    const std::string& name() const override { return m_name; }
    virtual int doIteration() = 0;

private:
    std::string m_name;
    bool m_autoDisable;
};

// The milliseconds of one output frame at `fps` frames per second, the rate clamped to
// 1..1000 (a stopped or absurd rate must not divide by zero or give 0).
int frameMsForRate(float fps);

// Adds every engine effect to the overlay effect registry and connects the sound input to
// the media output. Called once at daemon start-up.
void registerWLEDEffects();
