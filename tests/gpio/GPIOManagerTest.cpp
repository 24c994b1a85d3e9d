// GPIO inputs: test pins (files in a folder of the test's own) and a fake chip line with
// edge events run the configured commands once per edge, after the debounce.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "GPIOManager.h"
#include "commands/CommandManager.h"
#include "commands/CommandTestSupport.h"
#include "gpio/FakeGPIOChipLayer.h"
#include "gpio/PinCapabilities.h"
#include "gpio/TmpFilePinCapabilities.h"

namespace {

// Each test gets a fresh pin table and a recording "Count" command that every input entry runs.
// The pin table holds test pins backed by files in a private temporary directory, plus one fake
// chip "exp" with four lines.
class GPIOManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-gpioin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        TmpFilePinCapabilities::setDirectory(dir);
        // The layer and its chip list are set before InitGPIO, which builds chip-derived pins from
        // the chip list of the current layer.
        GPIOChipLayer::setInstance(&chips);
        chips.chipList = {{"exp", 4}};
        PinCapabilities::InitGPIO("KIVD", new TmpFilePinProvider());
        CommandManager::INSTANCE.addCommand(new cmdtest::RecordingCommand("Count", runs));
    }
    // Undoes SetUp so later tests see neither these inputs, nor the Count command, the chip layer
    // or the temporary directory.
    void TearDown() override {
        GPIOManager::INSTANCE.Cleanup();
        CommandManager::INSTANCE.Cleanup();
        PinCapabilities::InitGPIO("KIVD", nullptr);
        GPIOChipLayer::setInstance(nullptr);
        TmpFilePinCapabilities::setDirectory("/tmp");
        std::filesystem::remove_all(dir);
    }
    // Builds one enabled input entry in pull-up mode, with the debounce in the same units as the
    // times passed to CheckGPIOInputs. Both edges run Count, with "up <pin>" or "down <pin>" as
    // the only argument, so taken() can tell the edges apart.
    static Json::Value input(const std::string& pin, int debounce) {
        Json::Value in;
        in["pin"] = pin;
        in["enabled"] = true;
        in["mode"] = "gpio_pu";
        in["debounceTime"] = debounce;
        in["rising"]["command"] = "Count";
        in["rising"]["args"].append("up " + pin);
        in["falling"]["command"] = "Count";
        in["falling"]["args"].append("down " + pin);
        return in;
    }
    // Drains the recorded runs and keeps each run's first argument, or an empty string for a run
    // without arguments. Each call therefore sees only the runs made since the previous one.
    std::vector<std::string> taken() {
        std::vector<std::string> r;
        for (auto& run : runs.take()) {
            r.push_back(run.second.empty() ? "" : run.second[0]);
        }
        return r;
    }
    // A pin file that is present reads high and a missing one reads low; touch writes a single
    // '1'.
    void touch(const std::string& pin) { std::ofstream(dir + "/GPIO-" + pin).put('1'); }
    void removePin(const std::string& pin) { std::filesystem::remove(dir + "/GPIO-" + pin); }

    FakeGPIOChipLayer chips;
    cmdtest::RunLog runs;
    std::string dir;
    // AddInputs fills this with one callback per event descriptor of a chip-line input, keyed by
    // that descriptor; polled test pins add none.
    std::map<int, std::function<bool(int)>> callbacks;
};

TEST_F(GPIOManagerTest, TestPinEdgesRunCommandsOnceAfterDebounce) {
    Json::Value config(Json::arrayValue);
    config.append(input("TF-2", 50));
    GPIOManager& gm = GPIOManager::INSTANCE;
    gm.AddInputs(config, callbacks);
    EXPECT_TRUE(callbacks.empty()); // polled

    touch("TF-2");
    // At 1049 the pin has been high for 49, under the debounce of 50, so nothing runs. At 1050 it
    // has held for the full 50 and "up" runs once. The checks at 1100 and 1500 see the same level
    // and run nothing more.
    gm.CheckGPIOInputs(1000);
    gm.CheckGPIOInputs(1049);
    EXPECT_TRUE(taken().empty());
    gm.CheckGPIOInputs(1050);
    gm.CheckGPIOInputs(1100);
    gm.CheckGPIOInputs(1500);
    EXPECT_EQ(taken(), std::vector<std::string>{"up TF-2"});

    // A bounce shorter than the debounce is absorbed.
    removePin("TF-2");
    // The pin goes low at 2000 and is high again at 2020, before 50 have passed. By 2100 the held
    // level is high, the same as the last reported one, so no edge is reported.
    gm.CheckGPIOInputs(2000);
    touch("TF-2");
    gm.CheckGPIOInputs(2020);
    gm.CheckGPIOInputs(2100);
    EXPECT_TRUE(taken().empty());

    removePin("TF-2");
    // The pin is low from 3000; at 3060 it has held for 60, past the debounce, so "down" runs
    // once.
    gm.CheckGPIOInputs(3000);
    gm.CheckGPIOInputs(3060);
    gm.CheckGPIOInputs(3200);
    EXPECT_EQ(taken(), std::vector<std::string>{"down TF-2"});
}

