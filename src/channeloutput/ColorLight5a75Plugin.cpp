/*
 * Registers the ColorLight panel output with the plugin loader: createPlugin returns the plugin,
 * whose createChannelOutput builds a ColorLight5a75Output for the given channel range.
 */
#include "ColorLight5a75Output.h"
#include "Plugin.h"

namespace {

class ColorLight5a75Plugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    ColorLight5a75Plugin() : KIVPlugins::Plugin("ColorLight5a75") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new ColorLight5a75Output(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new ColorLight5a75Plugin(); }
