/*
 * Opens a framebuffer device, or a regular file standing in for one, sets or checks its mode and
 * maps as many whole pages as its memory holds. FBInit resolves the path, then openDevice or
 * openFile fills in width, height, depth and line length. Both of those end in mapPages, which
 * sets m_pageSize, m_pages and the mapping. Afterwards SyncDisplay pans a device to the draw page
 * and NextPage moves the draw page round the ring. The destructor unmaps, puts back a device's
 * original mode and closes the descriptor.
 */
#include "FrameBuffer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channeloutput/JsonNumbers.h"
#include "common.h"
#include "log.h"
#include "settings.h"

namespace {

// Far beyond any display mode a board drives; keeps the size arithmetic in range.
constexpr int MAX_DIMENSION = 16384;
// Caps "Pages" in both open paths.
constexpr int MAX_PAGES = 8;

// Refuses names that could leave the folder: empty, any slash, "." or "..". So "fb1" passes and
// "../fb1" does not.
bool plainDeviceName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

FrameBuffer::~FrameBuffer() {
    if (m_buffer) {
        munmap(m_buffer, m_mappedBytes);
    }
    if (m_fd >= 0) {
        if (m_isDevice) {
            ioctl(m_fd, FBIOPUT_VSCREENINFO, &m_originalMode);
        }
        close(m_fd);
    }
}

bool FrameBuffer::FBInit(const Json::Value& config) {
    // A missing or non-string "Device" becomes empty and is refused below as an invalid name.
    m_device = config["Device"].isString() ? config["Device"].asString() : "";
    std::string path;
    if (!m_device.empty() && m_device[0] == '/') {
        path = m_device;
    } else if (plainDeviceName(m_device)) {
        // The folder the client lists framebuffers from, "/dev" unless set otherwise.
        std::string folder = getSetting("framebufferControlSocketPath", "/dev");
        path = (folder.empty() ? "/dev" : folder) + "/" + m_device;
    } else {
        LogErr(kivlog::ChannelOut, "FrameBuffer: invalid device name '%s'\n", m_device.c_str());
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // Character devices take the ioctl path and regular files take the ".mode" path. Any other
    // kind, such as a directory, fails here without a log line.
    bool ok = S_ISCHR(st.st_mode) ? openDevice(path, config) : S_ISREG(st.st_mode) && openFile(path, config);
    if (!ok) {
        return false;
    }
    // With two or more pages the first drawing goes to page 1 while page 0 is shown, so drawing
    // never starts on the visible page. With one page both are 0.
    m_drawPage = m_pages > 1 ? 1 : 0;
    m_displayPage = 0;
    LogDebug(kivlog::ChannelOut, "FrameBuffer %s: %dx%d, %d bpp, %d bytes per line, %d pages\n", path.c_str(),
             m_width, m_height, m_bpp, m_lineLength, m_pages);
    return true;
}

bool FrameBuffer::openDevice(const std::string& path, const Json::Value& config) {
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // The original mode is read before anything changes so the destructor can restore it.
    // m_isDevice is set only after this succeeds, so a failed open never restores a mode.
    if (ioctl(m_fd, FBIOGET_VSCREENINFO, &m_originalMode) != 0) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s is no framebuffer: %s\n", path.c_str(), strerror(errno));
        close(m_fd);
        m_fd = -1;
        return false;
    }
    m_isDevice = true;
    const int pagesWanted = std::max(1, std::min(MAX_PAGES, JsonReadInt(config, "Pages", 1)));
    const int width = JsonReadInt(config, "Width", 0);
    const int height = JsonReadInt(config, "Height", 0);
    fb_var_screeninfo mode = m_originalMode;
    if (width > 0 && height > 0 && width <= MAX_DIMENSION && height <= MAX_DIMENSION) {
        mode.xres = (unsigned)width;
        mode.yres = (unsigned)height;
    }
    // Leaving "BitsPerPixel" out keeps the device's current depth.
    mode.bits_per_pixel = (unsigned)JsonReadInt(config, "BitsPerPixel", (int)mode.bits_per_pixel);
    mode.xres_virtual = mode.xres;
    mode.xoffset = mode.yoffset = 0;
    // Pages sit one below the other in the virtual screen; a driver that refuses the tall
    // screen still gives one page.
    mode.yres_virtual = mode.yres * (unsigned)pagesWanted;
    if (ioctl(m_fd, FBIOPUT_VSCREENINFO, &mode) != 0) {
        mode.yres_virtual = mode.yres;
        // The retry's result is not checked; the mode read back below decides what the driver
        // accepted.
        ioctl(m_fd, FBIOPUT_VSCREENINFO, &mode);
    }
    fb_fix_screeninfo fixed{};
    // The mode is read back because the driver may adjust what was asked for. Width, height, depth
    // and line length all come from what it reports.
    if (ioctl(m_fd, FBIOGET_VSCREENINFO, &m_mode) != 0 || ioctl(m_fd, FBIOGET_FSCREENINFO, &fixed) != 0) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: cannot read the mode of %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    m_width = (int)m_mode.xres;
    m_height = (int)m_mode.yres;
    m_bpp = (int)m_mode.bits_per_pixel;
    m_lineLength = (int)fixed.line_length;
    // Depth is only enforced when "BitsPerPixel" is given explicitly.
    if (config.isMember("BitsPerPixel") && m_bpp != JsonReadInt(config, "BitsPerPixel", 0)) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s gives %d bits per pixel, not %d\n", path.c_str(), m_bpp,
               JsonReadInt(config, "BitsPerPixel", 0));
        return false;
    }
    // For example, yres 720 with yres_virtual 2160 gives 3 pages. A zero yres counts as 1 page so
    // nothing divides by zero, and mapPages further limits the count by smem_len.
    const int pagesThere = m_mode.yres ? (int)(m_mode.yres_virtual / m_mode.yres) : 1;
    return mapPages(std::min(pagesWanted, std::max(1, pagesThere)), fixed.smem_len);
}

