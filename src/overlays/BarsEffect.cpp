// "Bars": bands of colour travelling across the model.
#include <array>

#include "overlays/BuiltinOverlayEffects.h"
#include "overlays/OverlayModel.h"
#include "overlays/RunningEffect.h"

namespace {

// Bands of the chosen colours move along one axis of the model. apply checks the arguments, builds
// a BarsRunningEffect whose colour list is the chosen colours repeated, draws offset 0 and hands
// the effect to the model. Each update turns the time since construction into an offset in [0, 1]
// and redraws every pixel; after the duration it draws offset 0 once more and ends.
constexpr int STEP_MS = 25;
constexpr int MAX_COLORS = 5;
constexpr int MAX_REPEATS = 5;

enum Direction { Up = 0, Down = 1, Left = 2, Right = 3 };

class BarsRunningEffect : public RunningEffect {
public:
    BarsRunningEffect(OverlayModel* m, Direction dir, int durationMS, int iterations)
        : RunningEffect(m), m_direction(dir), m_start(nowMS()), m_iterations(iterations), m_duration(durationMS) {}

    const std::string& name() const override {
        static const std::string n = "Bars";
        return n;
    }

    // Colours past the 25 slots are dropped; m_count stays the number stored.
    void addColor(uint32_t c) {
        if (m_count < int(m_colors.size())) m_colors[m_count++] = c;
    }
    void setAutoDisable(bool on) { m_autoDisable = on; }

    // Offset 0 <= e <= 1 of the pattern along the axis of motion: band k of the c colours
    // covers [k / c, (k + 1) / c) of the axis, shifted by e and wrapped.
    void draw(double e) {
        const int W = model->getWidth();
        const int H = model->getHeight();
        const bool vertical = m_direction == Up || m_direction == Down;
        const int L = vertical ? H : W;
        const int K = vertical ? W : H;
        for (int i = 0; i < L; i++) {
            // With 64 rows, e 0.5 and row 40, p = 0.625 + 0.5 wraps to 0.125, which is band 0 of
            // 3.
            double p = double(i) / L + e;
            if (p > 1) p -= 1;
            int k = int(m_count * p);
            // p can equal exactly 1, since only values above 1 wrap, and then k equals m_count and
            // colour 0 is used.
            uint32_t c = k < m_count ? m_colors[k] : m_colors[0];
            // Colours are packed as 0xRRGGBB.
            int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            for (int j = 0; j < K; j++) {
                // Up starts at row 0 and Down mirrors it from the bottom; Left starts at column 0
                // and Right mirrors it.
                switch (m_direction) {
                case Up: model->setPixelValue(j, i, r, g, b); break;
                case Down: model->setPixelValue(j, H - 1 - i, r, g, b); break;
                case Left: model->setPixelValue(i, j, r, g, b); break;
                case Right: model->setPixelValue(W - 1 - i, j, r, g, b); break;
                }
            }
        }
    }

    int update() override {
        int64_t t = nowMS() - m_start;
        if (t <= m_duration) {
            // With 2 iterations over 2000 ms, t 1500 gives e 1.5 and wraps to 0.5; exact multiples
            // stay at 1, which draws the same as 0.
            double e = double(m_iterations) * double(t) / m_duration;
            while (e > 1) e -= 1;
            draw(e);
            return STEP_MS;
        }
        // Once time is up the pattern is left at offset 0, unless ending() already reports true.
        if (!ending()) draw(0);
        return m_autoDisable ? endAfterLastFrame(true) : DONE;
    }

private:
    const Direction m_direction;
    const int64_t m_start;
    const int m_iterations;
    const int m_duration; // at least 1, so the offset never divides by zero
    std::array<uint32_t, MAX_COLORS * MAX_REPEATS> m_colors{};
    int m_count = 0;
    bool m_autoDisable = false;
};

} // namespace

BarsEffect::BarsEffect() : PixelOverlayEffect("Bars", "Bands of colour moving across the model") {
    addArg("Direction", "string", "Direction").contents = {"Up", "Down", "Left", "Right"};
    addArg("time", "int", "Time (ms)", "2000", 1, 60000);
    addArg("iterations", "int", "Iterations", "1", 1, 30);
    addArg("colorRep", "int", "Color Rep.", "1", 1, MAX_REPEATS);
    addArg("colors", "int", "Num Colors", "3", 1, MAX_COLORS);
    addArg("Color1", "color", "Color 1", "#FF0000");
    addArg("Color2", "color", "Color 2", "#00FF00");
    addArg("Color3", "color", "Color 3", "#0000FF");
    addArg("Color4", "color", "Color 4", "#FFFFFF");
    addArg("Color5", "color", "Color 5", "#000000");
}

bool BarsEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& in,
                       std::string& error) {
    std::vector<std::string> a;
    if (!checkArgs(in, a, error)) return false;
    // Any text other than Up, Down or Right means Left.
    Direction dir = a[0] == "Up" ? Up : a[0] == "Down" ? Down : a[0] == "Right" ? Right : Left;
    auto* effect = new BarsRunningEffect(model, dir, intArg(a[1]), intArg(a[2]));
    // checkArgs clamped both counts into 1..5, so the list is never empty nor overrun.
    int repeats = intArg(a[3]);
    int colors = intArg(a[4]);
    for (int r = 0; r < repeats; r++) {
        // The full colour set is repeated in order: 2 repeats of 3 colours give six bands R, G, B,
        // R, G, B.
        for (int i = 0; i < colors; i++) effect->addColor(colorArg(a[5 + i]));
    }
    effect->setAutoDisable(autoEnableModel(model, autoEnable));
    // The first frame is painted before hand-over, so the model shows bands before the first
    // update runs.
    effect->draw(0);
    model->setRunningEffect(effect, 1);
    return true;
}
