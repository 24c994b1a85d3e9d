// Register set-up of panel driver chips that do not light with their power-on defaults.
#include <strings.h>

#include <cstdio>

#include "Framebuffer.h"

namespace rgb_matrix {
namespace internal {

namespace {

struct ChipRegister {
    const char* pattern;  // one bit per column, repeating every 16 columns
    int latch_columns;    // the strobe is high while the last this many columns are shifted
};

// Shifts each register into every chip of the chain at once: a chip takes the value as a
// configuration register (rather than pixel data) because the latch is held over its end.
void WriteRegisters(GPIO* io, gpio_bits_t on, gpio_bits_t off, const ChipRegister* regs, int count, int columns) {
    const HardwareMapping& h = *Framebuffer::hardware_mapping();
    const gpio_bits_t mask = on | h.strobe;
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < columns; ++c) {
            gpio_bits_t value = regs[r].pattern[c % 16] == '0' ? off : on;
            if (c >= columns - regs[r].latch_columns) value |= h.strobe;
            io->WriteMaskedBits(value, mask);
            io->SetBits(h.clock);
            io->ClearBits(h.clock);
        }
        io->ClearBits(h.strobe);
    }
}

}  // namespace

void Framebuffer::InitializePanels(GPIO* io, const char* panel_type, int columns) {
    if (!panel_type || !*panel_type || !hardware_mapping_) return;
    const HardwareMapping& h = *hardware_mapping_;
    if (strncasecmp(panel_type, "fm6126", 6) == 0) {
        static const ChipRegister regs[] = {{"0111111111111111", 11}, {"0000000001000000", 12}};
        const gpio_bits_t on = ColorPins(h, kMaxParallelChains) | h.a;
        io->ClearBits(h.clock | h.strobe);
        WriteRegisters(io, on, h.a, regs, 2, columns);
    } else if (strncasecmp(panel_type, "fm6127", 6) == 0) {
        static const ChipRegister regs[] = {
            {"1111111111001110", 11}, {"1110000001100010", 12}, {"0101111100000000", 10}};
        WriteRegisters(io, ColorPins(h, 1), 0, regs, 3, columns);
    } else {
        fprintf(stderr, "Unknown panel type '%s'; typo ?\n", panel_type);
    }
}

}  // namespace internal
}  // namespace rgb_matrix
