/*
 * Drives WS281x pixel strings from the board's two PWM channels and two SPI ports. Init reads the
 * pin description and builds one PixelString per configured port. It then lets planWS281xChannels
 * give each string a target (0/1 PWM channel, 2/3 SPI port, -1 none), opens the SPI ports and
 * fills the process-wide PWM control structure. PrepData and OverlayTestData only record and age a
 * test request under m_testLock. RawSendData maps or tests each string, stages its bytes into the
 * LED words or SPI buffers, then renders PWM and transfers SPI. Close and the destructor stop the
 * sender thread before the PWM channels and buffers go.
 */
#include "channeloutput/RPIWS281xOutput.h"

#include <algorithm>
#include <cstring>

#include "WarningHolder.h"
#include "capes/CapeUtils.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTester.h"
#include "channeloutput/WS281xChannelPlan.h"
#include "channeloutput/WS281xSPIEncoder.h"
#include "common.h"
#include "gpio/PinCapabilities.h"
#include "gpio/SPIUtils.h"
#include "log.h"
#include "settings.h"
#include "ws2811/ws2811.h"

namespace {

// The two PWM channels exist once per board, so their control structure is process-wide;
// `pwmOwner` is the output that set it up (start-up thread only).
ws2811_strings ledString;
RPIWS281xOutput* pwmOwner = nullptr;

// A test stays on for the frame that asked for it and the next: the output's thread may
// take a frame after the next pass has begun, and must not flash live data mid-test.
constexpr int TEST_HOLD_PASSES = 1;

// Every warning carries the output's prefix, so that messages from this output can be told apart
// from other outputs' warnings.
void warn(const std::string& text) { WarningHolder::AddWarning("RPIWS281x: " + text); }

} // namespace

RPIWS281xOutput::RPIWS281xOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {}

// Order matters: the sender thread is stopped first, then the PWM channels are released, and only
// then are the strings and SPI ports freed.
RPIWS281xOutput::~RPIWS281xOutput() {
    LogDebug(kivlog::ChannelOut, "RPIWS281xOutput::~RPIWS281xOutput()\n");
    // The sender thread renders from the members that go below.
    ThreadedChannelOutput::Close();
    releasePwm();
    for (auto* s : m_strings) {
        delete s;
    }
    delete m_spi[0];
    delete m_spi[1];
}

// Fails both when the description cannot be loaded and when it has no "outputs" array; Init then
// returns 0 and the output stays disabled.
bool RPIWS281xOutput::loadPinDescription(const std::string& name, Json::Value& description) {
    if (!CapeUtils::INSTANCE.getStringConfig(name, description) || !description["outputs"].isArray()) {
        LogErr(kivlog::ChannelOut, "No output pin configuration for %s\n", name.c_str());
        warn("No output pin configuration for: " + name);
        return false;
    }
    return true;
}

