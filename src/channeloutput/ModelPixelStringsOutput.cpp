/*
 * Routes pixel string output into a pixel overlay model, one model row per accepted string,
 * instead of to hardware. The frame path (PrepData or OverlayTestData) builds each string's bytes
 * into m_work through putRow and then publishes a copy to m_shared under m_imageLock. The sender
 * thread's RawSendData copies m_shared into m_send under that same lock and passes m_send to the
 * model outside the lock. Init must finish before any of these run, because it sizes all three
 * buffers to the model's width × height × 3.
 */
#include "channeloutput/ModelPixelStringsOutput.h"

#include <algorithm>
#include <cstring>

#include "WarningHolder.h"
#include "channeloutput/PixelString.h"
#include "channeloutput/PixelStringTester.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"

ModelPixelStringsOutput::ModelPixelStringsOutput(unsigned int startChannel, unsigned int channelCount)
    : ThreadedChannelOutput(startChannel, channelCount) {}

ModelPixelStringsOutput::~ModelPixelStringsOutput() {
    LogDebug(kivlog::ChannelOut, "ModelPixelStringsOutput::~ModelPixelStringsOutput()\n");
    // The sender thread calls RawSendData, which uses members about to go.
    ThreadedChannelOutput::Close();
    for (auto* s : m_strings) {
        delete s;
    }
}

int ModelPixelStringsOutput::Init(Json::Value config) {
    LogDebug(kivlog::ChannelOut, "ModelPixelStringsOutput::Init(JSON)\n");
    // A missing or non-string key is treated the same as an empty name, and Init fails.
    m_modelName = config["modelName"].isString() ? config["modelName"].asString() : "";
    if (m_modelName.empty()) {
        LogErr(kivlog::ChannelOut, "Empty Pixel Overlay Model name\n");
        WarningHolder::AddWarning("ModelPixelStringsOutput: Empty Pixel Overlay Model name");
        return 0;
    }
    m_model = PixelOverlayManager::INSTANCE.getModel(m_modelName);
    if (!m_model) {
        LogErr(kivlog::ChannelOut, "Invalid Pixel Overlay Model: '%s'\n", m_modelName.c_str());
        WarningHolder::AddWarning("ModelPixelStringsOutput: Invalid Pixel Overlay Model: " + m_modelName);
        return 0;
    }
    // The model is switched to Enabled so the data this output writes is actually shown.
    m_model->setState(PixelOverlayState(PixelOverlayState::Enabled));
    m_width = m_model->getWidth();
    m_height = m_model->getHeight();

    const Json::Value& outputs = config["outputs"];
    for (Json::ArrayIndex i = 0; outputs.isArray() && i < outputs.size(); i++) {
        auto* ps = new PixelString(false);
        // One bad port definition fails the whole Init; strings already accepted stay in m_strings
        // and are deleted by the destructor.
        if (!ps->Init(outputs[i])) {
            delete ps;
            return 0;
        }
        // Each pixel takes three channels, so a string of 150 channels is 50 pixels and needs a
        // model at least 50 pixels wide.
        const int pixels = ps->m_outputChannels / 3;
        if (pixels > m_width) {
            LogErr(kivlog::ChannelOut, "ERROR, string length of %d is too long for model width of %d\n", pixels,
                   m_width);
            WarningHolder::AddWarning("ModelPixelStringsOutput: string " + std::to_string(i + 1) + " has " +
                                      std::to_string(pixels) + " pixels, more than model '" + m_modelName +
                                      "' is wide (" + std::to_string(m_width) + "); string not shown");
            delete ps;
            continue;
        }
        // Rows are assigned by position in m_strings, not by configuration index, so a skipped
        // string moves the strings after it up one row.
        if ((int)m_strings.size() >= m_height) {
            LogErr(kivlog::ChannelOut, "ERROR, string %d has no row: model '%s' is %d rows high\n", (int)i + 1,
                   m_modelName.c_str(), m_height);
            WarningHolder::AddWarning("ModelPixelStringsOutput: model '" + m_modelName + "' has " +
                                      std::to_string(m_height) + " rows, fewer than the strings; string " +
                                      std::to_string(i + 1) + " not shown");
            delete ps;
            continue;
        }
        m_strings.push_back(ps);
    }
    LogDebug(kivlog::ChannelOut, "   Found %d strings of pixels\n", (int)m_strings.size());
    // All three buffers have the same size, which lets publish and RawSendData copy them whole
    // without bounds checks.
    const size_t imageSize = (size_t)m_width * (size_t)m_height * 3;
    m_work.assign(imageSize, 0);
    m_shared.assign(imageSize, 0);
    m_send.assign(imageSize, 0);
    // The threaded base starts only after the buffers exist, because its thread calls RawSendData,
    // which reads them.
    return ThreadedChannelOutput::Init(config);
}

