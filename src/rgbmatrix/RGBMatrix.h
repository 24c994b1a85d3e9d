#pragma once

#include "MatrixOptions.h"

// The panel driver's matrix object. Only its option record lives here so far; the matrix
// object itself (canvases, refresh thread, vsync swap) joins this class when it is built.

namespace rgb_matrix {

class RGBMatrix {
public:
    using Options = RGBMatrixOptions;
};

}  // namespace rgb_matrix
