/*
 * Drives WS2811 pixel strings through a 24-bit DPI display framebuffer. Init reads the board's pin
 * layout, builds one PixelString per configured output, trims trailing empty strings, splits the
 * rest into latch banks and builds the start-pulse map. It then opens the framebuffer, checks its
 * mode against the frame length, sets up the waveform, switches the pins to DPI and prefills every
 * page. Each frame, PrepData or OverlayTestData encodes string bytes into the draw page through
 * drawPage, and SendData waits for the display and flips pages. The PixelStrings and the
 * FrameBuffer are owned and deleted here.
 */
#include "DPIPixelsOutput.h"

#include <algorithm>
#include <cstring>

#include "FrameBuffer.h"
#include "WarningHolder.h"
#include "capes/CapeUtils.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTester.h"
#include "gpio/PinCapabilities.h"
#include "log.h"
#include "settings.h"

namespace {

// Display modes the display set-up gives the DPI output: 162 lines scan out 40 times a
// second, 324 lines 20 times. A line carries 15 channel bytes; these are the positions
// each mode is meant for.
constexpr int HEIGHT_40FPS = 162;
constexpr int HEIGHT_20FPS = 324;
// 162 × 15 = 2430 and 324 × 15 = 4860 bytes per frame, each just above its position limit.
constexpr int MAX_POSITIONS_40FPS = 2400;
constexpr int MAX_POSITIONS_20FPS = 4800;
// Pages requested from FBInit; the device may grant fewer, which Init checks once set-up succeeds.
constexpr int FRAMEBUFFER_PAGES = 3;

// Stores a setting and rewrites its line in the settings file (temporary file, renamed).
void saveSetting(const std::string& name, const std::string& value) {
    SetSetting(name, value);
    settings.AddPendingUpdate(name, name + " = \"" + value + "\"");
    UpgradeSettings();
}

// Counts only real pixels, leaving out pseudo strings; Init uses it to decide whether a string's
// pin is switched to DPI.
int normalPixels(const PixelString& ps) {
    int pixels = 0;
    for (const VirtualString& vs : ps.m_virtualStrings) {
        if (!vs.isPseudoString()) {
            pixels += vs.pixelCount;
        }
    }
    return pixels;
}

void configureForDPI(const std::string& pin) {
    // An empty name is a no-op, and a failed switch is only logged, so Init goes on.
    if (!pin.empty() && !PinCapabilities::getPinByName(pin).configPin("dpi", true)) {
        LogDebug(kivlog::ChannelOut, "   Pin %s could not be switched to DPI\n", pin.c_str());
    }
}

} // namespace

DPIPixelsOutput::DPIPixelsOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {}

DPIPixelsOutput::~DPIPixelsOutput() {
    for (PixelString* ps : strings) {
        delete ps;
    }
    delete fb;
}

// Init returns int, so this false reaches the caller as 0.
bool DPIPixelsOutput::fail(const std::string& log, const std::string& warning) {
    LogErr(kivlog::ChannelOut, "%s", log.c_str());
    WarningHolder::AddWarning(warning);
    return false;
}

int DPIPixelsOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "DPIPixelsOutput::Init(JSON)\n");
    m_outputType = config["type"].isString() ? config["type"].asString() : "DPIPixels";
    if (config["device"].isString() && !config["device"].asString().empty()) {
        device = config["device"].asString();
    }
    const std::string subType = config["subType"].isString() ? config["subType"].asString() : "DPIPixels";
    // The cape is initialised before its string configuration is read.
    CapeUtils::INSTANCE.initCape(true);
    Json::Value description;
    if (!CapeUtils::INSTANCE.getStringConfig(subType, description)) {
        return fail("Could not read pin configuration for " + subType + "\n",
                    "DPIPixels: Could not read pin configuration for " + subType);
    }
    // The description rides along in config to ChannelOutput::Init at the end of Init.
    config["base"] = description;

    const Json::Value& outputs = config["outputs"];
    // A missing or non-array "outputs" means no strings at all.
    const int outputCount = outputs.isArray() ? (int)outputs.size() : 0;
    std::string error;
    if (!pins.Read(description, outputCount, error)) {
        return fail("Board description " + subType + ": " + error + "\n",
                    "DPIPixels: board description " + subType + ": " + error);
    }
    const Json::Value& descOutputs = description["outputs"];
    for (int i = 0; i < outputCount; i++) {
        Json::Value pinConfig;
        if (descOutputs.isArray() && i < (int)descOutputs.size()) {
            pinConfig = descOutputs[(Json::ArrayIndex)i];
        }
        auto* ps = new PixelString(true);
        // A PixelString failure returns 0 without a warning; strings already pushed are freed by
        // the destructor.
        if (!ps->Init(outputs[(Json::ArrayIndex)i], pinConfig.isNull() ? nullptr : &pinConfig)) {
            delete ps;
            return 0;
        }
        // Provisional; MakeBanks later replaces longestString with the banked frame length.
        longestString = std::max(longestString, ps->m_outputChannels);
        strings.push_back(ps);
    }

    // Unused strings at the end free their slots; one before a used string keeps its line.
    while (!strings.empty() && strings.back()->m_outputChannels == 0) {
        delete strings.back();
        strings.pop_back();
    }
    stringCount = (int)strings.size();
    LogDebug(kivlog::ChannelOut, "   Found %d strings (out of %d total) that have 1 or more pixels configured\n",
             stringCount, outputCount);

    std::vector<int> channels;
    for (PixelString* ps : strings) {
        channels.push_back(ps->m_outputChannels);
    }
    // Sets banks, bankCount and longestString; the checks assume the trailing empty strings are
    // already gone.
    if (!pins.MakeBanks(channels, banks, bankCount, longestString, error)) {
        return fail("DPIPixels: " + error + "\n", "DPIPixels: " + error + "; remove strings from the output");
    }
    // A string in a slot without a data line stays dark; say so rather than drop it quietly.
    for (int b = 0; b < bankCount; b++) {
        for (int k = 0; k < banks[b].stringCount; k++) {
            const int s = banks[b].firstString + k;
            // Slots repeat per bank, so string 25, slot 1 of a bank starting at 24, uses output
            // 1's data line.
            if (pins.pinBitPositions[k] < 0 && strings[(size_t)s]->m_outputChannels > 0) {
                const std::string text = "DPIPixels: output " + std::to_string(s + 1) + " has pixels but board " +
                                         subType + " gives it no data line; it stays dark";
                LogWarn(kivlog::ChannelOut, "%s\n", text.c_str());
                WarningHolder::AddWarning(text);
            }
        }
    }
    if (pins.latchMode) {
        LogDebug(kivlog::ChannelOut,
                 "Running in latch mode, Longest channel counts on each split: %d/%d/%d, total counting padding = %d\n",
                 banks[0].positions, banks[1].positions, banks[2].positions, longestString);
    }
    // Must follow MakeBanks, since the map is sized stringCount × the final longestString.
    buildStartPulseMap();

    fb = new FrameBuffer();
    Json::Value fbConfig;
    fbConfig["Device"] = device;
    fbConfig["BitsPerPixel"] = 24;
    fbConfig["Pages"] = FRAMEBUFFER_PAGES;
    fbConfig["Width"] = 0;
    fbConfig["Height"] = 0;
    if (!fb->FBInit(fbConfig)) {
        delete fb;
        fb = nullptr;
        return fail("Error: cannot open FrameBuffer device for " + device + ".\n",
                    "DPIPixels: Could not open FrameBuffer device for " + device);
    }
    DPIWaveform::Config wave;
    wave.width = fb->Width();
    wave.height = fb->Height();
    wave.lineLength = fb->LineLength();
    std::copy(std::begin(pins.pinBitPositions), std::end(pins.pinBitPositions), wave.pinBitPositions);
    wave.latchMode = pins.latchMode;
    // The waveform gets one mask with all latch pins; an unset latch contributes 0.
    wave.latchPinsMask = pins.latchMasks[0] | pins.latchMasks[1] | pins.latchMasks[2];
    std::copy(std::begin(banks), std::end(banks), wave.banks);
    wave.bankCount = bankCount;
    wave.longestString = longestString;
    wave.startPulseMap = startPulseMap.data();
    wave.stringCount = stringCount;
    wave.hasOffBlocks = hasOffBlocks;
    // Short-circuit: the waveform is set up only when the framebuffer mode fits the frame length.
    if (!frameBufferModeUsable() || !waveform.Setup(wave)) {
        return fail("Error: FrameBuffer " + device + " is not configured for DPI Pixels.\n",
                    "DPIPixels: FrameBuffer " + device + " is not configured for DPI Pixels");
    }
    LogDebug(kivlog::ChannelOut, "The framebuffer device %s was opened successfully.\n", device.c_str());
    if (fb->Pages() < FRAMEBUFFER_PAGES) {
        // With fewer pages a frame is drawn into the page being shown, mixing two frames on the wire.
        LogWarn(kivlog::ChannelOut, "FrameBuffer %s gives %d of %d pages\n", device.c_str(), fb->Pages(),
                FRAMEBUFFER_PAGES);
        WarningHolder::AddWarning("DPIPixels: FrameBuffer " + device + " has only " + std::to_string(fb->Pages()) +
                                  " of " + std::to_string(FRAMEBUFFER_PAGES) +
                                  " pages; frames may tear (give the display a taller virtual screen)");
    }

    // The pins change function only once the output can run.
    for (const std::string& latch : pins.latchPins) {
        configureForDPI(latch);
    }
    for (int i = 0; i < stringCount; i++) {
        const int pixels = normalPixels(*strings[(size_t)i]);
        // Only strings with real pixels and a named pin are switched; the others' pins keep their
        // function.
        if (pixels > 0 && i < (int)pins.pinNames.size() && !pins.pinNames[(size_t)i].empty()) {
            LogExcess(kivlog::ChannelOut, "   Enabling Pin %s for DPI output since it has %d pixels configured\n",
                      pins.pinNames[(size_t)i].c_str(), pixels);
            configureForDPI(pins.pinNames[(size_t)i]);
        }
    }

    // Page 0 is prefilled once and copied, so every page holds the same pattern before the first
    // frame is drawn.
    fb->ClearAllPages();
    waveform.Prefill(fb->PageStart(0));
    for (int p = 1; p < fb->Pages(); p++) {
        memcpy(fb->PageStart(p), fb->PageStart(0), fb->PageSize());
    }
    PixelString::AutoCreateOverlayModels(strings);
    // Returns what ChannelOutput::Init returns, with the board description under "base".
    return ChannelOutput::Init(config);
}

