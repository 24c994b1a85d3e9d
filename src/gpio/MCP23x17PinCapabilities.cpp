/*
 * Drives an MCP23S17 SPI expander through register read-modify-write and builds one process-wide
 * PiFace board on top of it. board() holds the expander, its 16 per-offset pins and the 8 PiFace
 * pins in a single static. Init fills that static, and the lookup functions only search it, so
 * they find nothing before Init or when no board answered. Each PiFace pin reads through a port B
 * input pin and writes through a port A output pin, both pointing into the same expander.
 */
#include "gpio/MCP23x17PinCapabilities.h"

namespace {
// The register constants name the port A registers; the code reaches port B by adding the port
// index (offset / 8).
constexpr uint8_t OP_WRITE = 0x40;
constexpr uint8_t OP_READ = 0x41;
constexpr uint8_t IODIRA = 0x00;
constexpr uint8_t GPPUA = 0x0C;
constexpr uint8_t GPIOA = 0x12;
constexpr uint8_t IOCON = 0x0A;
constexpr int SPI_SPEED = 4000000;

struct PiFaceBoard {
    std::unique_ptr<MCP23x17> chip;
    std::vector<std::unique_ptr<MCP23x17PinCapabilities>> expanderPins;
    std::vector<std::unique_ptr<PiFacePinCapabilities>> pins;
    bool initialised = false;
};
PiFaceBoard& board() {
    static PiFaceBoard b;
    return b;
}
} // namespace

MCP23x17::MCP23x17(int baseGpio, SPIUtils* spi) : m_base(baseGpio), m_spi(spi) {}

// Three-byte transfer of opcode, register and a dummy byte; the register's value comes back in the
// third byte. An absent chip or a failed transfer reads 0.
uint8_t MCP23x17::readRegister(uint8_t reg) {
    if (!present()) {
        return 0;
    }
    uint8_t tx[3] = {OP_READ, reg, 0};
    uint8_t rx[3] = {0, 0, 0};
    return m_spi->xfer(tx, rx, 3) ? rx[2] : 0;
}

void MCP23x17::writeRegister(uint8_t reg, uint8_t value) {
    if (!present()) {
        return;
    }
    uint8_t tx[3] = {OP_WRITE, reg, value};
    uint8_t rx[3];
    m_spi->xfer(tx, rx, 3);
}

bool MCP23x17::configPin(int offset, const std::string& mode, bool directionOut) {
    // Offsets outside 0-15 fail. "pwm" and "uart" on a valid offset succeed without touching any
    // register.
    if (offset < 0 || offset > 15 || mode == "pwm" || mode == "uart") {
        return offset >= 0 && offset <= 15;
    }
    // For example, offset 11 gives port 1 and bit 0x08. The direction bit is cleared for an output
    // and set for an input. The pull-up bit is set only for "gpio_pu"; every other mode, "gpio_pd"
    // included, clears it.
    uint8_t port = offset / 8;
    uint8_t bit = 1 << (offset % 8);
    uint8_t dir = readRegister(IODIRA + port);
    dir = directionOut ? (dir & ~bit) : (dir | bit);
    writeRegister(IODIRA + port, dir);
    uint8_t pu = readRegister(GPPUA + port);
    pu = mode == "gpio_pu" ? (pu | bit) : (pu & ~bit);
    writeRegister(GPPUA + port, pu);
    return true;
}

bool MCP23x17::getValue(int offset) {
    if (offset < 0 || offset > 15) {
        return false;
    }
    return (readRegister(GPIOA + offset / 8) >> (offset % 8)) & 1;
}

void MCP23x17::setValue(int offset, bool value) {
    if (offset < 0 || offset > 15) {
        return;
    }
    uint8_t port = offset / 8;
    uint8_t bit = 1 << (offset % 8);
    // m_outputs is the only source for the port's other seven bits, and it starts at 0, so the
    // first write to a port drives its other pins low.
    m_outputs[port] = value ? (m_outputs[port] | bit) : (m_outputs[port] & ~bit);
    writeRegister(GPIOA + port, m_outputs[port]);
}

void PiFacePinCapabilities::Init(MCP23x17* expander) {
    PiFaceBoard& b = board();
    if (b.initialised && !expander) {
        return;
    }
    // Reassigning the board destroys any earlier expander and pins, so a new expander replaces the
    // whole board.
    b = PiFaceBoard();
    // The board is marked initialised before probing, so later Init() calls do not probe again
    // even if no board answered.
    b.initialised = true;
    b.chip.reset(expander ? expander : new MCP23x17(BASE_GPIO, new SPIUtils(0, SPI_SPEED)));
    if (!b.chip->present()) {
        return;
    }
    // Hardware addressing on, so a board at address 0 answers opcode 0x40.
    b.chip->writeRegister(IOCON, 0x08);
    // An spidev with nothing behind it reads back zeros: no board.
    if (b.chip->readRegister(IOCON) != 0x08) {
        return;
    }
    // Expander pins are named "MCP23x17-216" to "MCP23x17-231", one per offset 0-15.
    for (int i = 0; i < 16; i++) {
        b.expanderPins.push_back(std::make_unique<MCP23x17PinCapabilities>("MCP23x17-" + std::to_string(BASE_GPIO + i),
                                                                           BASE_GPIO + i, b.chip.get()));
    }
    // PiFace pin i+1 writes offset i (port A, output) and reads offset i+8 (port B, input with
    // pull-up). For example, "PiFace-1" has GPIO 216 and reads offset 8.
    for (int i = 0; i < 8; i++) {
        b.expanderPins[i]->configPin("gpio", true);
        b.expanderPins[i + 8]->configPin("gpio_pu", false);
        b.pins.push_back(std::make_unique<PiFacePinCapabilities>("PiFace-" + std::to_string(i + 1), BASE_GPIO + i,
                                                                 b.expanderPins[i + 8].get(),
                                                                 b.expanderPins[i].get()));
    }
}

const PinCapabilities* PiFacePinCapabilities::getPinByName(const std::string& name) {
    for (auto& p : board().pins) {
        if (p->name == name) {
            return p.get();
        }
    }
    for (auto& p : board().expanderPins) {
        if (p->name == name) {
            return p.get();
        }
    }
    return nullptr;
}

// PiFace pins are searched first, so GPIO 216-223 resolve to PiFace pins rather than the expander
// pins with the same numbers.
const PinCapabilities* PiFacePinCapabilities::getPinByGPIO(int gpio) {
    for (auto& p : board().pins) {
        if (p->kernelGpio == gpio) {
            return p.get();
        }
    }
    for (auto& p : board().expanderPins) {
        if (p->kernelGpio == gpio) {
            return p.get();
        }
    }
    return nullptr;
}

// Only PiFace names are listed; the raw expander pins are reachable only by exact name or GPIO
// number.
std::vector<std::string> PiFacePinCapabilities::getPinNames() {
    std::vector<std::string> names;
    for (auto& p : board().pins) {
        names.push_back(p->name);
    }
    return names;
}
