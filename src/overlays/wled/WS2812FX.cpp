/*
 * Runs the effect engine's strips: a process-wide recursive mutex, a per-thread stack naming the
 * current strip, the Bus that maps strip indices to RGB bytes in an image, and the frame loop.
 * serviceAt walks the segments, calls each due segment's mode function from the mode table and
 * records when it is next due, then show updates the frame-rate estimate. WS2812FXExt binds a
 * strip to a model's overlay buffer or a raw image, sizes segment and panel to what the engine can
 * address, and sets mode, palette and colours. Its constructors and destructor take the engine
 * mutex and make the strip current while they work.
 */
#include "overlays/wled/WS2812FX.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common.h"
#include "log.h"
#include "overlays/OverlayModel.h"

// Set by every strip constructor and by build; cleared only when the strip being destroyed is the
// one it names.
WS2812FX* WS2812FX::instance = nullptr;

// A function-local static exists before any strip needs it; being recursive, it can be locked
// again by a thread that already holds it.
std::recursive_mutex& engineMutex() {
    static std::recursive_mutex m;
    return m;
}

namespace {
// The current-strip stack of this thread; deep nesting never happens in practice (a strip
// is built or serviced inside at most one other strip's call).
constexpr int kStackDepth = 16;
// Pushes beyond kStackDepth are not stored but still counted in tDepth, so pushes and pops stay
// balanced.
thread_local WS2812FXExt* tStack[kStackDepth];
thread_local int tDepth = 0;
thread_local std::unique_ptr<WS2812FXExt> tDefault; // made on first need, gone with the thread
} // namespace

// Returns the strip on top of this thread's stack; with an empty stack, or a top deeper than the
// stored entries, it returns a per-thread default strip created on first use.
WS2812FX& strip() {
    if (tDepth > 0 && tDepth <= kStackDepth && tStack[tDepth - 1]) return *tStack[tDepth - 1];
    if (!tDefault) tDefault = std::make_unique<WS2812FXExt>();
    return *tDefault;
}

// Pushing null pops instead. Each push re-applies the new strip's geometry, so layout values
// shared between strips match the strip now current.
void WS2812FXExt::pushCurrent(WS2812FXExt* s) {
    if (!s) return popCurrent();
    if (tDepth < kStackDepth) tStack[tDepth] = s;
    tDepth++;
    s->applyGeometry();
}

// An empty pop changes nothing; otherwise the strip left on top re-applies its geometry.
void WS2812FXExt::popCurrent() {
    if (tDepth > 0) tDepth--;
    if (tDepth > 0 && tDepth <= kStackDepth && tStack[tDepth - 1]) tStack[tDepth - 1]->applyGeometry();
}

namespace {
// Pops on every exit from its scope, so the previous current strip is restored even on an early
// return.
struct CurrentGuard {
    explicit CurrentGuard(WS2812FXExt* s) { WS2812FXExt::pushCurrent(s); }
    ~CurrentGuard() { WS2812FXExt::popCurrent(); }
};
} // namespace

// ---- Bus -----------------------------------------------------------------------------------

void Bus::bind(uint8_t* image, int width, int height, int mapping, int brightness) {
    m_image = image;
    m_brightness = std::clamp(brightness, 0, 255);
    // A negative width or height gives an empty table.
    size_t n = (size_t)std::max(width, 0) * (size_t)std::max(height, 0);
    m_offsets.assign(n, 0);
    const int W = width, H = height;
    // Strip index i maps to the byte offset of pixel (x, y) in a row-major RGB image W wide:
    // mapping 0 runs along rows, 1 down columns, 2 rows from the bottom, 3 columns from the right.
    // Example with W = 4, H = 3, mapping 1: i = 5 gives x = 1, y = 2, offset (2·4 + 1)·3 = 27.
    for (size_t i = 0; i < n; i++) {
        int x, y;
        switch (mapping) {
        case 1: x = (int)(i / H); y = (int)(i % H); break;
        case 2: x = (int)(i % W); y = H - 1 - (int)(i / W); break;
        case 3: x = W - 1 - (int)(i / H); y = (int)(i % H); break;
        default: x = (int)(i % W); y = (int)(i / W); break;
        }
        m_offsets[i] = (uint32_t)(((size_t)y * W + x) * 3);
    }
}

// ---- Strip ----------------------------------------------------------------------------------

WS2812FX::WS2812FX() { instance = this; }

