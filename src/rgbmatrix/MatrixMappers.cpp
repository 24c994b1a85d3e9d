#include "MatrixMappers.h"

#include <cstdio>

namespace rgb_matrix {

const std::vector<std::string>& RegisteredMultiplexers() {
    // Scan layouts of outdoor panels that drive several physical rows per address line.
    static const std::vector<std::string> names = {
        "RowPairs", "Checkerboard", "SnakeRows", "QuarterBlocks", "SplitHalves",
    };
    return names;
}

const std::vector<std::string>& RegisteredPixelMappers() {
    static const std::vector<std::string> names = {"Mirror", "Rotate", "Fold"};
    return names;
}

std::string CreateAvailableMultiplexString(const std::vector<std::string>& mappers) {
    std::string out;
    char number[16];
    for (size_t i = 0; i < mappers.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        snprintf(number, sizeof(number), "%d=", (int)(i + 1));
        out += number;
        out += mappers[i];
    }
    return out;
}

}  // namespace rgb_matrix
