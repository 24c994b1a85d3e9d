/*
 * Each constructor reads its keys and checks them, setting m_error through its own message or
 * through checkRange, so a processor that does not fit is refused before it runs. The checks run
 * in order and stop at the first failure, so only one error is reported. ProcessData then indexes
 * the block without bounds checks, relying on that validation. GetRequiredChannelRange reports the
 * 0-based, inclusive block; through the default GetWrittenChannelRanges, that block is also what
 * OutputProcessors saves and restores around each pass.
 */
#include "channeloutput/processors/RangeOutputProcessors.h"

#include <algorithm>
#include <cstring>

#include "channeloutput/BrightnessTable.h"
#include "channeloutput/JsonNumbers.h"

// --- Brightness ---

BrightnessOutputProcessor::BrightnessOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    m_start = channelIndex(config, "start");
    m_count = JsonReadInt(config, "count", 0);
    int brightness = JsonReadInt(config, "brightness", 100);
    double gamma = JsonReadDouble(config, "gamma", 1.0);
    if (brightness < 0 || brightness > 100) {
        m_error = "\"brightness\" must be 0-100";
    } else if (!(gamma >= 0.01 && gamma <= 50.0)) {
        m_error = "\"gamma\" must be 0.01-50";
    } else {
        checkRange(m_start, m_count, "\"start\" and \"count\"");
    }
    // The table maps every input value to its output, so ProcessData does one lookup per channel.
    BuildBrightnessTable(m_table, brightness, (float)gamma);
}

void BrightnessOutputProcessor::ProcessData(unsigned char* channelData) {
    unsigned char* p = channelData + m_start;
    for (int i = 0; i < m_count; i++) {
        p[i] = m_table[p[i]];
    }
}

void BrightnessOutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = m_start;
    // The range is inclusive: a 0-based start of 9 with count 3 gives 9-11.
    last = m_start + m_count - 1;
}

// --- Set Value ---

SetValueOutputProcessor::SetValueOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    m_start = channelIndex(config, "start");
    m_count = JsonReadInt(config, "count", 0);
    int value = JsonReadInt(config, "value", 0);
    if (value < 0 || value > 255) {
        m_error = "\"value\" must be 0-255";
    } else {
        checkRange(m_start, m_count, "\"start\" and \"count\"");
    }
    m_value = (uint8_t)value;
}

void SetValueOutputProcessor::ProcessData(unsigned char* channelData) {
    // Safe only because checkRange accepted start and count in the constructor.
    memset(channelData + m_start, m_value, (size_t)m_count);
}

void SetValueOutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = m_start;
    last = m_start + m_count - 1;
}

// --- Hold Value ---

HoldValueOutputProcessor::HoldValueOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    m_start = channelIndex(config, "start");
    m_count = JsonReadInt(config, "count", 0);
    // m_last is sized only when the range fits, and it starts at zeros, so a channel that has
    // never been non-zero stays 0.
    if (checkRange(m_start, m_count, "\"start\" and \"count\"")) {
        m_last.assign((size_t)m_count, 0);
    }
}

void HoldValueOutputProcessor::ProcessData(unsigned char* channelData) {
    unsigned char* p = channelData + m_start;
    uint8_t* last = m_last.data();
    // Without branches, so the loop vectorises.
    for (int i = 0; i < m_count; i++) {
        // If last is 40, an input of 0 outputs 40; an input of 7 outputs 7 and makes 7 the new
        // last.
        const uint8_t v = p[i] ? p[i] : last[i];
        last[i] = v;
        p[i] = v;
    }
}

void HoldValueOutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = m_start;
    last = m_start + m_count - 1;
}

// --- Reorder Colors ---

