/*
 * Turns the engine's mode table into overlay effects and runs them. getWLEDEffects builds one
 * RawWLEDEffect per mode. Its constructor parses the metadata after '@' into an argument list and
 * records in m_slots which setting each argument feeds. apply() routes the checked arguments back
 * through m_slots into a WLEDArgs, builds a RawWLEDEffectInternal and hands it to the model. Each
 * iteration then services the strip under the engine mutex, flushes the overlay buffer and asks to
 * be called again one output frame later; Blink alternates two plain fills without any strip.
 */
#include "overlays/wled/WLEDEffect.h"

#include <algorithm>
#include <cstdio>

#include "channeloutput/ChannelOutputThread.h"
#include "log.h"
#include "mediaoutput/SDLOutput.h"
#include "overlays/OverlayModel.h"
#include "overlays/PixelOverlayEffectHolder.h"
#include "overlays/wled/WLEDSound.h"
#include "overlays/wled/WS2812FX.h"

// 40 fps gives 1000 / 40 = 25 ms; 0.5 fps is raised to 1 and gives 1000 ms; 3000 fps is cut to
// 1000 and gives 1 ms.
int frameMsForRate(float fps) {
    float r = fps >= 1.0f ? std::min(fps, 1000.0f) : 1.0f;
    return std::max(1, (int)(1000.0f / r));
}

// Once ending() is true, or an iteration returns 0 or less, the result of endAfterLastFrame with
// the auto-disable flag becomes the next delay instead.
int WLEDRunningEffect::update() {
    if (!ending()) {
        int d = doIteration();
        if (d > 0) return d;
    }
    return endAfterLastFrame(m_autoDisable);
}

// ---- Engine modes ---------------------------------------------------------------------------

namespace {

// Empty fields are kept and at least one element is always returned: "a,,b" gives {"a", "", "b"}
// and "" gives {""}, so sections[0] in the constructor always exists.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        out.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

// "!" (and the digits our metadata uses for colour slots) mean the default label.
bool isDefaultLabel(const std::string& l) { return l == "!" || (l.size() == 1 && l[0] >= '1' && l[0] <= '3'); }

// Settings collected by apply(); a field keeps its default here unless an argument whose slot
// names it is given.
struct WLEDArgs {
    int mapping = 0, brightness = 128, speed = 128, intensity = 128, palette = 0;
    uint32_t colors[3] = {0xFF0000, 0x0000FF, 0x000000};
    bool color3Given = false;
    int custom[3] = {128, 128, 128};
    bool check[3] = {false, false, false};
    std::string text;
};

// Running form of one mode: owns a single strip built from WLEDArgs and drives it from
// doIteration.
class RawWLEDEffectInternal : public WLEDRunningEffect {
public:
    RawWLEDEffectInternal(OverlayModel* m, const std::string& name, bool autoDisable, const WLEDArgs& a, int mode)
        : WLEDRunningEffect(m, name, autoDisable) {
        // Construction here and destruction below both hold the engine mutex, so a strip never
        // appears or disappears while another model's strip is being serviced.
        EngineLock lock(engineMutex());
        m_strip = std::make_unique<WS2812FXExt>(m, a.mapping, a.brightness, (uint8_t)mode, (uint8_t)a.speed,
                                                (uint8_t)a.intensity, (uint8_t)a.palette, a.colors[0], a.colors[1],
                                                a.colors[2], (uint8_t)a.custom[0], (uint8_t)a.custom[1],
                                                (uint8_t)a.custom[2], a.check[0], a.check[1], a.check[2], a.text);
        // The strip is serviced once per output frame; its gate must not skip any of them.
        m_strip->setTargetFps((uint8_t)std::clamp((int)GetChannelOutputRefreshRate(), 1, 120));
    }
    ~RawWLEDEffectInternal() override {
        EngineLock lock(engineMutex());
        m_strip.reset();
    }

    // The strip is current only between push and pop, both inside the lock. The delay returned is
    // at least 1 ms, so this effect ends only through ending(), never through a zero delay.
    int doIteration() override {
        {
            EngineLock lock(engineMutex());
            WS2812FXExt::pushCurrent(m_strip.get());
            m_strip->serviceAt((uint32_t)nowMS());
            WS2812FXExt::popCurrent();
        }
        model->flushOverlayBuffer();
        return frameMsForRate(GetChannelOutputRefreshRate());
    }

private:
    std::unique_ptr<WS2812FXExt> m_strip;
};

// Positions 0..4 look up the speed, intensity and three custom-slider keys; positions above 4 (the
// checkboxes) return -1 without a lookup.
int sliderDefault(int mode, int position) {
    static const char* keys[5] = {"sx", "ix", "c1", "c2", "c3"};
    if (position > 4) return -1;
    return extractModeDefaults((uint8_t)mode, keys[position]);
}

} // namespace

