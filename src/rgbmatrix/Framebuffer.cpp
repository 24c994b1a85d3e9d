/*
 * Holds one RGB-matrix frame as bit planes of GPIO words and clocks it out to the panels.
 * Class-wide state (the hardware mapping, the row address setter and the pulser) is shared by
 * every framebuffer. It is set up in order by InitHardwareMapping, CheckGeometry and InitGPIO
 * before any framebuffer is built. A PixelDesignatorMap, made by the first framebuffer and shared
 * through a pointer-to-pointer, maps each pixel to its word offset and its red, green and blue pin
 * bits. SetPixel and Fill turn 8-bit colours into 16-bit levels and spread each level's bits
 * across the planes. DumpToMatrix shifts each row's planes out, latches them and has the pulser
 * light each plane.
 */
#include "Framebuffer.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "PinPulser.h"
#include "RowAddressSetter.h"

namespace rgb_matrix {
namespace internal {

// These are shared by all framebuffers and stay null until InitHardwareMapping and InitGPIO
// succeed.
const HardwareMapping* Framebuffer::hardware_mapping_ = nullptr;
RowAddressSetter* Framebuffer::row_setter_ = nullptr;
PinPulser* Framebuffer::pulser_ = nullptr;

namespace {

constexpr int kMaxBrightness = 100;

// 100 brightness steps of 256 values; made once, on first use, by whichever thread gets
// there first (a function-local static is initialised thread-safely).
const uint16_t* LuminanceTable() {
    // Index (b - 1) * 256 + v covers brightness 1..100. Lightness is b * v / 255, so brightness
    // 100 and value 255 give lightness 100, y = (116 / 116)^3 = 1, and a full-scale level at index
    // 25599; value 0 always gives 0.
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(kMaxBrightness * 256);
        for (int b = 1; b <= kMaxBrightness; ++b) {
            for (int v = 0; v < 256; ++v) {
                const double lightness = b * v / 255.0;
                const double y = lightness <= 8 ? lightness / 902.3 : std::pow((lightness + 16) / 116.0, 3);
                t[(b - 1) * 256 + v] = (uint16_t)std::lround(y * ((1 << Framebuffer::kBitPlanes) - 1));
            }
        }
        return t;
    }();
    return table.data();
}

// For R, G and B: which pin of a chain's (r, g, b) triple carries it, i.e. the letter's place
// in the sequence; -1, after one message, when the letter is missing.
void ColourPlaces(const char* sequence, int places[3]) {
    // Example: sequence "GRB" gives R place 1, G place 0 and B place 2, so the red value drives
    // the chain's green-labelled pin. Only the first three characters are searched, and the first
    // match wins.
    const char letters[3] = {'R', 'G', 'B'};
    for (int c = 0; c < 3; ++c) {
        places[c] = -1;
        for (int i = 0; i < 3 && sequence[i]; ++i) {
            if (toupper((unsigned char)sequence[i]) == letters[c]) {
                places[c] = i;
                break;
            }
        }
        if (places[c] < 0) fprintf(stderr, "LED sequence '%s' does not contain any '%c'.\n", sequence, letters[c]);
    }
}

}  // namespace

PixelDesignatorMap::PixelDesignatorMap(int width, int height, const PixelDesignator& fill_bits)
    : width_(width), height_(height), fill_bits_(fill_bits), buffer_((size_t)width * height) {}

PixelDesignator* PixelDesignatorMap::get(int x, int y) {
    // Coordinates outside the panel give null, and SetPixel ignores them.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
    return &buffer_[(size_t)y * width_ + x];
}

Framebuffer::Framebuffer(int rows, int columns, int parallel, int scan_mode, const char* led_sequence,
                         bool inverse_color, PixelDesignatorMap** mapper)
    : rows_(rows),
      parallel_(parallel),
      height_(rows * parallel),
      columns_(columns),
      scan_mode_(scan_mode),
      inverse_color_(inverse_color),
      double_rows_(rows / 2),
      buffer_size_((size_t)(rows / 2) * kBitPlanes * columns * sizeof(gpio_bits_t)),
      bitplane_buffer_(new gpio_bits_t[(size_t)(rows / 2) * kBitPlanes * columns]),
      shared_mapper_(mapper) {
    assert(hardware_mapping_ != nullptr);
    assert(rows >= 4 && rows <= 64 && rows % 2 == 0);
    assert(parallel >= 1 && parallel <= hardware_mapping_->max_parallel_chains);
    // Only the first framebuffer sharing this mapper builds it, so a led_sequence passed to later
    // ones has no effect.
    if (*shared_mapper_ == nullptr) {
        *shared_mapper_ = new PixelDesignatorMap(columns_, height_, PixelDesignator());
        InitDefaultDesignators(*shared_mapper_, led_sequence ? led_sequence : "RGB");
    }
    // The buffer from new[] holds garbage until Clear runs.
    Clear();
}

Framebuffer::~Framebuffer() { delete[] bitplane_buffer_; }

void Framebuffer::InitDefaultDesignators(PixelDesignatorMap* map, const char* seq) const {
    const HardwareMapping& h = *hardware_mapping_;
    int places[3];
    ColourPlaces(seq, places);
    PixelDesignator fill;
    fill.gpio_word = 0;
    for (int y = 0; y < height_; ++y) {
        const HardwareMapping::Chain& chain = h.p[y / rows_];
        const bool upper = (y % rows_) < double_rows_;
        const gpio_bits_t triple[3] = {upper ? chain.r1 : chain.r2, upper ? chain.g1 : chain.g2,
                                       upper ? chain.b1 : chain.b2};
        const gpio_bits_t r = places[0] < 0 ? 0 : triple[places[0]];
        const gpio_bits_t g = places[1] < 0 ? 0 : triple[places[1]];
        const gpio_bits_t b = places[2] < 0 ? 0 : triple[places[2]];
        for (int x = 0; x < columns_; ++x) {
            PixelDesignator* d = map->get(x, y);
            // Offset of the pixel's word in plane 0. The buffer runs row by row, each row holding
            // every plane of columns_ words, which is why SetPixel steps by columns_ per plane.
            d->gpio_word = (long)(y % double_rows_) * kBitPlanes * columns_ + x;
            d->r_bit = r;
            d->g_bit = g;
            d->b_bit = b;
            // The mask clears only this pixel's own pins, so the other chain and the other
            // half-row sharing the word keep their bits.
            d->mask = ~(r | g | b);
        }
        fill.r_bit |= r;
        fill.g_bit |= g;
        fill.b_bit |= b;
    }
    // The fill designator ORs every chain's pins, so a single word written by Fill colours all
    // chains and both half-rows at once.
    fill.mask = ~(fill.r_bit | fill.g_bit | fill.b_bit);
    map->SetFillColorBits(fill);
}

bool Framebuffer::InitHardwareMapping(const char* named_hardware) {
    const HardwareMapping* h = FindHardwareMapping(named_hardware);
    if (!h) return false;
    hardware_mapping_ = h;
    return true;
}

bool Framebuffer::CheckGeometry(int rows, int parallel) {
    if (!hardware_mapping_) {
        fprintf(stderr, "No GPIO mapping selected.\n");
        return false;
    }
    if (rows < 4 || rows > 64 || rows % 2 != 0) {
        fprintf(stderr, "Panel rows must be even and within 4..64, but %d was requested.\n", rows);
        return false;
    }
    // The limit kMaxParallelChains comes first, then the selected mapping's own limit, so the
    // message names the mapping only when the mapping is what restricts the request.
    if (parallel < 1 || parallel > kMaxParallelChains) {
        fprintf(stderr, "Parallel chains must be within 1..%d, but %d was requested.\n", kMaxParallelChains, parallel);
        return false;
    }
    const int chains = hardware_mapping_->max_parallel_chains;
    if (parallel > chains) {
        fprintf(stderr, "The %s GPIO mapping only supports %d parallel chain%s, but %d was requested.\n",
                hardware_mapping_->name, chains, chains > 1 ? "s" : "", parallel);
        return false;
    }
    return true;
}

// Each plane shows for twice as long as the one below, except that the lowest dither_bits + 1
// planes share the base time. Example: 130 ns with dither 2 gives 130, 130, 130, 260, 520 and so
// on.
std::vector<int> Framebuffer::PlaneTimings(int pwm_lsb_nanoseconds, int dither_bits) {
    std::vector<int> timings(kBitPlanes);
    int nanos = pwm_lsb_nanoseconds;
    for (int b = 0; b < kBitPlanes; ++b) {
        timings[b] = nanos;
        if (b >= dither_bits) nanos *= 2;
    }
    return timings;
}

bool Framebuffer::InitGPIO(GPIO* io, int rows, int parallel, bool allow_hardware_pulsing, int pwm_lsb_nanoseconds,
                           int dither_bits, int row_address_type) {
    // GPIO is set up once per process; later calls return true and ignore their arguments.
    // hardware_mapping_ must already be set.
    if (row_setter_ != nullptr) return true;
    const HardwareMapping& h = *hardware_mapping_;
    RowAddressSetter* setter = CreateRowAddressSetter(row_address_type, rows / 2, h);
    if (!setter) {
        fprintf(stderr, "Unknown row address type %d.\n", row_address_type);
        return false;
    }
    const gpio_bits_t wanted = h.output_enable | h.clock | h.strobe | ColorPins(h, parallel) | setter->need_bits();
    const bool adafruit_special = strcasecmp(h.name, "adafruit-hat-pwm") == 0;
    const gpio_bits_t granted = io->InitOutputs(wanted, adafruit_special);
    // A partial claim is refused: the setter is deleted and the unclaimed pins are printed as a
    // mask.
    if (granted != wanted) {
        fprintf(stderr, "Not all GPIO pins of the %s mapping could be claimed (missing 0x%08x); "
                        "another program or output may use them.\n",
                h.name, (unsigned)(wanted & ~granted));
        delete setter;
        return false;
    }
    row_setter_ = setter;
    pulser_ = PinPulser::Create(io, h.output_enable, allow_hardware_pulsing, PlaneTimings(pwm_lsb_nanoseconds, dither_bits));
    return true;
}

void Framebuffer::ReleaseGPIO() {
    delete pulser_;
    pulser_ = nullptr;
    delete row_setter_;
    row_setter_ = nullptr;
}

bool Framebuffer::SetPWMBits(uint8_t value) {
    // pwm_bits_ must be in 1..kBitPlanes.
    if (value < 1 || value > kBitPlanes) return false;
    pwm_bits_ = value;
    return true;
}

uint16_t Framebuffer::LuminanceCIE1931(uint8_t value, uint8_t brightness) {
    // Brightness 0 gives black, and anything above 100 is treated as 100.
    if (brightness == 0) return 0;
    if (brightness > kMaxBrightness) brightness = kMaxBrightness;
    return LuminanceTable()[(brightness - 1) * 256 + value];
}

uint16_t Framebuffer::MapColor(uint8_t value) const {
    if (do_luminance_correct_) return LuminanceCIE1931(value, brightness_);
    // Without correction, the scaled 8-bit value is shifted up by three bits. Example: brightness
    // 100 and value 255 give 255 << 3 = 2040.
    return (uint16_t)((uint8_t)(brightness_ * value / 100) << 3);
}

void Framebuffer::Clear() {
    // With inverted colour, all-zero bits would mean full light, so black is written through Fill,
    // which inverts the levels.
    if (inverse_color_) {
        Fill(0, 0, 0);
    } else {
        memset(bitplane_buffer_, 0, buffer_size_);
    }
}

void Framebuffer::Levels(uint8_t r, uint8_t g, uint8_t b, uint16_t levels[3]) const {
    levels[0] = MapColor(r);
    levels[1] = MapColor(g);
    levels[2] = MapColor(b);
    if (inverse_color_) {
        // Inverting the levels flips every plane bit, so a lit pin becomes a zero bit.
        for (int c = 0; c < 3; ++c) levels[c] = ~levels[c];
    }
}

gpio_bits_t Framebuffer::PlaneBits(const uint16_t levels[3], int plane, const PixelDesignator& d) {
    // Branch-free: a lit bit selects the pin word by multiplication.
    return ((levels[0] >> plane) & 1) * d.r_bit | ((levels[1] >> plane) & 1) * d.g_bit |
           ((levels[2] >> plane) & 1) * d.b_bit;
}

void Framebuffer::Fill(uint8_t r, uint8_t g, uint8_t b) {
    uint16_t levels[3];
    Levels(r, g, b, levels);
    const PixelDesignator& fill = (*shared_mapper_)->GetFillColorBits();
    // Only the top pwm_bits_ planes are written; lower planes are never shown, so they are left as
    // they are.
    for (int p = kBitPlanes - pwm_bits_; p < kBitPlanes; ++p) {
        const gpio_bits_t plane_bits = PlaneBits(levels, p, fill);
        for (int row = 0; row < double_rows_; ++row) {
            gpio_bits_t* word = ValueAt(row, 0, p);
            for (int col = 0; col < columns_; ++col) word[col] = plane_bits;
        }
    }
}

void Framebuffer::SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const PixelDesignator* d = (*shared_mapper_)->get(x, y);
    // A negative gpio_word marks a pixel with no place in the buffer, and it is skipped.
    if (d == nullptr || d->gpio_word < 0) return;
    uint16_t levels[3];
    Levels(r, g, b, levels);
    const int min_plane = kBitPlanes - pwm_bits_;
    gpio_bits_t* word = bitplane_buffer_ + d->gpio_word + (size_t)min_plane * columns_;
    for (int p = min_plane; p < kBitPlanes; ++p, word += columns_) {
        *word = (*word & d->mask) | PlaneBits(levels, p, *d);
    }
}