int RPIWS281xOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "RPIWS281xOutput::Init(JSON)\n");
    const std::string subType = config["subType"].isString() ? config["subType"].asString() : "PiHat";
    const std::string version = config["pinoutVersion"].isString() ? config["pinoutVersion"].asString() : "";
    // For example subType "PiHat" with pinoutVersion "2.x" looks up "PiHat-v2"; any other version
    // leaves the name unchanged.
    const std::string suffix = version == "2.x" ? "-v2" : version == "3.x" ? "-v3" : "";
    Json::Value description;
    if (!loadPinDescription(subType + suffix, description)) {
        return 0;
    }
    const Json::Value& pinOutputs = description["outputs"];

    const Json::Value& outputs = config["outputs"];
    std::vector<WS281xStringPin> pins;
    // A string whose Init fails ends Init at once with 0. Strings already pushed stay in
    // m_strings, and the destructor frees them.
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++) {
        auto* ps = new PixelString(false);
        if (!ps->Init(outputs[i])) {
            delete ps;
            return 0;
        }
        m_strings.push_back(ps);

        WS281xStringPin pin;
        // Ports beyond the description's "outputs" array get a null entry and so the pin name "no
        // pin".
        const Json::Value& entry = i < pinOutputs.size() ? pinOutputs[i] : Json::Value::nullSingleton();
        pin.name = entry.isObject() && entry["pin"].isString() ? entry["pin"].asString() : "no pin";
        if (ps->m_outputChannels == 0) {
            // An empty port claims no hardware and is not worth a warning.
        } else if (pin.name == "spidev0.0") {
            pin.kind = WS281xStringPin::SPI0;
        } else if (pin.name == "spidev0.1") {
            pin.kind = WS281xStringPin::SPI1;
        } else if (!pin.name.empty() && pin.name[0] == 'P') {
            pin.kind = WS281xStringPin::PIN;
            const PinCapabilities* p = PinCapabilities::getPinByName(pin.name).ptr();
            pin.gpio = p ? p->kernelGpio : -1;
        }
        pins.push_back(pin);
    }

    const WS281xChannelPlan plan = planWS281xChannels(pins);
    m_stringTarget = plan.target;
    // Filled below only for strings on a PWM channel; SPI strings and undriven strings keep 0.
    m_stringGpio.assign(m_strings.size(), 0);
    // A refused string that has no channels is dropped without a warning, matching the empty-port
    // rule above.
    for (const auto& [index, text] : plan.refused) {
        if (m_strings[(size_t)index]->m_outputChannels > 0) {
            LogErr(kivlog::ChannelOut, "%s; string not driven\n", text.c_str());
            warn(text + "; string not driven");
        }
    }

    for (size_t i = 0; i < m_strings.size(); i++) {
        const int target = m_stringTarget[i];
        if (target < 2) {
            continue;
        }
        // Targets 2 and 3 map to ports 0 and 1; for example target 3 opens spidev0.1.
        const int port = target - 2;
        m_spi[port] = new SPIUtils(port, SPI_SPEED_HZ);
        if (!m_spi[port]->isOk()) {
            LogErr(kivlog::ChannelOut, "Could not open spidev0.%d for string %d\n", port, (int)i + 1);
            warn("string " + std::to_string(i + 1) + ": cannot open /dev/spidev0." + std::to_string(port) +
                 " (is SPI enabled?); string not driven");
            delete m_spi[port];
            m_spi[port] = nullptr;
            // Marking the string -1 makes RawSendData skip it and keeps DumpConfig from reporting
            // an SPI port that is not open.
            m_stringTarget[i] = -1;
            continue;
        }
        const size_t n = (size_t)m_strings[i]->m_outputChannels;
        // The raw buffer holds one byte per channel. The wire buffer is sized by WS281xSPIEncoder
        // for those bytes, so RawSendData allocates nothing per frame.
        m_spiData[port].assign(n, 0);
        m_spiWire[port].assign(WS281xSPIEncoder::encodedSize(n), 0);
        // Pieces of a split transfer leave the line low between them, long enough for some
        // pixels to latch halfway through the string.
        if (m_spiWire[port].size() > (size_t)SPIUtils::transferLimit()) {
            LogWarn(kivlog::ChannelOut, "spidev0.%d: a frame of %d bytes is sent in pieces of %d\n", port,
                    (int)m_spiWire[port].size(), SPIUtils::transferLimit());
            warn("string " + std::to_string(i + 1) + " on spidev0." + std::to_string(port) + " needs " +
                 std::to_string(m_spiWire[port].size()) +
                 " bytes per frame, more than spidev sends at once; raise spidev.bufsiz or the string may flicker");
        }
    }

    LogDebug(kivlog::ChannelOut, "   Found %d strings of pixels\n",
             (int)std::count_if(m_stringTarget.begin(), m_stringTarget.end(), [](int t) { return t >= 0; }));
    // Copies each PWM channel's GPIO onto the string that the plan placed there, before setUpPwm
    // reads m_stringGpio.
    if (plan.usesPwm()) {
        for (int c = 0; c < WS2811_CHANNELS; c++) {
            if (plan.channelString[c] >= 0) {
                m_stringGpio[(size_t)plan.channelString[c]] = plan.channelGpio[c];
            }
        }
        if (!setUpPwm()) {
            return 0;
        }
    }
    const bool any = std::any_of(m_stringTarget.begin(), m_stringTarget.end(), [](int t) { return t >= 0; });
    const bool wanted = std::any_of(m_strings.begin(), m_strings.end(),
                                    [](const PixelString* ps) { return ps->m_outputChannels > 0; });
    // A configuration whose ports all have zero channels passes; only one that wants pixels but
    // can drive none is refused.
    if (wanted && !any) {
        LogErr(kivlog::ChannelOut, "No string of the RPIWS281x output can be driven\n");
        warn("no string can be driven; output disabled");
        return 0;
    }

    PixelString::AutoCreateOverlayModels(m_strings);
    // The base Init runs last, once every buffer, port and PWM channel that RawSendData uses is
    // ready.
    return ThreadedChannelOutput::Init(config);
}

