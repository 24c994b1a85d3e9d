/*
 * Registers the output under the plugin name "control-channel-output". Its factory builds a
 * ControlChannelOutput for the given channels, and createPlugin is the C-linkage function that
 * returns a new plugin.
 */
#include "Plugin.h"
#include "channeloutput/ControlChannelOutput.h"

namespace {

class ControlChannelPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    ControlChannelPlugin() : KIVPlugins::Plugin("control-channel-output") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new ControlChannelOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new ControlChannelPlugin(); }
