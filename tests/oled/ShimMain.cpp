// main of the test binaries that drive the display: they always run under the I2C shim.
#include <gtest/gtest.h>

#include "oled/I2CShimLog.h"

int main(int argc, char** argv) {
    reexecUnderI2CShim(argv, KIV_I2C_SHIM_PATH);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
