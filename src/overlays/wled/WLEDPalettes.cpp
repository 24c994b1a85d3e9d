/*
 * Turns palette numbers into 16-entry colour palettes and reads colours back out of them.
 * loadPaletteNumber is the entry point: it maps 0 to the mode's default, builds the colour-derived
 * palettes from the context's three colours, copies the fixed palettes, decodes gradient key
 * points through decodeGradient and fill_gradient_RGB, and takes the audio palettes from the sound
 * module. Palettes 1 and 73 share process-wide random state in two RandomPalettes records, which
 * maybeChange refreshes once the change interval has passed. ColorFromPalette then samples any of
 * these palettes with optional linear blending and brightness scaling.
 */
#include "overlays/wled/WLEDPalettes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "overlays/wled/WLEDMath.h"
#include "overlays/wled/WLEDSound.h"

using namespace wled;

// The high nibble selects entry a. With LINEARBLEND and a non-zero low nibble f, each channel is
// (a·(16−f) + b·f) >> 4. Example: index 0x28 picks entry 2 with f = 8, so a red of 0 in entry 2
// and 200 in entry 3 gives (0·8 + 200·8) >> 4 = 100. A low nibble of 0 returns the entry
// unchanged.
CRGB ColorFromPalette(const CRGBPalette16& pal, uint8_t index, uint8_t brightness, TBlendType blend) {
    const CRGB& a = pal[index >> 4];
    CRGB c = a;
    unsigned f = index & 15;
    if (blend == LINEARBLEND && f) {
        // For high nibble 15 this asks for entry 16, which the palette's index operator masks to
        // entry 0, so the top of the range blends back toward the first colour.
        const CRGB& b = pal[(index >> 4) + 1];
        unsigned fa = 16 - f;
        c = CRGB((uint8_t)((a.r * fa + b.r * f) >> 4), (uint8_t)((a.g * fa + b.g * f) >> 4),
                 (uint8_t)((a.b * fa + b.b * f) >> 4));
    }
    // Full brightness skips scaling; any other value scales each channel through scale8_video.
    if (brightness != 255) {
        c.r = scale8_video(c.r, brightness);
        c.g = scale8_video(c.g, brightness);
        c.b = scale8_video(c.b, brightness);
    }
    return c;
}

// The 16 entries are walked as 48 bytes reached from entry 0's red field, in order, and the walk
// stops after maxChanges differing bytes, so with a small limit the earlier entries converge
// first. Example: a byte at 10 aiming for 50 goes 30, 40, 45, 47, 48, 49, 50 over seven calls,
// while a byte at 50 aiming for 10 drops by only one per call.
void nblendPaletteTowardPalette(CRGBPalette16& current, const CRGBPalette16& target, uint8_t maxChanges) {
    uint8_t* p = &current.entries[0].r;
    const uint8_t* t = &target.entries[0].r;
    unsigned changes = 0;
    for (int i = 0; i < 48 && changes < maxChanges; i++) {
        if (p[i] == t[i]) continue;
        // Rise by half the gap, fall by one step: brightening is quick, darkening gentle.
        if (p[i] < t[i]) p[i] = (uint8_t)(p[i] + std::max(1, (t[i] - p[i]) / 2));
        else p[i] = (uint8_t)(p[i] - 1);
        changes++;
    }
}

void fill_solid(CRGB* leds, int count, CRGB c) {
    for (int i = 0; i < count; i++) leds[i] = c;
}

// Endpoints may arrive in either order; swapping them together with their colours makes the loop
// always run upward. Both endpoints are written, and each channel is (a·(span−i) + b·i) / span
// with integer division. Example: entries 0..4 from red 0 to 200 get 0, 50, 100, 150, 200. With
// span 0 only the start colour is written. The caller must provide at least endPos + 1 entries.
void fill_gradient_RGB(CRGB* leds, uint16_t startPos, CRGB startColor, uint16_t endPos, CRGB endColor) {
    if (endPos < startPos) {
        std::swap(startPos, endPos);
        std::swap(startColor, endColor);
    }
    int span = endPos - startPos;
    for (int i = 0; i <= span; i++) {
        auto mix = [&](uint8_t a, uint8_t b) { return (uint8_t)(span ? (a * (span - i) + b * i) / span : a); };
        leds[startPos + i] = CRGB(mix(startColor.r, endColor.r), mix(startColor.g, endColor.g), mix(startColor.b, endColor.b));
    }
}

