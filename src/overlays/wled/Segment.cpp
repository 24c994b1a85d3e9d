/*
 * Implements a segment, a span of the strip (plus rows in 2-D) that an effect draws into through
 * virtual coordinates. beginFrame caches the virtual size, brightness, palette and whether
 * placement is plain. The drawing calls read those cached values, so beginFrame has to run before
 * each frame is drawn. Opacity, palette and mode setters start a transition that snapshots the old
 * values; currentBri, currentColor, currentPalette and currentMode blend by progress(), and
 * handleTransition ends it. Scratch data from allocateData is counted in a total shared by all
 * segments.
 */
#include "overlays/wled/Segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "overlays/wled/BlurLine.h"
#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WS2812FX.h"

using namespace wled;

uint16_t Segment::maxWidth = 30;
uint16_t Segment::maxHeight = 1;
// The bytes of scratch data held by all segments together, checked against kMaxSegmentData.
uint32_t Segment::_usedSegmentData = 0;

Segment::Segment(uint16_t sStart, uint16_t sStop, uint8_t rStart, uint8_t rStop)
    : start(sStart), stop(sStop), custom3(16), check1(false), check2(false), check3(false), startRow(rStart),
      stopRow(rStop) {}

Segment::Segment(Segment&& o) noexcept : custom3(16), check1(false), check2(false), check3(false) { *this = std::move(o); }

// data, pixelBuffer, transition and jMap move to this segment, and the source's pointers are
// nulled so its destructor frees none of them. The scratch bytes stay counted once in
// _usedSegmentData, because only the pointer moves.
Segment& Segment::operator=(Segment&& o) noexcept {
    if (this == &o) return *this;
    deallocateData();
    delete[] pixelBuffer;
    delete transition;
    start = o.start; stop = o.stop; offset = o.offset; speed = o.speed; intensity = o.intensity;
    palette = o.palette; mode = o.mode; options = o.options; grouping = o.grouping; spacing = o.spacing;
    opacity = o.opacity; std::copy(o.colors, o.colors + 3, colors); cct = o.cct; custom1 = o.custom1;
    custom2 = o.custom2; custom3 = o.custom3; check1 = o.check1; check2 = o.check2; check3 = o.check3;
    startRow = o.startRow; stopRow = o.stopRow; name = std::move(o.name); nextTime = o.nextTime; step = o.step;
    callCount = o.callCount; scratch0 = o.scratch0; scratch1 = o.scratch1;
    data = o.data; dataLen = o.dataLen; pixelBuffer = o.pixelBuffer; jMap = o.jMap; transition = o.transition;
    _vW = o._vW; _vH = o._vH; _vLen = o._vLen; _bri = o._bri; _2d = o._2d; _palette = o._palette;
    _lastMode = o._lastMode;
    _plain = o._plain;
    o.data = nullptr; o.dataLen = 0; o.pixelBuffer = nullptr; o.transition = nullptr; o.jMap = nullptr;
    return *this;
}

Segment::~Segment() {
    deallocateData();
    delete[] pixelBuffer;
    delete transition;
}

void Segment::setOption(uint8_t bit, bool on) {
    if (on) options = (uint16_t)(options | (1u << bit));
    else options = (uint16_t)(options & ~(1u << bit));
    // Placement options change how pixels land: no shortcut until the next beginFrame.
    if (bit != SEG_OPTION_RESET && bit != SEG_OPTION_TRANSITIONAL && bit != SEG_OPTION_SELECTED) _plain = false;
}

void Segment::setColor(uint8_t slot, uint32_t c) {
    // A colour change alone starts no transition.
    if (slot < 3) colors[slot] = c;
}

