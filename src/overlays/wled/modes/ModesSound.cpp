// Sound-reactive modes: they read the level and the 16 frequency bands of the sound input
// (the music being played, or a simulation when nothing plays).

#include "overlays/wled/modes/ModeSupport.h"

namespace wledmodes {
namespace {

// Renders sound-reactive effects from a UM_Exchange_Data record fetched through sound(), which
// passes the segment's soundSim() to simulateSound. level() takes volumeSmth as the loudness.
// Modes read volumeSmth, samplePeak, binNum, FFT_MajorPeak and the sixteen fftResult bands, then
// draw with fade, shift, blur and pixel calls; one-dimensional modes use _vLen and the matrix
// modes _vW and _vH. Peak markers, ripple state and time-slot pacing carry over between frames in
// step, scratch0, scratch1 and callCount, or in sixteen scratch bytes for GEQ. kSoundModes maps
// ids to functions and descriptor strings, ending in a null entry.
UM_Exchange_Data& sound(const Segment& s) { return *simulateSound(s.soundSim()); }
inline float level(const UM_Exchange_Data& d) { return d.volumeSmth; }

uint16_t gravCommon(Segment& s, bool centre) {
    // A level bar with a peak marker that falls back slowly.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy(64);
    // Intensity sets a sensitivity from 0.5x to about 2.5x.
    float v = level(d) * (0.5f + s.intensity / 128.0f);
    // The bar spans the full strip, or half of it when centred. For n = 60, level 128 and
    // intensity 128, v = 192 and 45 pixels light.
    int lit = std::min(centre ? n / 2 : n, (int)(v * (centre ? n / 2 : n) / 255.0f));
    // step holds the peak. It jumps up at once and falls by one every 2..5 calls, more slowly at
    // higher speed.
    if (lit > (int)s.step) s.step = (uint32_t)lit;
    else if (s.step && (s.callCount % (2 + s.speed / 64)) == 0) s.step--;
    for (int i = 0; i < lit; i++) {
        // The centred bar doubles the palette position so the colours cover the full palette.
        uint32_t c = palAt(s, centre ? i * 2 : i);
        if (centre) { s.setPixelColor(n / 2 + i, c); s.setPixelColor(n / 2 - 1 - i, c); }
        else s.setPixelColor(i, c);
    }
    int pk = (int)s.step;
    if (centre) { s.setPixelColor(n / 2 + pk, 0xFFFFFF); s.setPixelColor(n / 2 - 1 - pk, 0xFFFFFF); }
    else s.setPixelColor(std::min(pk, n - 1), 0xFFFFFF);
    return frameTime();
}
uint16_t mode_gravimeter(Segment& s) { return gravCommon(s, false); }
uint16_t mode_gravcenter(Segment& s) { return gravCommon(s, true); }

uint16_t mode_juggles(Segment& s) {
    // Dots weaving like juggled balls, their brightness the level.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(32 + s.speed / 8));
    // Brightness is the level times a gain of 1..~5, capped at 255.
    uint8_t bri = (uint8_t)std::min(255.0f, level(d) * (1 + s.intensity / 64.0f));
    for (int k = 0; k < 6; k++) {
        // Six dots sweep at beat rates 5..10 so they weave past each other.
        int p = beatsin16((uint16_t)(k + 5), 0, (uint16_t)std::max(n - 1, 1), now());
        s.addPixelColor(p, palIdx(s, (uint8_t)(now() / 4 + k * 32), bri));
    }
    return frameTime();
}

uint16_t mode_midnoise(Segment& s) {
    // Noise colours spreading from the centre as wide as the level.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    // The fade amount falls from 64 to 33 as speed rises.
    s.fadeToBlackBy((uint8_t)(64 - s.speed / 8));
    // The half-width is level times intensity scaled to the strip, capped at n/2 so both halves
    // stay inside.
    int half = std::min(n / 2, (int)(level(d) * s.intensity / 255.0f * n / 255.0f));
    for (int i = 0; i < half; i++) {
        uint8_t idx = inoise8((uint16_t)(i * 40), (uint16_t)(now() / 4));
        s.setPixelColor(n / 2 + i, palAlways(s, idx));
        s.setPixelColor(n / 2 - 1 - i, palAlways(s, idx));
    }
    return frameTime();
}

uint16_t mode_noisemeter(Segment& s) {
    // A noise-coloured bar from the start, as long as the level.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(48 + s.speed / 8));
    // The bar length is the level times a gain of 1..~5, capped at the strip length.
    int lit = std::min(n, (int)(level(d) * (1 + s.intensity / 64.0f) * n / 255.0f));
    for (int i = 0; i < lit; i++) s.setPixelColor(i, palAlways(s, inoise8((uint16_t)(i * 60 + now() / 2), (uint16_t)(now() / 8))));
    return frameTime();
}

uint16_t mode_pixels(Segment& s) {
    // Random pixels light up, their colour from the level.
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(32 + s.speed / 4));
    // The pixel count is 1 at silence and up to 32 with level and intensity both at 255.
    int count = 1 + (int)(level(d) * s.intensity / 2048.0f);
    for (int k = 0; k < count; k++) {
        // The colour index combines the level and the position, so louder sound shifts every new
        // pixel's hue.
        int p = random16(s._vLen);
        s.setPixelColor(p, palIdx(s, (uint8_t)(level(d) + p)));
    }
    return frameTime();
}

uint16_t mode_puddles(Segment& s) {
    // Puddles of colour appear where the sound is loud, sized by the level.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(16 + s.speed / 8));
    // Nothing new is drawn when the level is at or below 1.
    if (level(d) > 1) {
        // A puddle is 1..8 pixels wide and clipped at the strip's end.
        int size = 1 + (int)(level(d) * s.intensity / 255.0f / 32.0f);
        int p = random16((uint16_t)n);
        uint32_t c = palIdx(s, (uint8_t)(now() / 10));
        for (int i = p; i < std::min(n, p + size); i++) s.setPixelColor(i, c);
    }
    return frameTime();
}

uint16_t mode_ripple_peak(Segment& s) {
    // A ripple starts on every beat.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy(72);
    // A ripple starts only when none is active, on a sample peak or when the level passes a
    // threshold of 220..93 set by intensity.
    if ((d.samplePeak || level(d) > 220 - s.intensity / 2) && s.scratch1 == 0) {
        // scratch0 holds the centre and scratch1 the current radius.
        s.scratch0 = random16((uint16_t)n);
        s.scratch1 = 1;
    }
    if (s.scratch1) {
        uint32_t c = palIdx(s, (uint8_t)(d.binNum * 16 + s.scratch0));
        s.addPixelColor(s.scratch0 + s.scratch1, c);
        s.addPixelColor(s.scratch0 - s.scratch1, c);
        s.setPixelColor(s.scratch0, 0xFFFFFF);
        // The radius grows by 1, or by 2 at speed 128 and above, and the ripple ends once it
        // passes 16.
        s.scratch1 = (uint16_t)(s.scratch1 + 1 + s.speed / 128);
        if (s.scratch1 > 16) s.scratch1 = 0;
    }
    return frameTime();
}

uint16_t mode_waterfall(Segment& s) {
    // The colour of the loudest band falls along the strip.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    // The period is 20..147 ms, shorter at higher speed.
    uint32_t period = 20 + (255 - s.speed) / 2;
    // The mode returns without drawing until the time slot changes, so the shift rate follows the
    // clock rather than the frame rate.
    if (now() / period == s.step) return frameTime();
    s.step = now() / period;
    // Shifting from the end downward makes each pixel copy a neighbour not yet moved.
    for (int i = n - 1; i > 0; i--) s.setPixelColor(i, s.getPixelColor(i - 1));
    uint8_t bri = (uint8_t)std::min(255.0f, level(d) * 2);
    // A sample peak shows white. Otherwise the colour comes from the loudest band, offset by
    // intensity.
    s.setPixelColor(0, d.samplePeak ? 0xFFFFFF : palIdx(s, (uint8_t)(d.binNum * 16 + s.intensity), bri));
    return frameTime();
}

uint16_t mode_freqmap(Segment& s) {
    // A dot whose position is the loudest band, its colour the band too.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(16 + s.speed / 4));
    // binNum 15 maps to the last pixel.
    int p = d.binNum * (n - 1) / 15;
    // Brightness is twice the level plus 40, capped at 255.
    s.setPixelColor(p, palIdx(s, (uint8_t)(d.binNum * 16), (uint8_t)std::min(255.0f, level(d) * 2 + 40)));
    return frameTime();
}

uint16_t mode_freqwave(Segment& s) {
    // A wave from the centre outward, coloured by the peak band.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    // The upper half shifts outward, copying from nearer the centre, before the centre pixel is
    // refilled.
    for (int i = n - 1; i > n / 2; i--) s.setPixelColor(i, s.getPixelColor(i - 1));
    // The lower half shifts toward pixel 0, each pixel taking its neighbour's colour.
    for (int i = 0; i < n / 2; i++) s.setPixelColor(i, s.getPixelColor(i + 1));
    uint8_t bri = (uint8_t)std::min(255.0f, level(d) * (1 + s.intensity / 64.0f));
    // Hue is the peak band times 16, offset by speed.
    s.setPixelColor(n / 2, hsv2rgb_rainbow(CHSV((uint8_t)(d.binNum * 16 + s.speed), 255, bri)).toColor());
    return frameTime();
}

uint16_t mode_rocktaves(Segment& s) {
    // Colour by the musical note of the peak frequency, brightness by the level.
    UM_Exchange_Data& d = sound(s);
    // The 20 Hz floor keeps log2 finite and the note number bounded at silence.
    float hz = std::max(d.FFT_MajorPeak, 20.0f);
    // Converts the frequency to a MIDI note number, where 440 Hz gives 69.
    float note = 12.0f * std::log2(hz / 440.0f) + 69.0f;
    // The pitch class becomes the hue: A (69 mod 12 = 9) gives 192.
    uint8_t hue = (uint8_t)((int)(std::fmod(note, 12.0f) * 256 / 12) & 0xFF);
    uint8_t bri = (uint8_t)std::min(255.0f, level(d) * 2 * (1 + s.intensity / 128.0f));
    s.fadeToBlackBy(64);
    // The half-width reaches about n/2 at full brightness and is at least 1.
    int width = std::max(1, s._vLen * bri / 512);
    for (int i = s._vLen / 2 - width; i < s._vLen / 2 + width; i++) s.setPixelColor(i, hsv2rgb_rainbow(CHSV(hue, 240, bri)).toColor());
    return frameTime();
}

uint16_t mode_spectrum(Segment& s) {
    // The 16 bands side by side along the strip.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    for (int i = 0; i < n; i++) {
        // Each band gets n/16 pixels, so n = 32 gives two pixels per band.
        int band = i * 16 / std::max(n, 1);
        uint8_t v = d.fftResult[band];
        // Intensity sets a gain of 128..255 on the band value.
        s.setPixelColor(i, palIdx(s, (uint8_t)(band * 16), scale8(v, (uint8_t)(128 + s.intensity / 2))));
    }
    return frameTime();
}