// The index of a name in this list is the mapping number apply() passes to the strip, so the order
// matters.
const std::vector<std::string>& RawWLEDEffect::bufferMappings() {
    static const std::vector<std::string> m = {"Horizontal", "Vertical", "Horizontal Flipped", "Vertical Flipped"};
    return m;
}

// Built once on first call; a name's index is the palette number apply() passes to the strip.
const std::vector<std::string>& RawWLEDEffect::paletteNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kPaletteCount; i++) out.push_back(paletteName(i));
        return out;
    }();
    return names;
}

// Indexes follow the slider order in the metadata: speed, intensity, three custom sliders, three
// checkboxes. Anything outside 0..7 reads as a CUSTOM1 slider labelled "Custom".
std::string RawWLEDEffect::defaultSliderName(int index, int& slot) {
    static const char* names[8] = {"Speed", "Intensity", "Custom 1", "Custom 2", "Custom 3", "Check 1", "Check 2", "Check 3"};
    static const int slots[8] = {SPEED, INTENSITY, CUSTOM1, CUSTOM2, CUSTOM3, CHECK1, CHECK2, CHECK3};
    if (index < 0 || index > 7) {
        slot = CUSTOM1;
        return "Custom";
    }
    slot = slots[index];
    return names[index];
}

// Index 0 and 1 give the first two colours; any other index, negative included, is treated as the
// third colour.
std::string RawWLEDEffect::defaultColorName(int index, int& slot, std::string& defaultValue) {
    if (index == 0) { slot = COLOR1; defaultValue = "#FF0000"; return "Color 1"; }
    if (index == 1) { slot = COLOR2; defaultValue = "#0000FF"; return "Color 2"; }
    slot = COLOR3;
    defaultValue = "#000000";
    return "Color 3";
}

// Every addArg in this class is followed by exactly one push to m_slots, because apply() pairs
// arguments and slots by position.
void RawWLEDEffect::addSlotArg(int slot, const std::string& argName, const std::string& type, const std::string& dflt,
                               int min, int max) {
    addArg(argName, type, argName, dflt, min, max);
    m_slots.push_back(slot);
}

// Example: "Fire@!,Cooling;!,,!;0" gives sections {"!,Cooling", "!,,!", "0"}. That becomes Speed,
// a Cooling slider in the INTENSITY slot, Color 1, Color 3 (the empty second colour is skipped),
// then Palette. Metadata without '@' gets the full default set.
RawWLEDEffect::RawWLEDEffect(const std::string& name, const std::string& metadata, int mode)
    : WLEDEffect(name, "Light effect"), m_metadata(metadata), m_mode(mode) {
    addArg("BufferMapping", "string", "Buffer Mapping", "Horizontal").contents = bufferMappings();
    m_slots.push_back(MAPPING);
    addSlotArg(BRIGHTNESS, "Brightness", "range", "128", 0, 255);
    // Deferred in a lambda so the palette argument comes after the colours for metadata with '@',
    // but between intensity and the colours without it. A mode palette outside 1..kPaletteCount-1
    // gives "Default".
    auto paletteArg = [&] {
        int pal = extractModeDefaults((uint8_t)mode, "pal");
        std::string dflt = pal > 0 && pal < kPaletteCount ? paletteNames()[pal] : "Default";
        addArg("Palette", "string", "Palette", dflt).contents = paletteNames();
        m_slots.push_back(PALETTE);
    };
    size_t at = metadata.find('@');
    if (at != std::string::npos) {
        std::vector<std::string> sections = split(metadata.substr(at + 1), ';');
        std::vector<std::string> sliders = split(sections[0], ',');
        // At most eight slider fields are read; an empty field hides that slider, and "!" keeps
        // the default label.
        for (int i = 0; i < (int)sliders.size() && i < 8; i++) {
            if (sliders[i].empty()) continue;
            int slot;
            std::string label = defaultSliderName(i, slot);
            if (sliders[i] != "!") label = sliders[i];
            // The mode's own default where its metadata has one.
            int d = sliderDefault(mode, i);
            // Sliders 0..3 run 0..255 (default 128) and slider 4 runs 0..31 (default 16), each
            // taking the mode's own default cut to the range: a mode default of 300 becomes 255.
            // Positions 5..7 are checkboxes defaulting to off.
            if (i < 4) addSlotArg(slot, label, "range", std::to_string(d >= 0 ? std::min(d, 255) : 128), 0, 255);
            else if (i == 4) addSlotArg(slot, label, "range", std::to_string(d >= 0 ? std::min(d, 31) : 16), 0, 31);
            else addSlotArg(slot, label, "bool", "0");
        }
        if (sections.size() > 1) {
            std::vector<std::string> colours = split(sections[1], ',');
            for (int i = 0; i < (int)colours.size() && i < 3; i++) {
                if (colours[i].empty()) continue;
                int slot;
                std::string dflt;
                std::string label = defaultColorName(i, slot, dflt);
                if (!isDefaultLabel(colours[i])) label = colours[i];
                addSlotArg(slot, label, "color", dflt);
            }
        }
        // A palette argument appears only when a third section exists and is not empty.
        if (sections.size() > 2 && !sections[2].empty()) paletteArg();
    } else {
        addSlotArg(SPEED, "Speed", "range", "128", 0, 255);
        addSlotArg(INTENSITY, "Intensity", "range", "128", 0, 255);
        paletteArg();
        addSlotArg(COLOR1, "Color1", "color", "#FF0000");
        addSlotArg(COLOR2, "Color2", "color", "#0000FF");
        addSlotArg(COLOR3, "Color3", "color", "#000000");
    }
    // A substring match anywhere in the metadata, the mode name included, adds an optional text
    // argument that may be left blank.
    if (metadata.find("Text") != std::string::npos) {
        addArg("Text", "string", "Text", "").allowBlanks = true;
        args.back().optional = true;
        m_slots.push_back(TEXT);
    }
}