// A count of 0 writes nothing; otherwise entries 0 to count − 1 run from c1 to c2.
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2) {
    if (count) fill_gradient_RGB(leds, 0, c1, (uint16_t)(count - 1), c2);
}
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2, CRGB c3) {
    // Zero or one entry gets c1 alone, since no midpoint exists.
    if (count < 2) return fill_gradient_RGB(leds, count, c1, c1);
    // For 16 entries half is 7: c1→c2 covers 0..7 and c2→c3 covers 7..15, so entry 7 is written
    // twice, both times with c2.
    uint16_t half = (uint16_t)((count - 1) / 2);
    fill_gradient_RGB(leds, 0, c1, half, c2);
    fill_gradient_RGB(leds, half, c2, (uint16_t)(count - 1), c3);
}
void fill_gradient_RGB(CRGB* leds, uint16_t count, CRGB c1, CRGB c2, CRGB c3, CRGB c4) {
    // Fewer than three entries run straight from c1 to c4, so c2 and c3 do not appear.
    if (count < 3) return fill_gradient_RGB(leds, count, c1, c4);
    // For 16 entries third is 5 and twoThirds is 10, so c2 lands on entry 5 and c3 on entry 10,
    // each shared by the two segments meeting there.
    uint16_t third = (uint16_t)((count - 1) / 3), twoThirds = (uint16_t)((count - 1) * 2 / 3);
    fill_gradient_RGB(leds, 0, c1, third, c2);
    fill_gradient_RGB(leds, third, c2, twoThirds, c3);
    fill_gradient_RGB(leds, twoThirds, c3, (uint16_t)(count - 1), c4);
}

void fill_gradient(CRGB* leds, uint16_t startPos, CHSV startColor, uint16_t endPos, CHSV endColor) {
    if (endPos < startPos) {
        std::swap(startPos, endPos);
        std::swap(startColor, endColor);
    }
    int span = endPos - startPos;
    // Taking the byte difference as a signed value gives −128..127, so the hue takes the shorter
    // direction: from hue 250 to hue 10 the step total is +16, not −240, and the hue byte wraps
    // through 255 to 0.
    int dh = (int8_t)(uint8_t)(endColor.h - startColor.h); // short way round
    for (int i = 0; i <= span; i++) {
        // Integer division here truncates toward zero, so a falling saturation or value reaches
        // its end exactly only at the last position.
        auto mix = [&](int a, int b) { return span ? a + (b - a) * i / span : a; };
        CHSV c((uint8_t)(startColor.h + (span ? dh * i / span : 0)), (uint8_t)mix(startColor.s, endColor.s),
               (uint8_t)mix(startColor.v, endColor.v));
        // The interpolated hue, saturation and value of each position are turned into RGB by
        // hsv2rgb_rainbow.
        leds[startPos + i] = hsv2rgb_rainbow(c);
    }
}

namespace {
// Each of the 16 packed colour values is handed to the CRGB constructor for one entry, in order.
constexpr CRGBPalette16 fromHex(const uint32_t (&c)[16]) {
    CRGBPalette16 p{};
    for (int i = 0; i < 16; i++) p.entries[i] = CRGB(c[i]);
    return p;
}
// Without stripes, entry i gets hue 16·i at full saturation and value, covering the wheel once.
// With stripes, odd entries are black and each even entry keeps its own hue, so entries 2 and 3
// become hue 32 and black.
CRGBPalette16 rainbowPalette(bool stripes) {
    CRGBPalette16 p{};
    for (int i = 0; i < 16; i++) {
        p.entries[i] = (stripes && (i & 1)) ? CRGB() : hsv2rgb_rainbow(CHSV((uint8_t)((stripes ? i & ~1 : i) * 16), 255, 255));
    }
    return p;
}
} // namespace

// Seven named palettes of this engine, chosen by eye.
const CRGBPalette16 PartyColors_p = fromHex({0x6A00C8, 0x9A00A0, 0xC8007A, 0xEE0040, 0xFF2A00, 0xFF6400, 0xFFA000,
                                             0xF0D000, 0xB0C800, 0xF07000, 0xFF3000, 0xE0005A, 0xB00090,
                                             0x7000C0, 0x3020D8, 0x2A40E0});
