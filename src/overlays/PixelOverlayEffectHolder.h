#pragma once

// The registry of overlay effect types, by name. It starts with the built-in effects
// ("Bars", "Color Fade", "Stop Effects", "Text"); other components (the light-effect engine)
// add theirs during start-up.
//
// Ownership: the holder owns every effect added to it and deletes them at exit. An effect
// replaced by one of the same name, or removed, is not deleted while the process runs
// (another thread may be applying it); remove() hands it back to the caller instead.
//
// Threads: any; lookups take a shared lock, changes an exclusive one. Pointers returned by
// find() stay valid until exit unless their effect is removed.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "overlays/PixelOverlayEffect.h"

class PixelOverlayEffectHolder {
public:
    static PixelOverlayEffectHolder INSTANCE;

    PixelOverlayEffectHolder();
    ~PixelOverlayEffectHolder();
    PixelOverlayEffectHolder(const PixelOverlayEffectHolder&) = delete;
    PixelOverlayEffectHolder& operator=(const PixelOverlayEffectHolder&) = delete;

    // Takes ownership; registers under the effect's name, replacing an earlier one.
    void add(PixelOverlayEffect* effect);
    // Takes the effect out of the registry and gives it back (not deleted); false when it was
    // not registered.
    bool remove(PixelOverlayEffect* effect);
    // The effect of that name, or null.
    PixelOverlayEffect* find(const std::string& name) const;
    // Every name, sorted.
    std::vector<std::string> list() const;

private:
    mutable std::shared_mutex m_lock;
    std::map<std::string, PixelOverlayEffect*> m_effects;
    std::vector<std::unique_ptr<PixelOverlayEffect>> m_owned; // every effect ever added
};
