#include "overlays/OverlayBlend.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// 16-byte vectors of the compiler's own (SSE2 on x86-64, NEON on ARM): the pass must stay
// near memcpy speed, and plain loops are not vectorised at the build's optimisation level.
namespace {

typedef uint8_t V16 __attribute__((vector_size(16)));

inline V16 load(const uint8_t* p) {
    V16 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void store(uint8_t* p, V16 v) { memcpy(p, &v, sizeof(v)); }

// All ones in lanes whose byte is zero.
inline V16 zeroMask(V16 v) { return (V16)(v == 0); }

// Lane masks of the three colour positions in a 48-byte block (16 pixels) for each of its
// three vectors: kPhase[k][p] has ones where byte 16k + j is colour p of its pixel.
struct PhaseMasks {
    V16 m[3][3];
    PhaseMasks() {
        for (int k = 0; k < 3; k++) {
            for (int p = 0; p < 3; p++) {
                for (int j = 0; j < 16; j++) m[k][p][j] = ((16 * k + j) % 3 == p) ? 0xFF : 0;
            }
        }
    }
};
const PhaseMasks kPhase;

inline void scalarRGB(uint8_t* dst, const uint8_t* src, size_t from, size_t to) {
    for (size_t i = from; i + 3 <= to; i += 3) {
        if (src[i] | src[i + 1] | src[i + 2]) {
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i + 2];
        }
    }
}

} // namespace

void OverlayTransparent(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        V16 s = load(src + i);
        store(dst + i, (load(dst + i) & zeroMask(s)) | s);
    }
    for (; i < n; i++) {
        if (src[i]) dst[i] = src[i];
    }
}

namespace {

// The vector kernels of TransparentRGB walk 48-byte blocks (16 whole pixels) from `i` and
// return where they stopped; the rest goes pixel by pixel.

// Portable: each byte ORed with the other two bytes of its pixel (a first colour takes the
// two after it, a second its neighbours, a third the two before it), read by unaligned
// loads around it. Starts after the first pixel and stops 50 bytes before the end, as it
// reads two bytes either side.
size_t rgbBlocksMasked(uint8_t* dst, const uint8_t* src, size_t i, size_t whole) {
    if (i < 3) {
        scalarRGB(dst, src, i, whole < 3 ? whole : 3);
        i = 3;
    }
    for (; i + 50 <= whole; i += 48) {
        for (int k = 0; k < 3; k++) {
            const uint8_t* s = src + i + 16 * k;
            const V16 c = load(s), l1 = load(s - 1), l2 = load(s - 2), r1 = load(s + 1), r2 = load(s + 2);
            const V16 first = kPhase.m[k][0], last = kPhase.m[k][2];
            const V16 any = c | (r1 & ~last) | (l1 & ~first) | (r2 & first) | (l2 & last);
            const V16 keep = zeroMask(any);
            store(dst + i + 16 * k, (load(dst + i + 16 * k) & keep) | (c & ~keep));
        }
    }
    return i;
}

#if defined(__x86_64__) || defined(__aarch64__)
// With a byte shuffle (SSSE3's pshufb, AArch64's tbl): OR three bytes starting at every
// lane once, then give every lane the value of its pixel's first lane. Vector k of a block
// starts its ORs k bytes early, so every pixel start it needs is one of its lanes and no
// read leaves the block.
struct ShuffleIndex {
    V16 idx[3];
    ShuffleIndex() {
        for (int k = 0; k < 3; k++) {
            for (int j = 0; j < 16; j++) idx[k][j] = uint8_t(j - (16 * k + j) % 3 + k);
        }
    }
};
const ShuffleIndex kShuffle;

#if defined(__x86_64__)
__attribute__((target("ssse3"))) inline V16 byteShuffle(V16 v, V16 idx) {
    return (V16)_mm_shuffle_epi8((__m128i)v, (__m128i)idx);
}
#else
inline V16 byteShuffle(V16 v, V16 idx) { return (V16)vqtbl1q_u8((uint8x16_t)v, (uint8x16_t)idx); }
#endif

#if defined(__x86_64__)
__attribute__((target("ssse3")))
#endif
size_t rgbBlocksShuffled(uint8_t* dst, const uint8_t* src, size_t i, size_t whole) {
    for (; i + 48 <= whole; i += 48) {
        for (int k = 0; k < 3; k++) {
            const uint8_t* s = src + i + 16 * k;
            const V16 or3 = load(s - k) | load(s - k + 1) | load(s - k + 2);
            const V16 keep = zeroMask(byteShuffle(or3, kShuffle.idx[k]));
            store(dst + i + 16 * k, (load(dst + i + 16 * k) & keep) | (load(s) & ~keep));
        }
    }
    return i;
}
#endif

size_t rgbBlocks(uint8_t* dst, const uint8_t* src, size_t whole) {
#if defined(__x86_64__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    return shuffle ? rgbBlocksShuffled(dst, src, 0, whole) : rgbBlocksMasked(dst, src, 0, whole);
#elif defined(__aarch64__)
    return rgbBlocksShuffled(dst, src, 0, whole);
#else
    return rgbBlocksMasked(dst, src, 0, whole);
#endif
}

} // namespace

void OverlayTransparentRGB(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t whole = n - n % 3;
    scalarRGB(dst, src, rgbBlocks(dst, src, whole), whole);
    bool lit = false;
    for (size_t j = whole; j < n; j++) lit = lit || src[j];
    if (lit) {
        for (size_t j = whole; j < n; j++) dst[j] = src[j];
    }
}

void OverlayTransparentRGBPortable(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t whole = n - n % 3;
    scalarRGB(dst, src, rgbBlocksMasked(dst, src, 0, whole), whole);
    bool lit = false;
    for (size_t j = whole; j < n; j++) lit = lit || src[j];
    if (lit) {
        for (size_t j = whole; j < n; j++) dst[j] = src[j];
    }
}