const CRGBPalette16 CloudColors_p = fromHex({0x1030A0, 0x1030A0, 0x1840B8, 0x2050D0, 0x80A8FF, 0xE0ECFF, 0xB0C8FF,
                                             0x3060E0, 0x1030A0, 0x1840B8, 0x6088F0, 0xD0E0FF, 0xF8F8FF,
                                             0xA0B8F8, 0x2850C8, 0x1030A0});
const CRGBPalette16 LavaColors_p = fromHex({0x000000, 0x200000, 0x500000, 0x800000, 0xA00800, 0xC82000, 0xF04800,
                                            0xFF7000, 0xFF9800, 0xFFC020, 0xFFE070, 0xFFF8C0, 0xFF9800,
                                            0xC82000, 0x700000, 0x200000});
const CRGBPalette16 OceanColors_p = fromHex({0x000830, 0x001050, 0x002070, 0x003090, 0x0040A8, 0x0058C0, 0x0070C8,
                                             0x0090C0, 0x00A8B8, 0x10C0C8, 0x40D8E0, 0x0090C0, 0x0058C0,
                                             0x002880, 0x0050B0, 0x001858});
const CRGBPalette16 ForestColors_p = fromHex({0x003000, 0x004800, 0x106010, 0x207818, 0x408C20, 0x60A028, 0x309040,
                                              0x107830, 0x006020, 0x208830, 0x80B040, 0xA0C050, 0x508838,
                                              0x206820, 0x004010, 0x002808});
// The two rainbow palettes are computed from hsv2rgb_rainbow rather than listed as values.
const CRGBPalette16 RainbowColors_p = rainbowPalette(false);
const CRGBPalette16 RainbowStripeColors_p = rainbowPalette(true);
const CRGBPalette16 HeatColors_p = fromHex({0x000000, 0x300000, 0x600000, 0x900000, 0xC00000, 0xF00000, 0xFF2000,
                                            0xFF5000, 0xFF8000, 0xFFB000, 0xFFE000, 0xFFFF20, 0xFFFF60,
                                            0xFFFFA0, 0xFFFFD0, 0xFFFFFF});

// Reads size / 4 key points of position, red, green and blue; bytes beyond a multiple of four are
// ignored. No key point yields an all-black palette and one key point a solid palette. Otherwise
// each consecutive pair fills entries from position / 16 of the first point to position / 16 of
// the second. Example: points at 0, 128 and 255 fill entries 0..8, then, since entry 8 is taken
// and there are only three points, 9..15.
CRGBPalette16 decodeGradient(const uint8_t* bytes, uint16_t size) {
    CRGBPalette16 p{};
    int points = size / 4;
    if (points < 1) return p;
    if (points == 1) {
        fill_solid(p.entries, 16, CRGB(bytes[1], bytes[2], bytes[3]));
        return p;
    }
    int lastEnd = -1;
    for (int k = 0; k + 1 < points; k++) {
        const uint8_t* a = bytes + 4 * k;
        const uint8_t* b = a + 4;
        int from = a[0] / 16, to = b[0] / 16;
        // With few key points a segment starts after the previous one ended, so two key
        // colours never overwrite each other's entry; with many, each keeps its own.
        if (points <= 15 && lastEnd >= 0 && lastEnd < 15 && from <= lastEnd) from = lastEnd + 1;
        // The clamps keep the start inside the 16 entries and make every segment at least one
        // entry long; a zero-length segment writes only its first point's colour at that entry.
        if (from > 15) from = 15;
        if (to < from) to = from;
        fill_gradient_RGB(p.entries, (uint16_t)from, CRGB(a[1], a[2], a[3]), (uint16_t)to, CRGB(b[1], b[2], b[3]));
        lastEnd = to;
    }
    return p;
}

