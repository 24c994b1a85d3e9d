/*
 * Turns one frame of channel data into a preview event that holds only the pixels whose reduced
 * colour changed since the last event. Reserve records the pixel list and sizes every buffer.
 * Encode then compares each pixel with m_lastColors and collects each change as a 64-bit key of
 * colour rank and pixel index. It radix-sorts the keys with sortChanges and writes one text group
 * per colour. Forget and ForgetAll reset the remembered colours so that the next Encode resends
 * pixels, while Clear only drops the current event; Encode returns 0 until Reserve has run.
 */
#include "VirtualDisplayEvent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Rank of each digit's character in byte order ("+" and "/" sort before "0"), so sorting
// by rank sorts the colour texts.
struct DigitRanks {
    // Indexed by digit value 0..63; rank[62] ('+') is 0, rank[63] ('/') is 1 and rank[0] ('0') is
    // 2.
    uint8_t rank[64];
    DigitRanks() {
        for (int d = 0; d < 64; d++) {
            int r = 0;
            for (int e = 0; e < 64; e++)
                if ((unsigned char)VirtualDisplayEvent::ALPHABET[e] < (unsigned char)VirtualDisplayEvent::ALPHABET[d]) r++;
            rank[d] = uint8_t(r);
        }
    }
};
const DigitRanks RANKS;

} // namespace

void VirtualDisplayEvent::Reserve(const std::vector<VirtualDisplayPixel>& pixels, int width, int height) {
    // Only the pointer is kept, so each Encode reads the caller's vector as it stands at that
    // time.
    m_pixels = &pixels;
    m_width = width;
    // One form is chosen for the whole display, so every location in an event has the same length.
    m_sixDigits = width >= SIX_DIGIT_SIDE || height >= SIX_DIGIT_SIDE;
    // All zeros means black is assumed on screen, so the first Encode sends only pixels that are
    // not black.
    m_lastColors.assign(size_t(width) * height * 3, 0);
    m_position.resize(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++)
        m_position[i] = uint32_t((size_t(pixels[i].y) * width + pixels[i].x) * 3);
    m_changes.reserve(pixels.size());
    m_sortScratch.resize(pixels.size());
    m_colorOf.resize(pixels.size());
    // Head and tail, then per pixel its location and at most one group ("|RGB:").
    const size_t locationDigits = m_sixDigits ? 6 : 4;
    // For example, 1,000 pixels in the four-digit form need 64 + 1,000 * 9 = 9,064 bytes, which is
    // enough even if every pixel opens its own group.
    m_text.resize(64 + pixels.size() * (locationDigits + 5));
    m_size = 0;
}

void VirtualDisplayEvent::sortChanges() {
    // Two stable counting passes over the 18-bit colour key, 9 bits each: linear in the
    // changes, where a comparison sort of 50,000 changes cost milliseconds a frame. Stable,
    // so pixels of one colour keep list order.
    constexpr int BITS = 9, BUCKETS = 1 << BITS;
    uint32_t count[BUCKETS + 1];
    uint64_t* from = m_changes.data();
    uint64_t* to = m_sortScratch.data();
    const size_t n = m_changes.size();
    for (int pass = 0; pass < 2; pass++) {
        // Bits 32..40 in the first pass and 41..49 in the second: the 18-bit key sits above the
        // 32-bit index.
        const int shift = 32 + pass * BITS;
        std::fill(count, count + BUCKETS + 1, 0);
        // Slot b + 1 counts bucket b, so after the prefix sum count[b] is where bucket b starts.
        for (size_t i = 0; i < n; i++) count[((from[i] >> shift) & (BUCKETS - 1)) + 1]++;
        for (int b = 0; b < BUCKETS; b++) count[b + 1] += count[b];
        // The post-increment hands out consecutive slots, keeping equal keys in input order.
        // m_sortScratch must be as large as m_changes; Reserve sizes both to the pixel count.
        for (size_t i = 0; i < n; i++) to[count[(from[i] >> shift) & (BUCKETS - 1)]++] = from[i];
        std::swap(from, to);
    }
    // After an even number of passes the result is back in m_changes.
}

