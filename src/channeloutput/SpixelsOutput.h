#pragma once

#include <string>
#include <vector>

#include "channeloutput/ThreadedChannelOutput.h"

class PixelString;
namespace spixels {
class LEDStrip;
class MultiSPI;
} // namespace spixels

// Up to 16 clocked pixel strings (WS2801, APA102, LPD6803, LPD8806) on the Raspberry Pi's
// GPIO pins, all clocked out together in one pass over a shared clock line (GPIO 27) and a
// data line per port (plugin "Spixels"). Keys: "outputs", pixel string ports as in README
// "Pixel strings", each with "portNumber" (0-15) and "protocol".
//
// Set up on the start-up thread by Init. The strings are mapped into the strips' buffers
// and sent on the output's own thread (RawSendData), so the frame path neither waits on
// the bit-banging nor shares the buffers with another thread. A port that cannot be
// driven (no such port, used twice, unknown protocol, a four-channel RGBW string: these
// chips take three colour bytes per pixel) is left out with a warning; off a Pi the whole
// output is refused with a warning.
class SpixelsOutput : public ThreadedChannelOutput {
public:
    SpixelsOutput(unsigned int startChannel, unsigned int channelCount);
    ~SpixelsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void DumpConfig() override;
    int RawSendData(unsigned char* channelData) override;

    // Shared clock line and clock rate of the multi-SPI board.
    static constexpr int CLOCK_GPIO = 27;
    static constexpr double CLOCK_MHZ = 4.0;

protected:
    // The multi-SPI layer on the board's pins; null, with the reason in `problem`, when the
    // pins cannot be driven. Tests hand out one over a recording GPIO backend.
    virtual spixels::MultiSPI* openMultiSPI(std::string& problem);

private:
    // The strip of `protocol` (lower case) for string `ps`; null with a warning when the
    // port cannot be driven.
    spixels::LEDStrip* createStrip(const PixelString& ps, const std::string& protocol, int pixels);
    void dropPort(int port, const std::string& why);
    // Why the port cannot be driven when one of its strings has four channels per pixel
    // (a white channel), else empty.
    static std::string fourChannelString(const PixelString& ps);

    spixels::MultiSPI* m_multiSPI = nullptr; // owned
    std::vector<spixels::LEDStrip*> m_strips; // owned, parallel to m_strings
    std::vector<PixelString*> m_strings;      // owned
};