void Framebuffer::DumpToMatrix(GPIO* io, int pwm_low_bit) {
    const HardwareMapping& h = *hardware_mapping_;
    const gpio_bits_t color_clk_mask = h.clock | ColorPins(h, parallel_);
    // Interlaced: even rows first, then the odd ones (rounded up for an odd row count).
    const int half_double = (double_rows_ + 1) / 2;
    int start_plane = kBitPlanes - pwm_bits_;
    // The start is the higher of pwm_low_bit and the lowest plane in use.
    if (pwm_low_bit > start_plane) start_plane = pwm_low_bit;
    for (int d = 0; d < double_rows_; ++d) {
        const int row = scan_mode_ == 0 ? d : (d < half_double ? d * 2 : (d - half_double) * 2 + 1);
        for (int p = start_plane; p < kBitPlanes; ++p) {
            const gpio_bits_t* row_data = ValueAt(row, 0, p);
            for (int col = 0; col < columns_; ++col) {
                io->WriteMaskedBits(row_data[col], color_clk_mask);  // also drops the clock
                io->SetBits(h.clock);
            }
            io->ClearBits(color_clk_mask);
            // The previous plane's light pulse must end before the row address and the latch
            // change, or that light would show on the new row's data.
            if (pulser_) pulser_->WaitPulseFinished();
            if (row_setter_) row_setter_->SetRowAddress(io, row);
            io->SetBits(h.strobe);
            io->ClearBits(h.strobe);
            // The plane's own pulse runs while the next plane is being shifted in.
            if (pulser_) pulser_->SendPulse(p);
        }
    }
}

void Framebuffer::Serialize(const char** data, size_t* len) const {
    *data = reinterpret_cast<const char*>(bitplane_buffer_);
    *len = buffer_size_;
}

bool Framebuffer::Deserialize(const char* data, size_t len) {
    // Only a buffer of exactly the same size, meaning the same geometry, is accepted.
    if (len != buffer_size_ || data == nullptr) return false;
    memcpy(bitplane_buffer_, data, len);
    return true;
}

void Framebuffer::CopyFrom(const Framebuffer* other) {
    // A frame of a different size, or a copy onto itself, leaves this buffer unchanged.
    if (other == this || other->buffer_size_ != buffer_size_) return;
    memcpy(bitplane_buffer_, other->bitplane_buffer_, buffer_size_);
}

}  // namespace internal
}  // namespace rgb_matrix