// Names in palette-number order; paletteName splits this text instead of keeping a second list.
const char JSON_palette_names[] =
    R"(["Default","* Random Cycle","* Color 1","* Colors 1&2","* Color Gradient","* Colors Only","Party","Cloud",)"
    R"("Lava","Ocean","Forest","Rainbow","Rainbow Bands","Sunset Real","Rivendell","Ocean Breeze","Rgi","Retro",)"
    R"("Analogous","Pink Splash","Sunset Yellow","Another Sunset","Beech","Vintage","Departure","Landscape 64",)"
    R"("Landscape 33","Rainbow Sherbet","Hult 65","Hult 64","Dry Wet","Jul","Vintage 57","Ib 15","Tertiary","Lava Flow",)"
    R"("Fierce Ice","Colorful","Pink Purple","Autumn","Black Blue Magenta White","Black Magenta Red",)"
    R"("Black Red Magenta Yellow","Blue Cyan Yellow","Orange Teal","Tiamat","April Night","Orangery","C9","Sakura",)"
    R"("Aurora","Atlantica","C9 2","C9 New","Temperature","Aurora 2","Retro Clown","Candy","Toxy Reef","Fairy Reef",)"
    R"("Semi Blue","Pink Candy","Red Reef","Aqua Flash","Yellow Blue Hot","Lite Light","Red Flash","Blink Red",)"
    R"("Red Shift","Red Tide","Candy 2","* Audio Bands","* Audio Hue","* Random Quick"])";

// On the first call every quoted substring becomes one name, so names must not contain a quote
// character; the vector is then kept for the life of the process. Any number outside the list,
// including a negative one, returns an empty string.
const char* paletteName(int number) {
    static std::vector<std::string> names;
    if (names.empty()) {
        const char* p = JSON_palette_names;
        while ((p = strchr(p, '"'))) {
            const char* e = strchr(p + 1, '"');
            if (!e) break;
            names.emplace_back(p + 1, e);
            p = e + 1;
        }
    }
    return number >= 0 && number < (int)names.size() ? names[number].c_str() : "";
}

// Modes without a case here get palette 6, which loadPaletteNumber fills with PartyColors_p; no
// mode gets 0, so the lookup never needs to repeat.
uint8_t defaultPaletteForMode(uint8_t mode) {
    switch (mode) {
    case 66: case 72: case 104: return 35;
    case 67: case 73: return 26;
    case 69: return 9;
    case 70: return 20;
    case 71: return 43;
    case 78: return 3;
    case 87: return 11;
    default: return 6;
    }
}

// With 0, the random palettes change on every call whose time differs from the time of their last
// change.
uint16_t randomPaletteChangeTime = 0;

namespace {
// State of one random palette: current is the newest, previous the one it replaced, changedAt the
// ms time of the last change, and started stays false until the first change. The constructor's
// solid colour becomes previous at that first change, so the first crossfade starts from it.
struct RandomPalettes {
    CRGBPalette16 current, previous;
    uint32_t changedAt = 0;
    bool started = false;
    RandomPalettes() {
        fill_solid(current.entries, 16, CRGB(0xFF, 0xAA, 0x00));
        fill_solid(previous.entries, 16, CRGB());
    }
};
// gRandom serves palette 1 and gRandomQuick palette 73; each is shared by every strip in the
// process.
RandomPalettes gRandom, gRandomQuick;

// Hue is any byte, saturation 160..254 and value 128..254: for a random byte r, (r·95) >> 8 is at
// most 94 and (r·127) >> 8 at most 126.
CHSV randomColor() {
    uint8_t h = random8();
    uint8_t s = (uint8_t)(160 + ((random8() * 95) >> 8));
    uint8_t v = (uint8_t)(128 + ((random8() * 127) >> 8));
    return CHSV(h, s, v);
}

// True when a new palette was made.
bool maybeChange(RandomPalettes& rp, uint32_t now) {
    // The interval is in ms; the subtraction is unsigned, so a wrap of the ms clock still gives
    // the true elapsed time.
    uint32_t interval = randomPaletteChangeTime * 1000u;
    uint32_t since = now - rp.changedAt;
    // A new palette is made on the first call and afterwards only once more than interval ms have
    // passed; with an interval of 0 that is any call with a different now than changedAt.
    if (rp.started && (since <= interval || (interval == 0 && since < 1))) return false;
    rp.started = true;
    // Keeping the replaced palette lets palettes 1 and 73 fade from it to the new one.
    rp.previous = rp.current;
    CHSV c[4] = {randomColor(), randomColor(), randomColor(), randomColor()};
    // Four colours at entries 0, 5, 10 and 15, hue gradients between them.
    fill_gradient(rp.current.entries, 0, c[0], 5, c[1]);
    fill_gradient(rp.current.entries, 5, c[1], 10, c[2]);
    fill_gradient(rp.current.entries, 10, c[2], 15, c[3]);
    rp.changedAt = now;
    return true;
}
} // namespace

