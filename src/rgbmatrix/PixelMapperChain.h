#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MatrixOptions.h"
#include "Multiplexers.h"
#include "PixelMapper.h"

// The mappers of one matrix as its options select them: the panel multiplexer first (when
// "multiplexing" is not 0), then the "pixel_mapper_config" mappers in the order written. It
// knows the geometry the driver must scan (which differs from the options' panel size for
// multiplexed panels), the visible size the caller draws on, and maps visible pixels to the
// driver's matrix through all mappers at once.
//
// Made by whoever creates a matrix and used only while the matrix builds its pixel table;
// read-only after Init, so any thread may use it.

namespace rgb_matrix {

class PixelMapperChain {
public:
    // False, with one line per problem appended to *err (naming the option to change), for an
    // unknown mapper or parameter, a panel size the multiplexer cannot scan or a matrix size a
    // mapper cannot work on. The options are expected to pass Validate.
    bool Init(const RGBMatrixOptions& options, std::string* err);

    // One panel as the driver scans it.
    int driver_rows() const { return driver_rows_; }
    int driver_cols() const { return driver_cols_; }
    // The matrix as the driver scans it: driver panels chained and stacked.
    int matrix_width() const { return sizes_.front().width; }
    int matrix_height() const { return sizes_.front().height; }
    // What the caller draws on.
    int width() const { return sizes_.back().width; }
    int height() const { return sizes_.back().height; }
    // True when no mapper applies: visible and driver pixels are the same.
    bool empty() const { return mappers_.empty(); }

    // Visible pixel (x, y) (inside width() x height()) to its pixel of the driver's matrix.
    void MapVisibleToMatrix(int x, int y, int* matrix_x, int* matrix_y) const;

private:
    struct Size {
        int width;
        int height;
    };
    bool CheckOneToOne(std::string* err) const;

    int driver_rows_ = 0;
    int driver_cols_ = 0;
    std::vector<std::unique_ptr<PixelMapper>> mappers_;
    std::vector<Size> sizes_{{0, 0}};  // sizes_[i]: the matrix below mappers_[i]; back(): visible
};

}  // namespace rgb_matrix
