/*
 * Drives LED panels through the rgb_matrix library. Init reads the panel layout, turns the config
 * into library options, creates the matrix and its first drawing canvas, and registers an overlay
 * model. Each frame, PrepData draws channel data onto the canvas through each panel's pixel map
 * and the gamma curve, and SendData swaps that canvas in without waiting and keeps the one
 * returned for the next frame. Close deletes the matrix and clears the canvas, so later PrepData
 * and SendData calls do nothing.
 */
#include "channeloutput/RGBMatrixOutput.h"

#include "RGBMatrix.h"
#include "WarningHolder.h"
#include "channeloutput/JsonNumbers.h"
#include "log.h"

namespace {

// Passed to the layout reader as its default gamma.
constexpr double kDefaultGamma = 2.2;

}  // namespace

RGBMatrixOutput::RGBMatrixOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {}

// After Close, m_matrix is null and this delete does nothing.
RGBMatrixOutput::~RGBMatrixOutput() {
    LogDebug(kivlog::ChannelOut, "RGBMatrixOutput::~RGBMatrixOutput()\n");
    delete m_matrix;
}

// Accepts 6–11 bits; anything else gives 11, so 5 and 12 both become 11. The default is 8.
int RGBMatrixOutput::ColorDepthBits(const Json::Value& config) {
    const int depth = JsonReadInt(config, "panelColorDepth", 8);
    return depth >= 6 && depth <= 11 ? depth : 11;
}

// A scan of 0, or of half the panel height (16 for 32 rows), selects multiplexing 0; any other
// scan, including the default -1, uses panelInterleave.
int RGBMatrixOutput::Multiplexing(const Json::Value& config, int panelHeight) {
    const int scan = JsonReadInt(config, "panelScan", -1);
    if (scan == 0 || scan == panelHeight / 2) {
        return 0;
    }
    return JsonReadInt(config, "panelInterleave", 0);
}

int RGBMatrixOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "RGBMatrixOutput::Init(JSON)\n");
    if (!m_layout.Read(config, m_startChannel, kDefaultGamma, "RGBMatrix")) {
        return 0;
    }
    // The layout's count replaces the channel count the output was constructed with.
    m_channelCount = m_layout.channelCount();

    rgb_matrix::RGBMatrix::Options options;
    rgb_matrix::RuntimeOptions runtime;
    const Json::Value& pinout = config["wiringPinout"];
    // A missing, non-string or empty pinout leaves the library's default hardware mapping.
    if (pinout.isString() && !pinout.asString().empty()) {
        options.hardware_mapping = pinout.asString();
    }
    options.rows = m_layout.panelHeight;
    options.cols = m_layout.panelWidth;
    options.chain_length = m_layout.panelsWide;
    options.parallel = m_layout.outputs;
    options.pwm_bits = ColorDepthBits(config);
    options.brightness = JsonReadInt(config, "brightness", 100);
    options.multiplexing = Multiplexing(config, m_layout.panelHeight);
    const Json::Value& cpuPWM = config["cpuPWM"];
    // Accepts cpuPWM either as a bool or as a number, where any nonzero value counts as true.
    if (cpuPWM.isBool() ? cpuPWM.asBool() : JsonReadInt(config, "cpuPWM", 0) != 0) {
        LogDebug(kivlog::ChannelOut, "Disabling use of Hardware PWM for OE pin\n");
        options.disable_hardware_pulsing = true;
    }
    runtime.gpio_slowdown = JsonReadInt(config, "gpioSlowdown", 1);
    runtime.daemon = 0;
    runtime.drop_privileges = 0;
    runtime.do_gpio_init = true;
    LogDebug(kivlog::ChannelOut,
             "  chain: %d    parallel: %d   rows: %d     cols: %d    brightness: %d   colordepth: %d\n",
             options.chain_length, options.parallel, options.rows, options.cols, options.brightness, options.pwm_bits);

    // On failure m_matrix and m_canvas stay null, the library's reason is logged and Init returns
    // 0 without registering the overlay model.
    m_matrix = rgb_matrix::RGBMatrix::CreateFromOptions(options, runtime);
    if (!m_matrix) {
        LogErr(kivlog::ChannelOut, "Unable to create RGBMatrix instance\n");
        LogErr(kivlog::ChannelOut, "RGBMatrix output disabled: %s\n",
               rgb_matrix::RGBMatrix::CreationProblem().c_str());
        WarningHolder::AddWarning("Unable to create RGBMatrix instance from options");
        return 0;
    }
    // Three canvases from the start (shown, waiting, drawn on), so no frame has to make one.
    m_canvas = m_matrix->SwapOnVSyncNoWait(m_matrix->CreateFrameCanvas());

    m_layout.AddAutoOverlayModel(config, m_startChannel);
    return ChannelOutput::Init(config);
}

