/*
 * Drives clocked pixel strings through the spixels multi-SPI layer. Init opens the layer first,
 * then turns each "outputs" entry into a PixelString paired with an LEDStrip, leaving out entries
 * that cannot be driven. m_strings and m_strips are only ever appended together, so index i of one
 * belongs to index i of the other; RawSendData relies on that when it copies each string's mapped
 * bytes into its strip before a single SendBuffers call. The destructor stops the sender thread
 * before deleting the strips, the layer and the strings.
 */
#include "channeloutput/SpixelsOutput.h"

#include "WarningHolder.h"
#include "channeloutput/ColorOrder.h"
#include "channeloutput/PixelString.h"
#include "common.h"
#include "log.h"
#include "spixels/LEDStrip.h"
#include "spixels/MultiSPI.h"

SpixelsOutput::SpixelsOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {}

SpixelsOutput::~SpixelsOutput() {
    LogDebug(kivlog::ChannelOut, "SpixelsOutput::~SpixelsOutput()\n");
    // The sender thread calls RawSendData, which uses the strips about to go.
    ThreadedChannelOutput::Close();
    for (auto* s : m_strips) {
        delete s;
    }
    delete m_multiSPI;
    for (auto* s : m_strings) {
        delete s;
    }
}

spixels::MultiSPI* SpixelsOutput::openMultiSPI(std::string& problem) {
    return spixels::CreateDirectMultiSPI(CLOCK_MHZ, CLOCK_GPIO, problem);
}

// Each left-out port is reported twice, once in the error log and once as a warning held by
// WarningHolder; deleting the port's PixelString is left to the caller.
void SpixelsOutput::dropPort(int port, const std::string& why) {
    const std::string text = "Spixels output: port " + std::to_string(port) + " not driven: " + why;
    LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
    WarningHolder::AddWarning(text);
}

// Only virtual strings with four channels per node count, and the first one found decides the
// message. The suggested order is the colour order without the white. Example: a second virtual
// string with no description, colour order text "RGB" and whiteOffset 0 gives "string 2 has colour
// order WRGB"; a non-zero whiteOffset puts the W last, as "RGBW".
std::string SpixelsOutput::fourChannelString(const PixelString& ps) {
    for (size_t v = 0; v < ps.m_virtualStrings.size(); v++) {
        const VirtualString& vs = ps.m_virtualStrings[v];
        if (vs.channelsPerNode() != 4) {
            continue;
        }
        const std::string rgb = ColorOrderToString(vs.colorOrder);
        const std::string order = vs.whiteOffset == 0 ? "W" + rgb : rgb + "W";
        const std::string name = vs.description.empty() ? "string " + std::to_string(v + 1) : "'" + vs.description + "'";
        return name + " has colour order " + order +
               ", four channels per pixel, but these chips take three (red, green, blue): use a three-colour "
               "order such as " + rgb;
    }
    return "";
}

spixels::LEDStrip* SpixelsOutput::createStrip(const PixelString& ps, const std::string& protocol, int pixels) {
    const int port = ps.m_portNumber;
    // Only the board's 16 connectors exist; any other number would name GPIO 0, the
    // add-on board EEPROM's line.
    const int connector = spixels::MultiSPI::ConnectorGPIO(port);
    if (connector == 0) {
        dropPort(port, "there are ports 0 to 15 only");
        return nullptr;
    }
    // A port already in m_strings was taken by an earlier entry, so this one is refused before any
    // strip is made and the first entry keeps the port.
    for (const PixelString* other : m_strings) {
        if (other->m_portNumber == port) {
            dropPort(port, "it is configured twice, the first entry is used");
            return nullptr;
        }
    }
    std::string problem;
    spixels::LEDStrip* strip = nullptr;
    if (protocol == "ws2801") {
        strip = spixels::CreateWS2801Strip(m_multiSPI, connector, pixels, problem);
    } else if (protocol == "apa102") {
        strip = spixels::CreateAPA102Strip(m_multiSPI, connector, pixels, problem);
    } else if (protocol == "lpd6803") {
        strip = spixels::CreateLPD6803Strip(m_multiSPI, connector, pixels, problem);
    } else if (protocol == "lpd8806") {
        strip = spixels::CreateLPD8806Strip(m_multiSPI, connector, pixels, problem);
    } else {
        dropPort(port, "unknown \"protocol\" '" + protocol + "' (ws2801, apa102, lpd6803 or lpd8806)");
        return nullptr;
    }
    // The factory left its reason in `problem`, and dropPort reports it.
    if (!strip) {
        dropPort(port, problem);
    }
    return strip;
}

int SpixelsOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "SpixelsOutput::Init(JSON)\n");
    std::string problem;
    m_multiSPI = openMultiSPI(problem);
    // Without the layer, Init returns 0 before ThreadedChannelOutput::Init is reached, and
    // m_strings stays empty.
    if (!m_multiSPI) {
        const std::string text =
            "Spixels output disabled: the GPIO pins cannot be driven (" + problem + "); it needs a Raspberry Pi";
        LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        return 0;
    }

    const Json::Value& outputs = config["outputs"];
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++) {
        auto* ps = new PixelString(false);
        // A PixelString that fails to parse ends Init with 0; strings accepted so far stay in the
        // vectors, and the destructor deletes them.
        if (!ps->Init(outputs[i])) {
            delete ps;
            return 0;
        }
        // Three bytes per pixel, rounded down: 100 output channels give 33 pixels and the last
        // channel is not sent.
        const int pixels = ps->m_outputChannels / 3;
        if (pixels == 0) {
            // Nothing to send on this port (unused, or less than one pixel).
            delete ps;
            continue;
        }
        const std::string fourChannels = fourChannelString(*ps);
        if (!fourChannels.empty()) {
            dropPort(ps->m_portNumber, fourChannels);
            delete ps;
            continue;
        }
        const std::string protocol =
            outputs[i]["protocol"].isString() ? toLowerCopy(outputs[i]["protocol"].asString()) : "";
        spixels::LEDStrip* strip = createStrip(*ps, protocol, pixels);
        if (!strip) {
            delete ps;
            continue;
        }
        m_strips.push_back(strip);
        m_strings.push_back(ps);
    }
    LogDebug(kivlog::ChannelOut, "   Found %d strings of pixels\n", (int)m_strings.size());
    PixelString::AutoCreateOverlayModels(m_strings);
    // Called last, once m_strings and m_strips hold their final contents.
    return ThreadedChannelOutput::Init(config);
}

int SpixelsOutput::Close() {
    LogDebug(kivlog::ChannelOut, "SpixelsOutput::Close()\n");
    return ThreadedChannelOutput::Close();
}

int SpixelsOutput::RawSendData(unsigned char* channelData) {
    LogExcess(kivlog::ChannelOut, "SpixelsOutput::RawSendData(%p)\n", channelData);
    for (size_t i = 0; i < m_strings.size(); i++) {
        // The string's map already puts each pixel's bytes in wire order.
        const uint8_t* bytes = m_strings[i]->prepareOutput(channelData);
        spixels::LEDStrip* strip = m_strips[i];
        // The strip's own count bounds the loop, and each pixel takes 3 consecutive bytes of the
        // string's output.
        const int pixels = strip->count();
        for (int j = 0; j < pixels; j++) {
            strip->SetPixel(j, spixels::RGBc{bytes[3 * j], bytes[3 * j + 1], bytes[3 * j + 2]});
        }
    }
    // Every port is clocked out together by this single call, made only after every strip has been
    // filled.
    if (m_multiSPI) {
        m_multiSPI->SendBuffers();
    }
    // The full channel count is returned whatever the number of strings.
    return (int)m_channelCount;
}

void SpixelsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    for (const PixelString* ps : m_strings) {
        int first = 0, last = 0;
        // A one-channel string is a range too.
        if (ps->GetChannelRange(first, last)) {
            add(first, last);
        }
    }
}

void SpixelsOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "SpixelsOutput::DumpConfig()\n");
    PixelString::DumpStrings(m_strings);
    ThreadedChannelOutput::DumpConfig();
}
