#include "RowAddressSetter.h"

namespace rgb_matrix {
namespace internal {

namespace {

// Type 0: the row number in binary, bit 0 on A .. bit 4 on E; only the lines the panel's row
// count needs are driven.
class DirectRowAddressSetter : public RowAddressSetter {
public:
    DirectRowAddressSetter(int double_rows, const HardwareMapping& h) {
        const gpio_bits_t lines[5] = {h.a, h.b, h.c, h.d, h.e};
        for (int bit = 0; bit < 5; ++bit) {
            if (bit == 0 || double_rows > (1 << bit)) row_mask_ |= lines[bit];
        }
        for (int row = 0; row < 32; ++row) {
            gpio_bits_t word = 0;
            for (int bit = 0; bit < 5; ++bit) {
                if (row & (1 << bit)) word |= lines[bit];
            }
            row_lookup_[row] = word & row_mask_;
        }
    }
    gpio_bits_t need_bits() const override { return row_mask_; }
    void SetRowAddress(GPIO* io, int row) override {
        if (row == last_row_) return;
        io->WriteMaskedBits(row_lookup_[row & 31], row_mask_);
        last_row_ = row;
    }

private:
    gpio_bits_t row_mask_ = 0;
    gpio_bits_t row_lookup_[32];
    int last_row_ = -1;
};

// Types 1 and 3: A clocks a register of one bit per row pair. Type 1 (data on B) marks the
// selected row with the one low bit and ends with an extra clock pulse; type 3 (data on C)
// marks it with the one high bit, ends with the clock dropped, and always shifts: those
// registers are clocked by the row change itself, so skipping would lose a step.
class ShiftRegisterRowAddressSetter : public RowAddressSetter {
public:
    ShiftRegisterRowAddressSetter(int double_rows, gpio_bits_t clock, gpio_bits_t data, bool selected_high)
        : double_rows_(double_rows), clock_(clock), data_(data), selected_high_(selected_high) {}
    gpio_bits_t need_bits() const override { return clock_ | data_; }
    void SetRowAddress(GPIO* io, int row) override {
        if (!selected_high_ && row == last_row_) return;
        for (int i = 0; i < double_rows_; ++i) {
            io->ClearBits(clock_);
            if ((i == double_rows_ - 1 - row) == selected_high_) {
                io->SetBits(data_);
            } else {
                io->ClearBits(data_);
            }
            io->SetBits(clock_);
        }
        if (selected_high_) {
            io->SetBits(clock_);
            io->ClearBits(clock_);
        } else {
            io->ClearBits(clock_);
            io->SetBits(clock_);
        }
        last_row_ = row;
    }

private:
    const int double_rows_;
    const gpio_bits_t clock_;
    const gpio_bits_t data_;
    const bool selected_high_;
    int last_row_ = -1;
};

// Type 2: one select line per row, four rows: the selected row's line is low.
class DirectABCDLineRowAddressSetter : public RowAddressSetter {
public:
    explicit DirectABCDLineRowAddressSetter(const HardwareMapping& h)
        : lines_{h.a, h.b, h.c, h.d}, row_mask_(h.a | h.b | h.c | h.d) {}
    gpio_bits_t need_bits() const override { return row_mask_; }
    void SetRowAddress(GPIO* io, int row) override {
        if (row == last_row_) return;
        io->WriteMaskedBits(~lines_[row % 4] & row_mask_, row_mask_);
        last_row_ = row;
    }

private:
    const gpio_bits_t lines_[4];
    const gpio_bits_t row_mask_;
    int last_row_ = -1;
};

// Type 4, SM5266 row drivers: an 8-bit register (A = DCK, B = DIN, C = BK blanking) picks the
// row within a group of eight, D and E pick the group directly.
class SM5266RowAddressSetter : public RowAddressSetter {
public:
    SM5266RowAddressSetter(int double_rows, const HardwareMapping& h)
        : dck_(h.a), din_(h.b), bk_(h.c), d_(double_rows > 8 ? h.d : 0), e_(double_rows > 16 ? h.e : 0) {}
    gpio_bits_t need_bits() const override { return dck_ | din_ | bk_ | d_ | e_; }
    void SetRowAddress(GPIO* io, int row) override {
        if (row == last_row_) return;
        io->SetBits(bk_);
        for (int position = 7; position >= 0; --position) {
            if (position == row % 8) {
                io->SetBits(din_);
            } else {
                io->ClearBits(din_);
            }
            // The chip needs the clock high for longer than one write.
            io->SetBits(dck_);
            io->SetBits(dck_);
            io->ClearBits(dck_);
        }
        io->ClearBits(bk_);
        const gpio_bits_t de_mask = d_ | e_;
        if (de_mask) {
            const gpio_bits_t de = ((row & 8) ? d_ : 0) | ((row & 16) ? e_ : 0);
            io->WriteMaskedBits(de, de_mask);
        }
        last_row_ = row;
    }

private:
    const gpio_bits_t dck_, din_, bk_, d_, e_;
    int last_row_ = -1;
};

}  // namespace

RowAddressSetter* CreateRowAddressSetter(int row_address_type, int double_rows, const HardwareMapping& h) {
    switch (row_address_type) {
        case 0: return new DirectRowAddressSetter(double_rows, h);
        case 1: return new ShiftRegisterRowAddressSetter(double_rows, h.a, h.b, false);
        case 2: return new DirectABCDLineRowAddressSetter(h);
        case 3: return new ShiftRegisterRowAddressSetter(double_rows, h.a, h.c, true);
        case 4: return new SM5266RowAddressSetter(double_rows, h);
        default: return nullptr;
    }
}

}  // namespace internal
}  // namespace rgb_matrix
