// Colour and font names as effect arguments give them.
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstdlib>

#include "overlays/PixelOverlayManager.h"

namespace {

// Names are matched against the caller's text once it is lowered and its spaces, underscores and
// hyphens are removed.
struct NamedColor {
    const char* name; // lower case, no spaces
    uint32_t rgb;
};

// parseColor searches this table in order; several names share the same value.
const NamedColor COLORS[] = {
    {"black", 0x000000},      {"white", 0xFFFFFF},     {"red", 0xFF0000},       {"green", 0x00FF00},
    {"blue", 0x0000FF},       {"yellow", 0xFFFF00},    {"cyan", 0x00FFFF},      {"aqua", 0x00FFFF},
    {"magenta", 0xFF00FF},    {"fuchsia", 0xFF00FF},   {"orange", 0xFFA500},    {"darkorange", 0xFF8C00},
    {"purple", 0x800080},     {"violet", 0xEE82EE},    {"pink", 0xFFC0CB},      {"hotpink", 0xFF69B4},
    {"brown", 0xA52A2A},      {"gold", 0xFFD700},      {"silver", 0xC0C0C0},    {"gray", 0x808080},
    {"grey", 0x808080},       {"darkgray", 0xA9A9A9},  {"lightgray", 0xD3D3D3}, {"navy", 0x000080},
    {"teal", 0x008080},       {"olive", 0x808000},     {"maroon", 0x800000},    {"lime", 0x00FF00},
    {"darkgreen", 0x006400},  {"darkred", 0x8B0000},   {"darkblue", 0x00008B},  {"lightblue", 0xADD8E6},
    {"skyblue", 0x87CEEB},    {"indigo", 0x4B0082},    {"turquoise", 0x40E0D0}, {"coral", 0xFF7F50},
    {"salmon", 0xFA8072},     {"crimson", 0xDC143C},   {"tomato", 0xFF6347},    {"orangered", 0xFF4500},
    {"chartreuse", 0x7FFF00}, {"springgreen", 0x00FF7F}, {"warmwhite", 0xFFF4E5},
};

// Exactly six hex digits are required, so the value fits in 24 bits and strtoul cannot overflow.
// For example, "ff8000" gives 0xFF8000, while "fff" or "0xff8000" is rejected.
bool parseHex(const std::string& digits, uint32_t& out) {
    if (digits.size() != 6) return false;
    for (char c : digits) {
        if (!isxdigit((unsigned char)c)) return false;
    }
    out = uint32_t(strtoul(digits.c_str(), nullptr, 16));
    return true;
}

} // namespace

// Checked in order: "#RRGGBB", then "0xRRGGBB", then a name. A hex form that fails its digits
// falls through to the name lookup, which then fails as well.
bool PixelOverlayManager::parseColor(const std::string& text, uint32_t& rgb) {
    if (!text.empty() && text[0] == '#' && parseHex(text.substr(1), rgb)) return true;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && parseHex(text.substr(2), rgb)) {
        return true;
    }
    // Overlong text is rejected before building the lookup key.
    if (text.size() > 32) return false;
    std::string key;
    // "Dark Orange", "dark_orange" and "DARK-ORANGE" all become "darkorange".
    for (char c : text) {
        if (c != ' ' && c != '_' && c != '-') key += char(tolower((unsigned char)c));
    }
    for (const NamedColor& c : COLORS) {
        if (key == c.name) {
            rgb = c.rgb;
            return true;
        }
    }
    return false;
}

// Unknown text gives 0, the same value as "black", so callers that must tell the two apart use
// parseColor.
uint32_t PixelOverlayManager::mapColor(const std::string& text) {
    uint32_t rgb = 0;
    return parseColor(text, rgb) ? rgb : 0;
}

// Installed fonts by the names the font list gives: the full name with "-" for spaces
// ("DejaVu-Sans-Bold"). Called with m_fontLock held.
void PixelOverlayManager::loadFontList() {
    // The flag is set only after FcInit succeeds, so a failed init is retried on the next call.
    // Once set, the list is never rebuilt, even if it came out empty.
    if (m_fontListLoaded || !FcInit()) return;
    m_fontListLoaded = true;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FULLNAME, FC_FAMILY, FC_FILE, nullptr);
    // If the pattern or object set could not be built, no fonts are listed, but the list still
    // counts as loaded.
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; i++) {
        FcChar8* name = nullptr;
        FcChar8* file = nullptr;
        // Fonts with no file are skipped. The full name is preferred, with the family name used
        // when there is none.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) != FcResultMatch &&
            FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch) {
            continue;
        }
        std::string key = reinterpret_cast<const char*>(name);
        for (char& c : key) {
            if (c == ' ') c = '-';
        }
        // These keys, with spaces turned into "-", are the names getFonts returns and mapFont
        // looks up.
        m_fontList.emplace(key, reinterpret_cast<const char*>(file));
    }
    if (set) FcFontSetDestroy(set);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
}

// Takes m_fontLock because loadFontList requires it to be held.
std::vector<std::string> PixelOverlayManager::getFonts() {
    std::lock_guard<std::mutex> lk(m_fontLock);
    loadFontList();
    std::vector<std::string> names;
    for (auto& f : m_fontList) names.push_back(f.first);
    return names;
}

// Resolution runs in three steps: the m_fonts cache, then the listed names, then a fontconfig
// match on the name with "-" turned back into spaces. For example, "DejaVu-Sans-Bold" is matched
// as "DejaVu Sans Bold".
std::string PixelOverlayManager::mapFont(const std::string& font) {
    std::lock_guard<std::mutex> lk(m_fontLock);
    auto it = m_fonts.find(font);
    if (it != m_fonts.end()) return it->second;
    loadFontList();
    it = m_fontList.find(font);
    if (it != m_fontList.end()) return it->second;
    // If nothing matches, the name itself is returned, so a font given as a file path passes
    // through unchanged.
    std::string file = font;
    if (FcInit()) {
        // Font names as the web interface lists them use "-" where fontconfig wants spaces.
        std::string pattern = font;
        for (char& c : pattern) {
            if (c == '-') c = ' ';
        }
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
        if (p) {
            // The config and default substitutions fill in the pattern's unset properties before
            // FcFontMatch, as fontconfig's matching expects.
            FcConfigSubstitute(nullptr, p, FcMatchPattern);
            FcDefaultSubstitute(p);
            FcResult result;
            FcPattern* match = FcFontMatch(nullptr, p, &result);
            FcChar8* path = nullptr;
            if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
                file = reinterpret_cast<const char*>(path);
            }
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(p);
        }
    }
    // Every answer is cached, including the unchanged-name fallback, so later calls with the same
    // name skip fontconfig.
    m_fonts[font] = file;
    return file;
}
