#include "channeloutput/ColorLight5a75Output.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "MonotonicClock.h"
#include "WarningHolder.h"
#include "channeloutput/JsonNumbers.h"
#include "log.h"

namespace {
// The socket's own link-layer address: the cards' address, as they expect it.
constexpr const uint8_t* BIND_ADDRESS = COLORLIGHT_DEST_MAC;
// A refresh's frames, with the kernel's bookkeeping per frame, fit the send buffer with
// room to spare up to this size.
constexpr size_t FRAME_OVERHEAD_BYTES = 1024;
constexpr size_t MAX_SEND_BUFFER = 16 * 1024 * 1024;
} // namespace

ColorLight5a75Output::ColorLight5a75Output(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount), m_sender(std::make_unique<RawPacketSender>()) {}

ColorLight5a75Output::~ColorLight5a75Output() {
    LogDebug(kivlog::ChannelOut, "ColorLight5a75Output::~ColorLight5a75Output()\n");
    // The thread uses the frame buffer and the sender, which go before the base's destructor runs.
    ThreadedChannelOutput::Close();
}

int ColorLight5a75Output::chainPosition(int panelNumber) const {
    return m_oldChainOrder ? panelNumber : m_longestChain - panelNumber - 1;
}

int ColorLight5a75Output::InitFrames(Json::Value& config) {
    LogDebug(kivlog::ChannelOut, "ColorLight5a75Output::Init(JSON)\n");
    if (!m_layout.Read(config, m_startChannel, 1.0, "ColorLight")) return 0;
    m_oldChainOrder = config.isMember("cfgVersion") && JsonReadInt(config, "cfgVersion", 2) < 2;
    m_outputs = m_layout.outputs;
    m_longestChain = m_layout.panelsWide;
    m_width = m_layout.width;
    m_height = m_layout.height;
    m_rows = m_outputs * m_layout.panelHeight;
    m_rowSize = m_layout.panelWidth * m_longestChain * 3;
    m_channelCount = m_layout.channelCount();
    if (config["interface"].isString() && !config["interface"].asString().empty())
        m_interfaceName = config["interface"].asString();

    std::string error;
    const bool fits = ColorLightFrames::FitsWire(size_t(m_rows), size_t(m_rowSize), error);
    if (fits) m_frameBuffer.assign(size_t(m_rows) * size_t(m_rowSize), 0);
    if (!fits || !m_frames.Build(m_frameBuffer.data(), size_t(m_rows), size_t(m_rowSize), error)) {
        LogErr(kivlog::ChannelOut, "ColorLight: %s\n", error.c_str());
        WarningHolder::AddWarning("ColorLight: " + error + "; use fewer or smaller panels per output");
        return 0;
    }
    return 1;
}

int ColorLight5a75Output::Init(Json::Value config) {
    if (!InitFrames(config)) return 0;

    std::string error;
    if (!m_sender->Open(m_interfaceName, BIND_ADDRESS, error)) {
        switch (m_sender->failure()) {
        case RawPacketSender::Failure::Socket:
            LogErr(kivlog::ChannelOut, "Error creating raw socket: %s\n", error.c_str());
            WarningHolder::AddWarning("ColorLight: Error creating raw socket");
            break;
        case RawPacketSender::Failure::Bind:
            LogErr(kivlog::ChannelOut, "bind() failed\n");
            WarningHolder::AddWarning("ColorLight: Could not bind to interface " + m_interfaceName);
            break;
        default: // no such interface, or a name no interface can have
            LogErr(kivlog::ChannelOut, "Error getting index of %s interface: %s\n", m_interfaceName.c_str(),
                   error.c_str());
            WarningHolder::AddWarning("ColorLight: Error getting index of interface " + m_interfaceName);
            break;
        }
        return 0;
    }
    size_t refreshBytes = 0;
    for (size_t i = 0; i < m_frames.size(); i++) {
        const msghdr& h = m_frames.messages()[i].msg_hdr;
        for (size_t k = 0; k < h.msg_iovlen; k++) refreshBytes += h.msg_iov[k].iov_len;
        refreshBytes += FRAME_OVERHEAD_BYTES;
    }
    m_sender->ReserveSendBuffer(int(std::min(refreshBytes, MAX_SEND_BUFFER)));

    m_layout.AddAutoOverlayModel(config, m_startChannel);
    return ThreadedChannelOutput::Init(config);
}

int ColorLight5a75Output::Close() {
    LogDebug(kivlog::ChannelOut, "ColorLight5a75Output::Close()\n");
    const int result = ThreadedChannelOutput::Close(); // no refresh uses the socket after this
    m_sender->Close();
    return result;
}

void ColorLight5a75Output::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    // The sub-matrices' sources too: a sparse sequence must supply them.
    m_layout.GetRequiredChannelRanges(m_startChannel, add);
}

