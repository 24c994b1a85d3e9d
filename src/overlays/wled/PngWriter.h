#pragma once

// A minimal PNG writer (8-bit RGB, no filtering, zlib-compressed) for the effect gallery.
// Writes to a temporary name and renames it into place.

#include <cstdint>
#include <string>

// `rgb` holds width × height × 3 bytes, rows top to bottom. False (with errno set by the
// failing call) when the file could not be written.
bool writePng(const std::string& path, const uint8_t* rgb, int width, int height);