void Segment::setCCT(uint16_t k) {
    // Values up to 255 are taken as they are; larger ones are taken as Kelvin. For example, 6000 K
    // gives (6000 - 1900) × 255 / 8191 = 127, and 1000 K is clamped to 1900 and gives 0.
    if (k > 255) {
        // Kelvin 1900..10091 onto 0..255.
        k = (uint16_t)std::clamp<int>(k, 1900, 10091);
        k = (uint16_t)((k - 1900) * 255 / (10091 - 1900));
    }
    cct = (uint8_t)k;
}

void Segment::setOpacity(uint8_t o) {
    if (o == opacity) return;
    // The transition starts before the change, so its snapshot holds the old opacity.
    if (strip().transitionsEnabled()) startTransition(strip().getTransition());
    opacity = o;
}

void Segment::setPalette(uint8_t pal) {
    // An unknown palette number becomes 0.
    if (pal >= kPaletteCount) pal = 0;
    if (pal == palette) return;
    if (strip().transitionsEnabled()) startTransition(strip().getTransition());
    palette = pal;
}

namespace {
// Mode defaults that outlive one mode: restored when a later mode does not set them.
struct StickyDefaults {
    bool saved = false;
    int m12 = 0, si = 0, rev = 0, mi = 0, rY = 0, mY = 0, pal = 0;
};
StickyDefaults gSticky;
} // namespace

void Segment::setMode(uint8_t fx, bool loadDefaults) {
    const ModeTable& t = modeTable();
    if (fx >= t.count) return;
    if (strncmp(t.data[fx], "RSVD", 4) == 0) return;
    // Choosing the mode already set changes nothing and reloads no defaults.
    if (fx == mode) return;
    if (strip().transitionsEnabled()) startTransition(strip().getTransition());
    mode = fx;
    markForReset();
    if (!loadDefaults) return;
    // extractModeDefaults returns -1 for a missing key, and that falls back to `dflt`.
    auto val = [&](const char* key, int dflt) {
        int16_t v = extractModeDefaults(fx, key);
        return v >= 0 ? (int)v : dflt;
    };
    speed = (uint8_t)val("sx", 128);
    intensity = (uint8_t)val("ix", 128);
    custom1 = (uint8_t)val("c1", 128);
    custom2 = (uint8_t)val("c2", 128);
    // custom3 is kept to 5 bits, 0..31.
    custom3 = (uint8_t)(val("c3", 16) & 31);
    check1 = val("o1", 0) > 0;
    check2 = val("o2", 0) > 0;
    check3 = val("o3", 0) > 0;
    if (!gSticky.saved) {
        gSticky = {true, map1D2D(), soundSim(), reverse(), mirror(), reverse_y(), mirror_y(), palette};
    }
    auto sticky = [&](const char* key, int& remembered) {
        int16_t v = extractModeDefaults(fx, key);
        return v >= 0 ? (int)v : remembered;
    };
    setMap1D2D((uint8_t)sticky("m12", gSticky.m12));
    setSoundSim((uint8_t)sticky("si", gSticky.si));
    setOption(SEG_OPTION_REVERSED, sticky("rev", gSticky.rev) > 0);
    setOption(SEG_OPTION_MIRROR, sticky("mi", gSticky.mi) > 0);
    setOption(SEG_OPTION_REVERSED_Y, sticky("rY", gSticky.rY) > 0);
    setOption(SEG_OPTION_MIRROR_Y, sticky("mY", gSticky.mY) > 0);
    int pal = sticky("pal", gSticky.pal);
    // Set directly rather than through setPalette, so no second transition starts; an out-of-range
    // number becomes 0.
    palette = (uint8_t)(pal < kPaletteCount ? pal : 0);
}

