#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "channeloutput/ThreadedChannelOutput.h"

class OverlayModel;
class PixelString;

// Renders pixel strings onto a pixel overlay model, one string per model row, so a string
// layout can be previewed or routed through a model (plugin "model-pixel-strings-output",
// type "ModelPixelStrings"). Keys: "modelName" (an existing overlay model) and "outputs"
// (pixel string ports, as a pixel output's; see README "Pixel strings").
//
// The image is double-buffered: the output thread maps the strings (and any pixel test)
// into m_work in PrepData/OverlayTestData and publishes it to m_shared under m_imageLock
// (held for one copy); the output's own thread copies m_shared out under the same lock
// and hands it to the model. Rows and row ends no string reaches stay 0.
class ModelPixelStringsOutput : public ThreadedChannelOutput {
public:
    ModelPixelStringsOutput(unsigned int startChannel, unsigned int channelCount);
    ~ModelPixelStringsOutput() override;

    int Init(Json::Value config) override;
    int Close() override;
    void PrepData(unsigned char* channelData) override;
    void GetRequiredChannelRanges(const std::function<void(int, int)>& add) override;
    void DumpConfig() override;
    int RawSendData(unsigned char* channelData) override;

    void OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle, int testType) override;
    bool SupportsTesting() const override { return true; }

private:
    // Copies `length` bytes of string i's port into row i, cut at the row's end.
    void putRow(size_t i, const uint8_t* bytes, unsigned length);
    void publish();

    std::string m_modelName;
    std::vector<PixelString*> m_strings; // owned
    OverlayModel* m_model = nullptr;     // owned by the overlay manager; outputs' models live on
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_work;   // output thread
    std::vector<uint8_t> m_shared; // under m_imageLock
    std::vector<uint8_t> m_send;   // the output's thread
    std::mutex m_imageLock;
};
