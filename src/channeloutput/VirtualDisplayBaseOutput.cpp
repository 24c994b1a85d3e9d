/*
 * Reads the pixel-map file name from the output config and later builds the preview layout, either
 * from that file or, without it, from the overlay models present when InitializePixelMap runs.
 * Init only checks and stores the name. InitializePixelMap fills width, height and pixels, and it
 * logs and warns on each failure.
 */
#include "VirtualDisplayBaseOutput.h"

#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

namespace {
// Empty columns between models in the automatic layout.
constexpr int MODEL_GAP = 2;
} // namespace

VirtualDisplayBaseOutput::VirtualDisplayBaseOutput(unsigned int startChannel, unsigned int channelCount)
    : ChannelOutput(startChannel, channelCount) {}

VirtualDisplayBaseOutput::~VirtualDisplayBaseOutput() = default;

int VirtualDisplayBaseOutput::Init(Json::Value config) {
    if (config.isMember("pixelMap")) {
        const std::string name = config["pixelMap"].asString();
        // This rejects names that could leave the config folder, such as "../x.json" or
        // "a/b.json". name[0] is read only for non-empty names because the test short-circuits.
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
            std::string text = "Virtual display: \"pixelMap\" must be a file name in the config folder, not \"" +
                               name + "\"; output disabled";
            LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
            WarningHolder::AddWarning(text);
            // Returns before ChannelOutput::Init, so the base is never initialised with this
            // config.
            return 0;
        }
        m_pixelMapName = name;
    }
    return ChannelOutput::Init(config);
}

int VirtualDisplayBaseOutput::Close() {
    return ChannelOutput::Close();
}

std::string VirtualDisplayBaseOutput::PixelMapPath() const {
    return getKIVMediaDir("/config/" + m_pixelMapName);
}

bool VirtualDisplayBaseOutput::InitializePixelMap() {
    VirtualDisplayLayout layout;
    const std::string path = PixelMapPath();
    if (FileExists(path)) {
        Json::Value doc;
        std::string error;
        int skipped = 0;
        // The map is parsed against this output's channel range. Pixels outside it are counted in
        // skipped instead of failing the load.
        if (!LoadJsonFromFile(path, doc, error) ||
            !ParseVirtualDisplayMap(doc, m_startChannel, m_channelCount, layout, skipped, error)) {
            std::string text = "Virtual display: pixel map " + path + " unusable: " + error;
            LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
            WarningHolder::AddWarning(text);
            return false;
        }
        if (skipped) {
            LogWarn(kivlog::ChannelOut, "Virtual display: %d pixel(s) of %s lie outside channels %u-%u, not shown\n",
                    skipped, path.c_str(), m_startChannel + 1, m_startChannel + m_channelCount);
        }
    } else {
        std::vector<VirtualDisplayModel> models;
        for (const std::string& name : PixelOverlayManager::INSTANCE.getModelNames()) {
            std::shared_ptr<OverlayModel> m = PixelOverlayManager::INSTANCE.findModel(name);
            if (!m) continue;
            VirtualDisplayModel vm;
            vm.name = name;
            vm.width = m->getWidth();
            vm.height = m->getHeight();
            vm.startChannel = unsigned(m->getStartChannel());
            vm.channelCount = unsigned(m->getChannelCount());
            vm.channelsPerNode = m->getChannelsPerNode();
            vm.channelMap = m->getChannelMap();
            models.push_back(std::move(vm));
        }
        // Each model carries its channel map and channels per node. The layout gets the output's
        // range and MODEL_GAP columns of spacing.
        BuildAutomaticLayout(std::move(models), m_startChannel, m_channelCount, MODEL_GAP, layout);
        LogInfo(kivlog::ChannelOut, "Virtual display: no %s, laid out %zu pixel(s) of the overlay models\n",
                path.c_str(), layout.pixels.size());
    }
    // Both branches end here: a map with no pixels in range or no suitable models fails instead of
    // giving a zero-sized preview.
    if (layout.pixels.empty()) {
        std::string text = "Virtual display: nothing to show; write " + path +
                           " or define overlay models within its channels";
        LogErr(kivlog::ChannelOut, "%s\n", text.c_str());
        WarningHolder::AddWarning(text);
        return false;
    }
    // The members change only on success, so a failed call leaves any earlier layout in place.
    m_width = layout.width;
    m_height = layout.height;
    m_pixels = std::move(layout.pixels);
    return true;
}