bool Segment::differs(const Segment& o) const {
    // The RESET and TRANSITIONAL option bits are masked out, so a pending reset or a running
    // transition alone is not a difference.
    return start != o.start || stop != o.stop || offset != o.offset || speed != o.speed ||
           intensity != o.intensity || palette != o.palette || mode != o.mode ||
           ((options ^ o.options) & ~((1u << SEG_OPTION_RESET) | (1u << SEG_OPTION_TRANSITIONAL))) ||
           grouping != o.grouping || spacing != o.spacing || opacity != o.opacity || cct != o.cct ||
           custom1 != o.custom1 || custom2 != o.custom2 || custom3 != o.custom3 || check1 != o.check1 ||
           check2 != o.check2 || check3 != o.check3 || startRow != o.startRow || stopRow != o.stopRow ||
           colors[0] != o.colors[0] || colors[1] != o.colors[1] || colors[2] != o.colors[2] || name != o.name;
}

// ---- Scratch memory -------------------------------------------------------------------------

bool Segment::allocateData(size_t len) {
    // An allocation of the same length keeps the old bytes without zeroing them. Any other length
    // frees the old block first, so a refused or failed allocation leaves the segment with no
    // data. The 65535 limit matches the 16-bit dataLen, and the shared total has to stay below
    // kMaxSegmentData.
    if (data && len == dataLen) return true;
    deallocateData();
    if (len == 0 || len > 65535 || _usedSegmentData + len >= kMaxSegmentData) return false;
    data = (uint8_t*)calloc(len, 1);
    if (!data) return false;
    dataLen = (uint16_t)len;
    _usedSegmentData += (uint32_t)len;
    return true;
}

void Segment::deallocateData() {
    if (data) {
        free(data);
        // The subtraction is clamped at zero, so the shared counter cannot wrap below 0.
        _usedSegmentData -= std::min<uint32_t>(dataLen, _usedSegmentData);
    }
    data = nullptr;
    dataLen = 0;
}

void Segment::resetIfRequired() {
    // This does nothing unless the RESET option is set, as markForReset does when the mode
    // changes. It drops the pixel buffer, the transition, the scratch data and the step counters,
    // and _lastMode 255 matches no mode.
    if (!getOption(SEG_OPTION_RESET)) return;
    delete[] pixelBuffer;
    pixelBuffer = nullptr;
    stopTransition();
    deallocateData();
    nextTime = 0;
    step = 0;
    callCount = 0;
    scratch0 = scratch1 = 0;
    _lastMode = 255;
    setOption(SEG_OPTION_RESET, false);
}

// ---- Transitions ----------------------------------------------------------------------------

void Segment::startTransition(uint16_t dur) {
    // A transition already running is kept, so its snapshot stays the one taken at its start. A
    // duration of 0 starts none.
    if (dur == 0 || transition) return;
    transition = new SegmentTransition();
    std::copy(colors, colors + 3, transition->colors);
    // A segment that is off records 0 as its old brightness, so it fades up from black.
    transition->briOld = on() ? opacity : 0;
    transition->cctOld = cct;
    transition->palOldNumber = palette;
    loadPalette(transition->palTransition, palette);
    transition->modeOld = mode;
    transition->transitionStart = strip().now;
    transition->transitionDur = dur;
    setOption(SEG_OPTION_TRANSITIONAL, true);
}

void Segment::stopTransition() {
    delete transition;
    transition = nullptr;
    setOption(SEG_OPTION_TRANSITIONAL, false);
}

uint16_t Segment::progress() const {
    // The result runs from 0 to 0xFFFF, and 0xFFFF means done or no transition. For example, 250
    // ms into 1000 ms gives 250 × 65535 / 1000 = 16383.
    if (!transition || transition->transitionDur == 0) return 0xFFFF;
    uint32_t elapsed = strip().now - transition->transitionStart;
    if (elapsed >= transition->transitionDur) return 0xFFFF;
    return (uint16_t)(elapsed * 0xFFFFu / transition->transitionDur);
}

uint8_t Segment::currentBri(uint8_t briNew, bool useCct) const {
    if (!transition) return briNew;
    uint32_t prog = progress();
    uint8_t old = useCct ? transition->cctOld : transition->briOld;
    // A weighted mix of the old and new values. New 200 and old 0 at progress 0x8000 give 200 ×
    // 32769 >> 16 = 100.
    return (uint8_t)((briNew * (prog + 1) + old * (0xFFFF - prog)) >> 16);
}

