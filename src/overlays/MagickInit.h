#pragma once

#include <Magick++.h>

#include <mutex>

// Magick++ must be initialised once per process before its first image.
inline void EnsureMagickInitialized() {
    static std::once_flag ready;
    std::call_once(ready, [] { Magick::InitializeMagick(nullptr); });
}
