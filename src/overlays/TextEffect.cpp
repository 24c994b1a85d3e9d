// "Text": a text rendered once per apply, then shown centred or scrolled a pixel a step.
#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "log.h"
#include "overlays/BuiltinOverlayEffects.h"
#include "overlays/MagickInit.h"
#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/RunningEffect.h"

namespace {

// Pictures beyond this are refused: a long text at a large size would otherwise take
// hundreds of megabytes.
constexpr int MAX_IMAGE_WIDTH = 65536;
constexpr int MAX_IMAGE_HEIGHT = 4096;
// Speed 0 does not scroll: the picture is redrawn in place this often.
constexpr int STILL_STEP_MS = 1000;

// Holds one pre-rendered RGB picture and its position. Each update moves it one pixel, unless the
// speed is 0, and copies the part that falls on the model into the model's overlay buffer.
class TextMovementEffect : public RunningEffect {
public:
    // The step time comes from the speed in pixels per second. Speed 10 gives 1000 / 10 = 100 ms,
    // and speed 200 gives 5 ms. max(1, …) keeps the step at 1 ms or more, and speed 0 redraws
    // every STILL_STEP_MS without moving.
    TextMovementEffect(OverlayModel* m, std::vector<uint8_t> image, int w, int h, const std::string& direction,
                       int speed, bool autoDisable)
        : RunningEffect(m), m_image(std::move(image)), m_width(w), m_height(h), m_direction(direction),
          m_stepMS(speed > 0 ? std::max(1, 1000 / speed) : STILL_STEP_MS), m_moves(speed > 0),
          m_autoDisable(autoDisable) {}

    const std::string& name() const override {
        static const std::string n = "Text";
        return n;
    }

    // apply sets the start position through this before handing the effect to the model. The
    // replace callback uses it too, so the new text takes over the position of the one it
    // replaces.
    void moveTo(int x, int y) {
        m_x = x;
        m_y = y;
    }
    int x() const { return m_x; }
    int y() const { return m_y; }
    bool autoDisable() const { return m_autoDisable; }
    void setAutoDisable(bool on) { m_autoDisable = on; }

    int update() override {
        // This update draws nothing. The frame before it was drawn with the picture already fully
        // off the model. With autoDisable, endAfterLastFrame first returns AGAIN_AT_ONCE, then
        // disables the model and returns DONE.
        if (m_finished) {
            return m_autoDisable ? endAfterLastFrame(true) : DONE;
        }
        if (m_firstDraw) {
            // The first frame stands where apply put it (or where the text it replaced was).
            m_firstDraw = false;
        } else if (m_moves) {
            move();
        }
        draw();
        return m_stepMS;
    }

private:
    // The effect finishes at the first position where no column or row of the picture is left on
    // the model. For R2L with a picture 40 wide, that is x = -40. Any other direction leaves the
    // position as it is, so the effect never finishes on its own.
    void move() {
        if (m_direction == "R2L") {
            m_finished = --m_x <= -m_width;
        } else if (m_direction == "L2R") {
            m_finished = ++m_x >= model->getWidth();
        } else if (m_direction == "B2T") {
            m_finished = --m_y <= -m_height;
        } else if (m_direction == "T2B") {
            // T2B starts at -ascent rather than -height, so the picture comes in from above
            // already part-way visible.
            m_finished = ++m_y >= model->getHeight();
        }
    }

    // The picture at (x, y), clipped to the model, over black.
    void draw() {
        const int W = model->getWidth();
        const int H = model->getHeight();
        model->clearOverlayBuffer();
        uint8_t* dst = model->getOverlayBuffer();
        // skip is the number of picture columns left of the model, and cols is the number that
        // fit. With W = 32 and a picture 50 wide at x = -10: skip = 10 and cols = min(40, 32) =
        // 32. At x = 20: skip = 0 and cols = min(50, 12) = 12.
        int skip = m_x < 0 ? -m_x : 0;
        int cols = std::min(m_width - skip, W - std::max(m_x, 0));
        if (cols > 0) {
            for (int row = 0; row < m_height; row++) {
                int y = m_y + row;
                // Rows are clipped one by one; only the columns are worked out once.
                if (y < 0 || y >= H) continue;
                // The overlay buffer is W pixels wide, row-major, 3 bytes a pixel, the same layout
                // as m_image.
                memcpy(dst + (size_t(y) * W + std::max(m_x, 0)) * 3,
                       m_image.data() + (size_t(row) * m_width + skip) * 3, size_t(cols) * 3);
            }
        }
        // Nothing reaches the model's output until the buffer is flushed.
        model->flushOverlayBuffer();
    }

