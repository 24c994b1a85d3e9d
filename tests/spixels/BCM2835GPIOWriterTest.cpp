// The BCM2835 backend of the multi-SPI layer over files standing in for the device tree and
// the memory devices: its writes land in the GPIO registers the SoC's data sheet names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bcm2835/bcm2835.h"
#include "spixels/BCM2835GPIOWriter.h"
#include "spixels/MultiSPI.h"

namespace {

constexpr uint32_t kPi3Base = 0x3F000000;

class BCM2835GPIOWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-spixels-bcm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/dt/soc");
        const unsigned char ranges[] = {0x7E, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0, 0, 0};
        FILE* f = fopen((dir + "/dt/soc/ranges").c_str(), "wb");
        fwrite(ranges, 1, sizeof(ranges), f);
        fclose(f);
        // Root maps the memory device at the physical base, others the GPIO device at 0.
        root = geteuid() == 0;
        regs = root ? dir + "/mem" : dir + "/gpiomem";
        regsBase = root ? off_t(kPi3Base) + 0x200000 : 0;
        const int fd = open(regs.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (root ? off_t(kPi3Base) : 0) + 0x01000000), 0);
        close(fd);
        bcm2835_close();
        bcm2835_set_paths((dir + "/dt").c_str(), (dir + "/mem").c_str(), (dir + "/gpiomem").c_str());
    }
    void TearDown() override {
        bcm2835_close();
        bcm2835_set_paths("/proc/device-tree", "/dev/mem", "/dev/gpiomem");
        std::filesystem::remove_all(dir);
    }
    uint32_t reg(uint32_t offset) const {
        uint32_t v = 0;
        const int fd = open(regs.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &v, 4, regsBase + offset), 4);
        close(fd);
        return v;
    }
    std::string dir, regs;
    off_t regsBase = 0;
    bool root = false;
};

TEST_F(BCM2835GPIOWriterTest, WritesTheSetClearAndFunctionRegisters) {
    std::string problem;
    std::unique_ptr<spixels::MultiSPI> spi(spixels::CreateDirectMultiSPI(4.0, 27, problem));
    ASSERT_TRUE(spi) << problem;
    // GPIO 27: function select register 2, bits 21-23 = 001 (output); it was cleared first.
    EXPECT_EQ(reg(BCM2835_GPFSEL0 + 8) >> 21 & 7, 1u);
    EXPECT_EQ(reg(BCM2835_GPCLR0), 1u << 27);

    std::unique_ptr<spixels::BCM2835GPIOWriter> w(spixels::BCM2835GPIOWriter::Open(4.0, problem));
    ASSERT_TRUE(w) << problem;
    ASSERT_TRUE(w->ConfigureOutputs(1u << 5 | 1u << 18));
    EXPECT_EQ(reg(BCM2835_GPFSEL0) >> 15 & 7, 1u);     // GPIO 5
    EXPECT_EQ(reg(BCM2835_GPFSEL0 + 4) >> 24 & 7, 1u); // GPIO 18
    w->SetBits(1u << 18);
    EXPECT_EQ(reg(BCM2835_GPSET0), 1u << 18);
    w->ClearBits(1u << 5);
    EXPECT_EQ(reg(BCM2835_GPCLR0), 1u << 5);
}

TEST_F(BCM2835GPIOWriterTest, PacesWritesToTheClock) {
    EXPECT_EQ(spixels::BCM2835GPIOWriter::RepeatsFor(4.0), 3);   // 250 ns a bit
    EXPECT_EQ(spixels::BCM2835GPIOWriter::RepeatsFor(1.0), 13);  // 1 us a bit
    EXPECT_EQ(spixels::BCM2835GPIOWriter::RepeatsFor(100.0), 1); // as fast as the bus goes
    EXPECT_EQ(spixels::BCM2835GPIOWriter::RepeatsFor(0.0), 1);
}

TEST_F(BCM2835GPIOWriterTest, RefusesWhereRegistersCannotBeWritten) {
    std::string problem;
    // Debug mode only pretends to map the block.
    bcm2835_set_debug(1);
    EXPECT_FALSE(std::unique_ptr<spixels::MultiSPI>(spixels::CreateDirectMultiSPI(4.0, 27, problem)));
    EXPECT_NE(problem.find("debug mode"), std::string::npos) << problem;
    bcm2835_set_debug(0);

    std::filesystem::remove(dir + "/dt/soc/ranges");
    EXPECT_FALSE(std::unique_ptr<spixels::MultiSPI>(spixels::CreateDirectMultiSPI(4.0, 27, problem)));
    EXPECT_NE(problem.find("not a Pi"), std::string::npos) << problem;
    EXPECT_FALSE(std::unique_ptr<spixels::MultiSPI>(spixels::CreateDirectMultiSPI(4.0, 32, problem)));
    EXPECT_NE(problem.find("clock GPIO 32"), std::string::npos) << problem;
}

} // namespace
