#pragma once

#include <cstdint>
#include <string>

// How a pixel overlay model is laid over the channel data in the overlay pass.
// A plain one-byte value, copied freely between threads.
class PixelOverlayState {
public:
    enum PixelState : uint8_t {
        Disabled = 0,       // not drawn (its child regions still are)
        Enabled = 1,        // every channel replaces the one below
        Transparent = 2,    // only non-zero channels replace the ones below
        TransparentRGB = 3, // a group of three replaces the three below when any is non-zero
    };

    constexpr PixelOverlayState(PixelState s = Disabled) : m_state(s) {}
    // "Disabled", "False", "false", "0"; "Enabled", "True", "true", "1"; "Transparent";
    // "TransparentRGB", "Transparent RGB". Exact and case-sensitive; anything else is Disabled.
    explicit PixelOverlayState(const std::string& text);
    // Whether `text` is one of the texts above (so that Disabled was meant, not a typo).
    static bool isStateText(const std::string& text);
    // 0 to 3; any other number is Disabled.
    static PixelOverlayState fromInt(long long value);

    PixelState getState() const { return m_state; }
    int asInt() const { return m_state; }
    const char* toString() const;

    bool operator==(const PixelOverlayState& o) const { return m_state == o.m_state; }
    bool operator!=(const PixelOverlayState& o) const { return m_state != o.m_state; }

private:
    PixelState m_state;
};
