#pragma once

#include "GPIO.h"
#include "HardwareMapping.h"

// How a panel is told which row pair the latched data belongs to. Panels differ: most take
// the row number in binary on A..E, some shift a one-hot (or one-cold) pattern through a
// register on two of the lines, some want one line per row, one chip family mixes the two.
//
// A setter is made once per process by Framebuffer::InitGPIO and used only by the refresh
// thread.

namespace rgb_matrix {
namespace internal {

class RowAddressSetter {
public:
    virtual ~RowAddressSetter() = default;
    // The row pins this setter drives; requested as outputs at start.
    virtual gpio_bits_t need_bits() const = 0;
    virtual void SetRowAddress(GPIO* io, int row) = 0;
};

// The setter for row_address_type 0..4 (null for any other type), over double_rows row pairs.
RowAddressSetter* CreateRowAddressSetter(int row_address_type, int double_rows, const HardwareMapping& h);

}  // namespace internal
}  // namespace rgb_matrix
