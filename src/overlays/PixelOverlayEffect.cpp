#include "overlays/PixelOverlayEffect.h"

#include <map>

namespace {
std::map<std::string, PixelOverlayEffect*>& registry() {
    static std::map<std::string, PixelOverlayEffect*> effects;
    return effects;
}
} // namespace

PixelOverlayEffect* PixelOverlayEffect::GetPixelOverlayEffect(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

void PixelOverlayEffect::AddPixelOverlayEffect(PixelOverlayEffect* effect) { registry()[effect->name()] = effect; }

std::vector<std::string> PixelOverlayEffect::GetPixelOverlayEffects() {
    std::vector<std::string> names;
    for (auto& e : registry()) names.push_back(e.first);
    return names;
}