ReorderColorsOutputProcessor::ReorderColorsOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    m_start = channelIndex(config, "start");
    m_pixels = JsonReadInt(config, "pixelCount", 0);
    std::string order = config["colorOrder"].isString() ? config["colorOrder"].asString() : "";
    m_order = ColorOrderFromString(order);
    // A string is accepted only if converting its parsed order back gives the same text, so
    // anything ColorOrderFromString does not take as written is refused.
    if (order.size() != 3 || ColorOrderToString(m_order) != order) {
        m_error = "\"colorOrder\" must be one of RGB, RBG, GRB, BRG, GBR, BGR";
    } else if (m_pixels > (int)(INT32_MAX / 3)) {
        m_error = "\"pixelCount\" is too large";
    } else {
        checkRange(m_start, (long long)m_pixels * 3, "\"start\" and \"pixelCount\"");
    }
}

void ReorderColorsOutputProcessor::ProcessData(unsigned char* channelData) {
    // wire[k] names the input colour that goes to position k. The pixel is copied first because
    // its positions overwrite one another: if wire were {1,0,2}, (10,20,30) would become
    // (20,10,30).
    const int* wire = ColorOrderOffsets(m_order);
    unsigned char* p = channelData + m_start;
    for (int i = 0; i < m_pixels; i++, p += 3) {
        const unsigned char rgb[3] = {p[0], p[1], p[2]};
        p[0] = rgb[wire[0]];
        p[1] = rgb[wire[1]];
        p[2] = rgb[wire[2]];
    }
}

void ReorderColorsOutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = m_start;
    // Covers three channels per pixel, e.g. a 0-based start of 0 with 10 pixels gives 0-29.
    last = m_start + m_pixels * 3 - 1;
}

// --- Three to Four ---

ThreeToFourOutputProcessor::ThreeToFourOutputProcessor(const Json::Value& config) : OutputProcessor(config) {
    m_start = channelIndex(config, "start");
    m_pixels = JsonReadInt(config, "pixelCount", 0);
    std::string order = config["colorOrder"].isString() ? config["colorOrder"].asString() : "RGBW";
    m_algorithm = JsonReadInt(config, "algorithm", 0);
    // A missing "colorOrder" means RGBW.
    if (order != "RGBW" && order != "WRGB") {
        m_error = "\"colorOrder\" must be RGBW or WRGB";
    } else if (m_algorithm < 0 || m_algorithm > 2) {
        m_error = "\"algorithm\" must be 0 (white off), 1 (grey to white) or 2 (white from the common part)";
    } else if (m_pixels > (int)(INT32_MAX / 4)) {
        m_error = "\"pixelCount\" is too large";
    } else {
        checkRange(m_start, (long long)m_pixels * 4, "\"start\" and \"pixelCount\" x 4");
    }
    m_whiteFirst = order == "WRGB";
}

void ThreeToFourOutputProcessor::ProcessData(unsigned char* channelData) {
    unsigned char* base = channelData + m_start;
    // From the last pixel back: a pixel's four channels never reach a pixel not yet read.
    for (int i = m_pixels - 1; i >= 0; i--) {
        // Reads at stride 3 and writes at stride 4: pixel 1 reads 3-5 and writes 4-7, and only
        // afterwards does pixel 0 read 0-2 and write 0-3.
        unsigned char r = base[i * 3], g = base[i * 3 + 1], b = base[i * 3 + 2], w = 0;
        // Grey only: (50,50,50) becomes W 50 with R, G and B at 0, while (50,50,49) passes
        // unchanged with W 0.
        if (m_algorithm == 1 && r == g && g == b) {
            w = r;
            r = g = b = 0;
        } else if (m_algorithm == 2) {
            // w is the smallest colour, so the subtractions cannot wrap: (200,120,80) gives W 80
            // and RGB (120,40,0).
            w = std::min(r, std::min(g, b));
            r -= w;
            g -= w;
            b -= w;
        }
        unsigned char* out = base + i * 4;
        if (m_whiteFirst) {
            out[0] = w;
            out[1] = r;
            out[2] = g;
            out[3] = b;
        } else {
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = w;
        }
    }
}

void ThreeToFourOutputProcessor::GetRequiredChannelRange(int& first, int& last) {
    first = m_start;
    // Reports the widened block, four channels per pixel, so the added channels are saved and
    // restored too: 10 pixels from 0 give 0-39.
    last = m_start + m_pixels * 4 - 1;
}
