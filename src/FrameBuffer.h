#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include <linux/fb.h>

// A Linux framebuffer mapped as a ring of pages: the caller draws into DrawPage(), shows it
// with SyncDisplay() and moves on with NextPage(). The device is "<Device>" in the folder
// of the setting "framebufferControlSocketPath" ("/dev"), or an absolute path. A regular file stands in for a device when "<file>.mode" beside it
// describes the mode as JSON: {"width", "height", "bitsPerPixel", "lineLength"} (bytes per
// line, padding included); it is mapped shared, so another process sees what was drawn.
//
// Owned by the one output that created it. FBInit and the destructor run on the start-up
// thread; everything else on the output thread only. The mapping lives until destruction;
// a device's original mode is restored then.
class FrameBuffer {
public:
    FrameBuffer() = default;
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // config: {"Device": "fb1", "BitsPerPixel": 24, "Pages": 3, "Width": 0, "Height": 0};
    // a width or height of 0 keeps the device's mode. Fewer pages than asked are used when
    // the memory holds fewer. False (with one log line) when the device cannot be opened,
    // mapped or does not give the depth asked for.
    bool FBInit(const Json::Value& config);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bpp; }
    // Bytes per line, padding included, and the padding bytes after each line's pixels.
    int LineLength() const { return m_lineLength; }
    int RowPadding() const { return m_lineLength - m_width * (m_bpp / 8); }
    size_t PageSize() const { return m_pageSize; }
    int Pages() const { return m_pages; }
    // Start of page 0; page n starts PageSize() * n bytes later.
    uint8_t* Buffer() const { return m_buffer; }
    uint8_t* PageStart(int page) const { return m_buffer + m_pageSize * (size_t)page; }
    // The page to draw next, and the page last handed to the display.
    int DrawPage() const { return m_drawPage; }
    int DisplayPage() const { return m_displayPage; }
    const std::string& Device() const { return m_device; }

    void ClearAllPages();
    // Hands the draw page to the display: at the next vertical sync when vsync is true,
    // at once otherwise. Never blocks.
    void SyncDisplay(bool vsync);
    // Moves the draw page on by one (round the ring). wait: first block until the display
    // has taken the page just shown; the output thread passes false.
    void NextPage(bool wait);

private:
    bool openDevice(const std::string& path, const Json::Value& config);
    bool openFile(const std::string& path, const Json::Value& config);
    bool mapPages(int pagesWanted, size_t memoryBytes);

    std::string m_device;
    int m_fd = -1;
    bool m_isDevice = false;
    fb_var_screeninfo m_originalMode{};
    fb_var_screeninfo m_mode{};
    uint8_t* m_buffer = nullptr;
    size_t m_mappedBytes = 0;
    size_t m_pageSize = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    int m_lineLength = 0;
    int m_pages = 0;
    int m_drawPage = 0;
    int m_displayPage = 0;
};