void ColorLight5a75Output::PrepData(unsigned char* channelData) {
    // Into the channel buffer itself, before a test pattern is drawn over it and before the
    // copy for the output's thread is taken.
    if (m_layout.panelMatrix && !m_frameBuffer.empty()) m_layout.subMatrix->OverlaySubMatrices(channelData);
}

void ColorLight5a75Output::mapPanels(const unsigned char* channelData) {
    if (!m_layout.panelMatrix || m_frameBuffer.empty()) return;
    const unsigned char* matrix = channelData + m_startChannel;
    const uint8_t* gamma = m_layout.gammaCurve;
    const PanelMatrix& pm = *m_layout.panelMatrix;
    const int pw = m_layout.panelWidth, ph = m_layout.panelHeight;
    // Every panel's map stays within the matrix's channels and every placed panel's output
    // and chain position within outputs x longest chain, so the loops need no checks.
    for (int o = 0; o < m_outputs; o++) {
        for (int index : pm.outputPanels[o]) {
            const LEDPanel& panel = pm.panels[size_t(index)];
            const int* map = panel.pixelMap.data();
            const size_t firstByte = size_t(chainPosition(panel.panelNumber)) * size_t(pw) * 3;
            for (int k = 0; k < ph; k++) {
                uint8_t* out = m_frameBuffer.data() + size_t(k + o * ph) * size_t(m_rowSize) + firstByte;
                for (int l = 0; l < pw; l++, map += 3, out += 3) {
                    out[0] = gamma[matrix[map[0]]];
                    out[1] = gamma[matrix[map[1]]];
                    out[2] = gamma[matrix[map[2]]];
                }
            }
        }
    }
}

int ColorLight5a75Output::RawSendData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "ColorLight5a75Output::RawSendData(%p)\n", channelData);
    if (m_frames.size() == 0) return 0;
    mapPanels(channelData);
    const RawPacketSender::Result r = m_sender->SendAll(m_frames.messages(), unsigned(m_frames.size()), SEND_BUDGET_US);
    if (r.complete()) {
        m_slowFrames = 0;
        m_slowWarningRenewedUS = 0;
        return int(m_channelCount);
    }
    // Abandoned: the cards keep the rows they have and show them at the next display frame.
    // Only the first refresh of a slow run is logged: a congested port must not write a line per frame.
    if (m_slowFrames == 0)
        LogWarn(kivlog::ChannelOut,
                "sendmmsg() failed for ColorLight output (Socket: %d   output count: %d/%d   time: %dms) with error: "
                "%d   %s, errorcount: %d\n",
                m_sender->fd(), int(r.sent), int(r.total), int(r.elapsedUS / 1000), r.lastErrno,
                strerror(r.lastErrno), int(r.failures));
    if (++m_slowFrames > SLOW_FRAMES_TOLERATED) {
        // Renewed well before it lapses rather than every frame: adding a warning locks and allocates.
        const int64_t now = GetMonotonicTimeUS();
        if (m_slowWarningRenewedUS == 0 || now - m_slowWarningRenewedUS >= SLOW_WARNING_SECONDS * 1000000LL / 2) {
            m_slowWarningRenewedUS = now;
            LogWarn(kivlog::ChannelOut, "Repeated frames taking more than 20ms to send to ColorLight\n");
            WarningHolder::AddWarningTimeout("Repeated frames taking more than 20ms to send to ColorLight",
                                             SLOW_WARNING_SECONDS);
        }
    }
    return 0;
}

void ColorLight5a75Output::OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle,
                                           int testType) {
    m_layout.DrawTestPatterns(channelData + m_startChannel, cycleCount, testType,
                              [this](int panelNumber) { return panelLabel(panelNumber); });
}

void ColorLight5a75Output::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "ColorLight5a75Output::DumpConfig()\n");
    LogDebug(kivlog::ChannelOut, "    Width          : %d\n", m_width);
    LogDebug(kivlog::ChannelOut, "    Height         : %d\n", m_height);
    LogDebug(kivlog::ChannelOut, "    Rows           : %d\n", m_rows);
    LogDebug(kivlog::ChannelOut, "    Row Size       : %d\n", m_rowSize);
    LogDebug(kivlog::ChannelOut, "    m_fd           : %d\n", m_sender->fd());
    LogDebug(kivlog::ChannelOut, "    Outputs        : %d\n", m_outputs);
    LogDebug(kivlog::ChannelOut, "    Longest Chain  : %d\n", m_longestChain);
    LogDebug(kivlog::ChannelOut, "    Inverted Data  : %d\n", m_layout.invertedData);
    LogDebug(kivlog::ChannelOut, "    Interface      : %s\n", m_interfaceName.c_str());
    ChannelOutput::DumpConfig();
}