bool RPIWS281xOutput::setUpPwm() {
    // The same output may set the channels up again; a second output is refused while the first
    // still holds them.
    if (pwmOwner && pwmOwner != this) {
        LogErr(kivlog::ChannelOut, "The PWM channels are already driven by another RPIWS281x output\n");
        warn("the PWM channels are already driven by another RPIWS281x output; output disabled");
        return false;
    }
    // Resetting the whole structure clears whatever an earlier setup left in it before the
    // channels are filled afresh.
    ledString = ws2811_strings();
    ledString.frequency = WS2811_FREQ_800KHZ;
    ledString.dma_channel = 10;
    for (int c = 0; c < WS2811_CHANNELS; c++) {
        ws2811_channel& ch = ledString.channel[c];
        ch.gpio = 0;
        ch.inverted = 0;
        ch.brightness = 255;
        ch.led_count = 0;
        ch.byte_layout = WS2811_LAYOUT_RGBW_MEMORY_ORDER;
    }
    for (size_t i = 0; i < m_strings.size(); i++) {
        const int c = m_stringTarget[i];
        if (c == 0 || c == 1) {
            // The string's bytes are copied as they are into 4-byte LED words.
            ledString.channel[c].gpio = m_stringGpio[i];
            // Rounds up to whole 4-byte words; for example 10 channels give 3 LED words, 12 bytes,
            // and stage zeroes the last 2.
            ledString.channel[c].led_count = (m_strings[i]->m_outputChannels + 3) / 4;
        }
    }
    const ws2811_status rc = ws2811_init(&ledString);
    if (rc != WS2811_OK) {
        LogErr(kivlog::ChannelOut, "ws2811_init() failed with error: %d\n", (int)rc);
        LogErr(kivlog::ChannelOut, "ws2811_init(): %s\n", ws2811_init_problem());
        warn("ws2811_init() failed.  Error code: " + std::to_string((int)rc) + " (" + ws2811_init_problem() +
             "); output disabled");
        return false;
    }
    // Both flags are set only after ws2811_init succeeds, so a failed setup leaves the channels
    // free for another output.
    pwmOwner = this;
    m_holdsPwm = true;
    return true;
}

// Only the holder finalises the channels. A second call does nothing, so Close followed by the
// destructor releases them once.
void RPIWS281xOutput::releasePwm() {
    if (m_holdsPwm) {
        ws2811_fini(&ledString);
        m_holdsPwm = false;
        pwmOwner = nullptr;
    }
}

int RPIWS281xOutput::Close() {
    LogDebug(kivlog::ChannelOut, "RPIWS281xOutput::Close()\n");
    // Stop the sender thread before the LED words and the PWM channels go.
    const int rc = ThreadedChannelOutput::Close();
    releasePwm();
    return rc;
}

void RPIWS281xOutput::PrepData(unsigned char*) {
    // Mapping happens on the output's own thread, from the frame SendData hands over; a
    // test only ages here so that it ends when the tester stops asking.
    std::lock_guard<std::mutex> lk(m_testLock);
    // Trace: a request sets the age to 0. The next pass raises it to 1, which is still active. The
    // pass after raises it to 2, above TEST_HOLD_PASSES, and the test ends unless the tester asked
    // again.
    if (m_testAge >= 0 && ++m_testAge > TEST_HOLD_PASSES) {
        m_testAge = -1;
    }
}

// Only the request is stored here; the test bytes are built on the output's own thread in
// RawSendData.
void RPIWS281xOutput::OverlayTestData(unsigned char*, int cycleCount, float percentOfCycle, int testType) {
    std::lock_guard<std::mutex> lk(m_testLock);
    m_testType = testType;
    m_testPercent = percentOfCycle;
    m_testCycle = cycleCount;
    m_testAge = 0;
}

