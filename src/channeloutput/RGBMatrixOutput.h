#pragma once

#include <memory>
#include <string>

#include "channeloutput/ChannelOutput.h"
#include "channeloutput/PanelOutputLayout.h"

namespace rgb_matrix {
class FrameCanvas;
class RGBMatrix;
}  // namespace rgb_matrix

// HUB75 LED panels on the board's GPIO pins ("RGBMatrix" output, shown as "Pi Panels"): the
// panel layout turns the matrix's channels into each panel's pixels, which are drawn on the
// driver's back canvas in PrepData and shown at the next vertical sync in SendData.
//
// Off a Raspberry Pi (or when the panel options do not suit the driver) Init fails with the
// warning "Unable to create RGBMatrix instance from options" and the output stays disabled.
//
// Init and Close on the main thread; PrepData, SendData and OverlayTestData on the output
// thread. The driver matrix, its canvases and the layout are owned here.
class RGBMatrixOutput : public ChannelOutput {
public:
    RGBMatrixOutput(unsigned int startChannel, unsigned int channelCount);
    ~RGBMatrixOutput() override;

    std::string GetOutputType() const override { return "Pi Panels"; }

    int Init(Json::Value config) override;
    int Close() override;

    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;

    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;

    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }

    void DumpConfig() override;

    // "panelColorDepth" as PWM bits: 8 when missing, 11 outside 6..11.
    static int ColorDepthBits(const Json::Value& config);
    // The "panelInterleave" multiplexing, unless "panelScan" is 0 or half the panel height.
    static int Multiplexing(const Json::Value& config, int panelHeight);

private:
    rgb_matrix::FrameCanvas* m_canvas = nullptr;
    rgb_matrix::RGBMatrix* m_matrix = nullptr;
    PanelOutputLayout m_layout;
};
