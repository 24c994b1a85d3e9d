#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "channeloutput/ThreadedChannelOutput.h"

class PixelString;
class SPIUtils;

// Up to four WS281x pixel strings straight from a Raspberry Pi (plugin "RPIWS281x"): two
// on the PWM channels through the ws2811 layer (src/ws2811: the PWM serialiser fed from
// the CPU, so RawSendData takes about the frame's wire time), two on the SPI ports
// "spidev0.0" and "spidev0.1" at 2.4 MHz, three SPI bits per pixel bit
// (WS281xSPIEncoder.h). Keys: "subType" (pin description name, default "PiHat"),
// "pinoutVersion" ("2.x" adds "-v2", "3.x" "-v3"), "outputs" (pixel string ports, see
// README "Pixel strings"). The pin description "<subType><suffix>.json" comes from the
// media directory's "tmp/strings/" (installed for the detected board) or else from the
// installation's "capes/pi/strings/"; its "outputs"[i]."pin" puts string i on a header pin
// ("P1-12") or an SPI port. See WS281xChannelPlan.h for which pin takes which channel.
//
// Threads: Init, Close and DumpConfig on the start-up thread; PrepData and OverlayTestData
// on the output thread; RawSendData on the output's own thread, which maps the strings
// from the base's frame copy (so a frame is mapped exactly as SendData handed it over) and
// owns the LED words, SPI buffers and the strings' output buffers. The only state both
// threads touch is the test request, under m_testLock for a few stores.
//
// Ownership: the strings, SPI ports and buffers are this output's, freed by the destructor.
// The PWM channels are process-wide hardware: one RPIWS281x output at a time holds them.
class RPIWS281xOutput : public ThreadedChannelOutput {
public:
    RPIWS281xOutput(unsigned int startChannel, unsigned int channelCount);
    ~RPIWS281xOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }
    void DumpConfig() override;
    int RawSendData(unsigned char* channelData) override;

    // The SPI clock the strings on spidev run at.
    static constexpr int SPI_SPEED_HZ = 2400000;

private:
    bool loadPinDescription(const std::string& name, Json::Value& description);
    bool setUpPwm();
    void releasePwm();
    // One string's bytes (already mapped or tested) into its hardware buffer.
    void stage(size_t i, const uint8_t* bytes, unsigned length);

    std::vector<PixelString*> m_strings; // owned
    std::vector<int> m_stringTarget;     // per string: 0/1 PWM channel, 2/3 SPI port, -1 none
    std::vector<int> m_stringGpio;       // per string: GPIO of a PWM string, else 0
    SPIUtils* m_spi[2] = {nullptr, nullptr};   // owned
    std::vector<uint8_t> m_spiData[2];         // a frame's raw bytes per port
    std::vector<uint8_t> m_spiWire[2];         // the same as SPI bit patterns, reset gap included
    bool m_holdsPwm = false;
    bool m_renderFailed = false;   // own thread: log a failure once, not every frame
    bool m_spiFailed[2] = {false, false};

    std::mutex m_testLock;
    int m_testAge = -1; // passes since the tester last asked; -1 = no test
    int m_testCycle = 0;
    int m_testType = 0;
    float m_testPercent = 0.0f;
};
