#pragma once

#include <memory>
#include <vector>

#include "gpio/PinCapabilities.h"
#include "gpio/SPIUtils.h"

// One MCP23S17 SPI expander: 16 pins from a base GPIO number, offsets 0-7 on port A and
// 8-15 on port B. Owns its SPI channel. The output bytes are cached so a write changes one
// bit without reading the port back. Main thread only (configuration and button polling).
class MCP23x17 {
public:
    // Takes ownership of spi (may be null or not ok: reads are false, writes only cached).
    MCP23x17(int baseGpio, SPIUtils* spi);
    bool present() const { return m_spi && m_spi->isOk(); }
    int base() const { return m_base; }
    uint8_t readRegister(uint8_t reg);
    void writeRegister(uint8_t reg, uint8_t value);
    bool configPin(int offset, const std::string& mode, bool directionOut);
    bool getValue(int offset);
    void setValue(int offset, bool value);

private:
    int m_base;
    std::unique_ptr<SPIUtils> m_spi;
    uint8_t m_outputs[2] = {0, 0};
};

class MCP23x17PinCapabilities : public PinCapabilities {
public:
    MCP23x17PinCapabilities(const std::string& n, int gpio, MCP23x17* chip)
        : PinCapabilities(n, gpio), m_chip(chip), m_offset(gpio - chip->base()) {}
    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override {
        return m_chip->configPin(m_offset, mode, directionOut);
    }
    bool supportsPullUp() const override { return true; }
    bool getValue() const override { return m_chip->getValue(m_offset); }
    void setValue(bool value) const override { m_chip->setValue(m_offset, value); }

private:
    MCP23x17* m_chip;
    int m_offset;
};

// A PiFace board: an MCP23S17 at base GPIO 216 whose port A drives the 8 outputs and whose
// port B reads the 8 inputs. "PiFace-1" ... "PiFace-8" read input n and write output n.
class PiFacePinCapabilities : public PinCapabilities {
public:
    PiFacePinCapabilities(const std::string& n, int gpio, const MCP23x17PinCapabilities* in,
                          const MCP23x17PinCapabilities* out)
        : PinCapabilities(n, gpio), m_in(in), m_out(out) {}
    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override { return true; }
    bool getValue() const override { return m_in->getValue(); }
    void setValue(bool value) const override { m_out->setValue(value); }

    static constexpr int BASE_GPIO = 216;
    // Probes the board on SPI channel 0 (or the given expander, for tests; owned). Idempotent.
    static void Init(MCP23x17* expander = nullptr);
    // Null when absent.
    static const PinCapabilities* getPinByName(const std::string& name);
    static const PinCapabilities* getPinByGPIO(int gpio);
    static std::vector<std::string> getPinNames();

private:
    const MCP23x17PinCapabilities* m_in;
    const MCP23x17PinCapabilities* m_out;
};
