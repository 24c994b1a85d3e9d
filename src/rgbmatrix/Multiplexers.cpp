/*
 * Implements the five panel multiplexers and their numbered registry. The base class splits a
 * visible pixel into panel, half, address and band, and each subclass supplies only its column
 * formula through Column. CheckPanel and GetSizeMapping test the geometry, and MapVisibleToMatrix
 * then places pixels. Panel counts default to one chain of one panel until SetPanels changes them.
 */
#include "Multiplexers.h"

#include <functional>
#include <vector>

namespace rgb_matrix {

namespace {

class RowPairs : public Multiplexer {
public:
    RowPairs() : Multiplexer("RowPairs", 2, 8, true) {}

protected:
    // Example: x=10 in band 1 lies in stripe 1, so c = 16 + 8 + 2 = 26.
    int Column(int, int x, int band) const override { return (x / 8) * 16 + band * 8 + x % 8; }
};

class Checkerboard : public Multiplexer {
public:
    Checkerboard() : Multiplexer("Checkerboard", 2, 4, false) {}

protected:
    int Column(int, int x, int band) const override {
        const int stripe = x / 4;
        // The xor swaps the band order on odd stripes: x=5 in band 0 is in stripe 1, so c = 8 + 4
        // + 1 = 13.
        return stripe * 8 + (band ^ (stripe % 2)) * 4 + x % 4;
    }
};

class SnakeRows : public Multiplexer {
public:
    SnakeRows() : Multiplexer("SnakeRows", 2, 8, false) {}

protected:
    int Column(int, int x, int band) const override { return (x / 8) * 16 + (band == 0 ? x % 8 : 15 - x % 8); }
};

class QuarterBlocks : public Multiplexer {
public:
    QuarterBlocks() : Multiplexer("QuarterBlocks", 4, 4, false) {}

protected:
    int Column(int, int x, int band) const override { return (x / 4) * 16 + band * 4 + x % 4; }
};

class SplitHalves : public Multiplexer {
public:
    SplitHalves() : Multiplexer("SplitHalves", 2, 2, false) {}

protected:
    int Column(int w, int x, int band) const override {
        const int half_w = w / 2;
        // Example with w=32: x=20 in band 1 gives c = 32 + 16 + 4 = 52.
        return (x / half_w) * w + band * half_w + x % half_w;
    }
};

// Numbered from 1 in this order; the number is what "multiplexing" selects, so append only.
const std::vector<std::function<std::unique_ptr<Multiplexer>()>>& Factories() {
    // Built once on first use. CreateMultiplexer calls entry number-1, and each call makes a new
    // object.
    static const std::vector<std::function<std::unique_ptr<Multiplexer>()>> table = {
        [] { return std::unique_ptr<Multiplexer>(new RowPairs()); },
        [] { return std::unique_ptr<Multiplexer>(new Checkerboard()); },
        [] { return std::unique_ptr<Multiplexer>(new SnakeRows()); },
        [] { return std::unique_ptr<Multiplexer>(new QuarterBlocks()); },
        [] { return std::unique_ptr<Multiplexer>(new SplitHalves()); },
    };
    return table;
}

}  // namespace

bool Multiplexer::CheckPanel(int cols, int rows, std::string* err) const {
    const int n = rows_per_address_;
    bool ok = true;
    // Rows must be a multiple of 2n and give at least 4 driver rows, so at least 4n rows:
    // QuarterBlocks (n=4) rejects 8 rows because 8/4 = 2.
    if (rows % (2 * n) != 0 || rows / n < 4) {
        *err += std::string("Multiplexer ") + name_ + " needs panels whose rows (--led-rows) are a multiple of " +
                std::to_string(2 * n) + " and at least " + std::to_string(4 * n) + ", but they are " +
                std::to_string(rows) + ".\n";
        ok = false;
    }
    if (cols % column_step_ != 0) {
        *err += std::string("Multiplexer ") + name_ + " needs panels whose columns (--led-cols) are a multiple of " +
                std::to_string(column_step_) + ", but they are " + std::to_string(cols) + ".\n";
        ok = false;
    }
    return ok;
}

bool Multiplexer::SetParameters(const std::string& param, std::string* err) {
    if (param.empty()) return true;
    *err += std::string("Multiplexer ") + name_ + " takes no parameter, but was given '" + param + "'.\n";
    return false;
}

bool Multiplexer::GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                                 std::string* err) const {
    const int n = rows_per_address_;
    // Example: a chain of two RowPairs panels scanned as 128x8 splits, because 128 is divisible by
    // 2*2, and is seen as 64x16.
    if (matrix_width % (chain_length_ * n) != 0 || matrix_height % parallel_ != 0) {
        *err += std::string("Multiplexer ") + name_ + " cannot split a " + std::to_string(matrix_width) + "x" +
                std::to_string(matrix_height) + " matrix into its panels.\n";
        return false;
    }
    *visible_width = matrix_width / n;
    *visible_height = matrix_height * n;
    return true;
}

void Multiplexer::MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                                     int* matrix_y) const {
    const int n = rows_per_address_;
    const int panel_w = matrix_width / chain_length_;   // driver panel
    const int panel_h = matrix_height / parallel_;
    const int w = panel_w / n;                          // visible panel
    const int h = panel_h * n;
    // px and py give the position inside the pixel's visible panel, while x/w and y/h pick which
    // panel it is.
    const int px = x % w;
    const int py = y % h;
    // Which half of the panel, which address in it and which of that address's rows.
    const int hh = h / 2;
    const int q = hh / n;
    const int yy = py % hh;
    // Trace for RowPairs on one 32x16 visible panel (driver 64x8): x=10, y=5 gives hh=8, q=4,
    // yy=5, address 2 and band 1, so matrix x = Column = 26 and matrix y = 0*4 + 2 = 2.
    const int address = adjacent_rows_ ? yy / n : yy % q;
    const int band = adjacent_rows_ ? yy % n : yy / q;
    *matrix_x = (x / w) * panel_w + Column(w, px, band);
    *matrix_y = (y / h) * panel_h + (py / hh) * q + address;
}

int MultiplexerCount() { return (int)Factories().size(); }

std::unique_ptr<Multiplexer> CreateMultiplexer(int number) {
    // Any number outside the registry, including 0 (no multiplexer), yields null.
    if (number < 1 || number > MultiplexerCount()) return nullptr;
    return Factories()[number - 1]();
}

}  // namespace rgb_matrix