WS2812FX::~WS2812FX() {
    if (instance == this) instance = nullptr;
}

void WS2812FX::service() { serviceAt((uint32_t)GetTimeMS()); }

// Frames are at least 8 ms apart when the frame time is under 16 ms, else 15 ms. A segment is
// drawn when its nextTime has passed (the signed difference survives ms wrap), when a trigger is
// pending, or when its mode is 0 and an earlier segment already drew this pass.
void WS2812FX::serviceAt(uint32_t nowMS) {
    applyGeometry();
    now = nowMS;
    uint32_t minGap = _frametime < 16 ? 8 : 15;
    if (_shownOnce && now - _lastShow < minGap) return;
    bool doShow = false;
    for (size_t i = 0; i < _segments.size(); i++) {
        Segment& seg = _segments[i];
        _segment_index = (uint8_t)i;
        seg.resetIfRequired();
        if (!seg.isActive()) continue;
        bool due = (int32_t)(now - seg.nextTime) >= 0;
        if (!(due || _triggered || (doShow && seg.mode == 0))) continue;
        doShow = true;
        if (seg.grouping == 0) seg.grouping = 1;
        uint16_t delay = _frametime;
        if (!seg.freeze()) {
            seg.beginFrame();
            _virtualSegmentLength = seg._vLen;
            // The colours as they stand in any running transition are gamma-corrected into
            // _colors_t for the mode function.
            for (int c = 0; c < 3; c++) _colors_t[c] = gamma32(seg.currentColor((uint8_t)c, seg.colors[c]));
            uint8_t m = seg.currentMode(seg.mode);
            if (m != seg._lastMode) {
                // The other mode's scratch memory means nothing to this one.
                if (seg._lastMode != 255) {
                    seg.deallocateData();
                    seg.step = seg.callCount = 0;
                    seg.scratch0 = seg.scratch1 = 0;
                }
                seg._lastMode = m;
            }
            const ModeTable& t = modeTable();
            // A mode number outside the table runs mode 0; the returned value is the delay in ms
            // until the segment is due again.
            delay = t.fn[m < t.count ? m : 0](seg);
            if (m != 82) seg.callCount++;
            // During a transition the delay is capped at the frame time, so the transition
            // advances every frame.
            if (seg.transition && delay > _frametime) delay = _frametime;
            seg.handleTransition();
        }
        // A frozen segment skips drawing but is rescheduled one frame time ahead.
        seg.nextTime = now + delay;
    }
    _virtualSegmentLength = 0;
    _segment_index = 0;
    if (doShow) show();
    // A trigger forces exactly one pass over all segments.
    _triggered = false;
}

// Frame rate comes from the gap since the last show, 200 for a zero gap; the first show keeps the
// running value. The average weights each new figure by one quarter: from 40 with a 20 ms gap (50
// fps) it becomes (50 + 120) / 4 = 42.
void WS2812FX::show() {
    // The current estimate is switched off for model-bound strips (milliamps per LED 0).
    _estimatedCurrent = 0;
    uint32_t since = now - _lastShow;
    uint32_t fps = since ? 1000 / since : 200;
    if (!_shownOnce) fps = _cumulativeFps;
    _cumulativeFps = (uint16_t)((fps + 3u * _cumulativeFps) / 4);
    _lastShow = now;
    _shownOnce = true;
}

uint16_t WS2812FX::getFps() const {
    // Reports 0 before the first frame or after 2 s without one; otherwise the running average
    // plus one.
    if (!_shownOnce || (uint32_t)GetTimeMS() - _lastShow > 2000) return 0;
    return (uint16_t)(_cumulativeFps + 1);
}

void WS2812FX::setTargetFps(uint8_t fps) {
    // Only 1..120 is accepted; 40 fps gives a frame time of 25 ms.
    if (fps < 1 || fps > 120) return;
    _targetFps = fps;
    _frametime = (uint16_t)(1000 / fps);
}

void WS2812FX::setTransitionMode(bool t) {
    _transitionsEnabled = t;
    for (Segment& s : _segments) {
        // Disabling transitions also ends those already running in every segment.
        if (!t) s.stopTransition();
    }
}

void WS2812FX::setMode(uint8_t segid, uint8_t m) {
    if (segid >= _segments.size()) return;
    // Out-of-range mode numbers become the last mode; a transition starts only when enabled and
    // the mode actually changes.
    if (m >= getModeCount()) m = (uint8_t)(getModeCount() - 1);
    Segment& s = _segments[segid];
    if (s.mode != m) {
        if (_transitionsEnabled) s.startTransition(_transitionDur);
        s.mode = m;
        s.markForReset();
    }
}

