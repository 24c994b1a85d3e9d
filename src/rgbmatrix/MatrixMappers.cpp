/*
 * Lists the names of the registered multiplexers and pixel mappers, and formats the numbered
 * multiplexer list used in option error messages. Each name list is built once and then shared.
 */
#include "MatrixMappers.h"

#include <cstdio>

#include "Multiplexers.h"
#include "PixelMapper.h"

namespace rgb_matrix {

const std::vector<std::string>& RegisteredMultiplexers() {
    // Built on first use by creating each multiplexer in turn and keeping only its name, so entry
    // n-1 names multiplexer n.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 1; i <= MultiplexerCount(); ++i) n.push_back(CreateMultiplexer(i)->GetName());
        return n;
    }();
    return names;
}

const std::vector<std::string>& RegisteredPixelMappers() { return PixelMapperNames(); }

std::string CreateAvailableMultiplexString(const std::vector<std::string>& mappers) {
    std::string out;
    char number[16];
    for (size_t i = 0; i < mappers.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        // For {"RowPairs", "Checkerboard"} the result is "1=RowPairs; 2=Checkerboard"; an empty
        // list gives an empty string.
        snprintf(number, sizeof(number), "%d=", (int)(i + 1));
        out += number;
        out += mappers[i];
    }
    return out;
}

}  // namespace rgb_matrix