// An unknown mapping name keeps 0 (Horizontal) and an unknown palette name gives 0. Only
// brightness is clamped here. The other numbers are cast to uint8_t when the strip is built, so
// 300 wraps to 44.
bool RawWLEDEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& in,
                          std::string& error) {
    std::vector<std::string> a;
    if (!checkArgs(in, a, error)) return false;
    WLEDArgs w;
    // Stops at whichever of the arguments and slots is shorter.
    for (size_t i = 0; i < a.size() && i < m_slots.size(); i++) {
        const std::string& v = a[i];
        switch (m_slots[i]) {
        case MAPPING: {
            auto& m = bufferMappings();
            auto it = std::find(m.begin(), m.end(), v);
            if (it != m.end()) w.mapping = (int)(it - m.begin());
            break;
        }
        case BRIGHTNESS: w.brightness = intArg(v); break;
        case SPEED: w.speed = intArg(v); break;
        case INTENSITY: w.intensity = intArg(v); break;
        case PALETTE: {
            auto& p = paletteNames();
            auto it = std::find(p.begin(), p.end(), v);
            w.palette = it != p.end() ? (int)(it - p.begin()) : 0;
            break;
        }
        case COLOR1: w.colors[0] = colorArg(v); break;
        case COLOR2: w.colors[1] = colorArg(v); break;
        case COLOR3: w.colors[2] = colorArg(v); w.color3Given = true; break;
        case CUSTOM1: w.custom[0] = intArg(v); break;
        case CUSTOM2: w.custom[1] = intArg(v); break;
        case CUSTOM3: w.custom[2] = intArg(v); break;
        case CHECK1: w.check[0] = boolArg(v); break;
        case CHECK2: w.check[1] = boolArg(v); break;
        case CHECK3: w.check[2] = boolArg(v); break;
        case TEXT: w.text = v; break;
        default: printf("Don't know what to do with %d\n", m_slots[i]); break;
        }
    }
    // Without a third colour argument, colour 3 copies colour 1 instead of staying black.
    if (!w.color3Given) w.colors[2] = w.colors[0];
    w.brightness = std::clamp(w.brightness, 0, 255);
    bool autoDisable = autoEnableModel(model, autoEnable);
    auto* effect = new RawWLEDEffectInternal(model, name, autoDisable, w, m_mode);
    model->setRunningEffect(effect, 25);
    return true;
}

// ---- Blink ------------------------------------------------------------------------------------

