// The built-in overlay effects on a bare model, stepped by hand on a clock of the test's
// own: colour fades, bars, text and stopping, their argument checks, and the registry.
#include <atomic>
#include <climits>

#include "overlays/BuiltinOverlayEffects.h"
#include "overlays/OverlayTestSupport.h"
#include "overlays/PixelOverlayEffectHolder.h"

using overlaytest::OverlayTest;
using overlaytest::uniqueName;

namespace {

// Fake time that stepAt moves. It starts well above zero, and effects read it through fakeClock
// once SetUp installs it.
std::atomic<int64_t> fakeNow{1000000};
int64_t fakeClock() { return fakeNow.load(); }

struct RGB {
    int r = 0, g = 0, b = 0;
    // Used with EXPECT_EQ; operator<< makes failures print the three channels.
    bool operator==(const RGB& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const RGB& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// Lit pixels' bounding box; empty() when nothing is lit.
struct Box {
    // Starts inverted so the first lit pixel sets all four sides. empty() relies on left still
    // exceeding right.
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    bool empty() const { return left > right; }
};

class OverlayEffectsTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        // With periodic updates held and the fake clock installed, the tests drive each frame
        // themselves through stepAt.
        PixelOverlayManager::INSTANCE.holdPeriodicUpdates(true);
        RunningEffect::setClockForTesting(fakeClock);
    }
    void TearDown() override {
        // Models are destroyed first, while the fake clock is still in place and before the base
        // fixture's own teardown.
        models.clear();
        RunningEffect::setClockForTesting(nullptr);
        OverlayTest::TearDown();
    }

    // Names are made unique from the count of models so far. Each model is held by a unique_ptr,
    // so the returned reference stays valid when the vector grows.
    OverlayModel& model(int w, int h) {
        Json::Value d;
        d["Name"] = uniqueName("fx" + std::to_string(models.size()));
        d["Type"] = "FB";
        d["Width"] = w;
        d["Height"] = h;
        models.push_back(std::make_unique<OverlayModel>(d));
        return *models.back();
    }

    // Moves the clock to `ms` after the start and runs one update.
    int stepAt(OverlayModel& m, int64_t ms) {
        // Times are relative to start, which apply sets, so a test writes 250 for a quarter second
        // after applying. The result is the delay in ms until the next update, or DONE, or
        // AGAIN_AT_ONCE.
        fakeNow = start + ms;
        return m.updateRunningEffects();
    }

    bool apply(OverlayModel& m, const std::string& effect, const std::vector<std::string>& args,
               const std::string& autoEnable = "Disabled") {
        // start is the fake time at the moment the effect is applied. applyEffect's error text is
        // kept for failure messages and checks.
        start = fakeNow.load();
        std::string error;
        bool ok = m.applyEffect(autoEnable, effect, args, error);
        lastError = error;
        return ok;
    }

    static RGB pixel(const OverlayModel& m, int x, int y) {
        RGB c;
        m.getPixelValue(x, y, c.r, c.g, c.b);
        return c;
    }

    // Scans every pixel, and any non-zero channel counts as lit.
    static Box lit(const OverlayModel& m) {
        Box b;
        for (int y = 0; y < m.getHeight(); y++) {
            for (int x = 0; x < m.getWidth(); x++) {
                RGB c = pixel(m, x, y);
                if (c.r || c.g || c.b) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                }
            }
        }
        return b;
    }

    std::vector<std::unique_ptr<OverlayModel>> models;
    int64_t start = 0;
    std::string lastError;
};

