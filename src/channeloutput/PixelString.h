#pragma once

#include <cstdint>
#include <vector>

#include <json/json.h>

#include "channeloutput/VirtualString.h"

// Longest port, in pixels with nulls.
constexpr int MAX_PIXEL_STRING_LENGTH = 1600;

// Marks a byte range of a port: type 0 before a smart-receiver off-block, 1 after it.
struct GPIOCommand {
    int port = 0;
    int channelOffset = 0; // output byte index
    int type = 0;
    int reserved = 0;
};

// One physical port of a pixel output: the wire bytes are built from the port's virtual
// strings through a flat map (output byte k = table[k][buffer[outputMap[k]]]) made once in
// Init. Owned by the output that drives the port; Init runs once (start-up thread), then
// prepareOutput and the testers run on the output thread only. Every map entry points
// inside the channel-data buffer, its fixed off byte or its fixed full byte.
class PixelString {
public:
    explicit PixelString(bool supportsSmartReceivers = false);
    ~PixelString();
    PixelString(const PixelString&) = delete;
    PixelString& operator=(const PixelString&) = delete;

    // Reads one port (see README "Pixel strings"). pins, when given, registers the port with
    // the output monitor. False (logged, user warning) on an invalid virtual string.
    bool Init(Json::Value config, Json::Value* pins = nullptr);
    // One "virtualStrings" entry; false with a log line and a warning when it is invalid.
    bool ReadVirtualString(const Json::Value& config, VirtualString& vs) const;

    void AddVirtualString(const VirtualString& vs);
    void AddNullPixelString();
    void SetupMap(int mapIndex, const VirtualString& vs);
    void FlipPixels(int first, int last, int channelsPerNode);

    // Maps the buffer into outputBuffer (outputChannels bytes), which it returns; valid
    // until the next call. No allocation.
    uint8_t* prepareOutput(const unsigned char* channelData);

    void DumpConfig() const;
    void DumpMap(const char* label) const;
    // The ports of one output, as its DumpConfig shows them: "String #i", then the port.
    static void DumpStrings(const std::vector<PixelString*>& strings);

    // Automatic overlay models for the strings' descriptions (when the overlay manager's
    // option is on); start-up thread.
    static void AutoCreateOverlayModels(const std::vector<PixelString*>& strings);

    // The lowest and highest buffer channel the port reads; false when it reads none.
    bool GetChannelRange(int& first, int& last) const;

    int m_portNumber = 0;
    int m_channelOffset = 0;
    int m_outputChannels = 0;
    std::vector<uint8_t> m_outputBuffer; // max(outputChannels, 2400) bytes
    std::vector<VirtualString> m_virtualStrings;
    std::vector<GPIOCommand> m_gpioCommands;
    std::vector<int> m_outputMap;
    std::vector<const uint8_t*> m_brightnessMaps; // into m_virtualStrings' tables
    bool m_isSmartReceiver = false;

private:
    void setupPseudoMap(int mapIndex, const VirtualString& vs);
    bool m_supportsSmartReceivers;
};
