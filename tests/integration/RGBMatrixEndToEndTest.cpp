// The "RGBMatrix" output inside the real kivd on a machine without the Raspberry Pi's GPIO
// block: the driver is not created, the output is disabled with the user-visible warning
// and the reason in the log, and the daemon runs on and stops cleanly.
#include <gtest/gtest.h>

#include <string>

#include "integration/KivdFixture.h"

namespace {

TEST(RGBMatrixEndToEnd, OffAPiTheOutputIsDisabledAndTheDaemonRuns) {
    kivtest::MediaDir dir;
    dir.write("settings", "DisableFakeNetworkBridges = \"1\"\n");
    // Two 32x16 panels side by side on one chain: 64x16 pixels, 3072 channels.
    dir.write("config/channeloutputs.json", R"({"channelOutputs": [{"type": "RGBMatrix", "enabled": 1,
        "startChannel": 0, "channelCount": 3072, "panelWidth": 32, "panelHeight": 16, "colorOrder": "RGB",
        "panelColorDepth": 8, "gpioSlowdown": 1, "panels": [
          {"outputNumber": 0, "panelNumber": 0, "xOffset": 0, "yOffset": 0, "orientation": "N"},
          {"outputNumber": 0, "panelNumber": 1, "xOffset": 32, "yOffset": 0, "orientation": "N"}]}]})");
    kivtest::KivdProcess kivd;
    kivd.start(dir.path, {"-f"});
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();

    const std::string warning = "Unable to create RGBMatrix instance from options";
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find(warning) != std::string::npos; },
                                 10000))
        << dir.read("tmp/warnings.json");
    const std::string out = kivd.output();
    EXPECT_NE(out.find("Unable to create RGBMatrix instance"), std::string::npos) << out;
    EXPECT_NE(out.find("RGBMatrix output disabled: no GPIO registers (bcm2835_init: not a Pi"), std::string::npos) << out;
    EXPECT_NE(out.find("Could not start the RGBMatrix channel output"), std::string::npos) << out;
    // One line each, not a flood.
    EXPECT_EQ(kivtest::countOf(out, "Unable to create RGBMatrix instance\n"), 1u) << out;

    EXPECT_TRUE(kivd.running());
    EXPECT_TRUE(kivd.stop()) << "kivd did not end by itself on SIGTERM";
}

}  // namespace
