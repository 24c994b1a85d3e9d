/*
 * Builds the mapper chain from the options and maps through it. Init sets the driver's panel
 * geometry and fills mappers_ with the multiplexer (when any) followed by the configured mappers.
 * It records in sizes_ the size each mapper sees below it, with the visible size last.
 * MapVisibleToMatrix walks those sizes from the top down, and CheckOneToOne uses it to test every
 * visible pixel before Init reports success.
 */
#include "PixelMapperChain.h"

namespace rgb_matrix {

bool PixelMapperChain::Init(const RGBMatrixOptions& options, std::string* err) {
    mappers_.clear();
    driver_rows_ = options.rows;
    driver_cols_ = options.cols;
    bool ok = true;
    if (options.multiplexing != 0) {
        std::unique_ptr<Multiplexer> mux = CreateMultiplexer(options.multiplexing);
        if (!mux) {
            *err += "There is no multiplexer " + std::to_string(options.multiplexing) + " (--led-multiplexing).\n";
            return false;
        }
        if (!mux->CheckPanel(options.cols, options.rows, err)) return false;
        mux->SetPanels(options.chain_length, options.parallel);
        // A multiplexer trades rows for columns: a 64x32 panel with RowsPerAddress 2 becomes a
        // driver panel of 16 rows and 128 columns.
        driver_rows_ = options.rows / mux->RowsPerAddress();
        driver_cols_ = options.cols * mux->RowsPerAddress();
        mappers_.push_back(std::move(mux));
    }
    std::vector<std::unique_ptr<PixelMapper>> configured;
    // A parse failure only clears ok, so the sizes are still computed and a multiplexer size
    // problem lands in the same *err.
    if (!ParsePixelMapperConfig(options.pixel_mapper_config, &configured, err)) ok = false;
    for (auto& m : configured) mappers_.push_back(std::move(m));

    sizes_.assign(1, Size{driver_cols_ * options.chain_length, driver_rows_ * options.parallel});
    for (const auto& m : mappers_) {
        Size visible{0, 0};
        if (!m->GetSizeMapping(sizes_.back().width, sizes_.back().height, &visible.width, &visible.height, err)) {
            ok = false;
            // Later mappers would be given a size that was never made, so the walk stops at the
            // first refusal.
            break;
        }
        sizes_.push_back(visible);
    }
    if (ok && !CheckOneToOne(err)) ok = false;
    if (!ok) {
        // On failure the chain keeps only the driver's size, so empty() is true and width() equals
        // matrix_width().
        mappers_.clear();
        sizes_.resize(1);
    }
    return ok;
}

void PixelMapperChain::MapVisibleToMatrix(int x, int y, int* matrix_x, int* matrix_y) const {
    // From the top mapper down: each maps into the matrix the one before it made visible.
    for (size_t i = mappers_.size(); i-- > 0;) {
        mappers_[i]->MapVisibleToMatrix(sizes_[i].width, sizes_[i].height, x, y, &x, &y);
    }
    *matrix_x = x;
    *matrix_y = y;
}

// A mapper that sent a pixel off the matrix or two pixels onto one would corrupt the
// designator table; checked once here so that drawing never has to.
bool PixelMapperChain::CheckOneToOne(std::string* err) const {
    const Size& matrix = sizes_.front();
    std::vector<bool> taken((size_t)matrix.width * matrix.height, false);
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            int mx, my;
            MapVisibleToMatrix(x, y, &mx, &my);
            // Stops at the first visible pixel, in row order, that falls outside the matrix or on
            // a pixel an earlier one took.
            if (mx < 0 || my < 0 || mx >= matrix.width || my >= matrix.height || taken[(size_t)my * matrix.width + mx]) {
                *err += "The pixel mappers do not map the visible pixel (" + std::to_string(x) + ", " +
                        std::to_string(y) + ") onto a pixel of its own.\n";
                return false;
            }
            taken[(size_t)my * matrix.width + mx] = true;
        }
    }
    return true;
}

}  // namespace rgb_matrix