namespace {

// Alternates two solid fills; the cycle is split by the duty percentage into on and off times.
class BlinkEffectInternal : public WLEDRunningEffect {
public:
    BlinkEffectInternal(OverlayModel* m, bool autoDisable, int cycle, int duty, uint32_t on, uint32_t off)
        : WLEDRunningEffect(m, "Blink", autoDisable), m_cycle(std::max(cycle, 1)), m_duty(std::clamp(duty, 0, 100)),
          m_on(on), m_off(off) {}

    // Cycle 1000 with duty 30 gives onMs 300 and offMs 700: fill the on colour and return 300,
    // then fill the off colour and return 700, and so on.
    int doIteration() override {
        int onMs = m_cycle * m_duty / 100, offMs = m_cycle - onMs;
        // A phase of no length is skipped, so duty 0 and 100 keep the effect running
        // (all off or all on) instead of returning 0, which would end it.
        if (onMs == 0) m_phaseOn = false;
        if (offMs == 0) m_phaseOn = true;
        uint32_t c = m_phaseOn ? m_on : m_off;
        model->fillOverlayBuffer((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        model->flushOverlayBuffer();
        int d = m_phaseOn ? onMs : offMs;
        // The phase flips only when both phases have length; otherwise the single non-empty phase
        // repeats every cycle.
        if (onMs && offMs) m_phaseOn = !m_phaseOn;
        return d;
    }

private:
    int m_cycle, m_duty;
    uint32_t m_on, m_off;
    bool m_phaseOn = true;
};

// Each RGB channel times percent / 100, with the top byte dropped: 0xFF8000 at 50 gives 0x7F4000.
uint32_t scaleColor(uint32_t c, int percent) {
    percent = std::clamp(percent, 0, 100);
    return ((((c >> 16) & 0xFF) * percent / 100) << 16) | ((((c >> 8) & 0xFF) * percent / 100) << 8) |
           ((c & 0xFF) * percent / 100);
}

} // namespace

// Speed is the whole cycle in ms and Intensity the on share in percent. apply() reads the
// arguments by position, so their order here is fixed.
BlinkEffect::BlinkEffect() : WLEDEffect("Blink", "Blink between two colours") {
    addArg("Brightness", "range", "Brightness", "100", 0, 100);
    addArg("Speed", "range", "Speed", "1000", 1, 5000);
    addArg("Intensity", "range", "Intensity", "50", 0, 100);
    addArg("Color1", "color", "Color1", "#FF0000");
    addArg("Color2", "color", "Color2", "#000000");
}

bool BlinkEffect::apply(OverlayModel* model, const std::string& autoEnable, const std::vector<std::string>& in,
                        std::string& error) {
    std::vector<std::string> a;
    if (!checkArgs(in, a, error)) return false;
    // Brightness is applied once here by scaling both colours, not on every frame.
    int b = intArg(a[0]);
    bool autoDisable = autoEnableModel(model, autoEnable);
    auto* effect = new BlinkEffectInternal(model, autoDisable, intArg(a[1]), intArg(a[2]), scaleColor(colorArg(a[3]), b),
                                           scaleColor(colorArg(a[4]), b));
    model->setRunningEffect(effect, 25);
    return true;
}

// ---- Registration ------------------------------------------------------------------------------

std::vector<PixelOverlayEffect*> WLEDEffect::getWLEDEffects() {
    std::vector<PixelOverlayEffect*> out;
    out.push_back(new BlinkEffect());
    const ModeTable& t = modeTable();
    // A null mode entry is listed as "Solid", and entries reading exactly "RSVD" are skipped.
    for (int m = 2; m < t.count; m++) {
        std::string data = t.data[m] ? t.data[m] : "Solid";
        if (data == "RSVD") continue;
        // Each '+' becomes "-Plus", and stepping by 5, the length of the replacement, resumes past
        // it: "A+B" gives "A-PlusB".
        for (size_t p = 0; (p = data.find('+', p)) != std::string::npos; p += 5) data.replace(p, 1, "-Plus");
        // The effect name is the metadata up to '@', with a different prefix from FIRST_SOUND_MODE
        // on; the whole rewritten metadata still goes to the constructor.
        std::string name = (m < FIRST_SOUND_MODE ? "WLED - " : "WLED\u266A - ") + data.substr(0, data.find('@'));
        out.push_back(new RawWLEDEffect(name, data, m));
    }
    return out;
}

void registerWLEDEffects() {
    setAudioSampleSource(&SDLOutput::GetAudioSamples);
    for (PixelOverlayEffect* e : WLEDEffect::getWLEDEffects()) PixelOverlayEffectHolder::INSTANCE.add(e);
}
