#pragma once

// A recording GPIO backend and a model of what a HUB75 panel chain makes of the recorded pin
// words: it shifts colour bits on rising clock edges, latches them on the strobe, decodes the
// row lines the way each row-addressing scheme drives them, and notes what is lit whenever
// output-enable goes low. Tests compare that against the image they drew, so a fault in the
// bit planes, the word layout, the scan order or a row setter shows as a wrong pixel or row.

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "GPIO.h"
#include "HardwareMapping.h"

namespace kivtest {

using rgb_matrix::gpio_bits_t;

// The 11-bit level of an 8-bit value at full brightness, from the CIE 1931 lightness formula
// (worked here independently of the driver's table).
inline int CieLevel(int v) {
    const double l = 100.0 * v / 255.0;
    const double y = l <= 8 ? l / 902.3 : std::pow((l + 16) / 116.0, 3);
    return (int)std::lround(y * 2047);
}

class RecordingRegisters : public rgb_matrix::GPIORegisters {
public:
    struct Write {
        bool set;
        gpio_bits_t bits;
    };
    void ConfigurePin(int pin, bool output) override { configured[pin] = output; }
    void WriteSet(gpio_bits_t bits) override { log.push_back({true, bits}); }
    void WriteClear(gpio_bits_t bits) override { log.push_back({false, bits}); }

    std::map<int, bool> configured;  // pin -> output
    std::vector<Write> log;
};

// One output-enable pulse: the row the panel had selected and the latched colour words, one
// per shifted column (first shifted first).
struct LitRow {
    int row;
    std::vector<gpio_bits_t> columns;
};

class PanelModel {
public:
    PanelModel(const rgb_matrix::internal::HardwareMapping& h, int row_address_type, int double_rows)
        : h_(h), type_(row_address_type), double_rows_(double_rows) {}

    // Replays writes in order, starting from the pin levels `initial`.
    std::vector<LitRow> Replay(const std::vector<RecordingRegisters::Write>& log, gpio_bits_t initial) {
        std::vector<LitRow> lit;
        gpio_bits_t state = initial;
        for (const auto& w : log) {
            const gpio_bits_t next = w.set ? (state | w.bits) : (state & ~w.bits);
            const gpio_bits_t rising = next & ~state;
            const gpio_bits_t falling = state & ~next;
            state = next;
            if (rising & h_.clock) shifted_.push_back(state);
            if (rising & h_.strobe) {
                latched_ = shifted_;
                shifted_.clear();
            }
            RowLines(state, rising);
            if (falling & h_.output_enable) lit.push_back({CurrentRow(state), latched_});
        }
        return lit;
    }

    // Data bits clocked into a row shift register since the last pulse, for checking how many
    // edges a scheme gives.
    size_t last_shift_count = 0;

private:
    void RowLines(gpio_bits_t state, gpio_bits_t rising) {
        if ((type_ == 1 || type_ == 3) && (rising & h_.a)) {
            row_samples_.push_back((state & (type_ == 1 ? h_.b : h_.c)) != 0);
        }
        if (type_ == 4) {
            if (rising & h_.c) row_samples_.clear();  // BK high: a new row pattern follows
            if (rising & h_.a) row_samples_.push_back((state & h_.b) != 0);
        }
    }

    int CurrentRow(gpio_bits_t state) {
        switch (type_) {
            case 0: {
                const gpio_bits_t lines[5] = {h_.a, h_.b, h_.c, h_.d, h_.e};
                int row = 0;
                for (int bit = 0; bit < 5; ++bit)
                    if (state & lines[bit]) row |= 1 << bit;
                return row;
            }
            case 1:
            case 3:
                // The register keeps its pattern when the row did not change.
                if (!row_samples_.empty()) {
                    last_shift_count = row_samples_.size();
                    shift_row_ = -1;
                    const bool selected = type_ == 3;  // type 1 selects with the one low bit
                    for (int i = 0; i < double_rows_ && i < (int)row_samples_.size(); ++i) {
                        if (row_samples_[i] == selected) shift_row_ = shift_row_ == -1 ? double_rows_ - 1 - i : -2;
                    }
                    row_samples_.clear();
                }
                return shift_row_;
            case 2: {
                const gpio_bits_t lines[4] = {h_.a, h_.b, h_.c, h_.d};
                int low = -1;
                for (int i = 0; i < 4; ++i)
                    if (!(state & lines[i])) low = low == -1 ? i : -2;
                return low;
            }
            case 4: {
                if (row_samples_.size() == 8) {
                    sm_low_ = -1;
                    for (int i = 0; i < 8; ++i)
                        if (row_samples_[i]) sm_low_ = sm_low_ == -1 ? 7 - i : -2;
                    row_samples_.clear();
                }
                if (sm_low_ < 0) return sm_low_;
                return sm_low_ | ((state & h_.d) ? 8 : 0) | ((state & h_.e) ? 16 : 0);
            }
        }
        return -1;
    }

    const rgb_matrix::internal::HardwareMapping& h_;
    const int type_;
    const int double_rows_;
    std::vector<gpio_bits_t> shifted_;
    std::vector<gpio_bits_t> latched_;
    std::vector<bool> row_samples_;
    int shift_row_ = -1;
    int sm_low_ = -1;
};

// The levels the lit rows of one scan showed, per pixel of the framebuffer's canvas and pin
// of the colour triple (r, g, b inputs): index ((y * columns) + x) * 3 + pin. `lit` holds
// double_rows x planes pulses in scan order, planes first_plane..10 per row.
inline std::vector<int> DecodeLevels(const std::vector<LitRow>& lit, const rgb_matrix::internal::HardwareMapping& h,
                                     int rows, int columns, int parallel, int scan_mode, int first_plane) {
    const int double_rows = rows / 2;
    const int planes = 11 - first_plane;
    const int half = (double_rows + 1) / 2;
    std::vector<int> got((size_t)rows * parallel * columns * 3, 0);
    for (size_t e = 0; e < lit.size() && e < (size_t)double_rows * planes; ++e) {
        const int d = (int)e / planes;
        const int plane = first_plane + (int)e % planes;
        const int row = scan_mode == 0 ? d : (d < half ? 2 * d : 2 * (d - half) + 1);
        for (int x = 0; x < columns && x < (int)lit[e].columns.size(); ++x) {
            const gpio_bits_t w = lit[e].columns[x];
            for (int chain = 0; chain < parallel; ++chain) {
                const auto& p = h.p[chain];
                const gpio_bits_t pins[2][3] = {{p.r1, p.g1, p.b1}, {p.r2, p.g2, p.b2}};
                for (int lower = 0; lower < 2; ++lower) {
                    const int y = chain * rows + lower * double_rows + row;
                    for (int k = 0; k < 3; ++k)
                        if (w & pins[lower][k]) got[((size_t)y * columns + x) * 3 + k] |= 1 << plane;
                }
            }
        }
    }
    return got;
}

}  // namespace kivtest
