/*
 * Registers the output under the plugin name "Spixels": the exported createPlugin returns a plugin
 * whose factory builds a SpixelsOutput for the given channel range.
 */
#include "Plugin.h"
#include "channeloutput/SpixelsOutput.h"

namespace {

class SpixelsPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    SpixelsPlugin() : KIVPlugins::Plugin("Spixels") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new SpixelsOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new SpixelsPlugin(); }
