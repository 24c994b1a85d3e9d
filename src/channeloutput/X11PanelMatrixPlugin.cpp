/*
 * Registers a plugin named "x11-matrix-output" whose channel outputs are X11PanelMatrixOutput
 * objects; createPlugin, with C linkage, is the entry point that hands out a new plugin.
 */
#include "Plugin.h"
#include "X11PanelMatrixOutput.h"

namespace {

class X11PanelMatrixPlugin : public KIVPlugins::Plugin, public KIVPlugins::ChannelOutputPlugin {
public:
    X11PanelMatrixPlugin() : KIVPlugins::Plugin("x11-matrix-output") {}
    ChannelOutput* createChannelOutput(unsigned int startChannel, unsigned int channelCount) override {
        return new X11PanelMatrixOutput(startChannel, channelCount);
    }
};

} // namespace

extern "C" KIVPlugins::Plugin* createPlugin() { return new X11PanelMatrixPlugin(); }