    const std::vector<uint8_t> m_image; // RGB, m_width × m_height, row-major
    const int m_width;
    const int m_height;
    const std::string m_direction; // "R2L", "L2R", "B2T", "T2B"
    const int m_stepMS;
    const bool m_moves;
    // Not const, because the replace callback in apply may take over the autoDisable of the text
    // it replaces.
    bool m_autoDisable;
    int m_x = 0;
    int m_y = 0;
    // Keeps the first update from moving, so the start position set through moveTo is shown once
    // before the picture moves.
    bool m_firstDraw = true;
    bool m_finished = false;
};

// Accepts both the form labels and the short codes. Anything else, including an empty string,
// gives "Center".
std::string directionCode(const std::string& p) {
    if (p == "Right to Left" || p == "R2L") return "R2L";
    if (p == "Left to Right" || p == "L2R") return "L2R";
    if (p == "Bottom to Top" || p == "B2T") return "B2T";
    if (p == "Top to Bottom" || p == "T2B") return "T2B";
    return "Center";
}

// Lines end at a newline or at a backslash followed by "n" (as typed into a form). The
// renderer draws "%" and a leading "@" as they stand (no escapes, no included files).
std::vector<std::string> splitLines(const std::string& text) {
    // Starts with one empty line, so an empty text yields one empty line and a text ending in a
    // break yields an empty last line. '\r' is dropped, so "\r\n" counts as a single break. For
    // example, "a\\nb" gives "a" and "b".
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            lines.emplace_back();
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            lines.emplace_back();
            i++;
        } else if (text[i] != '\r') {
            lines.back() += text[i];
        }
    }
    return lines;
}

// The font name is already mapped through the manager. fill holds the colour as 0..1 components.
struct Style {
    std::string font;
    double size;
    bool antiAlias;
    Magick::ColorRGB fill;
};

// A black canvas carrying the text style. quiet keeps Magick++ warnings from being thrown, and
// depth 8 makes the export one byte a channel.
Magick::Image blankImage(int w, int h, const Style& s) {
    Magick::Image image(Magick::Geometry(w, h), Magick::Color("black"));
    image.quiet(true);
    image.depth(8);
    image.font(s.font);
    image.fontPointsize(s.size);
    image.antiAlias(s.antiAlias);
    image.strokeAntiAlias(s.antiAlias);
    image.fillColor(s.fill);
    return image;
}

// Zero-fills `out` to w × h × 3 bytes, then exports the image into it as packed RGB, rows top to
// bottom.
void rgbBytes(Magick::Image& image, int w, int h, std::vector<uint8_t>& out) {
    out.assign(size_t(w) * h * 3, 0);
    image.write(0, 0, w, h, "RGB", Magick::CharPixel, out.data());
}

} // namespace

// apply reads the checked args by index in the order they are added here: Color 0, Font 1,
// FontSize 2, FontAntiAlias 3, Position 4, Speed 5, Duration 6, Text 7. Reordering these calls
// changes what apply reads.
TextEffect::TextEffect() : PixelOverlayEffect("Text", "Show or scroll a text") {
    addArg("Color", "color", "Color", "#FF0000");
    Command::CommandArg& font = addArg("Font", "string", "Font");
    font.contentListUrl = "overlays/fonts";
    font.allowBlanks = false;
    addArg("FontSize", "int", "FontSize", "18", 4, 100);
    addArg("FontAntiAlias", "bool", "Anti-Aliased", "false");
    addArg("Position", "string", "Position").contents = {"Center", "Right to Left", "Left to Right", "Bottom to Top",
                                                         "Top to Bottom"};
    addArg("Speed", "int", "Scroll Speed", "10", 0, 200);
    addArg("Duration", "int", "Duration", "0", -1, 2000);
    addArg("Text", "string", "Text").adjustable = true;
}

