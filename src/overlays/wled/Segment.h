#pragma once

// One segment of a light-effect strip: a rectangle of the strip's pixels with its own mode,
// sliders, colours and palette, and the pixel functions that modes draw through (grouping,
// spacing, mirroring, reversing, transposing, brightness and transitions applied on the
// way). Owned by its WS2812FX; all calls run with that strip current and the engine mutex
// held (WS2812FX.h). Nothing here allocates per frame: scratch memory (allocateData) and
// transition records are made when a mode or setting changes.

#include <cstdint>
#include <string>

#include "overlays/wled/WLEDColor.h"
#include "overlays/wled/WLEDPalettes.h"

// Option bits.
enum : uint16_t {
    SEG_OPTION_SELECTED = 0,
    SEG_OPTION_REVERSED = 1,
    SEG_OPTION_ON = 2,
    SEG_OPTION_MIRROR = 3,
    SEG_OPTION_FREEZE = 4,
    SEG_OPTION_RESET = 5,
    SEG_OPTION_TRANSITIONAL = 6,
    SEG_OPTION_REVERSED_Y = 7,
    SEG_OPTION_MIRROR_Y = 8,
    SEG_OPTION_TRANSPOSED = 9,
    SEG_OPTION_MAP1D2D = 10,   // 3 bits
    SEG_OPTION_SOUNDSIM = 13,  // 3 bits
};

enum M12 : uint8_t { M12_Pixels = 0, M12_pBar = 1, M12_pArc = 2, M12_pCorner = 3, M12_jMap = 4,
                     M12_sCircle = 5, M12_sBlock = 6, M12_sPinwheel = 7 };

// State at the start of a transition.
struct SegmentTransition {
    uint32_t colors[3] = {0, 0, 0};
    uint8_t briOld = 0;
    uint8_t cctOld = 0;
    uint8_t palOldNumber = 0;
    CRGBPalette16 palTransition{};
    uint8_t modeOld = 0;
    uint8_t prevPaletteBlends = 0;
    uint32_t transitionStart = 0;
    uint16_t transitionDur = 0;
};

class Segment {
public:
    uint16_t start = 0, stop = 0;
    uint16_t offset = 0;
    uint8_t speed = 128, intensity = 128;
    uint8_t palette = 0;
    uint8_t mode = 0;
    uint16_t options = (1 << SEG_OPTION_SELECTED) | (1 << SEG_OPTION_ON);
    uint8_t grouping = 1, spacing = 0;
    uint8_t opacity = 255;
    uint32_t colors[3] = {0xFFAA00, 0, 0};
    uint8_t cct = 127;
    uint8_t custom1 = 128, custom2 = 128;
    uint8_t custom3 : 5;
    bool check1 : 1;
    bool check2 : 1;
    bool check3 : 1;
    uint8_t startRow = 0, stopRow = 1;
    std::string name;
    uint32_t nextTime = 0;
    uint32_t step = 0, callCount = 0;
    uint16_t scratch0 = 0, scratch1 = 0;
    uint8_t* data = nullptr;
    uint16_t dataLen = 0;
    CRGB* pixelBuffer = nullptr;
    void* jMap = nullptr;
    SegmentTransition* transition = nullptr;

    // Strip size in pixels (maxHeight 1: the strip is 1-D); the sum of all scratch memory.
    static uint16_t maxWidth, maxHeight;
    static uint32_t _usedSegmentData;
    static constexpr uint32_t kMaxSegmentData = 32768;

    Segment(uint16_t sStart = 0, uint16_t sStop = 30, uint8_t rStart = 0, uint8_t rStop = 1);
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    Segment(Segment&& o) noexcept;
    Segment& operator=(Segment&& o) noexcept;
    ~Segment();

    // ---- Options and settings ---------------------------------------------------------------
    bool getOption(uint8_t bit) const { return (options >> bit) & 1; }
    void setOption(uint8_t bit, bool on);
    bool isActive() const { return stop > start; }
    bool is2D() const { return (stop - start) > 1 && (stopRow - startRow) > 1 && maxHeight > 1; }
    bool reverse() const { return getOption(SEG_OPTION_REVERSED); }
    bool mirror() const { return getOption(SEG_OPTION_MIRROR); }
    bool reverse_y() const { return getOption(SEG_OPTION_REVERSED_Y); }
    bool mirror_y() const { return getOption(SEG_OPTION_MIRROR_Y); }
    bool transpose() const { return getOption(SEG_OPTION_TRANSPOSED); }
    bool on() const { return getOption(SEG_OPTION_ON); }
    bool freeze() const { return getOption(SEG_OPTION_FREEZE); }
    uint8_t map1D2D() const { return (options >> SEG_OPTION_MAP1D2D) & 7; }
    void setMap1D2D(uint8_t m) { options = (uint16_t)((options & ~(7u << SEG_OPTION_MAP1D2D)) | ((m & 7u) << SEG_OPTION_MAP1D2D)); }
    uint8_t soundSim() const { return (options >> SEG_OPTION_SOUNDSIM) & 7; }
    void setSoundSim(uint8_t t) { options = (uint16_t)((options & ~(7u << SEG_OPTION_SOUNDSIM)) | ((t & 7u) << SEG_OPTION_SOUNDSIM)); }
    uint16_t width() const { return stop - start; }
    uint16_t height() const { return (uint16_t)(stopRow - startRow); }
    uint16_t length() const { return (uint16_t)(width() * height()); }
    uint8_t groupLength() const { return (uint8_t)(grouping + spacing); }