TEST_F(GPIOManagerTest, ChipLineEdgesArriveThroughTheDescriptor) {
    Json::Value config(Json::arrayValue);
    config.append(input("exp-1", 0));
    GPIOManager::INSTANCE.AddInputs(config, callbacks);
    const auto& req = chips.requests[std::make_pair(0, 1)];
    EXPECT_EQ(req.edge, GPIOChipLayer::Edge::BOTH);
    EXPECT_EQ(req.bias, GPIOChipLayer::Bias::PULL_UP);
    ASSERT_EQ(callbacks.size(), 1u);
    int fd = callbacks.begin()->first;
    EXPECT_EQ(fd, chips.eventFd(0, 1));

    // With a debounce of 0, each drain that finds a changed level runs the matching command at
    // once.
    chips.drive(0, 1, 1);
    callbacks[fd](fd);
    chips.drive(0, 1, 0);
    callbacks[fd](fd);
    EXPECT_EQ(taken(), (std::vector<std::string>{"up exp-1", "down exp-1"}));
    // Two events drained in one call: only the level now counts (no change, no command).
    chips.drive(0, 1, 1);
    chips.drive(0, 1, 0);
    callbacks[fd](fd);
    EXPECT_TRUE(taken().empty());
}

TEST_F(GPIOManagerTest, BadEntriesAreSkipped) {
    Json::Value config(Json::arrayValue);
    config.append("TF-1");                // not an object
    config.append(Json::Value(Json::objectValue)); // no pin
    config.append(input("P9-99", 0));     // no such pin
    Json::Value off = input("TF-3", 0);
    off["enabled"] = false;
    config.append(off);
    Json::Value noCommand = input("TF-4", 0);
    noCommand.removeMember("rising");
    config.append(noCommand);
    // AddInputs skips each bad entry on its own and goes on with the rest. A disabled entry or an
    // unknown pin registers nothing, and TF-4 without "rising" still gets its falling command.
    GPIOManager::INSTANCE.AddInputs(config, callbacks);
    // A config that is not an array adds nothing.
    GPIOManager::INSTANCE.AddInputs(Json::Value("nonsense"), callbacks);
    touch("TF-3");
    touch("TF-4");
    // TF-3 is disabled and TF-4's rising edge has no command, so going high runs nothing.
    GPIOManager::INSTANCE.CheckGPIOInputs(10);
    GPIOManager::INSTANCE.CheckGPIOInputs(20);
    EXPECT_TRUE(taken().empty());
    removePin("TF-4");
    // With debounce 0, TF-4's fall is reported at the next check.
    GPIOManager::INSTANCE.CheckGPIOInputs(30);
    EXPECT_EQ(taken(), std::vector<std::string>{"down TF-4"});
}

TEST_F(GPIOManagerTest, CallbacksGetDebouncedLevels) {
    std::vector<int> levels;
    // The callback receives the level each time a check sees it change. Here the checks are one
    // unit apart and every change still arrives, in order 1, 0, 1.
    GPIOManager::INSTANCE.AddGPIOCallback(PinCapabilities::getPinByName("TF-7").ptr(), "gpio",
                                          [&](int v) {
                                              levels.push_back(v);
                                              return false;
                                          });
    touch("TF-7");
    GPIOManager::INSTANCE.CheckGPIOInputs(5);
    removePin("TF-7");
    GPIOManager::INSTANCE.CheckGPIOInputs(6);
    touch("TF-7");
    GPIOManager::INSTANCE.CheckGPIOInputs(7);
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 1}));
}

} // namespace