int RGBMatrixOutput::Close() {
    LogDebug(kivlog::ChannelOut, "RGBMatrixOutput::Close()\n");
    delete m_matrix;
    m_matrix = nullptr;
    m_canvas = nullptr;
    return ChannelOutput::Close();
}

void RGBMatrixOutput::PrepData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "RGBMatrixOutput::PrepData(%p)\n", channelData);
    // m_canvas is null after Close or a failed Init.
    if (!m_canvas) {
        return;
    }
    // The sub-matrices are given channelData before any pixel is read here.
    m_layout.subMatrix->OverlaySubMatrices(channelData);
    const PanelMatrix& pm = *m_layout.panelMatrix;
    const unsigned char* d = channelData + m_startChannel;
    const uint8_t* gamma = m_layout.gammaCurve;
    const int pw = m_layout.panelWidth;
    const int ph = m_layout.panelHeight;
    // The output count is capped at PanelMatrix::MAX_OUTPUTS.
    for (int o = 0; o < m_layout.outputs && o < PanelMatrix::MAX_OUTPUTS; o++) {
        for (int index : pm.outputPanels[o]) {
            const LEDPanel& panel = pm.panels[index];
            const int* map = panel.pixelMap.data();
            // Chain position 0 is the panel farthest from the board on the driver's canvas.
            const int x0 = (m_layout.panelsWide - panel.panelNumber - 1) * pw;
            const int y0 = o * ph;
            for (int k = 0; k < ph; k++) {
                for (int l = 0; l < pw; l++) {
                    // pixelMap holds three offsets from m_startChannel per pixel, used as red,
                    // green and blue in that order; pixel (1, 2) on a 64-wide panel uses entries
                    // 198–200.
                    const int m = 3 * (k * pw + l);
                    m_canvas->SetPixel(x0 + l, y0 + k, gamma[d[map[m]]], gamma[d[map[m + 1]]], gamma[d[map[m + 2]]]);
                }
            }
        }
    }
}

// Returns m_channelCount even when there is no matrix to send to.
int RGBMatrixOutput::SendData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "RGBMatrixOutput::RawSendData(%p)\n", channelData);
    if (m_matrix && m_canvas) {
        // Never waits for the scan in progress: the output thread serves the other outputs too.
        m_canvas = m_matrix->SwapOnVSyncNoWait(m_canvas);
    }
    return m_channelCount;
}

void RGBMatrixOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    m_layout.GetRequiredChannelRanges(m_startChannel, add);
}

// The patterns are written into the channel data at m_startChannel, the same region PrepData
// reads, rather than onto the canvas.
void RGBMatrixOutput::OverlayTestData(unsigned char* channelData, int cycleCount, float, int testType) {
    m_layout.DrawTestPatterns(channelData + m_startChannel, cycleCount, testType);
}

void RGBMatrixOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "RGBMatrixOutput::DumpConfig()\n");
    LogDebug(kivlog::ChannelOut, "    panels : %d\n", m_layout.panelCount);
    LogDebug(kivlog::ChannelOut, "    width  : %d\n", m_layout.width);
    LogDebug(kivlog::ChannelOut, "    height : %d\n", m_layout.height);
    ChannelOutput::DumpConfig();
}