bool FrameBuffer::openFile(const std::string& path, const Json::Value& config) {
    Json::Value mode;
    // The mode description is read first, so no descriptor is opened when it is missing or not an
    // object.
    if (!LoadJsonFromFile(path + ".mode", mode) || !mode.isObject()) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s is a plain file without a readable %s.mode\n", path.c_str(),
               path.c_str());
        return false;
    }
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    m_width = JsonReadInt(mode, "width", 0);
    m_height = JsonReadInt(mode, "height", 0);
    m_bpp = JsonReadInt(mode, "bitsPerPixel", 0);
    m_lineLength = JsonReadInt(mode, "lineLength", 0);
    // The bounds keep the page size arithmetic in range. The line must hold at least the pixels:
    // 640 wide at 24 bpp (3 bytes) needs a lineLength of 1920 or more.
    if (m_width <= 0 || m_height <= 0 || m_width > MAX_DIMENSION || m_height > MAX_DIMENSION ||
        (m_bpp != 16 && m_bpp != 24 && m_bpp != 32) || m_lineLength < m_width * (m_bpp / 8) ||
        m_lineLength > MAX_DIMENSION * 4) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s.mode is no usable mode (width %d, height %d, %d bpp, line %d)\n",
               path.c_str(), m_width, m_height, m_bpp, m_lineLength);
        return false;
    }
    const int width = JsonReadInt(config, "Width", 0);
    const int height = JsonReadInt(config, "Height", 0);
    // bpp defaults to the file's own depth, and a width or height of 0 accepts the file's size, so
    // only an explicit mismatch fails.
    const int bpp = JsonReadInt(config, "BitsPerPixel", m_bpp);
    // A file cannot change its mode: asking for another one fails as a refused mode set does.
    if ((width > 0 && width != m_width) || (height > 0 && height != m_height) || bpp != m_bpp) {
        LogErr(kivlog::ChannelOut, "FrameBuffer: %s is %dx%d at %d bpp, not the %dx%d at %d bpp asked for\n",
               path.c_str(), m_width, m_height, m_bpp, width, height, bpp);
        return false;
    }
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        return false;
    }
    const int pagesWanted = std::max(1, std::min(MAX_PAGES, JsonReadInt(config, "Pages", 1)));
    // The file's current size is its memory, so a file shorter than one page fails in mapPages.
    return mapPages(pagesWanted, (size_t)st.st_size);
}

bool FrameBuffer::mapPages(int pagesWanted, size_t memoryBytes) {
    // Pages are measured in whole lines, padding included, not width times bytes per pixel.
    m_pageSize = (size_t)m_lineLength * (size_t)m_height;
    if (m_pageSize == 0 || memoryBytes < m_pageSize) {
        LogErr(kivlog::ChannelOut, "FrameBuffer %s: %zu bytes of memory do not hold one page of %zu bytes\n",
               m_device.c_str(), memoryBytes, m_pageSize);
        return false;
    }
    // For example, a line of 1920 bytes and a height of 1080 give 2073600-byte pages. With 5000000
    // bytes of memory, 3 pages asked for become 2.
    m_pages = std::min(pagesWanted, (int)(memoryBytes / m_pageSize));
    m_mappedBytes = m_pageSize * (size_t)m_pages;
    void* p = mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) {
        LogErr(kivlog::ChannelOut, "FrameBuffer %s: mmap of %zu bytes failed: %s\n", m_device.c_str(),
               m_mappedBytes, strerror(errno));
        // m_buffer stays null, so the destructor skips munmap and ClearAllPages does nothing.
        m_mappedBytes = 0;
        return false;
    }
    m_buffer = (uint8_t*)p;
    return true;
}

void FrameBuffer::ClearAllPages() {
    if (m_buffer) {
        // Clears every mapped page, the one on screen included.
        memset(m_buffer, 0, m_mappedBytes);
    }
}

void FrameBuffer::SyncDisplay(bool vsync) {
    // For a file, the shown page is only recorded and nothing is panned.
    m_displayPage = m_drawPage;
    if (!m_isDevice) {
        return;
    }
    m_mode.xoffset = 0;
    // Pages sit one below the other, so at height 720 page 2 pans to yoffset 1440.
    m_mode.yoffset = (unsigned)(m_displayPage * m_height);
    m_mode.activate = vsync ? FB_ACTIVATE_VBL : FB_ACTIVATE_NOW;
    // A failed pan leaves the previous page on screen for one more frame; nothing to log
    // per frame.
    ioctl(m_fd, FBIOPAN_DISPLAY, &m_mode);
}

void FrameBuffer::NextPage(bool wait) {
    if (wait && m_isDevice) {
        uint32_t screen = 0;
        // The wait's result is ignored: if the driver refuses the request, the page moves on
        // without waiting.
        ioctl(m_fd, FBIO_WAITFORVSYNC, &screen);
    }
    // m_pages is 0 until mapPages succeeds; this guard keeps the modulo from dividing by zero.
    if (m_pages > 0) {
        m_drawPage = (m_drawPage + 1) % m_pages;
    }
}