// Fails unless the protocol is ws2811, the framebuffer is 24 bpp and LayoutForWidth accepts its
// width. At height 162, 3000 positions exceed 2400: unusable, with 20 fps saved and a reboot
// flagged. At 324, up to 4800 work now, and 2400 or fewer also request 40 fps for the next boot.
// Any other height fails without a warning.
bool DPIPixelsOutput::frameBufferModeUsable() {
    int pixelRepeat = 0, idle = 0;
    if (protocol != "ws2811" || fb->BitsPerPixel() != 24 ||
        !DPIWaveform::LayoutForWidth(fb->Width(), pixelRepeat, idle)) {
        return false;
    }
    const int n = longestString;
    std::string tooHigh;
    bool usable = false;
    if (fb->Height() == HEIGHT_40FPS) {
        usable = n <= MAX_POSITIONS_40FPS;
        if (!usable) {
            tooHigh = m_outputType + " Framebuffer configured for 40fps but channel count " + std::to_string(n) +
                      " is too high.  Reboot is required.";
            requestFrameRate(20);
        }
    } else if (fb->Height() == HEIGHT_20FPS) {
        usable = n <= MAX_POSITIONS_20FPS;
        if (!usable) {
            tooHigh = m_outputType + " Framebuffer configured for 20fps but channel count " + std::to_string(n) +
                      " is too high.";
        } else if (n <= MAX_POSITIONS_40FPS) {
            // The strings fit the faster mode: run at 20 now, switch at the next boot.
            LogInfo(kivlog::ChannelOut, "%s: %d channels fit 40fps; the framebuffer runs at 20fps until a reboot\n",
                    m_outputType.c_str(), n);
            requestFrameRate(40);
        }
    }
    if (!tooHigh.empty()) {
        WarningHolder::AddWarning(tooHigh);
        LogErr(kivlog::ChannelOut, "%s\n", tooHigh.c_str());
    }
    return usable;
}

void DPIPixelsOutput::requestFrameRate(int fps) {
    // Both settings are written, so the saved rate goes with a reboot request.
    saveSetting("DPI_FPS", std::to_string(fps));
    saveSetting("rebootFlag", "1");
}