uint8_t Segment::currentMode(uint8_t modeNew) const {
    // The old mode keeps drawing until the transition is half done.
    return (transition && progress() < 0x8000) ? transition->modeOld : modeNew;
}

uint32_t Segment::currentColor(uint8_t slot, uint32_t colorNew) const {
    if (!transition || slot >= 3) return colorNew;
    return color_blend(transition->colors[slot], colorNew, progress(), true);
}

void Segment::loadPalette(CRGBPalette16& target, uint8_t pal) {
    PaletteContext ctx;
    std::copy(colors, colors + 3, ctx.colors);
    ctx.mode = mode;
    ctx.soundType = soundSim();
    ctx.now = strip().now;
    loadPaletteNumber(target, pal, ctx);
}

CRGBPalette16& Segment::currentPalette(CRGBPalette16& target, uint8_t pal) {
    loadPalette(target, pal);
    if (transition && transition->transitionDur) {
        uint32_t elapsed = strip().now - transition->transitionStart;
        // The old palette moves toward the target in up to 255 steps spread over the duration;
        // each nblend call moves it by at most 48. prevPaletteBlends counts the steps already
        // applied, so each frame adds only the missing ones. For example, 100 ms into 1000 ms
        // means 25 steps.
        uint32_t steps = std::min<uint32_t>(elapsed * 255 / transition->transitionDur, 255);
        while (transition->prevPaletteBlends < steps) {
            nblendPaletteTowardPalette(transition->palTransition, target, 48);
            transition->prevPaletteBlends++;
        }
        target = transition->palTransition;
    }
    return target;
}

void Segment::handleTransition() {
    if (!transition || progress() != 0xFFFF) return;
    // If the mode changed, the segment is reset so that the new mode starts from fresh scratch
    // state.
    if (transition->modeOld != mode) markForReset();
    stopTransition();
}

// ---- Geometry -------------------------------------------------------------------------------

uint16_t Segment::virtualWidth() const {
    uint16_t gl = std::max<uint16_t>(groupLength(), 1);
    uint16_t span = transpose() ? height() : width();
    // This is span / groupLength rounded up, then halved rounding up when mirrored. For example, a
    // span of 30 with group length 4 gives (30 + 3) / 4 = 8, or 4 when mirrored.
    uint16_t w = (uint16_t)((span + gl - 1) / gl);
    if (mirror()) w = (uint16_t)((w + 1) / 2);
    return w;
}

uint16_t Segment::virtualHeight() const {
    uint16_t gl = std::max<uint16_t>(groupLength(), 1);
    uint16_t span = transpose() ? width() : height();
    uint16_t h = (uint16_t)((span + gl - 1) / gl);
    if (mirror_y()) h = (uint16_t)((h + 1) / 2);
    return h;
}

uint16_t Segment::nrOfVStrips() const {
    // The number of virtual strips a 1-D effect gets on a 2-D segment: one per column for
    // M12_pBar, (w + h) / 6 or / 8 for the circle and block mappings, with 1 at least.
    if (!is2D()) return 1;
    uint16_t w = virtualWidth(), h = virtualHeight();
    switch (map1D2D()) {
    case M12_pBar: return std::max<uint16_t>(w, 1);
    case M12_sCircle: return std::max<uint16_t>((uint16_t)((w + h) / 6), 1);
    case M12_sBlock: return std::max<uint16_t>((uint16_t)((w + h) / 8), 1);
    default: return 1;
    }
}

