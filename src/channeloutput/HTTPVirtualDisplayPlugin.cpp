/*
 * Registers the "http-virtual-display" channel output plugin: the exported createPlugin factory
 * returns the plugin object, and its createChannelOutput builds one HTTPVirtualDisplayOutput for
 * the given start channel and channel count.
 */
#include "HTTPVirtualDisplayOutput.h"
#include "Plugin.h"

namespace {

class HTTPVirtualDisplayPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    HTTPVirtualDisplayPlugin() : KIVPlugins::Plugin("http-virtual-display") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new HTTPVirtualDisplayOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new HTTPVirtualDisplayPlugin(); }