// Numbers beyond the list act as 0, and 0 becomes the mode's default before the switch. The three
// context colours are gamma-corrected once here for the colour-derived palettes.
void loadPaletteNumber(CRGBPalette16& target, uint8_t number, const PaletteContext& ctx) {
    if (number >= kPaletteCount) number = 0;
    if (number == 0) number = defaultPaletteForMode(ctx.mode);
    CRGB c1(gamma32(ctx.colors[0])), c2(gamma32(ctx.colors[1])), c3(gamma32(ctx.colors[2]));
    switch (number) {
    case 1: {
        maybeChange(gRandom, ctx.now);
        // With an interval of 0 the palette replaced at this call is shown directly, without a
        // crossfade.
        if (randomPaletteChangeTime == 0) {
            target = gRandom.previous;
            return;
        }
        // The crossfade lasts 5 s from previous to current: at t = 2500 each channel is the mean
        // of the two, and from 5000 ms on it equals current.
        uint32_t t = std::min<uint32_t>(ctx.now - gRandom.changedAt, 5000);
        for (int i = 0; i < 16; i++) {
            const CRGB& a = gRandom.previous[i];
            const CRGB& b = gRandom.current[i];
            target[i] = CRGB((uint8_t)((a.r * (5000 - t) + b.r * t) / 5000), (uint8_t)((a.g * (5000 - t) + b.g * t) / 5000),
                             (uint8_t)((a.b * (5000 - t) + b.b * t) / 5000));
        }
        return;
    }
    case 2: fill_solid(target.entries, 16, c1); return;
    // For 16 entries this gives c1 on 0..5, a c1→c2 gradient on 5..10 and c2 on 10..15.
    case 3: fill_gradient_RGB(target.entries, 16, c1, c1, c2, c2); return;
    // The gradient runs from the third colour through the second to the first.
    case 4: fill_gradient_RGB(target.entries, 16, c3, c2, c1); return;
    case 5:
        for (int i = 0; i < 16; i++) {
            // A non-zero third colour gives bands c1 on 0–4, c2 on 5–9, c3 on 10–14 and c1 again
            // on 15; otherwise two halves. The test uses the raw colour, the entries its
            // gamma-corrected form.
            if (ctx.colors[2]) target[i] = i < 5 ? c1 : (i < 10 ? c2 : (i < 15 ? c3 : c1));
            else target[i] = i < 8 ? c1 : c2;
        }
        return;
    case 6: target = PartyColors_p; return;
    case 7: target = CloudColors_p; return;
    case 8: target = LavaColors_p; return;
    case 9: target = OceanColors_p; return;
    case 10: target = ForestColors_p; return;
    case 11: target = RainbowColors_p; return;
    case 12: target = RainbowStripeColors_p; return;
    // The sound module supplies four key points in 16 bytes, decoded like any stored gradient.
    case 71:
    case 72: {
        uint8_t data[16];
        getAudioPalette(number, ctx.soundType, data);
        target = decodeGradient(data, sizeof(data));
        return;
    }
    // Palette 73 moves from previous to current within 250 ms, redoing the blend from previous on
    // every call with t·128/250 steps of up to 48 byte changes each; at t = 125 that is 64 steps.
    case 73: {
        maybeChange(gRandomQuick, ctx.now);
        uint32_t t = ctx.now - gRandomQuick.changedAt;
        if (t < 250) {
            CRGBPalette16 p = gRandomQuick.previous;
            for (uint32_t i = 0; i < t * 128 / 250; i++) nblendPaletteTowardPalette(p, gRandomQuick.current, 48);
            target = p;
        } else {
            target = gRandomQuick.current;
        }
        return;
    }
    default: {
        // Numbers from kFirstGradientPalette on index the gradient table from 0, so number 13
        // reads entry 0.
        const GradientData& g = gGradientPalettes[number - kFirstGradientPalette];
        target = decodeGradient(g.bytes, g.size);
        return;
    }
    }
}
