#pragma once

#include <cstdint>
#include <vector>

#include "channeloutput/ColorOrder.h"
#include "channeloutput/processors/OutputProcessor.h"

// Processors over one block of channels, "start" (1-based) and "count".

// Every channel through a brightness/gamma curve. Keys: "start", "count", "brightness"
// (percent, 100), "gamma" (1.0).
class BrightnessOutputProcessor : public OutputProcessor {
public:
    explicit BrightnessOutputProcessor(const Json::Value& config);
    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return BRIGHTNESS; }
    void GetRequiredChannelRange(int& first, int& last) override;

private:
    int m_start = 0, m_count = 0;
    uint8_t m_table[256];
};

// Every channel at a fixed value. Keys: "start", "count", "value".
class SetValueOutputProcessor : public OutputProcessor {
public:
    explicit SetValueOutputProcessor(const Json::Value& config);
    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return SET_VALUE; }
    void GetRequiredChannelRange(int& first, int& last) override;

private:
    int m_start = 0, m_count = 0;
    uint8_t m_value = 0;
};

// A channel that drops to 0 keeps its last non-zero value (devices that must not see 0,
// such as a moving head's pan between cues). Keys: "start", "count".
class HoldValueOutputProcessor : public OutputProcessor {
public:
    explicit HoldValueOutputProcessor(const Json::Value& config);
    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return HOLD_VALUE; }
    void GetRequiredChannelRange(int& first, int& last) override;

private:
    int m_start = 0, m_count = 0;
    std::vector<uint8_t> m_last; // output thread only
};

// RGB nodes put into another colour order in place. Keys: "start", "pixelCount",
// "colorOrder" (the order to send, e.g. "GRB").
class ReorderColorsOutputProcessor : public OutputProcessor {
public:
    explicit ReorderColorsOutputProcessor(const Json::Value& config);
    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return REORDER_COLORS; }
    void GetRequiredChannelRange(int& first, int& last) override;

private:
    int m_start = 0, m_pixels = 0;
    KIVColorOrder m_order = kColorOrderRGB;
};

// RGB nodes widened in place to four channels (RGBW or WRGB) for RGBW pixels: the block
// from "start" grows from pixelCount x 3 to pixelCount x 4 channels. Keys: "start",
// "pixelCount", "colorOrder" ("RGBW" or "WRGB"), "algorithm": 0 white off, 1 white only for
// grey (R = G = B moves to W), 2 white takes min(R, G, B) out of the colours.
class ThreeToFourOutputProcessor : public OutputProcessor {
public:
    explicit ThreeToFourOutputProcessor(const Json::Value& config);
    void ProcessData(unsigned char* channelData) override;
    int getType() const override { return THREE_TO_FOUR; }
    void GetRequiredChannelRange(int& first, int& last) override;

private:
    int m_start = 0, m_pixels = 0;
    bool m_whiteFirst = false;
    int m_algorithm = 0;
};
