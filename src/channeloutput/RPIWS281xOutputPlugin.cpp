/*
 * Plugin entry point named "RPIWS281x": createPlugin returns a new plugin object, whose
 * createChannelOutput builds an RPIWS281xOutput for the given start channel and count.
 */
#include "Plugin.h"
#include "channeloutput/RPIWS281xOutput.h"

namespace {

class RPIWS281xPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    RPIWS281xPlugin() : KIVPlugins::Plugin("RPIWS281x") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new RPIWS281xOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new RPIWS281xPlugin(); }