int ModelPixelStringsOutput::Close() {
    LogDebug(kivlog::ChannelOut, "ModelPixelStringsOutput::Close()\n");
    return ThreadedChannelOutput::Close();
}

// Row i begins at byte i × width × 3. Bytes past `length` in the row are not written, and input
// longer than the row is cut off.
void ModelPixelStringsOutput::putRow(size_t i, const uint8_t* bytes, unsigned length) {
    const size_t rowBytes = (size_t)m_width * 3;
    memcpy(m_work.data() + i * rowBytes, bytes, std::min((size_t)length, rowBytes));
}

void ModelPixelStringsOutput::publish() {
    std::lock_guard<std::mutex> lk(m_imageLock);
    // The lock is held only for this copy, so the frame path never waits on the model's setData.
    memcpy(m_shared.data(), m_work.data(), m_work.size());
}

void ModelPixelStringsOutput::PrepData(unsigned char* channelData) {
    for (size_t i = 0; i < m_strings.size(); i++) {
        PixelString* ps = m_strings[i];
        // The row length is the string's channel count, which Init has already checked against the
        // model width.
        putRow(i, ps->prepareOutput(channelData), (unsigned)ps->m_outputChannels);
    }
    publish();
}

void ModelPixelStringsOutput::OverlayTestData(unsigned char* channelData, int cycleCount, float percentOfCycle,
                                              int testType) {
    PixelStringTester* tester = PixelStringTester::getPixelStringTester(testType);
    // An unknown test type publishes nothing, so the last published image stays on the model.
    if (!tester) {
        return;
    }
    for (size_t i = 0; i < m_strings.size(); i++) {
        unsigned length = 0;
        const uint8_t* bytes = tester->createTestData(m_strings[i], cycleCount, percentOfCycle, channelData, length);
        putRow(i, bytes, length);
    }
    publish();
}

// The channel buffer argument is unused: the image comes from whatever the frame path last
// published.
int ModelPixelStringsOutput::RawSendData(unsigned char*) {
    {
        std::lock_guard<std::mutex> lk(m_imageLock);
        // Copying out under the lock and calling setData afterwards keeps the lock short and lets
        // publish run during the model update.
        memcpy(m_send.data(), m_shared.data(), m_shared.size());
    }
    if (m_model && !m_send.empty()) {
        m_model->setData(m_send.data());
    }
    // Reports the whole channel count as sent, whatever the model accepted.
    return (int)m_channelCount;
}

void ModelPixelStringsOutput::GetRequiredChannelRanges(const std::function<void(int, int)>& add) {
    // highest = -1 marks "no range yet"; the first string that reports a range sets both ends.
    int lowest = 0, highest = -1;
    for (const PixelString* ps : m_strings) {
        int first = 0, last = 0;
        if (!ps->GetChannelRange(first, last)) {
            continue;
        }
        if (highest < 0) {
            lowest = first;
            highest = last;
        } else {
            lowest = std::min(lowest, first);
            highest = std::max(highest, last);
        }
    }
    // A single channel is a range too.
    if (highest >= 0) {
        // One span from the lowest to the highest channel of all strings is requested, so any gaps
        // between strings are included.
        add(lowest, highest);
    }
}

void ModelPixelStringsOutput::DumpConfig() {
    LogDebug(kivlog::ChannelOut, "ModelPixelStringsOutput::DumpConfig()\n");
    PixelString::DumpStrings(m_strings);
    ThreadedChannelOutput::DumpConfig();
}