void WS2812FX::setColor(uint8_t slot, uint32_t c) {
    if (slot >= 3) return;
    for (Segment& s : _segments) {
        // Only active, selected segments take the colour.
        if (s.isActive() && s.getOption(SEG_OPTION_SELECTED)) s.setColor(slot, c);
    }
}

void WS2812FX::setCCT(uint16_t k) {
    for (Segment& s : _segments) {
        if (s.isActive() && s.getOption(SEG_OPTION_SELECTED)) s.setCCT(k);
    }
}

void WS2812FX::setPixelColor(int i, uint32_t c) {
    // The index is checked against _length before mapping; the table maps only the indices within
    // its size.
    if (i < 0 || i >= _length) return;
    if (i < (int)customMappingTable.size()) i = customMappingTable[i];
    bus.setPixelColor((uint32_t)i, c);
}

uint32_t WS2812FX::getPixelColor(uint16_t i) const {
    if (i >= _length) return 0;
    if (i < customMappingTable.size()) i = customMappingTable[i];
    return bus.getPixelColor(i);
}

void WS2812FX::finalizeInit() {
    // Every segment is reset first; then the length, capped at 65535, comes from the bus, and a
    // matrix takes its size from the panels while a strip is one row of _length.
    for (Segment& s : _segments) {
        s.markForReset();
        s.resetIfRequired();
    }
    _length = (uint16_t)std::min<uint32_t>(bus.getLength(), 65535);
    if (_isMatrix) {
        setUpMatrix();
    } else {
        _maxWidth = _length;
        _maxHeight = 1;
    }
    applyGeometry();
}

void WS2812FX::setUpMatrix() {
    // The size is the bounding box of all panels; with no panels the previous size stays.
    if (panel.empty()) return;
    uint16_t w = 0, h = 0;
    for (const panel_t& p : panel) {
        w = std::max<uint16_t>(w, (uint16_t)(p.xOffset + p.width));
        h = std::max<uint16_t>(h, (uint16_t)(p.yOffset + p.height));
    }
    _maxWidth = w;
    _maxHeight = h;
}

uint8_t WS2812FX::getFirstSelectedSegId() {
    for (size_t i = 0; i < _segments.size(); i++) {
        if (_segments[i].isActive() && _segments[i].getOption(SEG_OPTION_SELECTED)) return (uint8_t)i;
    }
    // With nothing selected the main segment is returned.
    return _mainSegment;
}

uint8_t WS2812FX::getLastActiveSegmentId() const {
    for (size_t i = _segments.size(); i > 0; i--) {
        if (_segments[i - 1].isActive()) return (uint8_t)(i - 1);
    }
    // Returns 0 also when no segment is active.
    return 0;
}

uint8_t WS2812FX::getActiveSegmentsNum() const {
    return (uint8_t)std::count_if(_segments.begin(), _segments.end(), [](const Segment& s) { return s.isActive(); });
}

void WS2812FX::resetSegments() {
    _segments.clear();
    // One segment over the whole Segment::maxWidth, with rows capped at 255 to fit the byte field.
    _segments.emplace_back(0, Segment::maxWidth, 0, (uint8_t)std::min<uint16_t>(Segment::maxHeight, 255));
    _mainSegment = 0;
}

void WS2812FX::fixInvalidSegments() {
    for (Segment& s : _segments) {
        if (s.stop > Segment::maxWidth) s.stop = Segment::maxWidth;
        if (s.stopRow > Segment::maxHeight) s.stopRow = (uint8_t)std::min<uint16_t>(Segment::maxHeight, 255);
        if (s.start >= s.stop) s.stop = 0; // inactive
    }
    purgeSegments();
}

void WS2812FX::makeAutoSegments(bool forceReset) {
    if (forceReset || _segments.empty()) resetSegments();
    fixInvalidSegments();
}

void WS2812FX::purgeSegments(bool force) {
    // At least one segment always remains: a single segment is kept, and a purge that would leave
    // none is skipped.
    if (_segments.size() <= 1) return;
    std::vector<Segment> keep;
    for (Segment& s : _segments) {
        if (s.isActive() || force == false) {
            if (s.isActive()) keep.push_back(std::move(s));
        }
    }
    if (keep.empty()) return;
    _segments = std::move(keep);
    if (_mainSegment >= _segments.size()) _mainSegment = 0;
}

