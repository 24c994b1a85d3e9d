/*
 * Implements the Mirror, Rotate and Fold pixel mappers, their name registry, and the parser for
 * "Name[:param];Name..." configuration text. ParsePixelMapperConfig splits the text and looks each
 * name up case-insensitively in the table. It passes each parameter to SetParameters and returns
 * the mappers in configuration order. Each mapper then reports its visible size through
 * GetSizeMapping and maps coordinates through MapVisibleToMatrix.
 */
#include "PixelMapper.h"

#include <strings.h>

#include <functional>

namespace rgb_matrix {

namespace {

struct MapperEntry {
    const char* name;
    std::function<std::unique_ptr<PixelMapper>()> make;
};

const std::vector<MapperEntry>& MapperTable() {
    // Table order is the order in which PixelMapperNames lists the names, and lookups walk the
    // table from the start.
    static const std::vector<MapperEntry> table = {
        {"Mirror", [] { return std::unique_ptr<PixelMapper>(new MirrorMapper()); }},
        {"Rotate", [] { return std::unique_ptr<PixelMapper>(new RotateMapper()); }},
        {"Fold", [] { return std::unique_ptr<PixelMapper>(new FoldMapper()); }},
    };
    return table;
}

// Strips only spaces and tabs; a string that is all blanks becomes empty.
std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool MirrorMapper::SetParameters(const std::string& param, std::string* err) {
    // An empty parameter means H, so a plain "Mirror" flips left to right; lowercase "h" and "v"
    // work as well.
    if (param.empty() || strcasecmp(param.c_str(), "H") == 0) {
        horizontal_ = true;
        return true;
    }
    if (strcasecmp(param.c_str(), "V") == 0) {
        horizontal_ = false;
        return true;
    }
    *err += "Pixel mapper Mirror takes H (left-right) or V (top-bottom), not '" + param + "'.\n";
    return false;
}

bool MirrorMapper::GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                                  std::string*) const {
    *visible_width = matrix_width;
    *visible_height = matrix_height;
    return true;
}

void MirrorMapper::MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                                      int* matrix_y) const {
    *matrix_x = horizontal_ ? matrix_width - 1 - x : x;
    *matrix_y = horizontal_ ? y : matrix_height - 1 - y;
}

bool RotateMapper::SetParameters(const std::string& param, std::string* err) {
    for (int angle : {0, 90, 180, 270}) {
        // The parameter must match the text exactly (the parser has already trimmed it): "90" and
        // "0" are accepted, but "+90" and "90.0" are not.
        if (param == std::to_string(angle)) {
            angle_ = angle;
            return true;
        }
    }
    *err += param.empty() ? std::string("Pixel mapper Rotate needs an angle: Rotate:90, Rotate:180 or Rotate:270.\n")
                          : "Pixel mapper Rotate turns by 90, 180 or 270 degrees, not '" + param + "'.\n";
    return false;
}

bool RotateMapper::GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                                  std::string*) const {
    // A quarter turn swaps the sides, so a 64x32 matrix is seen as 32x64.
    const bool swap = angle_ == 90 || angle_ == 270;
    *visible_width = swap ? matrix_height : matrix_width;
    *visible_height = swap ? matrix_width : matrix_height;
    return true;
}

void RotateMapper::MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                                      int* matrix_y) const {
    // On a 64x32 matrix, 90 maps visible (0,0) to matrix (0,31) and 270 maps it to (63,0). Any
    // other angle leaves the point unchanged.
    switch (angle_) {
        case 90:  // the matrix's left column becomes the visible top row
            *matrix_x = y;
            *matrix_y = matrix_height - 1 - x;
            break;
        case 180:
            *matrix_x = matrix_width - 1 - x;
            *matrix_y = matrix_height - 1 - y;
            break;
        case 270:
            *matrix_x = matrix_width - 1 - y;
            *matrix_y = x;
            break;
        default:
            *matrix_x = x;
            *matrix_y = y;
            break;
    }
}

bool FoldMapper::SetParameters(const std::string& param, std::string* err) {
    if (param.empty()) return true;
    *err += "Pixel mapper Fold takes no parameter, but was given '" + param + "'.\n";
    return false;
}

bool FoldMapper::GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                                std::string* err) const {
    // The chain is cut into two halves of equal width, which are then stacked.
    if (matrix_width % 2 != 0) {
        *err += "Pixel mapper Fold needs an even matrix width (an even chain of panels), but it is " +
                std::to_string(matrix_width) + ".\n";
        return false;
    }
    *visible_width = matrix_width / 2;
    *visible_height = matrix_height * 2;
    return true;
}

void FoldMapper::MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                                    int* matrix_y) const {
    // Example on a 128x32 matrix (seen as 64x64): visible (0,32) lands on matrix (127,31), so the
    // lower visible half is the chain's right half turned by 180 degrees.
    if (y < matrix_height) {
        *matrix_x = x;
        *matrix_y = y;
    } else {
        // Upside down: the visible bottom-left corner is the far end of the chain's top row.
        *matrix_x = matrix_width - 1 - x;
        *matrix_y = 2 * matrix_height - 1 - y;
    }
}

const std::vector<std::string>& PixelMapperNames() {
    // Built once from the table, so the names keep its order and spelling.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const MapperEntry& e : MapperTable()) n.push_back(e.name);
        return n;
    }();
    return names;
}

std::unique_ptr<PixelMapper> CreatePixelMapper(const std::string& name) {
    for (const MapperEntry& e : MapperTable()) {
        // The match ignores case, so "rotate" finds Rotate; an unknown name gives null.
        if (strcasecmp(e.name, name.c_str()) == 0) return e.make();
    }
    return nullptr;
}

bool ParsePixelMapperConfig(const std::string& config, std::vector<std::unique_ptr<PixelMapper>>* mappers,
                            std::string* err) {
    mappers->clear();
    bool ok = true;
    size_t start = 0;
    // Using <= means the text after the last ';', or the whole text when there is none, is still
    // handled. Afterwards start passes size() and the loop ends.
    while (start <= config.size()) {
        size_t end = config.find(';', start);
        if (end == std::string::npos) end = config.size();
        const std::string entry = Trim(config.substr(start, end - start));
        start = end + 1;
        // Empty entries from ";;" or a trailing ';' are skipped, so an empty config returns true
        // with no mappers.
        if (entry.empty()) continue;
        const size_t colon = entry.find(':');
        const std::string name = Trim(entry.substr(0, colon));
        // Only the first colon splits the entry; any later colons stay in the parameter. " rotate
        // : 90 " gives the name "rotate" and the parameter "90".
        const std::string param = colon == std::string::npos ? "" : Trim(entry.substr(colon + 1));
        std::unique_ptr<PixelMapper> mapper = CreatePixelMapper(name);
        if (!mapper) {
            std::string known;
            for (const std::string& n : PixelMapperNames()) known += (known.empty() ? "" : ", ") + n;
            *err += "There is no pixel mapper named '" + name + "'. Available: " + known + ".\n";
            ok = false;
            // Continuing instead of returning collects an error for every bad entry in one pass.
            continue;
        }
        if (!mapper->SetParameters(param, err)) {
            ok = false;
            continue;
        }
        mappers->push_back(std::move(mapper));
    }
    // Any failure drops the mappers already built, so the caller never gets a partial chain.
    if (!ok) mappers->clear();
    return ok;
}

}  // namespace rgb_matrix
