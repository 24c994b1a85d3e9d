#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DPIPinLayout.h"
#include "DPIWaveform.h"
#include "channeloutput/ChannelOutput.h"

class FrameBuffer;
class PixelString;

// WS281x pixel strings on the board's parallel display interface (plugin "DPIPixels"): the
// strings' waveforms are drawn into a framebuffer page that the display controller clocks
// out on its 24 data lines once per frame; up to three latch pins let three banks of strings
// share the lines. Keys: "subType" (board description, default "DPIPixels"), "outputs"
// (pixel string ports, see README "Pixel strings"), "device" (framebuffer, default "fb1").
//
// Created by the plugin, owned by the output manager. Init runs on the start-up thread;
// PrepData, OverlayTestData and SendData on the output thread only. Owns its strings,
// start-pulse map and framebuffer until destruction.
class DPIPixelsOutput : public ChannelOutput {
public:
    DPIPixelsOutput(unsigned int startChannel, unsigned int channelCount);
    ~DPIPixelsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    int SendData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    // Draws the pattern over the page PrepData just drew; valid for this frame only.
    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;

    // For tests: the framebuffer (null before a successful Init) and the strings kept.
    const FrameBuffer* GetFrameBuffer() const { return fb; }
    int GetStringCount() const { return stringCount; }
    int GetLongestString() const { return longestString; }

private:
    bool fail(const std::string& log, const std::string& warning);
    // False when the framebuffer's mode cannot carry the strings (warnings as needed).
    bool frameBufferModeUsable();
    // Persists the frame rate the display set-up uses at the next boot and asks for the reboot.
    void requestFrameRate(int fps);
    void buildStartPulseMap();
    // Encodes one frame of every string's bytes into the draw page.
    void drawPage(unsigned char* channelData, int testCycle, float testPercent, int testType);

    std::string device = "fb1";
    std::string protocol = "ws2811";
    std::vector<uint8_t> startPulseMap;
    bool hasOffBlocks = false;
    DPIPinLayout pins;
    std::vector<PixelString*> strings; // owned
    FrameBuffer* fb = nullptr;         // owned
    DPIWaveform waveform;
    DPIBank banks[DPI_MAX_BANKS];
    int bankCount = 1;
    int stringCount = 0;
    int longestString = 0;
    // Per frame: each string's bytes and their number (no allocation on the output thread).
    const uint8_t* frameBytes[DPI_MAX_STRINGS] = {};
    int frameLengths[DPI_MAX_STRINGS] = {};
};
