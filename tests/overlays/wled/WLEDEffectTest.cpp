// The modes as overlay effects: names and argument lists from the metadata, and "Blink" and
// an engine mode running on a real overlay model.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "overlays/OverlayTestSupport.h"
#include "overlays/wled/WLEDEffect.h"
#include "overlays/wled/WS2812FX.h"

namespace {

// Tests the overlay effects built from the mode table. getWLEDEffects returns newly allocated
// effects that the caller owns: Blink first, then one per mode from index 2 whose metadata is not
// "RSVD". RawWLEDEffect builds its argument list from a metadata string, and slots() gives the
// engine field each argument fills. The fixture makes a one-row channel model so that BlinkEffect
// and an engine mode can be applied and stepped with updateRunningEffects, whose returned numbers
// match the blink's phase lengths in ms.
std::vector<std::string> argNames(const PixelOverlayEffect& e) {
    std::vector<std::string> out;
    for (const auto& a : e.args) out.push_back(a.name);
    return out;
}

class WLEDEffectOnModel : public overlaytest::OverlayTest {
protected:
    std::unique_ptr<OverlayModel> makeModel(int pixels) {
        auto m = std::make_unique<OverlayModel>(
            overlaytest::channelModel(overlaytest::uniqueName("wled"), 1, pixels * 3, 1, 1, "horizontal", "TL"));
        EXPECT_TRUE(m->valid()) << m->error();
        return m;
    }
    uint32_t pixel(OverlayModel& m, int x) {
        int r, g, b;
        m.getOverlayPixelValue(x, 0, r, g, b);
        return (uint32_t)(r << 16 | g << 8 | b);
    }
};

} // namespace