// With a fade-in of 1000 ms, red rises to 200 x 250 / 1000 = 50 at 250 ms and reaches 200 at 1000.
// The fade-out then takes it back to 100 at 1500 and 0 at 2000. Each update in between asks for
// the next one 25 ms later, and the update one millisecond after the last fade time ends the
// effect.
TEST_F(OverlayEffectsTest, ColorFadeValuesAtChosenTimes) {
    struct Case {
        int fadeIn, fadeOut;
        std::vector<std::pair<int, int>> redAt; // ms after start, red value after that update
        int endMS, endRed;                      // the update that ends the fade, and its colour
    };
    // Colour 200, 100, 0: red shows the scale, green must stay half of it.
    const Case cases[] = {
        {1000, 1000, {{250, 50}, {500, 100}, {1000, 200}, {1500, 100}, {2000, 0}}, 2001, 0},
        {0, 1000, {{0, 200}, {500, 100}}, 1001, 0},
        // A zero fade-out is an instant step: the colour holds to the end, no 0/0.
        {1000, 0, {{500, 100}, {1000, 200}}, 1001, 200},
        {0, 0, {{0, 200}}, 1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fade in " + std::to_string(c.fadeIn) + ", out " + std::to_string(c.fadeOut));
        OverlayModel& m = model(4, 2);
        ASSERT_TRUE(apply(m, "Color Fade", {"#C86400", std::to_string(c.fadeIn), std::to_string(c.fadeOut)}))
            << lastError;
        // A zero fade-in shows full colour at once; otherwise the model starts black.
        EXPECT_EQ(pixel(m, 0, 0).r, c.fadeIn ? 0 : 200) << "right after apply";
        for (auto [ms, red] : c.redAt) {
            EXPECT_EQ(stepAt(m, ms), 25) << ms;
            EXPECT_EQ(pixel(m, 3, 1), (RGB{red, red / 2, 0})) << ms << " ms";
        }
        EXPECT_EQ(stepAt(m, c.endMS), RunningEffect::DONE);
        EXPECT_EQ(pixel(m, 0, 0), (RGB{c.endRed, c.endRed / 2, 0}));
        EXPECT_FALSE(m.isEffectRunning());
        EXPECT_EQ(m.getState(), PixelOverlayState::Disabled) << "no auto-enable, state untouched";
    }
}

// The update at the end time draws the last frame and asks to run again at once. Only the next
// update, at the same time, finishes and disables the model.
TEST_F(OverlayEffectsTest, AutoEnabledEffectsDisableTheModelOneUpdateAfterTheirLastFrame) {
    struct Case {
        std::string effect;
        std::vector<std::string> args;
        int endMS;
    };
    const Case cases[] = {
        {"Color Fade", {"red", "0", "100"}, 101},
        {"Bars", {"Up", "100"}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        OverlayModel& m = model(3, 3);
        ASSERT_TRUE(apply(m, c.effect, c.args, "Enabled")) << lastError;
        EXPECT_EQ(m.getState(), PixelOverlayState::Enabled);
        EXPECT_EQ(stepAt(m, c.endMS), RunningEffect::AGAIN_AT_ONCE) << "last frame drawn, model still on";
        EXPECT_EQ(m.getState(), PixelOverlayState::Enabled);
        EXPECT_EQ(stepAt(m, c.endMS), RunningEffect::DONE);
        EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);
        EXPECT_FALSE(m.isEffectRunning());
    }
    // A state other than Enabled is what the model shows meanwhile.
    OverlayModel& t = model(3, 3);
    ASSERT_TRUE(apply(t, "Color Fade", {"red", "0", "100"}, "Transparent"));
    EXPECT_EQ(t.getState(), PixelOverlayState::Transparent);
}

// The Bars arguments here are direction, time in ms, passes, repeats, colour count and then the
// colours. Down and Right reverse the order that Up and Left give.
TEST_F(OverlayEffectsTest, BarsBandsPerDirectionAndColourRepeats) {
    const RGB R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255};
    struct Case {
        std::string direction;
        int w, h;
        std::string reps, colors;
        std::vector<RGB> alongAxis; // colour of each row (Up/Down) or column (Left/Right), top/left first
    };
    // Two repeats of two colours over 8 columns make four bands of 2.
    const Case cases[] = {
        // 3 colours over 10 rows: bands of 4, 3 and 3 (k = truncate(3 i / 10)).
        {"Up", 2, 10, "1", "3", {R, R, R, R, G, G, G, B, B, B}},
        {"Down", 2, 10, "1", "3", {B, B, B, G, G, G, R, R, R, R}},
        {"Left", 10, 2, "1", "3", {R, R, R, R, G, G, G, B, B, B}},
        {"Right", 10, 2, "1", "3", {B, B, B, G, G, G, R, R, R, R}},
        {"Left", 8, 1, "2", "2", {R, R, G, G, R, R, G, G}},
        // Counts outside 1..5 are clamped: 0 colours is one colour, 9 repeats five.
        {"Left", 5, 1, "9", "0", {R, R, R, R, R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction + " reps " + c.reps + " colours " + c.colors);
        OverlayModel& m = model(c.w, c.h);
        ASSERT_TRUE(apply(m, "Bars", {c.direction, "1000", "1", c.reps, c.colors, "#FF0000", "#00FF00", "#0000FF"}))
            << lastError;
        // For Up and Down, i indexes rows and j runs across each row. For Left and Right, i is the
        // column.
        bool vertical = c.direction == "Up" || c.direction == "Down";
        for (int i = 0; i < int(c.alongAxis.size()); i++) {
            for (int j = 0; j < (vertical ? c.w : c.h); j++) {
                EXPECT_EQ(vertical ? pixel(m, j, i) : pixel(m, i, j), c.alongAxis[size_t(i)]) << "at " << i;
            }
        }
    }
}

TEST_F(OverlayEffectsTest, BarsTravelTheirLengthIterationTimesAndEndAtTheStart) {
    const RGB R{255, 0, 0}, G{0, 255, 0};
    OverlayModel& m = model(1, 4);
    // Two colours, two passes in 1000 ms: at 125 ms the pattern has moved up a quarter.
    ASSERT_TRUE(apply(m, "Bars", {"Up", "1000", "2", "1", "2", "red", "lime"}));
    // Each pass takes 1000 / 2 = 500 ms, so at 125 ms the 4-pixel pattern has moved 125 / 500 x 4
    // = 1 pixel. Each row now shows the one below it, and the top row wraps to the bottom.
    EXPECT_EQ(stepAt(m, 125), 25);
    const RGB quarter[] = {R, G, G, R};
    for (int y = 0; y < 4; y++) EXPECT_EQ(pixel(m, 0, y), quarter[y]) << y;
    // At 500 ms one full pass has brought the pattern back to its start.
    EXPECT_EQ(stepAt(m, 500), 25);
    const RGB start[] = {R, R, G, G};
    for (int y = 0; y < 4; y++) EXPECT_EQ(pixel(m, 0, y), start[y]) << "one pass done, at " << y;
    // After the last pass the bars finish with the pattern at its starting offset.
    EXPECT_EQ(stepAt(m, 1001), RunningEffect::DONE);
    for (int y = 0; y < 4; y++) EXPECT_EQ(pixel(m, 0, y), start[y]) << "ends at offset 0, " << y;

    // Time 0 is clamped to 1 ms: no division by zero, the bars end at once.
    OverlayModel& z = model(1, 4);
    ASSERT_TRUE(apply(z, "Bars", {"Up", "0", "0"}));
    EXPECT_EQ(stepAt(z, 2), RunningEffect::DONE);
}

// The Text arguments are colour, font, size, anti-alias flag, position, speed in pixels per
// second, duration and text. At 20 pixels a second each step is 1000 / 20 = 50 ms.
TEST_F(OverlayEffectsTest, TextScrollsAPixelAStepInEachDirectionAndLeavesTheModel) {
    struct Case {
        std::string position;
        int w, h;
        int dx, dy; // how the lit box moves per step
    };
    const Case cases[] = {
        {"Right to Left", 48, 12, -1, 0},
        {"Left to Right", 48, 12, 1, 0},
        {"Bottom to Top", 24, 40, 0, -1},
        {"Top to Bottom", 24, 40, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        OverlayModel& m = model(c.w, c.h);
        ASSERT_TRUE(apply(m, "Text", {"#FFFFFF", "DejaVu-Sans", "10", "false", c.position, "20", "0", "HI"}))
            << lastError;
        EXPECT_EQ(stepAt(m, 0), 50) << "20 pixels a second";
        EXPECT_TRUE(lit(m).empty()) << "starts just off the model";
        // Step until the glyphs are well inside, then every step moves them by one pixel.
        int steps = 1;
        // Nothing may touch an edge, so a partly hidden glyph cannot make the box move by more or
        // less than the picture; 200 steps bound the search.
        while (steps < 200 && (lit(m).empty() || lit(m).left == 0 || lit(m).right == c.w - 1 || lit(m).top == 0 ||
                               lit(m).bottom == c.h - 1)) {
            stepAt(m, steps++ * 50);
        }
        Box before = lit(m);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(pixel(m, before.left, (before.top + before.bottom) / 2).g,
                  pixel(m, before.left, (before.top + before.bottom) / 2).r)
            << "white glyphs";
        stepAt(m, steps++ * 50);
        Box after = lit(m);
        EXPECT_EQ(after.left - before.left, c.dx);
        EXPECT_EQ(after.top - before.top, c.dy);
        EXPECT_EQ(after.right - after.left, before.right - before.left) << "same picture";
        // It ends once the picture has left the model completely.
        int result = 50;
        while (steps < 400 && result != RunningEffect::DONE) result = stepAt(m, steps++ * 50);
        // 400 steps bound the wait, and DONE comes only once the text is past the far edge.
        EXPECT_EQ(result, RunningEffect::DONE);
        EXPECT_TRUE(lit(m).empty());
    }
}

// A centred text that stays still. Its lit box must sit within 2 pixels of the centre of the 40x16
// model: (40 - 1) / 2 = 19.5 and (16 - 1) / 2 = 7.5. A duration of 5 means 5000 ms.
TEST_F(OverlayEffectsTest, CentredTextAndItsDuration) {
    OverlayModel& m = model(40, 16);
    ASSERT_TRUE(apply(m, "Text", {"red", "DejaVu-Sans", "10", "true", "Center", "10", "5", "AB"}, "Enabled"))
        << lastError;
    Box b = lit(m);
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR((b.left + b.right) / 2.0, 19.5, 2.0);
    EXPECT_NEAR((b.top + b.bottom) / 2.0, 7.5, 2.0);
    EXPECT_EQ(pixel(m, (b.left + b.right) / 2, (b.top + b.bottom) / 2).b, 0) << "red only";
    EXPECT_EQ(m.getState(), PixelOverlayState::Enabled);
    // Cleared after the duration (5 s), then disabled.
    EXPECT_EQ(m.runningEffectName(), "Text");
    // The clearing update and the disabling one both run at 5000 ms, and the first asks to run
    // again at once.
    EXPECT_EQ(stepAt(m, 5000), RunningEffect::AGAIN_AT_ONCE);
    EXPECT_TRUE(lit(m).empty());
    EXPECT_EQ(stepAt(m, 5000), RunningEffect::DONE);
    EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);

    // Without auto-enable the text simply stays; speed 0 does not scroll, it centres.
    OverlayModel& s = model(40, 16);
    ASSERT_TRUE(apply(s, "Text", {"red", "DejaVu-Sans", "10", "false", "Right to Left", "0", "0", "AB"}));
    EXPECT_FALSE(lit(s).empty());
    // Drawn once at apply, with no effect left running.
    EXPECT_FALSE(s.isEffectRunning());
}

// Both texts scroll right to left ("R2L") at 10 pixels a second, so 31 updates over 3000 ms move
// the first text about 30 pixels.
TEST_F(OverlayEffectsTest, ASecondTextCarriesOnFromTheFirstOnesPlace) {
    OverlayModel& m = model(60, 12);
    ASSERT_TRUE(apply(m, "Text", {"white", "DejaVu-Sans", "10", "false", "R2L", "10", "0", "HH"}, "Enabled"));
    for (int i = 0; i <= 30; i++) stepAt(m, i * 100);
    Box first = lit(m);
    ASSERT_FALSE(first.empty());
    // The second apply replaces the running text and resets start, so stepAt(m, 0) is its first
    // frame.
    ASSERT_TRUE(apply(m, "Text", {"white", "DejaVu-Sans", "10", "false", "R2L", "10", "0", "HHHH"}, "Enabled"));
    stepAt(m, 0);
    Box second = lit(m);
    EXPECT_EQ(second.left, first.left) << "continues where the first text was";
    EXPECT_GT(second.right, first.right) << "with the new, longer text";
    // It inherited the first text's auto-disable, although the model was already enabled.
    int result = 100, steps = 1;
    while (steps < 500 && result != RunningEffect::DONE) result = stepAt(m, steps++ * 100);
    EXPECT_EQ(result, RunningEffect::DONE);
    EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);
}

