/*
 * Exposes DPIPixelsOutput to the plugin loader: createPlugin hands back a plugin object whose
 * factory builds one new output for each requested channel range.
 */
#include "DPIPixelsOutput.h"
#include "Plugin.h"

namespace {

class DPIPixelsPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    DPIPixelsPlugin() : KIVPlugins::Plugin("DPIPixels") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new DPIPixelsOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new DPIPixelsPlugin(); }