TEST(WLEDEffects, OneEffectPerModeWithBlinkFirst) {
    std::vector<std::unique_ptr<PixelOverlayEffect>> all;
    // Each pointer is wrapped in a unique_ptr so every returned effect is freed.
    for (PixelOverlayEffect* e : WLEDEffect::getWLEDEffects()) all.emplace_back(e);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0]->name, "Blink");
    int defined = 0;
    // Indices 0 and 1 are skipped; the +1 below accounts for Blink.
    for (int m = 2; m < modeTable().count; m++) defined += std::string(modeTable().data[m]) != "RSVD";
    EXPECT_EQ((int)all.size(), defined + 1);
    std::vector<std::string> names;
    for (auto& e : all) names.push_back(e->name);
    for (const char* want : {"WLED - Rainbow", "WLED - Sparkle-Plus", "WLED\u266A - GEQ", "WLED - Scrolling Text"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    EXPECT_EQ(std::find(names.begin(), names.end(), "WLED - Solid"), names.end());
}

TEST(WLEDEffects, ArgumentsFollowTheMetadata) {
    RawWLEDEffect glow("WLED - Glow-Plus", "Glow-Plus@Width,Rate;;!", 2);
    // In "Glow-Plus@Width,Rate;;!", the two named sliders replace Speed and Intensity and no
    // colour fields are listed. The "!" in the palette part keeps Palette, and the slots run 0–4
    // in order.
    EXPECT_EQ(argNames(glow), (std::vector<std::string>{"BufferMapping", "Brightness", "Width", "Rate", "Palette"}));
    EXPECT_EQ(glow.slots(), (std::vector<int>{0, 1, 2, 3, 4}));

    // The "!" sliders keep their default names and empty positions are dropped, leaving Speed,
    // Custom 1, Custom 3 and a bool Flip. Only colours 1 and 3 are listed.
    RawWLEDEffect bang("x", "Bang@!,,!,,!,Flip;!,,!;", 2);
    EXPECT_EQ(argNames(bang), (std::vector<std::string>{"BufferMapping", "Brightness", "Speed", "Custom 1", "Custom 3",
                                                        "Flip", "Color 1", "Color 3"}));
    EXPECT_EQ(bang.args[3].max, 255);
    EXPECT_EQ(bang.args[4].max, 31);
    EXPECT_EQ(bang.args[4].defaultValue, "16");
    EXPECT_EQ(bang.args[5].type, "bool");
    EXPECT_EQ(bang.args[7].defaultValue, "#000000");

    // A string with no '@' gets the full default argument set.
    RawWLEDEffect plain("y", "Plain", 2);
    EXPECT_EQ(argNames(plain), (std::vector<std::string>{"BufferMapping", "Brightness", "Speed", "Intensity", "Palette",
                                                         "Color1", "Color2", "Color3"}));
    // A mode's own defaults show as the sliders' defaults; text modes get a text.
    RawWLEDEffect heart("z", modeTable().data[23], 23);
    EXPECT_EQ(heart.args[2].defaultValue, "60");
    // Mode 113's metadata yields a Text argument last, filling the TEXT slot.
    RawWLEDEffect text("t", modeTable().data[113], 113);
    EXPECT_EQ(argNames(text).back(), "Text");
    EXPECT_EQ(text.slots().back(), RawWLEDEffect::TEXT);
}

TEST(WLEDEffects, FramePeriodFromOutputRate) {
    struct Case { float fps; int ms; };
    // Zero and negative rates give 1000 ms, very high rates bottom out at 1 ms, and 40 fps gives
    // 25 ms.
    const Case cases[] = {{40, 25}, {20, 50}, {0, 1000}, {-3, 1000}, {1000, 1}, {5000, 1}};
    for (const Case& k : cases) EXPECT_EQ(frameMsForRate(k.fps), k.ms) << k.fps;
}

TEST_F(WLEDEffectOnModel, BlinkPhasesAndBrightness) {
    auto m = makeModel(4);
    BlinkEffect blink;
    // With a 1000 ms period and 25 duty, colour 1 shows for 250 ms at half brightness (0xFF →
    // 0x7F), then colour 2 shows for 750 ms, and the cycle repeats.
    ASSERT_TRUE(blink.apply(m.get(), "Enabled", {"50", "1000", "25", "#FF0000", "#0000FF"}));
    EXPECT_EQ(m->updateRunningEffects(), 250);
    EXPECT_EQ(pixel(*m, 0), 0x7F0000u);
    EXPECT_EQ(m->updateRunningEffects(), 750);
    EXPECT_EQ(pixel(*m, 3), 0x00007Fu);
    EXPECT_EQ(m->updateRunningEffects(), 250);
}

TEST_F(WLEDEffectOnModel, BlinkAtZeroAndFullDutyKeepsRunning) {
    auto m = makeModel(2);
    BlinkEffect blink;
    for (const char* duty : {"0", "100"}) {
        ASSERT_TRUE(blink.apply(m.get(), "Enabled", {"100", "400", duty, "#FF0000", "#0000FF"}));
        for (int i = 0; i < 4; i++) EXPECT_EQ(m->updateRunningEffects(), 400) << duty;
        // At duty 0 only colour 2 shows and at 100 only colour 1, yet the effect keeps running
        // with full 400 ms steps.
        EXPECT_EQ(pixel(*m, 1), std::string(duty) == "0" ? 0x0000FFu : 0xFF0000u);
        EXPECT_TRUE(m->isEffectRunning());
    }
    // The running effect is cleared before the model goes out of scope.
    m->setRunningEffect(nullptr, 0);
}

TEST_F(WLEDEffectOnModel, EngineModeDrawsIntoTheModel) {
    auto m = makeModel(10);
    std::unique_ptr<PixelOverlayEffect> solidWipe;
    for (PixelOverlayEffect* e : WLEDEffect::getWLEDEffects()) {
        // The "WLED - Palette" effect is kept and every other effect is deleted, so none leaks.
        if (e->name == "WLED - Palette") solidWipe.reset(e);
        else delete e;
    }
    ASSERT_TRUE(solidWipe);
    std::string error;
    EXPECT_FALSE(solidWipe->apply(m.get(), "Enabled", {"Horizontal", "bright"}, error));
    // A non-numeric brightness fails, and the error names the Brightness argument.
    EXPECT_NE(error.find("Brightness"), std::string::npos) << error;
    // Arguments beyond the expected list are accepted.
    ASSERT_TRUE(solidWipe->apply(m.get(), "Enabled", {"Horizontal", "128", "0", "128", "Rainbow", "extra", "args"}, error))
        << error;
    EXPECT_GT(m->updateRunningEffects(), 0);
    EXPECT_NE(pixel(*m, 0), pixel(*m, 9)); // a rainbow across the model
    EXPECT_NE(pixel(*m, 0), 0u);
    m->setRunningEffect(nullptr, 0);
}