void WS2812FX::setSegment(uint8_t n, uint16_t start, uint16_t stop, uint8_t grouping, uint8_t spacing, uint16_t offset,
                          uint16_t startY, uint16_t stopY) {
    if (n >= _segments.size()) return;
    Segment& s = _segments[n];
    s.start = std::min(start, Segment::maxWidth);
    s.stop = std::min(stop, Segment::maxWidth);
    s.startRow = (uint8_t)std::min<uint16_t>(startY, 255);
    s.stopRow = (uint8_t)std::min<uint16_t>(std::min(stopY, Segment::maxHeight), 255);
    // A grouping of 0 keeps the current grouping.
    if (grouping) s.grouping = grouping;
    s.spacing = spacing;
    s.offset = offset;
    s.markForReset();
}

bool WS2812FX::checkSegmentAlignment() {
    for (const Segment& s : _segments) {
        // True when an active segment spans the full strip from 0 to _length.
        if (s.isActive() && s.start == 0 && s.stop == _length) return true;
    }
    return false;
}

void WS2812FX::setPixelSegment(uint8_t n) {
    if (n < _segments.size()) _segment_index = n;
}

void WS2812FX::setRange(uint16_t i, uint16_t i2, uint32_t col) {
    // The range is inclusive and may be given in either order; the 32-bit counter keeps the loop
    // from wrapping at 65535.
    if (i2 < i) std::swap(i, i2);
    for (uint32_t x = i; x <= i2; x++) setPixelColor((int)x, col);
}

void WS2812FX::enumerateLedmaps() {
    // No ledmap files here: the names are formed for completeness, nothing is read.
    char name[40];
    for (int i = 1; i < 10; i++) snprintf(name, sizeof(name), "/ledmap%d.json", i);
    for (const Segment& s : _segments) {
        if (!s.name.empty()) {
            std::string lm = "/lm" + s.name + ".json";
            (void)lm;
        }
    }
}

// ---- Bound strip ----------------------------------------------------------------------------

WS2812FXExt::WS2812FXExt() {
    // A default strip draws into its own single-pixel buffer at brightness 128 with one one-pixel
    // segment.
    EngineLock lock(engineMutex());
    m_dummy.assign(3, 0);
    bus.bind(m_dummy.data(), 1, 1, 0, 128);
    _length = 1;
    _maxWidth = 1;
    _maxHeight = 1;
    _segments.emplace_back(0, 1, 0, 1);
}

WS2812FXExt::WS2812FXExt(OverlayModel* model, int mapping, int brightness, uint8_t mode, uint8_t speed,
                         uint8_t intensity, uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3,
                         uint8_t custom1, uint8_t custom2, uint8_t custom3, int check1, int check2, int check3,
                         const std::string& text)
    : m_model(model), m_mapping(mapping & 3), m_brightness(brightness) {
    EngineLock lock(engineMutex());
    build(model ? model->getOverlayBuffer() : nullptr, model ? model->getWidth() : 0, model ? model->getHeight() : 0,
          mode, speed, intensity, palette, color1, color2, color3, custom1, custom2, custom3, check1, check2, check3,
          text);
    // The size note from build is logged only for model-bound strips.
    if (!m_sizeNote.empty()) {
        LogWarn(kivlog::Effect, "WLED effect on model '%s': %s\n", model->getName().c_str(), m_sizeNote.c_str());
    }
}

WS2812FXExt::WS2812FXExt(uint8_t* image, int width, int height, int mapping, int brightness, uint8_t mode,
                         uint8_t speed, uint8_t intensity, uint8_t palette, uint32_t color1, uint32_t color2,
                         uint32_t color3, uint8_t custom1, uint8_t custom2, uint8_t custom3, int check1, int check2,
                         int check3, const std::string& text)
    : m_mapping(mapping & 3), m_brightness(brightness) {
    EngineLock lock(engineMutex());
    build(image, width, height, mode, speed, intensity, palette, color1, color2, color3, custom1, custom2, custom3,
          check1, check2, check3, text);
}

