/*
 * Shows a panel matrix in an X window by drawing each frame's channel data into a scaled 32-bit
 * image and putting that image on the window. Init reads the panel layout, allocates the image and
 * opens the display. It creates the image, pixmap, GC and window before handing on to
 * ThreadedChannelOutput::Init, and RawSendData then draws each frame. A lost X connection only
 * sets m_lost through connectionLost; drawing then stops, and closeDisplay frees memory without
 * touching the connection. Close and the destructor stop the thread before tearing down the X
 * resources.
 */
#include "channeloutput/X11PanelMatrixOutput.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "WarningHolder.h"
#include "channeloutput/JsonNumbers.h"
#include "log.h"

namespace {

// Xlib's own handlers end the program on any error; a lost or misbehaving X server must
// only cost the window.
int logXError(Display* display, XErrorEvent* event) {
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof(text));
    LogErr(kivlog::ChannelOut, "x11-matrix-output: X error %s (request %d)\n", text, (int)event->request_code);
    return 0;
}

// Xlib calls this on a fatal connection error; once it returns, the per-display exit handler set
// in Init runs instead of exit.
int logXIOError(Display* display) {
    LogErr(kivlog::ChannelOut, "x11-matrix-output: the connection to X server %s was lost\n", DisplayString(display));
    return 0;
}

} // namespace

X11PanelMatrixOutput::X11PanelMatrixOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {
    // XInitThreads has to come before every other Xlib call in the process, and the error handlers
    // are process-wide, so all three are set once, by the first constructor.
    static std::once_flag threadsInit;
    std::call_once(threadsInit, [] {
        XInitThreads();
        XSetErrorHandler(logXError);
        XSetIOErrorHandler(logXIOError);
    });
}

void X11PanelMatrixOutput::connectionLost(_XDisplay* display, void* self) {
    // Called instead of exit(): from here on Xlib sends nothing more on this connection,
    // and the output stops drawing; Close still frees what is left.
    static_cast<X11PanelMatrixOutput*>(self)->m_lost = true;
    WarningHolder::AddWarning("x11-matrix-output: the connection to the X server was lost; window closed");
}

X11PanelMatrixOutput::~X11PanelMatrixOutput() {
    LogDebug(kivlog::ChannelOut, "X11PanelMatrixOutput::~X11PanelMatrixOutput()\n");
    // The thread may draw until it is stopped; only then can the image go.
    ThreadedChannelOutput::Close();
    closeDisplay();
    // Frees the buffer only if it was never handed to an image; after a successful hand-over the
    // pointer is null and free does nothing.
    free(m_imageData);
}

