/*
 * Registers the "model-pixel-strings-output" channel output plugin: the exported createPlugin
 * factory returns the plugin object, and its createChannelOutput builds a ModelPixelStringsOutput
 * for the given start channel and channel count.
 */
#include "Plugin.h"
#include "channeloutput/ModelPixelStringsOutput.h"

namespace {

class ModelPixelStringsPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    ModelPixelStringsPlugin() : KIVPlugins::Plugin("model-pixel-strings-output") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new ModelPixelStringsOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new ModelPixelStringsPlugin(); }
