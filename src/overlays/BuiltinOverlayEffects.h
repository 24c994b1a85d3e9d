#pragma once

// The overlay effects every player has: "Color Fade", "Bars", "Text" and "Stop Effects".
// PixelOverlayEffectHolder registers one of each at start-up. Each applies as
// PixelOverlayEffect::apply says: arguments are checked first (numbers clamped to their
// range with a log line, a text that does not parse refused with an error), missing
// arguments take their defaults, and a refused call leaves the model untouched.

#include "overlays/PixelOverlayEffect.h"
#include "overlays/RunningEffect.h"

// "Color Fade": Color, fadeIn ms (0-10000), fadeOut ms (0-10000). Fills the model with the
// colour fading in from black, then fades it out again; a zero fade is an instant step, so
// fade-out 0 ends on the full colour.
class ColorFadeEffect : public PixelOverlayEffect {
public:
    ColorFadeEffect();
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;
};

// "Bars": Direction (Up, Down, Left, Right), time ms (1-60000), iterations (1-30), colour
// repeats (1-5), number of colours (1-5), Color1..Color5. Bands of the colours, in order,
// travel the model `iterations` times in `time` ms.
class BarsEffect : public PixelOverlayEffect {
public:
    BarsEffect();
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;
};

// "Text": Color, Font, FontSize (4-100), FontAntiAlias, Position ("Center", "Right to
// Left", "Left to Right", "Bottom to Top", "Top to Bottom"), Speed px/s (0-200), Duration s
// (-1-2000), Text (at most MAX_TEXT bytes; "\n" or a backslash and n start a new line).
// Rendered once per apply; scrolling moves the picture a pixel a step. A second Text on a
// model that scrolls one carries on from the current position.
class TextEffect : public PixelOverlayEffect {
public:
    static constexpr size_t MAX_TEXT = 1024;
    TextEffect();
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;
};

// "Stop Effects": no arguments. Replaces whatever runs on the model by a short effect that
// blacks the model out; with an auto-enable state other than Disabled the model is then
// disabled as well.
class StopEffectsEffect : public PixelOverlayEffect {
public:
    StopEffectsEffect();
    bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args,
               std::string& error) override;
};

// The running effect of "Stop Effects" (also started by "Text" to clear a centred text after
// its duration): clears the model, and on the next call disables it when asked to.
RunningEffect* NewStopRunningEffect(OverlayModel* model, const std::string& name, bool autoDisable);
