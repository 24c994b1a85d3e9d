#pragma once

#include <memory>
#include <string>

#include "PixelMapper.h"

// Panel multiplexers: the scan layouts of outdoor panels whose row address drives several
// physical rows at once (1/4 or 1/8 scan). Such a panel's shift registers hold more pixels
// than one physical row, so the driver scans it as a wider, lower panel and the multiplexer
// says where each visible pixel sits in that scan. A multiplexer is the first mapper of a
// matrix and works on every panel alone.
//
// Geometry. The options' rows and cols are the panel as seen (visible w = cols, h = rows).
// With n = RowsPerAddress() visible rows sharing one address in each half of the panel, the
// driver scans a panel of (w * n) columns and (h / n) rows; rows must be a multiple of 2n and
// give at least 4 driver rows. Each half (top half on the r1/g1/b1 inputs, bottom half on
// r2/g2/b2) has hh = h/2 visible rows and q = hh/n addresses; address a of the half is
// driver row  half * q + a. Within a half, visible row yy (0..hh-1) belongs to one address and
// one "band" b (0..n-1, which of the rows of that address it is); the driver column c (0 is
// the first of the panel's words in the scan) then follows from x and b:
//
//   1 RowPairs       n=2  adjacent rows pair up: a = yy/2, b = yy%2. Stripes of 8:
//                         c = (x/8)*16 + b*8 + x%8  (8 pixels of the upper row, 8 of the
//                         lower, next stripe). Width a multiple of 8.
//   2 Checkerboard   n=2  a row pairs with the row q below: a = yy%q, b = yy/q. Stripes of 4,
//                         the band that comes first alternating from stripe to stripe:
//                         c = (x/4)*8 + (b xor (x/4)%2)*4 + x%4. Width a multiple of 4.
//   3 SnakeRows      n=2  a = yy%q, b = yy/q. In each 8-column stripe the data runs right
//                         along the upper band and back left along the lower one:
//                         c = (x/8)*16 + (b == 0 ? x%8 : 15 - x%8). Width a multiple of 8.
//   4 QuarterBlocks  n=4  four rows q apart share an address: a = yy%q, b = yy/q. Stripes of
//                         4 per band, bands in order: c = (x/4)*16 + b*4 + x%4. Width a
//                         multiple of 4, rows a multiple of 8 and at least 16.
//   5 SplitHalves    n=2  a = yy%q, b = yy/q. The left half of the panel's upper band, then
//                         the left half of its lower band, then both right halves:
//                         c = (x/(w/2))*w + b*(w/2) + x%(w/2). Width even.
//
// Objects as for PixelMapper; SetPanels before use.

namespace rgb_matrix {

class Multiplexer : public PixelMapper {
public:
    // The matrix's panels: chain_length side by side, parallel chains stacked.
    void SetPanels(int chain_length, int parallel) {
        chain_length_ = chain_length;
        parallel_ = parallel;
    }
    const char* GetName() const override { return name_; }
    // Visible rows that share one row address in each half of a panel.
    int RowsPerAddress() const { return rows_per_address_; }

    // Whether a visible panel of cols x rows can be scanned this way; false with the reason
    // (naming the option to change) appended to *err.
    bool CheckPanel(int cols, int rows, std::string* err) const;

    // Multiplexers take no parameter.
    bool SetParameters(const std::string& param, std::string* err) override;
    // The visible size of a matrix of driver panels: 1/n as wide, n times as high.
    bool GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                        std::string* err) const override;
    void MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                            int* matrix_y) const override;

protected:
    // adjacent_rows: the rows of one address are next to each other (a = yy/n, b = yy%n)
    // rather than q apart (a = yy%q, b = yy/q). The visible panel width must be a multiple
    // of column_step.
    Multiplexer(const char* name, int rows_per_address, int column_step, bool adjacent_rows)
        : name_(name), rows_per_address_(rows_per_address), column_step_(column_step), adjacent_rows_(adjacent_rows) {}
    // The driver column c (within the driver's panel) of visible column x in band b, for a
    // visible panel w wide.
    virtual int Column(int w, int x, int band) const = 0;

private:
    const char* const name_;
    const int rows_per_address_;
    const int column_step_;
    const bool adjacent_rows_;
    int chain_length_ = 1;
    int parallel_ = 1;
};

// Number of registered multiplexers; they are numbered 1..MultiplexerCount().
int MultiplexerCount();
// A fresh multiplexer for `number` (1-based), null outside 1..MultiplexerCount().
std::unique_ptr<Multiplexer> CreateMultiplexer(int number);

}  // namespace rgb_matrix
