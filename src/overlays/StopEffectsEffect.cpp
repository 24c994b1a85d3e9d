// "Stop Effects": ends whatever runs on a model and blacks it out.
#include "overlays/BuiltinOverlayEffects.h"
#include "overlays/OverlayModel.h"
#include "overlays/RunningEffect.h"

class StopRunningEffect : public RunningEffect {
public:
    StopRunningEffect(OverlayModel* m, const std::string& name, bool autoDisable)
        : RunningEffect(m), m_name(name), m_autoDisable(autoDisable) {}

    const std::string& name() const override { return m_name; }

    int update() override {
        model->clear();
        return endAfterLastFrame(m_autoDisable);
    }

private:
    const std::string m_name;
    const bool m_autoDisable;
};

RunningEffect* NewStopRunningEffect(OverlayModel* model, const std::string& name, bool autoDisable) {
    return new StopRunningEffect(model, name, autoDisable);
}

StopEffectsEffect::StopEffectsEffect() : PixelOverlayEffect("Stop Effects", "Stop the model's effect and black it out") {}

bool StopEffectsEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>&,
                              std::string&) {
    // Here a state other than Disabled asks for the model to be disabled when done.
    bool disable = PixelOverlayState(autoEnable) != PixelOverlayState::Disabled;
    model->setRunningEffect(new StopRunningEffect(model, "Stop Effects", disable), 25);
    return true;
}