bool TextEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& in,
                       std::string& error) {
    std::vector<std::string> a;
    if (!checkArgs(in, a, error)) return false;
    const std::string& text = a[7];
    if (text.size() > MAX_TEXT) {
        error = "Text: the text is " + std::to_string(text.size()) + " bytes long, at most " +
                std::to_string(MAX_TEXT) + " are shown";
        return false;
    }
    // The colour is unpacked as 0xRRGGBB. For example, 0xFF8000 gives 1.0, about 0.502, and 0.
    uint32_t color = colorArg(a[0]);
    Style style{PixelOverlayManager::INSTANCE.mapFont(a[1]), double(intArg(a[2])), boolArg(a[3]),
                Magick::ColorRGB(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                                 (color & 0xFF) / 255.0)};
    int speed = intArg(a[5]);
    // A text that does not scroll is a centred one.
    std::string direction = speed > 0 ? directionCode(a[4]) : "Center";
    int duration = intArg(a[6]);
    std::vector<std::string> lines = splitLines(text);
    std::string drawn;
    // The lines are joined with real newlines, so a typed "\n" becomes a line break for the
    // renderer.
    for (size_t i = 0; i < lines.size(); i++) drawn += (i ? "\n" : "") + lines[i];

    const int W = model->getWidth();
    const int H = model->getHeight();
    std::vector<uint8_t> rgb;
    int w = W, h = H;
    double ascent = 0;
    try {
        EnsureMagickInitialized();
        Magick::Image image = blankImage(W, H, style);
        if (direction == "Center") {
            // A centred text is rendered at the model's size, so text larger than the model is cut
            // at its edges. An empty text leaves the canvas black.
            if (!drawn.empty()) image.annotate(drawn, Magick::CenterGravity);
            rgbBytes(image, W, H, rgb);
        } else {
            double bw = 0, bh = 0;
            for (const auto& l : lines) {
                Magick::TypeMetric m;
                // An empty line is measured as a space so that it still adds its height. Only the
                // first line's ascent is kept, for the T2B start.
                image.fontTypeMetrics(l.empty() ? " " : l, &m);
                bw = std::max(bw, m.textWidth());
                bh += m.textHeight();
                if (ascent == 0) ascent = m.ascent();
            }
            // The size is checked before the picture is allocated.
            if (bw > MAX_IMAGE_WIDTH || bh > MAX_IMAGE_HEIGHT) {
                error = "Text: the text is too large to scroll (" + std::to_string(int(bw)) + "x" +
                        std::to_string(int(bh)) + " pixels)";
                return false;
            }
            // Sizes are rounded up and kept at 1 pixel or more, so an empty text still gets a 1 ×
            // 1 picture.
            w = std::max(1, int(std::ceil(bw)));
            h = std::max(1, int(std::ceil(bh)));
            Magick::Image block = blankImage(w, h, style);
            if (!drawn.empty()) block.annotate(drawn, Magick::CenterGravity);
            rgbBytes(block, w, h, rgb);
        }
    } catch (const std::exception& e) {
        error = std::string("Text: could not render with font \"") + a[1] + "\": " + e.what();
        LogWarn(kivlog::ChannelOut, "%s\n", error.c_str());
        return false;
    }

    if (direction == "Center") {
        bool autoDisable = autoEnableModel(model, autoEnable, true);
        // Nothing else runs over a centred text.
        model->setRunningEffect(nullptr, 0);
        model->setData(rgb.data());
        if (autoDisable) {
            // The stop effect clears the model and then disables it. A duration below 1 gives 25
            // ms, so the text is cleared almost at once; otherwise the duration is in seconds, for
            // example 5 gives 5000 ms.
            model->setRunningEffect(NewStopRunningEffect(model, "Text", true), duration < 1 ? 25 : duration * 1000);
        }
        return true;
    }

    // The start position defaults to centred: with W = 64 and w = 40, x = 12. R2L starts at x = W
    // and L2R at x = -w, so the first frame shows nothing and the text then slides in one pixel a
    // step.
    int x = int(W / 2.0 - w / 2.0);
    int y = int(H / 2.0 - h / 2.0);
    if (direction == "R2L") x = W;
    if (direction == "L2R") x = -w;
    if (direction == "B2T") y = H;
    if (direction == "T2B") y = -int(ascent);
    bool autoDisable = autoEnableModel(model, autoEnable, true);
    auto* effect = new TextMovementEffect(model, std::move(rgb), w, h, direction, speed, autoDisable);
    effect->moveTo(x, y);
    // A text already scrolling here hands over its place (and its promise to disable the
    // model) under the effect lock, so its update cannot run meanwhile.
    model->replaceRunningEffect(effect, 0, [effect](RunningEffect* old) {
        // Only a replaced text passes on its position. The autoDisable flags are OR-ed, so if
        // either text was to disable the model, the new one still will.
        if (auto* t = dynamic_cast<TextMovementEffect*>(old)) {
            effect->moveTo(t->x(), t->y());
            effect->setAutoDisable(effect->autoDisable() || t->autoDisable());
        }
    });
    return true;
}
