/*
 * Implements the effect registry: a name map for lookups and a vector of unique_ptrs that owns
 * every effect ever added, both guarded by one shared_mutex. The constructor of the static
 * INSTANCE registers the four built-in effects.
 */
#include "overlays/PixelOverlayEffectHolder.h"

#include <algorithm>
#include <mutex>

#include "overlays/BuiltinOverlayEffects.h"

PixelOverlayEffectHolder PixelOverlayEffectHolder::INSTANCE;

PixelOverlayEffectHolder::PixelOverlayEffectHolder() {
    add(new BarsEffect());
    add(new ColorFadeEffect());
    add(new StopEffectsEffect());
    add(new TextEffect());
}

PixelOverlayEffectHolder::~PixelOverlayEffectHolder() = default;

void PixelOverlayEffectHolder::add(PixelOverlayEffect* effect) {
    if (!effect) return;
    std::unique_lock<std::shared_mutex> lk(m_lock);
    // Ownership is keyed by pointer, so adding the same effect twice owns it once. A different
    // effect under an existing name replaces the map entry, while the older effect stays in
    // m_owned until exit.
    auto known = std::find_if(m_owned.begin(), m_owned.end(), [&](auto& o) { return o.get() == effect; });
    if (known == m_owned.end()) m_owned.emplace_back(effect);
    m_effects[effect->name] = effect;
}

bool PixelOverlayEffectHolder::remove(PixelOverlayEffect* effect) {
    std::unique_lock<std::shared_mutex> lk(m_lock);
    auto it = m_effects.find(effect ? effect->name : std::string());
    // Only the exact registered pointer is removed. Null, or a stale effect whose name now maps to
    // a replacement, gives false.
    if (it == m_effects.end() || it->second != effect) return false;
    m_effects.erase(it);
    auto owned = std::find_if(m_owned.begin(), m_owned.end(), [&](auto& o) { return o.get() == effect; });
    if (owned != m_owned.end()) {
        // release() gives up ownership before the erase, so the effect is not deleted and belongs
        // to the caller again.
        owned->release();
        m_owned.erase(owned);
    }
    return true;
}

PixelOverlayEffect* PixelOverlayEffectHolder::find(const std::string& name) const {
    std::shared_lock<std::shared_mutex> lk(m_lock);
    auto it = m_effects.find(name);
    return it == m_effects.end() ? nullptr : it->second;
}

std::vector<std::string> PixelOverlayEffectHolder::list() const {
    std::shared_lock<std::shared_mutex> lk(m_lock);
    std::vector<std::string> names;
    names.reserve(m_effects.size());
    // std::map iterates its keys in order, which is why the list comes out sorted.
    for (auto& e : m_effects) names.push_back(e.first);
    return names;
}
