#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channeloutput/ColorLightFrames.h"
#include "channeloutput/PanelOutputLayout.h"
#include "channeloutput/RawPacketSender.h"
#include "channeloutput/ThreadedChannelOutput.h"

// "ColorLight5a75": a wall of LED panels behind receiver cards on a dedicated Ethernet
// port. Each refresh sends raw frames (no IP) on the named interface: the display frame
// (show what the last refresh delivered), the brightness frame, then every row of the
// wall in pieces. Panel layout, maps and test pattern come from PanelOutputLayout.
//
// Lifetime: created by the module, Init once on the main thread, then PrepData and
// SendData on the output thread, Close and delete on the main thread after output has
// stopped. Sending runs on the output's own thread (RawSendData), so a congested port
// never holds up the other outputs. Everything a refresh touches (frame buffer, headers,
// message list) is built in Init; afterwards only the output's own thread touches them:
// RawSendData maps the handed-over channel copy into the frame buffer the frames point
// into and hands the list to the kernel. Close stops that thread before the socket goes.
class ColorLight5a75Output : public ThreadedChannelOutput {
public:
    // Each refresh may take this long to get its frames into the kernel before it is
    // abandoned: most of a 25 ms (40 fps) frame period, so a congested port costs at most
    // one frame's time.
    static constexpr int64_t SEND_BUDGET_US = 22000;
    // Abandoned refreshes in a row tolerated before the user is warned.
    static constexpr int SLOW_FRAMES_TOLERATED = 3;
    static constexpr int SLOW_WARNING_SECONDS = 30;

    ColorLight5a75Output(unsigned int startChannel, unsigned int channelCount);
    ~ColorLight5a75Output() override;

    std::string GetOutputType() const override { return "ColorLight Panels"; }
    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int RawSendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;

    // Init without the socket and the overlay model: reads the layout and builds the
    // frame buffer and frame list. Non-zero on success. Tests use it alone.
    int InitFrames(Json::Value& config);
    // Sends through `sender` instead of an own socket (tests; before the first refresh).
    void UseSender(std::unique_ptr<RawPacketSender> sender) { m_sender = std::move(sender); }

    // What the refresh sends, valid until the next Init. Read them only while no refresh
    // runs (tests call RawSendData themselves, without Init's thread).
    const ColorLightFrames& Frames() const { return m_frames; }
    const std::vector<uint8_t>& FrameBuffer() const { return m_frameBuffer; }
    int Rows() const { return m_rows; }
    int RowSize() const { return m_rowSize; }
    int SlowFrames() const { return m_slowFrames; }

private:
    // The panel's place in its row of the frame buffer, counted in panels.
    int chainPosition(int panelNumber) const;
    // Maps the matrix's channels of `channelData` into the frame buffer.
    void mapPanels(const unsigned char* channelData);
    // The number the test pattern shows on a panel: longest chain - place, so 1..longest
    // chain in either chain order and the same number for the same place in the row.
    int panelLabel(int panelNumber) const { return m_longestChain - chainPosition(panelNumber); }

    PanelOutputLayout m_layout;
    std::string m_interfaceName = "eth1";
    int m_width = 0; // matrix size in pixels
    int m_height = 0;
    int m_rows = 0;    // outputs x panel height
    int m_rowSize = 0; // bytes: panel width x longest chain x 3
    int m_outputs = 0;
    int m_longestChain = 0;
    // Configurations before version 2 count chain positions from the card.
    bool m_oldChainOrder = false;
    std::vector<uint8_t> m_frameBuffer; // rows x rowSize
    ColorLightFrames m_frames;
    std::unique_ptr<RawPacketSender> m_sender;
    // The output's own thread only, from here on.
    int m_slowFrames = 0; // refreshes in a row that could not be sent in time
    int64_t m_slowWarningRenewedUS = 0; // when the slow-sending warning was last (re)added; 0 none in this run
};