void VirtualDisplayEvent::PixelColor(const VirtualDisplayPixel& p, const uint8_t* c, uint8_t out[3]) {
    const uint8_t* ch = c + p.channel;
    // Fixed pixels read no channel data; their configured colour is reduced in the same way.
    if (p.kind == VD_FIXED) {
        out[0] = p.fixedColor[0] >> 2;
        out[1] = p.fixedColor[1] >> 2;
        out[2] = p.fixedColor[2] >> 2;
        return;
    }
    // A nonzero fourth (white) channel overrides red, green and blue with an even grey; with white
    // at 0 the first three channels are used.
    if (p.channelCount == 4 && ch[3]) {
        out[0] = out[1] = out[2] = ch[3] >> 2;
        return;
    }
    uint8_t r = 0, g = 0, b = 0;
    if (p.channelCount == 1) {
        switch (p.kind) {
        case VD_SINGLE_RED: r = ch[0]; break;
        case VD_SINGLE_BLUE: b = ch[0]; break;
        case VD_SINGLE_GREEN: g = ch[0]; break;
        default: r = g = b = ch[0]; break;
        }
    } else {
        switch (p.kind) {
        case VD_RBG: r = ch[0], g = ch[2], b = ch[1]; break;
        case VD_GRB: r = ch[1], g = ch[0], b = ch[2]; break;
        case VD_GBR: r = ch[2], g = ch[0], b = ch[1]; break;
        case VD_BRG: r = ch[1], g = ch[2], b = ch[0]; break;
        case VD_BGR: r = ch[2], g = ch[1], b = ch[0]; break;
        default: r = ch[0], g = ch[1], b = ch[2]; break;
        }
    }
    // For example, 255 >> 2 = 63 and 128 >> 2 = 32: each component keeps six bits, one alphabet
    // digit.
    out[0] = r >> 2;
    out[1] = g >> 2;
    out[2] = b >> 2;
}

void VirtualDisplayEvent::Forget() {
    std::fill(m_lastColors.begin(), m_lastColors.end(), 0);
}

void VirtualDisplayEvent::ForgetAll() {
    // No reduced colour reaches 0xFF, so every pixel counts as changed.
    std::fill(m_lastColors.begin(), m_lastColors.end(), 0xFF);
}

size_t VirtualDisplayEvent::Encode(const uint8_t* channelData, int eventId) {
    m_size = 0;
    m_changed = 0;
    m_colors = 0;
    // Without Reserve there is no pixel list, and the event stays empty.
    if (!m_pixels) return 0;
    const std::vector<VirtualDisplayPixel>& pixels = *m_pixels;
    m_changes.clear();
    uint8_t* last = m_lastColors.data();
    for (size_t i = 0; i < pixels.size(); i++) {
        uint8_t c[3];
        PixelColor(pixels[i], channelData, c);
        uint8_t* l = last + m_position[i];
        // Unchanged pixels are skipped. A changed pixel updates its remembered colour at once, so
        // the next Encode compares against what this event sends.
        if (l[0] == c[0] && l[1] == c[1] && l[2] == c[2]) continue;
        l[0] = c[0];
        l[1] = c[1];
        l[2] = c[2];
        // The plain colour bits choose the digits written; the rank key below only orders the
        // groups. For example, component 63 writes '/' but ranks 1, ahead of component 0 ('0',
        // rank 2).
        m_colorOf[i] = (uint32_t(c[0]) << 12) | (uint32_t(c[1]) << 6) | c[2];
        const uint64_t key = (uint64_t(RANKS.rank[c[0]]) << 12) | (uint64_t(RANKS.rank[c[1]]) << 6) | RANKS.rank[c[2]];
        m_changes.push_back((key << 32) | i);
    }
    // Nothing changed: size and counters stay 0, so the caller sends no event.
    if (m_changes.empty()) return 0;
    sortChanges();

    char* out = m_text.data();
    char* p = out + snprintf(out, 40, "id: %d\r\nevent: message\r\ndata: ", eventId);
    // No real key reaches ~0 because keys have 18 bits, so the first change always opens a group
    // and '|' only appears between groups.
    uint64_t currentKey = ~0ull;
    for (uint64_t e : m_changes) {
        const uint32_t i = uint32_t(e);
        if ((e >> 32) != currentKey) {
            if (currentKey != ~0ull) *p++ = '|';
            currentKey = e >> 32;
            const uint32_t color = m_colorOf[i];
            *p++ = ALPHABET[(color >> 12) & 63];
            *p++ = ALPHABET[(color >> 6) & 63];
            *p++ = ALPHABET[color & 63];
            *p++ = ':';
            m_colors++;
        }
        // Six digits carry 18 bits (up to 262,143) and four carry 12 bits (up to 4,095), the two
        // forms chosen by SIX_DIGIT_SIDE.
        const unsigned x = unsigned(pixels[i].x);
        const unsigned y = unsigned(pixels[i].y);
        if (m_sixDigits) {
            *p++ = ALPHABET[(x >> 12) & 63];
            *p++ = ALPHABET[(x >> 6) & 63];
            *p++ = ALPHABET[x & 63];
            *p++ = ALPHABET[(y >> 12) & 63];
            *p++ = ALPHABET[(y >> 6) & 63];
            *p++ = ALPHABET[y & 63];
        } else {
            *p++ = ALPHABET[(x >> 6) & 63];
            *p++ = ALPHABET[x & 63];
            *p++ = ALPHABET[(y >> 6) & 63];
            *p++ = ALPHABET[y & 63];
        }
    }
    // The blank line ends the server-sent event.
    memcpy(p, "\r\n\r\n", 4);
    p += 4;
    m_changed = int(m_changes.size());
    m_size = size_t(p - out);
    return m_size;
}