// Bars of 60000 ms are still running when Stop Effects replaces them. With "Enabled" the stop
// clears the model and then disables it; with "Disabled" the model keeps the Enabled state it was
// set to.
TEST_F(OverlayEffectsTest, StopEffectsBlacksOutAndDisablesOnlyWhenAsked) {
    for (std::string autoEnable : {"Enabled", "Disabled"}) {
        SCOPED_TRACE(autoEnable);
        OverlayModel& m = model(3, 3);
        m.setState(PixelOverlayState::Enabled);
        ASSERT_TRUE(apply(m, "Bars", {"Up", "60000"}));
        ASSERT_FALSE(lit(m).empty());
        ASSERT_TRUE(apply(m, "Stop Effects", {}, autoEnable));
        EXPECT_EQ(m.runningEffectName(), "Stop Effects") << "replaced the bars";
        // The first update blacks out the model and asks to run again at once, and the second
        // finishes.
        EXPECT_EQ(stepAt(m, 25), RunningEffect::AGAIN_AT_ONCE);
        EXPECT_TRUE(lit(m).empty());
        EXPECT_EQ(stepAt(m, 25), RunningEffect::DONE);
        EXPECT_EQ(m.getState(), autoEnable == "Enabled" ? PixelOverlayState::Disabled : PixelOverlayState::Enabled);
    }
    // Pixels drawn without any effect are cleared too.
    OverlayModel& m = model(2, 2);
    m.fill(9, 9, 9);
    ASSERT_TRUE(apply(m, "Stop Effects", {}));
    stepAt(m, 25);
    EXPECT_TRUE(lit(m).empty());
}

