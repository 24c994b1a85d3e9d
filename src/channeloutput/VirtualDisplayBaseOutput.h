#pragma once

// Base of the preview outputs (browser stream, desktop window): knows where each pixel of
// the preview sits and which channels colour it.
//
// The layout comes from the map file named by the key "pixelMap" (default
// "virtualdisplaymap.json" in the media directory's "config" folder; format in
// VirtualDisplayPixelMap.h). Without a map file the overlay models whose channels lie in the
// output's range are drawn as their grids, side by side, so a preview shows something
// before anyone draws a map.
//
// Built once in InitializePixelMap (start-up thread), read only afterwards; subclasses read
// `pixels` on the output thread.

#include <string>
#include <vector>

#include "ChannelOutput.h"
#include "VirtualDisplayPixelMap.h"

class VirtualDisplayBaseOutput : public ChannelOutput {
public:
    VirtualDisplayBaseOutput(unsigned int startChannel, unsigned int channelCount);
    ~VirtualDisplayBaseOutput() override;

    // Reads "pixelMap"; the layout itself is read by InitializePixelMap.
    int Init(Json::Value config) override;
    int Close() override;

    // Fills width, height and pixels (y from the top, as the layout gives it). False
    // (logged, with a warning saying what to fix) when the map file is unusable or there is
    // nothing to show.
    virtual bool InitializePixelMap();

    // "config/<pixelMap>" in the media directory.
    std::string PixelMapPath() const;

protected:
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerPixel = 3;
    int m_bitsPerPixel = 24;
    std::string m_pixelMapName = "virtualdisplaymap.json";
    std::vector<VirtualDisplayPixel> m_pixels;
};