    void setColor(uint8_t slot, uint32_t c);
    void setCCT(uint16_t k);
    void setOpacity(uint8_t o);
    void setPalette(uint8_t pal);
    // Ignores numbers beyond the mode count, reserved modes and the mode already set.
    void setMode(uint8_t fx, bool loadDefaults = false);
    bool differs(const Segment& o) const;
    void refreshLightCapabilities() {}
    void setUpLeds() {}

    // ---- Scratch memory ---------------------------------------------------------------------
    bool allocateData(size_t len);
    void deallocateData();
    void resetIfRequired();
    void markForReset() { setOption(SEG_OPTION_RESET, true); }

    // ---- Transitions ------------------------------------------------------------------------
    void startTransition(uint16_t dur);
    void stopTransition();
    void handleTransition();
    uint16_t progress() const;
    uint8_t currentBri(uint8_t briNew, bool useCct = false) const;
    uint8_t currentMode(uint8_t modeNew) const;
    uint32_t currentColor(uint8_t slot, uint32_t colorNew) const;
    CRGBPalette16& currentPalette(CRGBPalette16& target, uint8_t pal);
    void loadPalette(CRGBPalette16& target, uint8_t pal);

    // ---- Geometry ---------------------------------------------------------------------------
    uint16_t virtualWidth() const;
    uint16_t virtualHeight() const;
    uint16_t nrOfVStrips() const;
    uint16_t virtualLength() const;
    uint16_t XY(uint16_t x, uint16_t y) const {
        uint16_t w = virtualWidth(), h = virtualHeight();
        return (uint16_t)((y % h) * w + (x % w));
    }
    // Caches brightness and sizes for the frame being drawn (service calls it).
    void beginFrame();

    // ---- 1-D drawing ------------------------------------------------------------------------
    void setPixelColor(int n, uint32_t c);
    void setPixelColor(int n, uint8_t r, uint8_t g, uint8_t b, uint8_t w = 0) { setPixelColor(n, RGBW32(r, g, b, w)); }
    void setPixelColor(int n, CRGB c) { setPixelColor(n, c.toColor()); }
    void setPixelColor(float i, uint32_t c, bool aa = true);
    uint32_t getPixelColor(int i) const;
    void blendPixelColor(int n, uint32_t color, uint8_t blend);
    void addPixelColor(int n, uint32_t color);
    void fadePixelColor(uint16_t n, uint8_t fade);
    void fill(uint32_t c);
    void fade_out(uint8_t r);
    void fadeToBlackBy(uint8_t fadeBy);
    void blur(uint8_t amount);
    uint32_t color_from_palette(uint16_t index, bool mapping, bool wrap, uint8_t mcol, uint8_t pbri = 255);
    uint32_t color_wheel(uint8_t pos);
    uint8_t get_random_wheel_index(uint8_t pos);

    // ---- 2-D drawing ------------------------------------------------------------------------
    void setPixelColorXY(int x, int y, uint32_t c);
    void setPixelColorXY(int x, int y, CRGB c) { setPixelColorXY(x, y, c.toColor()); }
    void setPixelColorXY(float x, float y, uint32_t c, bool aa = true);
    uint32_t getPixelColorXY(int x, int y) const;
    void blendPixelColorXY(uint16_t x, uint16_t y, uint32_t c, uint8_t blend);
    void addPixelColorXY(int x, int y, uint32_t c);
    void fadePixelColorXY(uint16_t x, uint16_t y, uint8_t fade);
    void box_blur(uint16_t i, bool vertical, uint8_t amount);
    void blurRow(uint16_t row, uint8_t amount);
    void blurCol(uint16_t col, uint8_t amount);
    void blur1d(uint8_t amount);
    void moveX(int8_t delta);
    void moveY(int8_t delta);
    void move(uint8_t dir, uint8_t delta);
    void draw_circle(uint16_t cx, uint16_t cy, uint8_t radius, uint32_t c);
    void fill_circle(uint16_t cx, uint16_t cy, uint8_t radius, uint32_t c);
    void drawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t c);
    void drawArc(uint16_t x0, uint16_t y0, uint16_t radius, uint32_t color, uint32_t fillColor = 0);
    void drawCharacter(unsigned char chr, int16_t x, int16_t y, uint8_t w, uint8_t h, uint32_t color, uint32_t col2 = 0);
    void wu_pixel(uint32_t x, uint32_t y, CRGB c);
    void nscale8(uint8_t scale);

    // Working values of the frame being drawn, set by beginFrame.
    uint16_t _vW = 1, _vH = 1, _vLen = 1;
    uint8_t _bri = 255;
    bool _2d = false;
    bool _plain = false; // no grouping, offset, mirror, reverse or transpose: direct placement
    uint8_t _lastMode = 255; // mode drawn last frame: a switch mid-transition starts it afresh
    CRGBPalette16 _palette{}; // the palette of this frame (transition blend included)

private:
    void setPixelColor1D(int i, uint32_t col);    // physical 1-D placement
    void setPixelColorXYRaw(int x, int y, uint32_t col); // virtual → physical for 2-D
    void toPhysicalXY(int& x, int& y) const;            // reverse, transpose, grouping, origin
    uint32_t getPixelColorXYRaw(int x, int y) const;
    void expand1DTo2D(int i, uint32_t col);
};

// Key after the last ";" of mode `mode`'s metadata ("sx=24,ix=200"): its number, else -1.
int16_t extractModeDefaults(uint8_t mode, const char* key);
