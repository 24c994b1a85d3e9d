#pragma once

// Built-in bitmap fonts for text modes: characters 32-126 in five sizes (w × h: 4×6, 5×8,
// 6×8, 5×12, 7×9), one byte a row, the glyph in the w highest bits, leftmost bit first.
// Static data, any thread.

#include <cstdint>

// The h rows of `chr` in the w × h font; null for another size or character.
const uint8_t* fontGlyph(uint8_t w, uint8_t h, unsigned char chr);
