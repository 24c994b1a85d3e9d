#pragma once

#include <memory>
#include <string>
#include <vector>

// Pixel mappers: coordinate transforms between the picture a caller draws (the visible
// canvas) and the matrix as the driver scans it out (chained panels side by side, parallel
// chains stacked). A matrix applies a list of them once, when it is made, to build its pixel
// table; drawing is then a table lookup and never calls a mapper.
//
// Each mapper sees the size of the matrix below it (the driver's matrix, or what the mapper
// before it made visible), tells the visible size it makes of it, and maps every visible
// pixel to a pixel of the matrix below. A mapper maps distinct visible pixels to distinct
// matrix pixels (matrix pixels left over stay dark).
//
// Objects are made by CreatePixelMapper/ParsePixelMapperConfig, owned by the caller, and
// configured before use; after that they are read-only and any thread may use them.

namespace rgb_matrix {

class PixelMapper {
public:
    virtual ~PixelMapper() = default;

    virtual const char* GetName() const = 0;

    // The text after "Name:" in the mapper configuration ("" when none). False, with the
    // reason appended to *err as one line, for a parameter the mapper does not take.
    virtual bool SetParameters(const std::string& param, std::string* err) = 0;

    // The visible size made of a matrix_width x matrix_height matrix. False, with the reason
    // appended to *err, when the mapper cannot work on that size.
    virtual bool GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                                std::string* err) const = 0;

    // Visible pixel (x, y), inside the visible size of GetSizeMapping for this matrix size, to
    // its matrix pixel.
    virtual void MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                                    int* matrix_y) const = 0;
};

// Mirror:H (the default) flips left and right, Mirror:V top and bottom.
class MirrorMapper : public PixelMapper {
public:
    const char* GetName() const override { return "Mirror"; }
    bool SetParameters(const std::string& param, std::string* err) override;
    bool GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                        std::string* err) const override;
    void MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                            int* matrix_y) const override;

private:
    bool horizontal_ = true;
};

// Rotate:90, Rotate:180, Rotate:270 turns the picture clockwise by that angle (Rotate:0
// leaves it); at 90 and 270 the visible width and height are the matrix's swapped.
class RotateMapper : public PixelMapper {
public:
    const char* GetName() const override { return "Rotate"; }
    bool SetParameters(const std::string& param, std::string* err) override;
    bool GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                        std::string* err) const override;
    void MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                            int* matrix_y) const override;

private:
    int angle_ = -1;  // unset until SetParameters
};

// Fold: a chain hung as a U. The first half of the chain runs left to right along the top;
// the cable turns and the second half runs back right to left below it, its panels mounted
// upside down. The visible picture is half as wide and twice as high as the matrix: its top
// half is the matrix's left half as it is, its bottom half the matrix's right half turned by
// 180 degrees. The matrix width must be even; with an even chain length the fold falls
// between two panels. Takes no parameter.
class FoldMapper : public PixelMapper {
public:
    const char* GetName() const override { return "Fold"; }
    bool SetParameters(const std::string& param, std::string* err) override;
    bool GetSizeMapping(int matrix_width, int matrix_height, int* visible_width, int* visible_height,
                        std::string* err) const override;
    void MapVisibleToMatrix(int matrix_width, int matrix_height, int x, int y, int* matrix_x,
                            int* matrix_y) const override;
};

// Names of the pixel mappers, as the configuration takes them.
const std::vector<std::string>& PixelMapperNames();

// A fresh mapper of that name (compared without case), not yet configured; null when unknown.
std::unique_ptr<PixelMapper> CreatePixelMapper(const std::string& name);

// Parses "Name[:param];Name[:param]..." (blanks around entries and empty entries ignored)
// into configured mappers in the order given. False, with one line per problem appended to
// *err and *mappers left empty, for an unknown name or a parameter a mapper refuses.
bool ParsePixelMapperConfig(const std::string& config, std::vector<std::unique_ptr<PixelMapper>>* mappers,
                            std::string* err);

}  // namespace rgb_matrix