uint16_t Segment::virtualLength() const {
    if (is2D()) {
        uint32_t w = virtualWidth(), h = virtualHeight();
        switch (map1D2D()) {
        case M12_Pixels:
        case M12_sPinwheel: return (uint16_t)std::min<uint32_t>(w * h, 65535);
        case M12_pBar: return (uint16_t)h;
        case M12_jMap: return jMap ? 0 : (uint16_t)std::min<uint32_t>(w * h, 65535);
        case M12_sBlock: return (uint16_t)(nrOfVStrips() > 1 ? 4 * std::max(w, h) : std::max(w, h) / 2);
        default: return (uint16_t)std::max(w, h);
        }
    }
    uint16_t gl = std::max<uint16_t>(groupLength(), 1);
    uint16_t len = (uint16_t)((width() + gl - 1) / gl);
    if (mirror()) len = (uint16_t)((len + 1) / 2);
    return len;
}

// _plain is true only with no grouping, spacing, offset, reversal, mirroring or transposing. In
// that case setPixelColor1D and getPixelColor go straight to start + i.
void Segment::beginFrame() {
    _2d = is2D();
    _vW = _2d ? virtualWidth() : virtualLength();
    _vH = _2d ? virtualHeight() : 1;
    _vLen = virtualLength();
    _bri = currentBri(on() ? opacity : 0);
    _plain = grouping <= 1 && spacing == 0 && offset == 0 &&
             !(options & ((1u << SEG_OPTION_REVERSED) | (1u << SEG_OPTION_MIRROR) | (1u << SEG_OPTION_REVERSED_Y) |
                          (1u << SEG_OPTION_MIRROR_Y) | (1u << SEG_OPTION_TRANSPOSED)));
    currentPalette(_palette, palette);
}

// ---- 1-D drawing ----------------------------------------------------------------------------

void Segment::setPixelColor(int i, uint32_t col) {
    if (i < 0) return;
    if (_2d) {
        expand1DTo2D(i, col);
        return;
    }
    if (i >= _vLen) return;
    // The pixel buffer stores the colour before brightness is applied, so getPixelColor returns
    // what the effect wrote. At brightness 0 with no transition, nothing is written to the strip.
    if (pixelBuffer) pixelBuffer[i] = CRGB(col);
    if (_bri == 0 && !transition) return;
    if (_bri < 255) col = color_fade(col, _bri);
    setPixelColor1D(i, col);
}

void Segment::setPixelColor1D(int i, uint32_t col) {
    WS2812FX& s = strip();
    if (_plain) {
        s.setPixelColor(start + i, col);
        return;
    }
    const int w = width();
    int len = mirror() ? (w + 1) / 2 : w;
    // The virtual index is scaled by the group length, reversed within the (possibly halved)
    // length, and written to each of the `grouping` pixels. The offset then rotates the position
    // within the segment and wraps it. For example, with start 10, stop 20, offset 3 and q = 18,
    // idx = 21 becomes 11.
    int p = i * std::max<int>(groupLength(), 1);
    const bool rev = reverse();
    if (rev) p = len - 1 - p;
    for (int g = 0; g < std::max<int>(grouping, 1); g++) {
        int q = rev ? start + p - g : start + p + g;
        if (q < start || q >= stop) continue;
        int idx = q + offset % std::max(w, 1);
        if (idx >= stop) idx -= w;
        s.setPixelColor(idx, col);
        if (mirror()) {
            int m = stop - 1 - (q - start) + offset % std::max(w, 1);
            if (m >= stop) m -= w;
            s.setPixelColor(m, col);
        }
    }
}

uint32_t Segment::getPixelColor(int i) const {
    if (i < 0) return 0;
    if (_2d) {
        // In 2-D only the low 16 bits give the position, which is mapped to x and y according to
        // map1D2D.
        i &= 0xFFFF;
        if (i >= _vLen || _vW == 0) return 0;
        switch (map1D2D()) {
        case M12_pBar: return getPixelColorXY(0, _vH - 1 - i);
        case M12_pArc:
        case M12_pCorner: return getPixelColorXY(i < _vW ? i : _vW - 1, 0);
        default: return getPixelColorXY(i % _vW, i / _vW);
        }
    }
    if (i >= _vLen) return 0;
    if (pixelBuffer) return pixelBuffer[i].toColor();
    if (_plain) return strip().getPixelColor((uint16_t)(start + i));
    const int w = width();
    int len = mirror() ? (w + 1) / 2 : w;
    int p = i * std::max<int>(groupLength(), 1);
    if (reverse()) p = len - 1 - p;
    int q = start + p;
    if (q < start || q >= stop) return 0;
    int idx = q + offset % std::max(w, 1);
    if (idx >= stop) idx -= w;
    return strip().getPixelColor((uint16_t)idx);
}