uint16_t mode_djlight(Segment& s) {
    // Colour made from low, mid and high bands enters at the centre and moves out.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    // The period is 10..73 ms, shorter at higher speed.
    uint32_t period = 10 + (255 - s.speed) / 4;
    if (now() / period == s.step) return frameTime();
    s.step = now() / period;
    for (int i = n - 1; i > n / 2; i--) s.setPixelColor(i, s.getPixelColor(i - 1));
    for (int i = 0; i < n / 2; i++) s.setPixelColor(i, s.getPixelColor(i + 1));
    // Red comes from the top band, green from band 5 and blue from band 0, each halved.
    CRGB c(d.fftResult[15] / 2, d.fftResult[5] / 2, d.fftResult[0] / 2);
    s.setPixelColor(n / 2, c.toColor());
    return frameTime();
}

uint16_t mode_blurz(Segment& s) {
    // Band-coloured spots at random places, blurred together.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(8 + s.speed / 8));
    // One band is drawn per frame, cycling through all sixteen.
    int band = (int)(s.callCount % 16);
    s.setPixelColor(random16((uint16_t)n), palIdx(s, (uint8_t)(band * 16), d.fftResult[band]));
    // The blur amount is intensity, so higher intensity mixes the spots more.
    s.blur((uint8_t)(s.intensity));
    return frameTime();
}