// The destination is the PWM channel's LED words or the SPI port's raw buffer; an undriven string,
// or one with no buffer, is skipped.
void RPIWS281xOutput::stage(size_t i, const uint8_t* bytes, unsigned length) {
    const size_t n = (size_t)m_strings[i]->m_outputChannels;
    // take never exceeds n, so the zero fill below stays inside the port. For example n = 10 and
    // length 6 copy 6 bytes and zero 4.
    const size_t take = std::min(n, (size_t)length);
    const int target = m_stringTarget[i];
    uint8_t* dst = nullptr;
    if (target == 0 || target == 1) {
        dst = reinterpret_cast<uint8_t*>(ledString.channel[target].leds);
    } else if (target >= 2) {
        dst = m_spiData[target - 2].data();
    }
    if (!dst) {
        return;
    }
    memcpy(dst, bytes, take);
    // A test pattern shorter than the port leaves the rest dark.
    memset(dst + take, 0, n - take);
}

int RPIWS281xOutput::RawSendData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "RPIWS281xOutput::RawSendData(%p)\n", channelData);
    // The request is copied under the lock and used outside it, so the long mapping and rendering
    // never hold m_testLock.
    int testType = 0, cycle = 0;
    float percent = 0.0f;
    {
        std::lock_guard<std::mutex> lk(m_testLock);
        if (m_testAge >= 0) {
            testType = m_testType;
            cycle = m_testCycle;
            percent = m_testPercent;
        }
    }
    // Test type 0, which is also the value when no test is active, maps live channel data.
    PixelStringTester* tester = testType ? PixelStringTester::getPixelStringTester(testType) : nullptr;
    for (size_t i = 0; i < m_strings.size(); i++) {
        if (m_stringTarget[i] < 0) {
            continue;
        }
        PixelString* ps = m_strings[i];
        if (tester) {
            unsigned length = 0;
            const uint8_t* bytes = tester->createTestData(ps, cycle, percent, channelData, length);
            stage(i, bytes, length);
        } else {
            stage(i, ps->prepareOutput(channelData), (unsigned)ps->m_outputChannels);
        }
    }

    if (m_holdsPwm) {
        const ws2811_status rc = ws2811_render(&ledString);
        // A failure is logged only when it follows a success, so a failing run logs once and a
        // later failure after recovery logs again.
        if (rc != WS2811_OK && !m_renderFailed) {
            LogErr(kivlog::ChannelOut, "ws2811_render() failed\n");
        }
        m_renderFailed = rc != WS2811_OK;
    }
    // Ports that failed to open, or were never used, have no SPIUtils and are skipped.
    for (int port = 0; port < 2; port++) {
        if (!m_spi[port] || m_spiWire[port].empty()) {
            continue;
        }
        WS281xSPIEncoder::encode(m_spiData[port].data(), m_spiData[port].size(), m_spiWire[port].data());
        const bool ok = m_spi[port]->xfer(m_spiWire[port].data(), nullptr, (int)m_spiWire[port].size());
        if (!ok && !m_spiFailed[port]) {
            LogErr(kivlog::ChannelOut, "SPI transfer to spidev0.%d failed\n", port);
        }
        m_spiFailed[port] = !ok;
    }
    // Reports the whole channel count, whether or not every string was driven or every transfer
    // succeeded.
    return (int)m_channelCount;
}

void RPIWS281xOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    for (const PixelString* ps : m_strings) {
        int first = 0, last = 0;
        // A string of one channel reads that channel too.
        if (ps->GetChannelRange(first, last)) {
            add(first, last);
        }
    }
}

// String numbers here count from 0, while Init's warnings count strings from 1.
void RPIWS281xOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "RPIWS281xOutput::DumpConfig()\n");
    for (size_t i = 0; i < m_strings.size(); i++) {
        LogDebug(kivlog::ChannelOut, "    String #%d\n", (int)i);
        const int target = m_stringTarget[i];
        if (target == 0 || target == 1) {
            LogDebug(kivlog::ChannelOut, "      GPIO       : %d\n", m_stringGpio[i]);
        } else if (target >= 2) {
            LogDebug(kivlog::ChannelOut, "      SPI        : %d\n", target - 2);
        }
        m_strings[i]->DumpConfig();
    }
    ThreadedChannelOutput::DumpConfig();
}
