// "Color Fade": the model fades in to one colour and out again.
#include "overlays/BuiltinOverlayEffects.h"
#include "overlays/OverlayModel.h"
#include "overlays/RunningEffect.h"

namespace {

// The model fades in to one colour and out again. apply reads the colour and the two fade times,
// paints black or the full colour as the first frame and hands a CFRunningEffect to the model.
// Each update scales the colour by the time since construction: up from 0 to 1 over fadeIn, down
// from 1 to 0 over fadeOut, then one final frame before it ends.
constexpr int STEP_MS = 25;

class CFRunningEffect : public RunningEffect {
public:
    CFRunningEffect(OverlayModel* m, uint32_t color, int fadeIn, int fadeOut, bool autoDisable)
        : RunningEffect(m), m_color(color), m_start(nowMS()), m_fadeIn(fadeIn), m_fadeOut(fadeOut),
          m_autoDisable(autoDisable) {}

    const std::string& name() const override {
        static const std::string n = "Color Fade";
        return n;
    }

    int update() override {
        int64_t t = nowMS() - m_start;
        // With fadeIn 1000 and t 250 the scale is 0.25, so a red of 0xFF shows as 63.
        if (m_fadeIn > 0 && t < m_fadeIn) {
            fillScaled(double(t) / m_fadeIn);
            return STEP_MS;
        }
        // Fade-out time is counted from the end of the fade-in: fadeIn 1000, fadeOut 500 and t
        // 1250 give a scale of 0.5.
        if (t <= int64_t(m_fadeIn) + m_fadeOut) {
            // A zero fade-out has no fading part: the colour holds until the end.
            fillScaled(m_fadeOut > 0 ? 1.0 - double(t - m_fadeIn) / m_fadeOut : 1.0);
            return STEP_MS;
        }
        if (!ending()) fillScaled(m_fadeOut > 0 ? 0.0 : 1.0);
        return m_autoDisable ? endAfterLastFrame(true) : DONE;
    }

private:
    // Clamped to [0, 1] so late or early times cannot overshoot; int() truncates, so 255 at 0.5
    // gives 127.
    void fillScaled(double x) {
        if (x < 0) x = 0;
        if (x > 1) x = 1;
        model->fill(int(((m_color >> 16) & 0xFF) * x), int(((m_color >> 8) & 0xFF) * x), int((m_color & 0xFF) * x));
    }

    const uint32_t m_color;
    const int64_t m_start;
    const int m_fadeIn;
    const int m_fadeOut;
    const bool m_autoDisable;
};

} // namespace

ColorFadeEffect::ColorFadeEffect() : PixelOverlayEffect("Color Fade", "Fade the model in to a colour and out again") {
    addArg("Color", "color", "Color", "#FF0000");
    addArg("fadeIn", "int", "Fade In MS", "", 0, 10000);
    addArg("fadeOut", "int", "Fade Out MS", "", 0, 10000);
}

bool ColorFadeEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& in,
                            std::string& error) {
    std::vector<std::string> a;
    if (!checkArgs(in, a, error)) return false;
    uint32_t color = colorArg(a[0]);
    int fadeIn = intArg(a[1]);
    int fadeOut = intArg(a[2]);
    bool autoDisable = autoEnableModel(model, autoEnable);
    auto* effect = new CFRunningEffect(model, color, fadeIn, fadeOut, autoDisable);
    // With no fade-in the colour is shown at full strength at once, matching the first update.
    if (fadeIn > 0) {
        model->fill(0, 0, 0);
    } else {
        model->fill((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    }
    model->setRunningEffect(effect, 1);
    return true;
}
