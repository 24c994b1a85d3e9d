#pragma once

// A panel wall in a window on an X server (plugin "x11-matrix-output"), so a layout can be
// designed and watched without the hardware. It reads the same panel configuration as the
// panel outputs (PanelOutputLayout) plus "scale" (screen pixels per panel pixel, default
// 10) and "title" (window and icon name). Each panel is drawn as its physical pixels run,
// at its place in the matrix: a panel facing 'U' shows its content upside down next to its
// neighbours. A panel facing 'L' or 'R' cannot show its physical rows across a slot that
// is turned, so it is drawn turned a quarter clockwise (its first row down the right edge
// of its slot); no panel ever draws outside its own slot.
//
// Threads: Init and Close on the main thread; RawSendData draws into the image and puts it
// into the window on the output's own thread, with every frame's X calls under the display
// lock (Xlib is put into thread-safe mode once, by the first constructor). Close stops that
// thread before the image and the display are freed. X errors are logged, never fatal: a
// lost X server disables the window with a warning, the daemon runs on.

#include <atomic>
#include <memory>
#include <string>

#include "channeloutput/PanelOutputLayout.h"
#include "channeloutput/ThreadedChannelOutput.h"

// Xlib's types, kept out of users of this header.
struct _XDisplay;
struct _XGC;
struct _XImage;

class X11PanelMatrixOutput : public ThreadedChannelOutput {
public:
    static constexpr int DEFAULT_SCALE = 10;
    // X window sizes are 16-bit; larger images are refused.
    static constexpr int MAX_WINDOW_SIDE = 32767;

    X11PanelMatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~X11PanelMatrixOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void DumpConfig() override;
    int RawSendData(unsigned char* channelData) override;

    int scaledWidth() const { return m_scaledWidth; }
    int scaledHeight() const { return m_scaledHeight; }

private:
    // Fills the image from the channel data; no X calls.
    void drawPanels(const unsigned char* channelData);
    // Frees the window, pixmap, GC, image and connection; the output thread must be stopped.
    void closeDisplay();
    // Xlib's exit handler for a lost connection (on whichever thread made the X call).
    static void connectionLost(_XDisplay* display, void* self);

    PanelOutputLayout m_layout;
    int m_scale = DEFAULT_SCALE;
    int m_scaledWidth = 0;
    int m_scaledHeight = 0;
    std::string m_title = "x11-matrix-output";

    // scaledWidth x scaledHeight pixels of 4 bytes: blue, green, red, 0. Owned by m_image
    // once that exists (freed with it), before that by this object.
    unsigned char* m_imageData = nullptr;
    _XDisplay* m_display = nullptr;
    int m_screen = 0;
    unsigned long m_window = 0;
    unsigned long m_pixmap = 0;
    _XGC* m_gc = nullptr;
    _XImage* m_image = nullptr;
    // The X server went away: no more drawing.
    std::atomic<bool> m_lost{false};
};