void Segment::setPixelColor(float i, uint32_t col, bool aa) {
    if (i < 0) return;
    int vStrip = (int)(i / 10.0f);
    float f = i - std::trunc(i);
    (void)vStrip;
    if (f < 0.0f || f > 1.0f) return;
    int base = vStrip << 16;
    float P = f * (float)(_vLen - 1);
    auto rnd = [](float v) { return (int)std::lround(v); };
    if (!aa) {
        setPixelColor(base | rnd(P), col);
        return;
    }
    // L and Rr are the pixels on either side of P, and each blend amount is the squared distance
    // times 255. For P = 3.3: L = 3 with amount 22, and Rr = 4 with amount 124.
    int L = rnd(P - 0.49f), Rr = rnd(P + 0.49f);
    if (L != Rr) {
        float dL = (P - L) * (P - L), dR = (Rr - P) * (Rr - P);
        setPixelColor(base | L, color_blend(col, getPixelColor(L), (uint32_t)std::min(dL * 255.0f, 255.0f)));
        setPixelColor(base | Rr, color_blend(col, getPixelColor(Rr), (uint32_t)std::min(dR * 255.0f, 255.0f)));
    } else {
        setPixelColor(base | L, col);
    }
}

void Segment::blendPixelColor(int n, uint32_t color, uint8_t blend) {
    setPixelColor(n, color_blend(getPixelColor(n), color, blend));
}

void Segment::addPixelColor(int n, uint32_t color) { setPixelColor(n, color_add(getPixelColor(n), color)); }

void Segment::fadePixelColor(uint16_t n, uint8_t fade) {
    uint32_t c = getPixelColor(n);
    setPixelColor(n, color_fade(c, fade, true));
}

void Segment::fill(uint32_t c) {
    if (_2d) {
        for (int y = 0; y < _vH; y++)
            for (int x = 0; x < _vW; x++) setPixelColorXY(x, y, c);
    } else {
        for (int i = 0; i < _vLen; i++) setPixelColor(i, c);
    }
}

void Segment::fade_out(uint8_t rate) {
    const uint32_t target = colors[1];
    // Each channel moves toward colors[1] by diff / d plus one more step. Rate 255 gives d = 1.1,
    // and rate 0 gives d = 128.1. For example, a channel at 0 with target 200 and rate 255 goes to
    // 0 + 181 + 1 = 182.
    const float d = (float)((255 - rate) / 2) + 1.1f;
    const float inv = 1.0f / d;
    auto fadeColor = [&](uint32_t c) {
        uint32_t out = 0;
        for (unsigned s = 0; s < 32; s += 8) {
            int ch = (int)((c >> s) & 0xFF), t = (int)((target >> s) & 0xFF);
            int diff = t - ch;
            if (diff) ch += (int)(diff * inv) + (diff > 0 ? 1 : -1);
            out |= (uint32_t)std::clamp(ch, 0, 255) << s;
        }
        return out;
    };
    if (_2d) {
        for (int y = 0; y < _vH; y++)
            for (int x = 0; x < _vW; x++) setPixelColorXY(x, y, fadeColor(getPixelColorXY(x, y)));
    } else {
        for (int i = 0; i < _vLen; i++) setPixelColor(i, fadeColor(getPixelColor(i)));
    }
}

