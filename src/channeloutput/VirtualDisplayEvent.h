#pragma once

// Builds the preview's per-frame event: compares each pixel's colour with the one last
// sent, groups the changed pixels by colour and writes
//   "id: N\r\nevent: message\r\ndata: GROUP|GROUP...\r\n\r\n"
// where a group is the colour as three digits (R, G, B >> 2), ":", then the location of
// every changed pixel of that colour. Digits come from ALPHABET. A location is x then Y,
// rows from the top, two digits each (6 bits a digit), or three each when the display is 4096 or more wide
// or high: one form for the whole display, so a browser can split locations apart.
// Groups are ordered by their colour text; within a group pixels keep list order.
//
// Owned by one output and used only on its output thread. Reserve() sizes every buffer
// once; Encode() allocates nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VirtualDisplayPixelMap.h"

class VirtualDisplayEvent {
public:
    static constexpr char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    static constexpr int SIX_DIGIT_SIDE = 4096;

    // `pixels` must outlive this object; their location (x, y) is sent as it stands, y
    // from the top as a canvas counts rows. x below width, y below height.
    void Reserve(const std::vector<VirtualDisplayPixel>& pixels, int width, int height);

    // The colour a pixel shows for this channel data, each component >> 2 (0..63).
    static void PixelColor(const VirtualDisplayPixel& p, const uint8_t* channelData, uint8_t out[3]);

    // Compares with and updates lastColors; the event text is data()/size(), size() 0 when
    // no pixel changed.
    size_t Encode(const uint8_t* channelData, int eventId);
    // The next Encode sends every pixel that is not black (a new browser starts black).
    void Forget();
    // The next Encode sends every pixel (browsers missed events).
    void ForgetAll();
    // No event this frame.
    void Clear() { m_size = 0; }

    const char* data() const { return m_text.data(); }
    size_t size() const { return m_size; }
    int changedPixels() const { return m_changed; }
    int colors() const { return m_colors; }
    bool sixDigits() const { return m_sixDigits; }

private:
    void sortChanges();

    const std::vector<VirtualDisplayPixel>* m_pixels = nullptr;
    int m_width = 0;
    std::vector<uint8_t> m_lastColors;  // width × height × 3, reduced colours
    std::vector<uint32_t> m_position;   // per pixel: its offset in m_lastColors
    std::vector<uint64_t> m_changes;    // (colour sort key << 32) | pixel index
    std::vector<uint64_t> m_sortScratch;
    std::vector<uint32_t> m_colorOf;    // per pixel: its reduced colour this frame
    std::vector<char> m_text;
    size_t m_size = 0;
    int m_changed = 0;
    int m_colors = 0;
    bool m_sixDigits = false;
};