uint16_t mode_plasmoid(Segment& s) {
    // Plasma whose brightness follows the level.
    const int n = s._vLen;
    UM_Exchange_Data& d = sound(s);
    // Two slow oscillators at 5 and 7 beats per minute shift the plasma's phase.
    uint8_t p1 = beatsin8(5, 0, 255, now()), p2 = beatsin8(7, 0, 255, now());
    // Gain is the level as a fraction, times 0.5..~2.5.
    float gain = level(d) / 255.0f * (0.5f + s.intensity / 128.0f);
    for (int i = 0; i < n; i++) {
        uint8_t v = (uint8_t)(sin8((uint8_t)(i * 12 + p1)) / 2 + cos8((uint8_t)(i * 7 + p2)) / 2);
        // Brightness is the plasma value times the gain, so bright areas respond more to sound
        // than dark ones.
        s.setPixelColor(i, palAlways(s, v, (uint8_t)std::min(255.0f, v * gain * 2)));
    }
    return frameTime();
}

uint16_t mode_2d_geq(Segment& s) {
    // Sixteen equaliser bars with falling peaks.
    const int w = s._vW, h = s._vH;
    // Sixteen scratch bytes hold one peak height per band.
    if (!s._2d || !scratch(s, 16)) return mode_static(s);
    UM_Exchange_Data& d = sound(s);
    s.fadeToBlackBy((uint8_t)(64 + s.speed / 4));
    // When the matrix is narrower than 16 columns, only the first w bands are shown.
    const int bands = std::min(16, w);
    for (int x = 0; x < w; x++) {
        // Columns are grouped per band: w = 32 gives two columns per band.
        int b = x * bands / w;
        int barH = d.fftResult[b] * h / 255;
        for (int y = 0; y < barH; y++) s.setPixelColorXY(x, h - 1 - y, palIdx(s, (uint8_t)(b * 16 + y * 4)));
        // The peak jumps up to the bar height and falls by one every four calls.
        if (barH > s.data[b]) s.data[b] = (uint8_t)barH;
        else if (s.data[b] && s.callCount % 4 == 0) s.data[b]--;
        // The peak marker is drawn in white, counted up from the bottom row.
        if (s.data[b]) s.setPixelColorXY(x, h - s.data[b], 0xFFFFFF);
    }
    return frameTime();
}