int X11PanelMatrixOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "X11PanelMatrixOutput::Init(JSON)\n");
    if (!m_layout.Read(config, m_startChannel, 2.2, "x11-matrix-output")) {
        return 0;
    }
    // The layout, not the configured count, decides how many channels the output covers.
    m_channelCount = m_layout.channelCount();

    m_scale = JsonReadInt(config, "scale", DEFAULT_SCALE);
    if (config.isMember("title") && config["title"].isString()) {
        m_title = config["title"].asString();
    }
    // The products are taken in long long so that a huge scale cannot overflow int before the
    // MAX_WINDOW_SIDE test.
    if (m_scale < 1 || (long long)m_layout.width * m_scale > MAX_WINDOW_SIDE ||
        (long long)m_layout.height * m_scale > MAX_WINDOW_SIDE) {
        const std::string text = "x11-matrix-output: \"scale\" " + std::to_string(m_scale) +
                                 " does not give a window of 1 to 32767 pixels a side; output disabled";
        LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        return 0;
    }
    m_scaledWidth = m_layout.width * m_scale;
    m_scaledHeight = m_layout.height * m_scale;
    // A repeated Init drops any buffer still owned from before.
    free(m_imageData);
    // calloc: XDestroyImage frees the data with free().
    m_imageData = static_cast<unsigned char*>(calloc((size_t)m_scaledWidth * m_scaledHeight, 4));
    if (!m_imageData) {
        LogErr(kivlog::ChannelOut, "x11-matrix-output: no memory for a %dx%d image\n", m_scaledWidth, m_scaledHeight);
        return 0;
    }

    const char* env = getenv("DISPLAY");
    // An unset or empty DISPLAY falls back to ":0".
    const std::string displayName = (env && *env) ? env : ":0";
    m_display = XOpenDisplay(displayName.c_str());
    if (!m_display) {
        LogErr(kivlog::ChannelOut, "Unable to connect to X Server: %s\n", displayName.c_str());
        WarningHolder::AddWarning("x11-matrix-output: unable to connect to X server " + displayName);
        return 0;
    }
    m_lost = false;
    // Routes a lost connection on this display to connectionLost with this object, instead of
    // ending the process.
    XSetIOErrorExitHandler(m_display, &X11PanelMatrixOutput::connectionLost, this);
    m_screen = DefaultScreen(m_display);
    Visual* visual = DefaultVisual(m_display, m_screen);
    // Depth 24 in 32-bit units, with each line four times the width in bytes, matching the packing
    // in drawPanels.
    m_image = XCreateImage(m_display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(m_imageData), m_scaledWidth,
                           m_scaledHeight, 32, m_scaledWidth * 4);
    // If the image cannot be made, the buffer stays in m_imageData and is freed by the destructor
    // or a later Init.
    if (!m_image) {
        LogErr(kivlog::ChannelOut, "x11-matrix-output: unable to create the image\n");
        closeDisplay();
        return 0;
    }
    m_imageData = nullptr; // the image owns it now
    const Window root = XDefaultRootWindow(m_display);
    m_pixmap = XCreatePixmap(m_display, root, m_scaledWidth, m_scaledHeight, 24);
    m_gc = XCreateGC(m_display, m_pixmap, 0, nullptr);
    if (!m_gc) {
        LogErr(kivlog::ChannelOut, "Unable to create GC\n");
        closeDisplay();
        return 0;
    }

    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.background_pixel = BlackPixel(m_display, m_screen);
    // Placed at 100, 100 with a 5-pixel border and a black background; the "title" setting names
    // both the window and its icon.
    m_window = XCreateWindow(m_display, root, 100, 100, m_scaledWidth, m_scaledHeight, 5, 24, InputOutput, visual,
                             CWBackPixel, &attributes);
    XMapWindow(m_display, m_window);
    XStoreName(m_display, m_window, m_title.c_str());
    XSetIconName(m_display, m_window, m_title.c_str());
    // Flushes so the window appears before the first frame.
    XFlush(m_display);

    return ThreadedChannelOutput::Init(config);
}

int X11PanelMatrixOutput::Close() {
    LogDebug(kivlog::ChannelOut, "X11PanelMatrixOutput::Close()\n");
    // The thread stops before the display goes, so no frame is drawn into freed resources.
    const int result = ThreadedChannelOutput::Close();
    closeDisplay();
    return result;
}

void X11PanelMatrixOutput::closeDisplay() {
    // A second call returns here, because m_display is cleared at the end of the first.
    if (!m_display) {
        return;
    }
    if (m_lost) {
        // After a lost connection Xlib keeps the display locked for the thread that met the
        // error, so any further call here would wait for ever: only the image (plain memory)
        // is freed, the dead connection's bookkeeping is left behind.
        if (m_image) {
            XDestroyImage(m_image);
            m_image = nullptr;
        }
        m_display = nullptr;
        m_gc = nullptr;
        m_window = m_pixmap = 0;
        return;
    }
    // Held while the resources go, so that no other Xlib user of this display runs in between; it
    // is released before XCloseDisplay.
    XLockDisplay(m_display);
    if (m_window) {
        XDestroyWindow(m_display, m_window);
        m_window = 0;
    }
    if (m_pixmap) {
        XFreePixmap(m_display, m_pixmap);
        m_pixmap = 0;
    }
    if (m_gc) {
        XFreeGC(m_display, m_gc);
        m_gc = nullptr;
    }
    if (m_image) {
        XDestroyImage(m_image); // frees the pixel data too
        m_image = nullptr;
    }
    XUnlockDisplay(m_display);
    XCloseDisplay(m_display);
    m_display = nullptr;
}

