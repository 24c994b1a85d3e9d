#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "GPIO.h"
#include "HardwareMapping.h"

// One frame of a HUB75 panel chain, kept as the GPIO words that scan it out: eleven bit
// planes of one word per column for every row pair. All colour work (brightness, CIE 1931
// luminance correction, colour order, inversion) happens in SetPixel/Fill; DumpToMatrix only
// copies words to the pins.
//
// Ownership: a framebuffer belongs to the canvas it was made for. The pixel designator map
// is shared by all framebuffers of one matrix: the first framebuffer builds it into the
// pointer it is given, the matrix owns and frees it after its framebuffers.
//
// Threads: drawing (SetPixel, Fill, Clear, Deserialize, CopyFrom) and scan-out of the same
// framebuffer must not overlap; the matrix swaps whole framebuffers to guarantee that.
// Class-wide set-up (InitHardwareMapping, InitGPIO, InitializePanels) is done by the thread
// that creates the matrix, before the refresh thread starts.

namespace rgb_matrix {

class PinPulser;

namespace internal {

class RowAddressSetter;

struct PixelDesignator {
    PixelDesignator() : gpio_word(-1), r_bit(0), g_bit(0), b_bit(0), mask(~gpio_bits_t(0)) {}
    long gpio_word;  // word index in plane 0; negative: the pixel is not shown
    gpio_bits_t r_bit;
    gpio_bits_t g_bit;
    gpio_bits_t b_bit;
    gpio_bits_t mask;  // ~(r_bit | g_bit | b_bit)
};

class PixelDesignatorMap {
public:
    PixelDesignatorMap(int width, int height, const PixelDesignator& fill_bits);

    // Null outside the map.
    PixelDesignator* get(int x, int y);
    int width() const { return width_; }
    int height() const { return height_; }
    const PixelDesignator& GetFillColorBits() const { return fill_bits_; }
    void SetFillColorBits(const PixelDesignator& bits) { fill_bits_ = bits; }

private:
    const int width_;
    const int height_;
    PixelDesignator fill_bits_;
    std::vector<PixelDesignator> buffer_;
};

class Framebuffer {
public:
    static constexpr int kBitPlanes = 11;

    // rows: rows of one panel (even, 4..64); columns: all columns of a chain; parallel: chains
    // (1..6, at most the selected mapping's). scan_mode 0 progressive, 1 interlaced.
    // InitHardwareMapping must have succeeded before. Geometry is checked by
    // CheckGeometry before any framebuffer is made.
    Framebuffer(int rows, int columns, int parallel, int scan_mode, const char* led_sequence,
                bool inverse_color, PixelDesignatorMap** mapper);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    // Selects the wiring by name; false (after listing the known names) for an unknown one.
    static bool InitHardwareMapping(const char* named_hardware);
    // True when rows and parallel fit the frame store and the selected mapping; otherwise
    // prints why to standard error.
    static bool CheckGeometry(int rows, int parallel);
    // Once per process (until ReleaseGPIO): claims the pins, builds the row-address setter
    // and the output-enable pulser with the plane on-times. False, with a line on standard
    // error, when a pin was refused or the row address type is unknown.
    static bool InitGPIO(GPIO* io, int rows, int parallel, bool allow_hardware_pulsing,
                         int pwm_lsb_nanoseconds, int dither_bits, int row_address_type);
    // Drops the row setter and pulser so the next matrix (after a reload) sets up again.
    // Only when no refresh thread runs.
    static void ReleaseGPIO();
    // Writes the configuration registers of driver chips that need it ("FM6126A", "FM6127").
    static void InitializePanels(GPIO* io, const char* panel_type, int columns);

    // 1..11; any other value is refused and the old one kept.
    bool SetPWMBits(uint8_t value);
    uint8_t pwmbits() const { return pwm_bits_; }
    void set_luminance_correct(bool on) { do_luminance_correct_ = on; }
    bool luminance_correct() const { return do_luminance_correct_; }
    // Percent; applies to pixels set from now on.
    void SetBrightness(uint8_t b) { brightness_ = b > 100 ? 100 : b; }
    uint8_t brightness() const { return brightness_; }

    // Clocks the whole frame out once, planes below pwm_low_bit skipped.
    void DumpToMatrix(GPIO* io, int pwm_low_bit);

    // The planes as bytes: valid as long as the framebuffer.
    void Serialize(const char** data, size_t* len) const;
    // Copies planes in; false (nothing changed) unless len is exactly the buffer size.
    bool Deserialize(const char* data, size_t len);
    void CopyFrom(const Framebuffer* other);

    int width() const { return (*shared_mapper_)->width(); }
    int height() const { return (*shared_mapper_)->height(); }
    void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
    void Clear();
    void Fill(uint8_t red, uint8_t green, uint8_t blue);

    // The 11-bit level of an 8-bit value (brightness, correction), before inversion.
    uint16_t MapColor(uint8_t value) const;
    // The CIE 1931 level of an 8-bit value at a brightness of 1..100.
    static uint16_t LuminanceCIE1931(uint8_t value, uint8_t brightness);
    // Plane on-times as InitGPIO hands them to the pulser.
    static std::vector<int> PlaneTimings(int pwm_lsb_nanoseconds, int dither_bits);

    // The selected mapping (null before InitHardwareMapping).
    static const HardwareMapping* hardware_mapping() { return hardware_mapping_; }

private:
    void InitDefaultDesignators(PixelDesignatorMap* map, const char* led_sequence) const;
    // The 11-bit levels of r, g, b as the pins carry them (inverted for inverse panels).
    void Levels(uint8_t r, uint8_t g, uint8_t b, uint16_t levels[3]) const;
    // The designator's colour pins lit in `plane` for those levels.
    static gpio_bits_t PlaneBits(const uint16_t levels[3], int plane, const PixelDesignator& d);
    gpio_bits_t* ValueAt(int double_row, int column, int bit) {
        return &bitplane_buffer_[double_row * (columns_ * kBitPlanes) + bit * columns_ + column];
    }

    static const HardwareMapping* hardware_mapping_;
    static RowAddressSetter* row_setter_;
    static PinPulser* pulser_;

    const int rows_;
    const int parallel_;
    const int height_;
    const int columns_;
    const int scan_mode_;
    const bool inverse_color_;
    uint8_t pwm_bits_ = kBitPlanes;
    bool do_luminance_correct_ = true;
    uint8_t brightness_ = 100;
    const int double_rows_;
    const size_t buffer_size_;
    gpio_bits_t* bitplane_buffer_;
    PixelDesignatorMap** shared_mapper_;
};

}  // namespace internal
}  // namespace rgb_matrix
