/*
 * Converts overlay states between text and numbers: names match exactly and case-sensitively,
 * unknown text and out-of-range numbers both become Disabled, and toString gives the canonical
 * name.
 */
#include "overlays/PixelOverlayState.h"

PixelOverlayState::PixelOverlayState(const std::string& text) : m_state(Disabled) {
    if (text == "Enabled" || text == "True" || text == "true" || text == "1") {
        m_state = Enabled;
    } else if (text == "Transparent") {
        m_state = Transparent;
    } else if (text == "TransparentRGB" || text == "Transparent RGB") {
        m_state = TransparentRGB;
    }
}

bool PixelOverlayState::isStateText(const std::string& text) {
    // Unknown text also parses to Disabled, so text meaning Disabled counts only when spelled
    // Disabled, False, false or 0.
    return PixelOverlayState(text) != Disabled || text == "Disabled" || text == "False" || text == "false" ||
           text == "0";
}

PixelOverlayState PixelOverlayState::fromInt(long long value) {
    if (value >= Disabled && value <= TransparentRGB) {
        return PixelOverlayState(static_cast<PixelState>(value));
    }
    return PixelOverlayState(Disabled);
}

const char* PixelOverlayState::toString() const {
    switch (m_state) {
    case Enabled:
        return "Enabled";
    case Transparent:
        return "Transparent";
    case TransparentRGB:
        return "TransparentRGB";
    default:
        return "Disabled";
    }
}
