/*
 * Plugin entry point named "RGBMatrix": createPlugin returns a new plugin object, whose
 * createChannelOutput builds an RGBMatrixOutput for the given start channel and count.
 */
#include "Plugin.h"
#include "RGBMatrixOutput.h"

namespace {

class RGBMatrixPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    RGBMatrixPlugin() : KIVPlugins::Plugin("RGBMatrix") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new RGBMatrixOutput(startChannel, channelCount);
    }
};

}  // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new RGBMatrixPlugin(); }
