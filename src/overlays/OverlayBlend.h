#pragma once

// The overlay pass's copy rules over n channel bytes, from a model's channel data (src)
// onto the channel-data buffer (dst). Pure and allocation-free; any thread.

#include <cstddef>
#include <cstdint>

// Each non-zero byte replaces the one below it.
void OverlayTransparent(uint8_t* dst, const uint8_t* src, size_t n);
// Each group of three bytes (from the first) replaces the three below when any of them is
// non-zero, zeros included. A last partial group is treated as a group of its own bytes.
void OverlayTransparentRGB(uint8_t* dst, const uint8_t* src, size_t n);
// The same without a byte shuffle: what processors without one run (and tests check).
void OverlayTransparentRGBPortable(uint8_t* dst, const uint8_t* src, size_t n);