// Each refused apply returns false with a message naming the argument, under 200 bytes even for a
// 100000-byte text. It leaves state, running effect and pixels unchanged, although "Enabled" was
// asked. Numbers must be whole decimal strings: "12x", an empty string, "1e3" and a 23-digit value
// are all refused rather than clamped.
TEST_F(OverlayEffectsTest, UnusableArgumentsAreRefusedAndLeaveTheModelAlone) {
    struct Case {
        std::string effect;
        std::vector<std::string> args;
        std::string errorPart;
    };
    const Case cases[] = {
        {"Color Fade", {"red", "abc", "10"}, "fadeIn must be a whole number, not \"abc\""},
        {"Color Fade", {"red", "12x", "10"}, "fadeIn"},
        {"Color Fade", {"red", "", "10"}, "fadeIn"},
        {"Color Fade", {"red", "10"}, "fadeOut) is missing"},
        {"Color Fade", {"not a colour", "1", "1"}, "Color must be a colour"},
        {"Bars", {}, "Direction) is missing"},
        {"Bars", {"Up", "1e3"}, "time must be a whole number"},
        {"Bars", {"Up", "99999999999999999999999"}, "time"},
        {"Text", {"red", "", "10", "false", "Center", "10", "0", "x"}, "Font must not be empty"},
        {"Text", {"red", "DejaVu-Sans", "big", "false", "Center", "10", "0", "x"}, "FontSize"},
        {"Text", {"red", "DejaVu-Sans", "10", "maybe", "Center", "10", "0", "x"}, "FontAntiAlias must be true or false"},
        {"Text", {"red", "DejaVu-Sans", "10", "false", "Center", "10", "0", std::string(100000, 'x')}, "100000 bytes"},
        {"No Such Effect", {}, "No overlay effect named \"No Such Effect\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect + " " + c.errorPart);
        OverlayModel& m = model(4, 4);
        // A known colour on every pixel, so any drawing by a refused effect would show at (3, 3).
        m.fill(1, 2, 3);
        EXPECT_FALSE(apply(m, c.effect, c.args, "Enabled"));
        EXPECT_NE(lastError.find(c.errorPart), std::string::npos) << lastError;
        EXPECT_LT(lastError.size(), 200u) << "a hostile argument is not echoed whole";
        EXPECT_EQ(m.getState(), PixelOverlayState::Disabled);
        EXPECT_FALSE(m.isEffectRunning());
        EXPECT_EQ(pixel(m, 3, 3), (RGB{1, 2, 3}));
    }
}

// checkArgs returns the arguments as the effect will use them: colours as "#" plus upper-case hex,
// numbers clamped into range and surplus arguments dropped. Here -5 becomes 0 and +20000 the
// maximum of 10000. For text, size 2 rises to 4 and "1" becomes "true". Speed 500 falls to 200 and
// duration -9 rises to -1, while "R2L" is kept as given.
TEST_F(OverlayEffectsTest, NumbersOutsideTheirRangeAreClamped) {
    ColorFadeEffect fade;
    // out is reused, and the second call's result shows that it is replaced, not appended to.
    std::vector<std::string> out;
    std::string error;
    ASSERT_TRUE(fade.checkArgs({"0x00ff00", "-5", "+20000", "extra"}, out, error)) << error;
    EXPECT_EQ(out, (std::vector<std::string>{"#00FF00", "0", "10000"}));
    TextEffect text;
    ASSERT_TRUE(text.checkArgs({"blue", "DejaVu-Sans", "2", "1", "R2L", "500", "-9", "hi"}, out, error)) << error;
    EXPECT_EQ(out, (std::vector<std::string>{"#0000FF", "DejaVu-Sans", "4", "true", "R2L", "200", "-1", "hi"}));
}

TEST_F(OverlayEffectsTest, TheRegistryListsFindsReplacesAndRemoves) {
    auto& holder = PixelOverlayEffectHolder::INSTANCE;
    // The four built-in effects are registered by name.
    for (const char* n : {"Bars", "Color Fade", "Stop Effects", "Text"}) {
        EXPECT_NE(holder.find(n), nullptr) << n;
    }
    Json::Value d = holder.find("Bars")->getDescription();
    // Bars describes ten arguments. The second, time, carries its range 1..60000 and a default
    // given as the string "2000".
    EXPECT_EQ(d["args"].size(), 10u);
    EXPECT_EQ(d["args"][1]["name"], "time");
    EXPECT_EQ(d["args"][1]["min"], 1);
    EXPECT_EQ(d["args"][1]["max"], 60000);
    EXPECT_EQ(d["args"][1]["default"], "2000");
    // The Text font argument points to "overlays/fonts" for its list of choices.
    EXPECT_EQ(holder.find("Text")->getDescription()["args"][1]["contentListUrl"], "overlays/fonts");

    class Extra : public PixelOverlayEffect {
    public:
        explicit Extra(const std::string& n) : PixelOverlayEffect(n) {}
        bool apply(OverlayModel*, const std::string&, const std::vector<std::string>&, std::string&) override {
            return true;
        }
    };
    // Two effects share one name. Adding the second replaces the first under that name, and the
    // name appears last in list().
    auto* a = new Extra("Zz Extra");
    auto* b = new Extra("Zz Extra");
    holder.add(a);
    holder.add(b);
    EXPECT_EQ(holder.find("Zz Extra"), b);
    EXPECT_EQ(holder.list().back(), "Zz Extra");
    // remove matches the registered object, not the name, so the replaced one is refused.
    EXPECT_FALSE(holder.remove(a)) << "no longer the registered one";
    EXPECT_TRUE(holder.remove(b));
    delete b; // handed back by remove
    EXPECT_EQ(holder.find("Zz Extra"), nullptr);
    // Only the four built-ins are left.
    EXPECT_EQ(PixelOverlayEffect::GetPixelOverlayEffects().size(), 4u);
}

} // namespace
