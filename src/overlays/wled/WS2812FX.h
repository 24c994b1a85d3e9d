#pragma once

// The light-effect strip: a list of segments over one pixel canvas, the frame loop that
// runs each segment's mode, and the bus that hands finished pixels to an overlay model's
// buffer (or, for the gallery and tests, to a plain RGB image).
//
// Ownership: a strip owns its segments and the bus's index table; the canvas (model buffer
// or image) belongs to the caller and must outlive the strip.
//
// Threads: segment code reaches its strip through strip(), a thread-local "current strip".
// Process-wide engine state (Segment::maxWidth/maxHeight, scratch totals, the random seed,
// the mode-default memory, the random palettes, sound records) is shared by every strip,
// so construction, service and destruction of any strip take engineMutex(); callers that
// use strip or segment functions directly must hold it too (EngineLock).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "overlays/wled/Segment.h"

class OverlayModel;
class Segment;

using mode_ptr = uint16_t (*)(Segment& seg);

constexpr int MODE_COUNT = 188;
constexpr int FIRST_SOUND_MODE = 128;
constexpr uint16_t FRAMETIME_FIXED = 23;

// The mode table: function and metadata per number (unfilled numbers are "RSVD").
struct ModeTable {
    mode_ptr fn[MODE_COUNT];
    const char* data[MODE_COUNT];
    int count = MODE_COUNT;
};
const ModeTable& modeTable();
// Mode names as a JSON array text (name = metadata up to its "@").
const std::string& JSON_mode_names();
// A mode's name (its metadata up to the "@").
std::string modeName(uint8_t mode);
// Whether a mode draws only on matrices: the fourth metadata section (the dimension flags)
// holds "2" without "1".
bool modeIs2D(uint8_t mode);
// Every mode number that is not reserved, in order.
std::vector<uint8_t> definedModes();

std::recursive_mutex& engineMutex();
using EngineLock = std::lock_guard<std::recursive_mutex>;

// Where the strip's pixels go: strip index → byte offset of an RGB image, through one of the
// four buffer mappings. Brightness 128 is unity; channels scale by brightness / 128 up to 255.
class Bus {
public:
    Bus() = default;
    // image: width × height RGB bytes, not owned.
    void bind(uint8_t* image, int width, int height, int mapping, int brightness);
    uint32_t getLength() const { return (uint32_t)m_offsets.size(); }
    void setPixelColor(uint32_t index, uint32_t color) {
        if (index >= m_offsets.size()) return;
        uint8_t* p = m_image + m_offsets[index];
        if (m_brightness == 128) {
            p[0] = R(color); p[1] = G(color); p[2] = B(color);
        } else {
            p[0] = scale(R(color)); p[1] = scale(G(color)); p[2] = scale(B(color));
        }
    }
    uint32_t getPixelColor(uint32_t index) const {
        if (index >= m_offsets.size()) return 0;
        const uint8_t* p = m_image + m_offsets[index];
        return RGBW32(p[0], p[1], p[2], 0);
    }

private:
    uint8_t scale(uint8_t c) const {
        unsigned v = (unsigned)c * (unsigned)m_brightness / 128;
        return (uint8_t)(v > 255 ? 255 : v);
    }
    uint8_t* m_image = nullptr;
    int m_brightness = 128;
    std::vector<uint32_t> m_offsets;
};

class WS2812FX {
public:
    struct panel_t {
        uint16_t xOffset = 0, yOffset = 0;
        uint16_t width = 1, height = 1;
        uint8_t options = 0;
    };

    WS2812FX();
    virtual ~WS2812FX();
    WS2812FX(const WS2812FX&) = delete;
    WS2812FX& operator=(const WS2812FX&) = delete;

    // ---- Frame loop -------------------------------------------------------------------------
    void service();            // at GetTimeMS()
    void serviceAt(uint32_t nowMS); // tests and the gallery drive their own clock
    void show();
    void finalizeInit();
    void setUpMatrix();

    // ---- Settings ---------------------------------------------------------------------------
    void setMode(uint8_t segid, uint8_t m);
    void setColor(uint8_t slot, uint32_t c);
    void setCCT(uint16_t k);
    void setBrightness(uint8_t b, bool direct = false) { (void)direct; _brightness = b; }
    uint8_t getBrightness() const { return _brightness; }
    void setTargetFps(uint8_t fps);
    uint8_t getTargetFps() const { return _targetFps; }
    uint16_t getFrameTime() const { return _frametime; }
    uint16_t getFps() const;
    void setTransitionMode(bool t);
    void setTransition(uint16_t ms) { _transitionDur = ms; }
    uint16_t getTransition() const { return _transitionDur; }
    bool transitionsEnabled() const { return _transitionsEnabled; }
    void trigger() { _triggered = true; }
    void setMilliampsPerLed(uint8_t m) { _milliampsPerLed = m; }

    // ---- Strip pixels -----------------------------------------------------------------------
    void setPixelColor(int i, uint32_t c);
    uint32_t getPixelColor(uint16_t i) const;
    void setPixelColorXY(int x, int y, uint32_t c) {
        if (!_isMatrix) return;
        setPixelColor(x + y * Segment::maxWidth, c);
    }
    uint32_t getPixelColorXY(uint16_t x, uint16_t y) const {
        return _isMatrix ? getPixelColor((uint16_t)(x + y * Segment::maxWidth)) : 0;
    }
    uint16_t getLengthTotal() const { return _length; }
    uint16_t getLengthPhysical() const { return _length; }
    bool isMatrix() const { return _isMatrix; }