void DPIPixelsOutput::buildStartPulseMap() {
    // Position-major layout: entry q × stringCount + s; 0xFF everywhere until an off block clears
    // it.
    startPulseMap.assign((size_t)stringCount * (size_t)longestString, 0xFF);
    for (int s = 0; s < stringCount; s++) {
        int offStart = -1;
        for (const GPIOCommand& cmd : strings[(size_t)s]->m_gpioCommands) {
            // Type 0 opens an off block and type 1 closes it; a close without an open and an open
            // never closed change nothing. With 4 strings, an off block from 10 to 13 on string 2
            // clears entries 42, 46 and 50.
            if (cmd.type == 0) {
                offStart = cmd.channelOffset;
            } else if (cmd.type == 1 && offStart >= 0) {
                hasOffBlocks = true;
                // Positions count from the start of the string's bank.
                const int end = std::min(cmd.channelOffset, longestString);
                for (int q = std::max(offStart, 0); q < end; q++) {
                    startPulseMap[(size_t)q * (size_t)stringCount + (size_t)s] = 0;
                }
                offStart = -1;
            }
        }
    }
}

int DPIPixelsOutput::Close() {
    LogDebug(kivlog::ChannelOut, "DPIPixelsOutput::Close()\n");
    return ChannelOutput::Close();
}

void DPIPixelsOutput::drawPage(unsigned char* channelData, int testCycle, float testPercent, int testType) {
    // fb is null only when Init never opened it, so nothing is drawn.
    if (!fb) {
        return;
    }
    PixelStringTester* tester = testType ? PixelStringTester::getPixelStringTester(testType) : nullptr;
    for (int s = 0; s < stringCount; s++) {
        PixelString* ps = strings[(size_t)s];
        if (tester) {
            unsigned length = 0;
            frameBytes[s] = tester->createTestData(ps, testCycle, testPercent, channelData, length);
            // Test data is cut to the string's channel count, so no more bytes are encoded than a
            // real frame has.
            frameLengths[s] = std::min((int)length, ps->m_outputChannels);
        } else {
            frameBytes[s] = ps->prepareOutput(channelData);
            frameLengths[s] = ps->m_outputChannels;
        }
    }
    // Encodes into the page being drawn, not the one on screen.
    waveform.Encode(fb->PageStart(fb->DrawPage()), frameBytes, frameLengths);
}

// testType 0 means no tester, so every string takes its prepared output.
void DPIPixelsOutput::PrepData(unsigned char* channelData) { drawPage(channelData, -1, 0.0f, 0); }

void DPIPixelsOutput::OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) {
    // The channel tester has prepared the tester for this frame already.
    if (testType != 0 && cycleCount >= 0 && PixelStringTester::getPixelStringTester(testType)) {
        drawPage(channelData, cycleCount, percentOfCycle, testType);
    }
}

int DPIPixelsOutput::SendData(unsigned char* channelData) {
    if (fb) {
        // Waits for the display before flipping to the next page; the channel count is returned
        // either way.
        fb->SyncDisplay(true);
        fb->NextPage(false);
    }
    return (int)m_channelCount;
}

void DPIPixelsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    for (const PixelString* ps : strings) {
        int first = 0, last = 0;
        // A one-channel string is a range too.
        if (ps->m_outputChannels > 0 && ps->GetChannelRange(first, last)) {
            add(first, last);
        }
    }
}

void DPIPixelsOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "DPIPixelsOutput::DumpConfig()\n");
    LogDebug(kivlog::ChannelOut, "protoBitsPerLine   : %d\n", waveform.ProtoBitsPerLine());
    LogDebug(kivlog::ChannelOut, "longestString      : %d\n", longestString);
    if (pins.latchMode) {
        for (int b = 0; b < DPI_MAX_BANKS; b++) {
            LogDebug(kivlog::ChannelOut, "longestStringBank%d : %d\n", b, banks[b].positions);
        }
        for (int b = 0; b < DPI_MAX_BANKS; b++) {
            // Bank 0 starts at string 0; the other starts come from the layout.
            LogDebug(kivlog::ChannelOut, "firstStringInBank%d : %d\n", b,
                     b == 0 ? 0 : (b == 1 ? pins.firstStringInBank1 : pins.firstStringInBank2));
        }
        for (int b = 0; b < DPI_MAX_BANKS; b++) {
            LogDebug(kivlog::ChannelOut, "LatchPin%cMask      : 0x%06x\n", 'A' + b, pins.latchMasks[b]);
        }
    }
    for (int i = 0; i < stringCount; i++) {
        LogDebug(kivlog::ChannelOut, "    String #%d\n", i);
        strings[(size_t)i]->DumpConfig();
    }
    ChannelOutput::DumpConfig();
}