uint16_t mode_2d_funky_plank(Segment& s) {
    // The bands as a row of colours that scrolls down the matrix.
    const int w = s._vW, h = s._vH;
    UM_Exchange_Data& d = sound(s);
    uint32_t period = 20 + (255 - s.speed) / 2;
    // Like the waterfall, the plank advances only when the time slot of period ms changes.
    if (now() / period != s.step) {
        s.step = now() / period;
        // Shifts the image by one row before row 0 is refilled with the new bands.
        s.moveY(-1);
        for (int x = 0; x < w; x++) {
            // Each column takes the band that covers its share of the width.
            int b = x * 16 / std::max(w, 1);
            uint8_t v = d.fftResult[b];
            s.setPixelColorXY(x, 0, hsv2rgb_rainbow(CHSV((uint8_t)(b * 16), 255, v)).toColor());
        }
    }
    (void)h;
    return frameTime();
}

uint16_t mode_2d_sound_rings(Segment& s) {
    // Concentric rings, one per band, as bright as the band.
    const int w = s._vW, h = s._vH;
    UM_Exchange_Data& d = sound(s);
    const float cx = (w - 1) / 2.0f, cy = (h - 1) / 2.0f, maxR = std::sqrt(cx * cx + cy * cy) + 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
            // Distance from the centre picks the band, so the innermost ring is band 0 and the
            // corners reach band 15.
            int b = std::min(15, (int)(r * 16 / maxR));
            // The band value sets the brightness, scaled by a gain of 128..255 from intensity, and
            // speed offsets the palette index.
            s.setPixelColorXY(x, y, palIdx(s, (uint8_t)(b * 16 + s.speed), scale8(d.fftResult[b], (uint8_t)(128 + s.intensity / 2))));
        }
    return frameTime();
}

} // namespace

// clang-format off
const ModeEntry kSoundModes[] = {
    {128, mode_gravimeter, "Gravimeter@Rate of fall,Sensitivity;!,!;!;1v;ix=128,m12=2,si=0"},
    {129, mode_gravcenter, "Gravcenter@Rate of fall,Sensitivity;!,!;!;1v;ix=128,m12=2,si=0"},
    {130, mode_juggles, "Juggles@!,# of balls;!,!;!;1v;m12=0,si=0"},
    {131, mode_midnoise, "Midnoise@Fade rate,Max. length;!,!;!;1v;ix=128,m12=1,si=0"},
    {132, mode_noisemeter, "Noisemeter@Fade rate,Width;!,!;!;1v;ix=128,m12=2,si=0"},
    {133, mode_pixels, "Pixels@Fade rate,# of pixels;!,!;!;1v;m12=0,si=0"},
    {134, mode_puddles, "Puddles@Fade rate,Puddle size;!,!;!;1v;m12=0,si=0"},
    {135, mode_ripple_peak, "Ripple Peak@Fade rate,Max # of ripples;!,!;!;1v;m12=0,si=0"},
    {136, mode_waterfall, "Waterfall@!,Adjust color;!,!;!;1f;c2=192,m12=2,si=0"},
    {137, mode_freqmap, "Freqmap@Fade rate,Starting color;!,!;!;1f;m12=0,si=0"},
    {138, mode_freqwave, "Freqwave@Speed,Sound effect;;;1f;m12=2,si=0"},
    {139, mode_rocktaves, "Rocktaves@,Brightness;;!;1f;m12=1,si=0"},
    {140, mode_spectrum, "Spectrum@!,Gain;!,!;!;1f;m12=0,si=0"},
    {141, mode_djlight, "DJ Light@Speed;;;1f;m12=2,si=0"},
    {142, mode_blurz, "Blurz@Fade rate,Blur;!,Color mix;!;1f;m12=0,si=0"},
    {143, mode_plasmoid, "Plasmoid@Phase,# of pixels;!,!;!;1v;sx=128,ix=128,m12=0,si=0"},
    {144, mode_2d_geq, "GEQ@Fade speed,Ripple decay;!,,Peaks;!;2f;sx=15,ix=200"},
    {145, mode_2d_funky_plank, "Funky Plank@Scroll speed,,# of bands;;;2f"},
    {146, mode_2d_sound_rings, "Sound Rings@!,Gain;;!;2f"},
    {0, nullptr, nullptr},
};
// clang-format on

} // namespace wledmodes