void X11PanelMatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    m_layout.GetRequiredChannelRanges(m_startChannel, add);
}

void X11PanelMatrixOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "X11PanelMatrixOutput::DumpConfig()\n");
    LogDebug(kivlog::ChannelOut, "    Panels        : %d\n", m_layout.panelCount);
    LogDebug(kivlog::ChannelOut, "    Width         : %d\n", m_layout.width);
    LogDebug(kivlog::ChannelOut, "    Height        : %d\n", m_layout.height);
    LogDebug(kivlog::ChannelOut, "    Scale         : %d\n", m_scale);
    LogDebug(kivlog::ChannelOut, "    Scaled Width  : %d\n", m_scaledWidth);
    LogDebug(kivlog::ChannelOut, "    Scaled Height : %d\n", m_scaledHeight);
    ThreadedChannelOutput::DumpConfig();
}

void X11PanelMatrixOutput::drawPanels(const unsigned char* channelData) {
    // Writes straight into the image's own buffer; RawSendData puts it on the window afterwards.
    uint32_t* pixels = reinterpret_cast<uint32_t*>(m_image->data);
    const unsigned char* d = channelData + m_startChannel;
    const uint8_t* gamma = m_layout.gammaCurve;
    const PanelMatrix& matrix = *m_layout.panelMatrix;
    for (const LEDPanel& panel : matrix.panels) {
        const int cols = panel.physicalWidth();
        const int rows = panel.physicalHeight();
        const bool turned = panel.orientation == 'L' || panel.orientation == 'R';
        // Three entries per physical pixel give the red, green and blue channel offsets from the
        // output's start channel.
        const int* map = panel.pixelMap.data();
        for (int k = 0; k < rows; k++) {
            for (int l = 0; l < cols; l++) {
                const int m = 3 * (k * cols + l);
                // Image pixel: blue, green, red, 0 in memory order.
                const uint32_t colour = (uint32_t)gamma[d[map[m + 2]]] | ((uint32_t)gamma[d[map[m + 1]]] << 8) |
                                        ((uint32_t)gamma[d[map[m]]] << 16);
                // Where the pixel sits in the panel's slot (always inside it).
                const int sx = turned ? panel.width - 1 - k : l;
                const int sy = turned ? l : k;
                const int x0 = m_scale * (panel.xOffset + sx);
                const int y0 = m_scale * (panel.yOffset + sy);
                // Blocks that would cross the image edge are skipped rather than clipped.
                if (x0 + m_scale > m_scaledWidth || y0 + m_scale > m_scaledHeight) {
                    continue;
                }
                uint32_t* row = pixels + (size_t)y0 * m_scaledWidth + x0;
                for (int by = 0; by < m_scale; by++, row += m_scaledWidth) {
                    for (int bx = 0; bx < m_scale; bx++) {
                        row[bx] = colour;
                    }
                }
            }
        }
    }
}

int X11PanelMatrixOutput::RawSendData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "X11PanelMatrixOutput::RawSendData(%p)\n", channelData);
    // Returns without drawing, reporting 0 channels, when Init did not finish or the connection is
    // gone.
    if (!m_display || !m_image || m_lost) {
        return 0;
    }
    // Sub-matrix overlays are applied to channelData before the panels read it.
    m_layout.subMatrix->OverlaySubMatrices(channelData);
    drawPanels(channelData);
    XLockDisplay(m_display);
    XPutImage(m_display, m_window, m_gc, m_image, 0, 0, 0, 0, m_scaledWidth, m_scaledHeight);
    // Passing True also discards events queued on this connection, so unread window events do not
    // pile up.
    XSync(m_display, True);
    XFlush(m_display);
    XUnlockDisplay(m_display);
    return (int)m_channelCount;
}