    // ---- Segments ---------------------------------------------------------------------------
    std::vector<Segment>& segments() { return _segments; }
    Segment& getSegment(uint8_t id) { return _segments[id < _segments.size() ? id : _mainSegment]; }
    Segment& getMainSegment() { return getSegment(_mainSegment); }
    Segment& currentSegment() { return _segments[_segment_index]; }
    uint8_t getCurrSegmentId() const { return _segment_index; }
    uint8_t getSegmentsNum() const { return (uint8_t)_segments.size(); }
    uint8_t getMainSegmentId() const { return _mainSegment; }
    void setMainSegmentId(uint8_t n) { if (n < _segments.size()) _mainSegment = n; }
    uint8_t getFirstSelectedSegId();
    uint8_t getLastActiveSegmentId() const;
    uint8_t getActiveSegmentsNum() const;
    void resetSegments();
    void fixInvalidSegments();
    void makeAutoSegments(bool forceReset = false);
    void purgeSegments(bool force = false);
    void setSegment(uint8_t n, uint16_t start, uint16_t stop, uint8_t grouping = 1, uint8_t spacing = 0,
                    uint16_t offset = 0, uint16_t startY = 0, uint16_t stopY = 1);
    bool checkSegmentAlignment();
    void setPixelSegment(uint8_t n);
    void setRange(uint16_t i, uint16_t i2, uint32_t col);

    // ---- Stubs of a strip without files or extra buses ---------------------------------------
    void loadCustomPalettes() {}
    bool deserializeMap(uint8_t = 0) { return false; }
    void enumerateLedmaps();
    bool isUpdating() const { return true; }
    bool hasRGBWBus() const { return false; }
    bool hasCCTBus() const { return false; }
    uint8_t paletteBlend = 0;

    // ---- Working values for modes -----------------------------------------------------------
    uint32_t now = 0;       // ms, the frame being drawn
    uint16_t _virtualSegmentLength = 0;
    uint32_t _colors_t[3] = {0, 0, 0};
    Bus bus;
    std::vector<uint16_t> customMappingTable; // empty: identity
    uint16_t _estimatedCurrent = 0;

    static WS2812FX* instance;

    // Makes this strip's size the engine's (Segment::maxWidth/maxHeight are shared by all
    // strips): done on every service and whenever the strip becomes current.
    void applyGeometry() const {
        Segment::maxWidth = _maxWidth;
        Segment::maxHeight = _maxHeight;
    }

    uint8_t getModeCount() const { return (uint8_t)(modeTable().count); }
    const char* getModeData(uint8_t m) const { return m < MODE_COUNT ? modeTable().data[m] : "RSVD"; }

protected:
    std::vector<Segment> _segments;
    std::vector<panel_t> panel;
    bool _isMatrix = false;
    uint8_t _targetFps = 42;
    uint16_t _frametime = 1000 / 42;
    uint8_t _brightness = 127;
    uint16_t _transitionDur = 750;
    bool _transitionsEnabled = true;
    bool _triggered = false;
    uint8_t _milliampsPerLed = 55;
    uint16_t _maxMilliamps = 1500;
    uint16_t _length = 30;
    uint16_t _maxWidth = 30, _maxHeight = 1;
    uint32_t _lastShow = 0;
    bool _shownOnce = false;
    uint16_t _cumulativeFps = 2;
    uint8_t _mainSegment = 0;
    uint8_t _segment_index = 0;
};

// A strip bound to one pixel canvas.
class WS2812FXExt : public WS2812FX {
public:
    // For an overlay model: draws into its overlay buffer. Sizes the segment types cannot
    // hold are clamped (and logged): at most 65535 columns, 255 rows, 255 × 255 in 2-D.
    WS2812FXExt(OverlayModel* model, int mapping, int brightness, uint8_t mode, uint8_t speed, uint8_t intensity,
                uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3, uint8_t custom1, uint8_t custom2,
                uint8_t custom3, int check1, int check2, int check3, const std::string& text);
    // For a plain width × height RGB image (tests, gallery, benchmark); same rules.
    WS2812FXExt(uint8_t* image, int width, int height, int mapping, int brightness, uint8_t mode, uint8_t speed,
                uint8_t intensity, uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3,
                uint8_t custom1 = 128, uint8_t custom2 = 128, uint8_t custom3 = 16, int check1 = 0, int check2 = 0,
                int check3 = 0, const std::string& text = "");
    // Unbound default strip (strip() makes one when none is current).
    WS2812FXExt();
    ~WS2812FXExt() override;

    static void pushCurrent(WS2812FXExt* s);
    static void popCurrent();

    OverlayModel* model() const { return m_model; }
    int mapping() const { return m_mapping; }
    // The clamp applied at construction, "" when the whole canvas is drawn.
    const std::string& sizeNote() const { return m_sizeNote; }

private:
    void build(uint8_t* image, int width, int height, uint8_t mode, uint8_t speed, uint8_t intensity, uint8_t palette,
               uint32_t color1, uint32_t color2, uint32_t color3, uint8_t custom1, uint8_t custom2, uint8_t custom3,
               int check1, int check2, int check3, const std::string& text);

    OverlayModel* m_model = nullptr;
    int m_mapping = 0;
    int m_brightness = 128;
    WS2812FXExt* m_previous = nullptr;
    std::string m_sizeNote;
    std::vector<uint8_t> m_dummy; // the unbound strip's one pixel
};

// The strip whose calls are in progress on this thread (an unbound default when none).
WS2812FX& strip();