void Segment::fadeToBlackBy(uint8_t fadeBy) {
    if (fadeBy == 0) return;
    // Each pixel keeps (255 - fadeBy) of 256 of its value.
    const uint8_t keep = (uint8_t)(255 - fadeBy);
    if (_2d) {
        for (int y = 0; y < _vH; y++)
            for (int x = 0; x < _vW; x++) setPixelColorXY(x, y, color_fade(getPixelColorXY(x, y), keep));
    } else {
        for (int i = 0; i < _vLen; i++) setPixelColor(i, color_fade(getPixelColor(i), keep));
    }
}

void Segment::blur(uint8_t amount) {
    if (amount == 0) return;
    // In 2-D, every row is blurred first and then every column, with the same amount.
    if (_2d) {
        for (int y = 0; y < _vH; y++) blurRow((uint16_t)y, amount);
        for (int x = 0; x < _vW; x++) blurCol((uint16_t)x, amount);
        return;
    }
    blurLine(_vLen, amount, [&](int i) { return getPixelColor(i); }, [&](int i, uint32_t c) { setPixelColor(i, c); });
}

uint32_t Segment::color_from_palette(uint16_t index, bool mapping, bool wrap, uint8_t mcol, uint8_t pbri) {
    // Palette 0 with slot 0..2 uses the segment's own colour, blended by any transition and
    // gamma-corrected. Otherwise, `mapping` spreads the index over the length: with _vLen 31,
    // index 30 gives 255. Without `wrap` the index is scaled by 15/16, so 255 becomes 239 rather
    // than running past the last palette entry.
    if (palette == 0 && mcol < 3) {
        uint32_t c = gamma32(currentColor(mcol, colors[mcol]));
        return pbri == 255 ? c : color_fade(c, pbri, true);
    }
    uint32_t idx = index;
    if (mapping && _vLen > 1) idx = index * 255u / (_vLen - 1u);
    uint8_t i8 = (uint8_t)(wrap ? idx : (idx & 0xFF) * 15 / 16);
    CRGB c = ColorFromPalette(_palette, i8, pbri, strip().paletteBlend == 3 ? NOBLEND : LINEARBLEND);
    return c.toColor();
}

uint32_t Segment::color_wheel(uint8_t pos) {
    // The wheel runs through three bands 85 wide: pos 0 gives red (255, 0, 0), pos 85 gives green,
    // and pos 170 gives blue.
    if (palette) return color_from_palette(pos, false, true, 0);
    uint8_t b = (uint8_t)(255 - pos);
    if (b < 85) return RGBW32((uint8_t)(255 - b * 3), 0, (uint8_t)(b * 3), 0);
    if (b >= 170) {
        uint8_t c = (uint8_t)(85 - pos);
        return RGBW32((uint8_t)(c * 3), (uint8_t)(255 - c * 3), 0, 0);
    }
    uint8_t d = (uint8_t)(b - 85);
    return RGBW32(0, (uint8_t)(d * 3), (uint8_t)(255 - d * 3), 0);
}

uint8_t Segment::get_random_wheel_index(uint8_t pos) { return ::get_random_wheel_index(pos); }

// ---- Mode metadata --------------------------------------------------------------------------

int16_t extractModeDefaults(uint8_t mode, const char* key) {
    const ModeTable& t = modeTable();
    if (mode >= t.count || !key || !*key) return -1;
    const char* raw = mode == 0 ? "Solid" : t.data[mode];
    char buf[128];
    strncpy(buf, raw ? raw : "", sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = 0;
    const char* section = strrchr(buf, ';');
    if (!section) return -1;
    section++;
    size_t klen = strlen(key);
    // p++ moves the search past each hit that is not a whole key, so a later match can still be
    // found.
    for (const char* p = section; (p = strstr(p, key)); p++) {
        // Whole keys only: "ix" must not match inside another key.
        bool atStart = p == section || p[-1] == ',';
        if (atStart && p[klen] == '=') return (int16_t)atoi(p + klen + 1);
    }
    return -1;
}
