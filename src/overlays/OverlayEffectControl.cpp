/*
 * Implements effect start, stop and listing by looking up models in PixelOverlayManager::INSTANCE
 * and effects through PixelOverlayEffect::GetPixelOverlayEffect. Stopping works by applying the
 * effect named "Stop Effects" like any other effect. The list of running models is rebuilt on
 * every call from the manager's model names, and a name that findModel no longer resolves is
 * skipped. Each shared_ptr keeps its model alive while an effect is applied to it.
 */
#include "overlays/OverlayEffectControl.h"

#include "log.h"
#include "overlays/PixelOverlayEffect.h"
#include "overlays/PixelOverlayManager.h"

namespace {

const char* STOP = "Stop Effects";

// Echoed names are capped at 60 characters plus "..." so that error messages stay short.
std::string shortText(const std::string& s) { return s.size() > 60 ? s.substr(0, 60) + "..." : s; }

// Models running an effect, with its name.
std::vector<std::pair<std::shared_ptr<OverlayModel>, std::string>> running() {
    std::vector<std::pair<std::shared_ptr<OverlayModel>, std::string>> out;
    for (const auto& n : PixelOverlayManager::INSTANCE.getModelNames()) {
        auto m = PixelOverlayManager::INSTANCE.findModel(n);
        // An empty effect name means the model runs nothing and is left out.
        std::string effect = m ? m->runningEffectName() : "";
        if (!effect.empty()) out.emplace_back(m, effect);
    }
    return out;
}

} // namespace

bool StartOverlayEffect(const std::string& model, const std::string& effect, const std::string& autoEnable,
                        const std::vector<std::string>& args, std::string& error, int& code) {
    auto m = PixelOverlayManager::INSTANCE.findModel(model);
    if (!m) {
        error = "No overlay model named \"" + shortText(model) + "\"";
        code = 404;
        return false;
    }
    PixelOverlayEffect* e = PixelOverlayEffect::GetPixelOverlayEffect(effect);
    if (!e) {
        error = "No overlay effect named \"" + shortText(effect) + "\"";
        code = 404;
        return false;
    }
    // The effect fills `error` itself; the generic message is used only when it leaves `error`
    // empty.
    if (!e->apply(m.get(), autoEnable, args, error)) {
        if (error.empty()) error = effect + " could not start on " + m->getName();
        code = 400;
        LogInfo(kivlog::ChannelOut, "%s not started on %s: %s\n", e->name.c_str(), m->getName().c_str(),
                error.c_str());
        return false;
    }
    LogDebug(kivlog::ChannelOut, "%s started on %s\n", e->name.c_str(), m->getName().c_str());
    return true;
}

// A model name wins over an effect name. A named model counts as 1 whenever the stop effect
// applies, even if nothing was running on it.
int StopOverlayEffects(const std::string& modelOrEffect, const std::string& autoEnable) {
    PixelOverlayEffect* stop = PixelOverlayEffect::GetPixelOverlayEffect(STOP);
    // With no stop effect registered, nothing can be stopped and 0 is returned.
    if (!stop) return 0;
    if (auto m = PixelOverlayManager::INSTANCE.findModel(modelOrEffect)) {
        return stop->apply(m.get(), autoEnable, {}) ? 1 : 0;
    }
    int n = 0;
    for (auto& r : running()) {
        if (r.second == modelOrEffect && stop->apply(r.first.get(), autoEnable, {})) n++;
    }
    return n;
}

int StopAllOverlayEffects() {
    PixelOverlayEffect* stop = PixelOverlayEffect::GetPixelOverlayEffect(STOP);
    int n = 0;
    for (auto& r : running()) {
        // Models already running the stop effect are skipped, and the rest are always left
        // Enabled.
        if (r.second != STOP && stop && stop->apply(r.first.get(), "Enabled", {})) n++;
    }
    return n;
}

std::string OverlayModelAtChannel(int channel) {
    for (const auto& n : PixelOverlayManager::INSTANCE.getModelNames()) {
        auto m = PixelOverlayManager::INSTANCE.findModel(n);
        // startChannel is 0-based and `channel` is 1-based. A model with start 0 and count 3
        // therefore covers channels 1 to 3. Models are tried in the order getModelNames returns
        // them.
        if (m && channel > m->getStartChannel() && channel <= m->getStartChannel() + m->getChannelCount()) return n;
    }
    return "";
}

Json::Value GetRunningOverlayEffects() {
    Json::Value out(Json::arrayValue);
    for (auto& r : running()) {
        Json::Value e;
        e["model"] = r.first->getName();
        e["name"] = r.second;
        out.append(e);
    }
    return out;
}
