#pragma once

#include <string>
#include <vector>

class OverlayModel;

// A named effect that can be applied to an overlay model; effects register themselves once
// at start-up (before any thread applies one) and live for the whole process.
class PixelOverlayEffect {
public:
    explicit PixelOverlayEffect(std::string name) : m_name(std::move(name)) {}
    virtual ~PixelOverlayEffect() = default;

    const std::string& name() const { return m_name; }

    // Only the exact text "false" turns automatic enabling off.
    virtual bool apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& args) {
        return apply(model, autoEnable != "false", args);
    }
    virtual bool apply(OverlayModel* model, bool autoEnable, const std::vector<std::string>& args) { return false; }

    // The registered effect of that name, or null.
    static PixelOverlayEffect* GetPixelOverlayEffect(const std::string& name);
    // Not owned: the effect must live as long as the process.
    static void AddPixelOverlayEffect(PixelOverlayEffect* effect);
    static std::vector<std::string> GetPixelOverlayEffects();

private:
    std::string m_name;
};