void WS2812FXExt::build(uint8_t* image, int width, int height, uint8_t mode, uint8_t speed, uint8_t intensity,
                        uint8_t palette, uint32_t color1, uint32_t color2, uint32_t color3, uint8_t custom1,
                        uint8_t custom2, uint8_t custom3, int check1, int check2, int check3, const std::string& text) {
    // Made the instance and the current strip before any other step, so engine calls during the
    // build act on this strip.
    instance = this;
    CurrentGuard current(this);
    // A missing or empty canvas is replaced by a private one-pixel buffer.
    if (!image || width < 1 || height < 1) {
        m_dummy.assign(3, 0);
        image = m_dummy.data();
        width = height = 1;
    }
    // The strip sees the model through the mapping: transposed mappings swap the sides.
    bool transposed = m_mapping == 1 || m_mapping == 3;
    int cols = transposed ? height : width;
    int rows = transposed ? width : height;
    // Only a canvas wider and taller than one pixel is a matrix; a single row or column is drawn
    // as a strip.
    _isMatrix = cols > 1 && rows > 1;
    // Columns are 16-bit and rows 8-bit in a segment, and a 2-D panel is at most 255 × 255:
    // larger canvases are drawn in their first part rather than wrapping around.
    int maxCols = _isMatrix ? 255 : 65535, maxRows = 255;
    int useCols = std::min(cols, maxCols), useRows = _isMatrix ? std::min(rows, maxRows) : 1;
    // A strip flattens the canvas, so a 1 × 70000 canvas draws 65535 pixels.
    if (!_isMatrix && rows > 1) useCols = std::min(cols * rows, 65535);
    // Example: a 300 × 200 matrix draws 255 × 200 and records a note saying so.
    if (useCols != (_isMatrix ? cols : cols * rows) || (_isMatrix && useRows != rows)) {
        char note[160];
        snprintf(note, sizeof(note), "%d x %d pixels is more than the effect engine can draw; drawing %d x %d",
                 cols, rows, useCols, useRows);
        m_sizeNote = note;
    }
    // Bus over the drawn part: strip index → canvas pixel through the mapping.
    bus.bind(image, width, height, m_mapping, m_brightness);
    _length = (uint16_t)std::min<uint32_t>(bus.getLength(), 65535);
    if (_isMatrix) {
        panel.assign(1, panel_t{0, 0, (uint16_t)useCols, (uint16_t)useRows, 0});
        _maxWidth = (uint16_t)useCols;
        _maxHeight = (uint16_t)useRows;
        applyGeometry();
        // Strip index is x + y × (drawn width); the bus expects x + y × (full width).
        if (useCols != cols) {
            customMappingTable.resize((size_t)useCols * useRows);
            for (int y = 0; y < useRows; y++)
                for (int x = 0; x < useCols; x++) customMappingTable[(size_t)y * useCols + x] = (uint16_t)std::min(y * cols + x, 65535);
        }
    } else {
        _maxWidth = (uint16_t)useCols;
        _maxHeight = 1;
        applyGeometry();
    }
    _segments.clear();
    _segments.emplace_back(0, (uint16_t)useCols, 0, (uint8_t)useRows);
    Segment& seg = _segments[0];
    seg.options &= (uint16_t)~(1u << 14);
    // With 0 mA per LED the current estimate stays off.
    _milliampsPerLed = 0;
    setMode(0, mode);
    seg.speed = speed;
    seg.intensity = intensity;
    seg.setPalette(palette);
    seg.custom1 = custom1;
    seg.custom2 = custom2;
    // custom3 is limited to 0..31.
    seg.custom3 = custom3 & 31;
    seg.check1 = check1 != 0;
    seg.check2 = check2 != 0;
    seg.check3 = check3 != 0;
    if (!text.empty()) seg.name = text;
    seg.refreshLightCapabilities();
    // setColor reaches only selected segments, so the new segment's default selection decides
    // whether these colours apply.
    setColor(0, color1);
    setColor(1, color2);
    setColor(2, color3);
    // A fresh strip starts without a transition from the defaults.
    seg.stopTransition();
    // finalizeInit resets the segment and recomputes _length from the bus; with a mapping table
    // _length is then set back to the table size, so strip indices stay in the drawn part.
    finalizeInit();
    if (!customMappingTable.empty()) {
        _length = (uint16_t)std::min<size_t>(customMappingTable.size(), 65535);
    }
}

WS2812FXExt::~WS2812FXExt() {
    EngineLock lock(engineMutex());
    // The strip is made current so teardown of its segments acts on it rather than on another
    // strip.
    CurrentGuard current(this);
    _segments.clear();
}
