#pragma once

// A GPIO backend that plays the lines of a board: it keeps the level of every line, and on
// each rising edge of the clock samples the data lines as a chained pixel chip does. It
// also notes what a chip would mind: a data line changing while the clock is high, writes
// to lines that were never made outputs, and how long the clock stayed low after the data.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spixels/GPIOWriter.h"

namespace spixelstest {

struct Recording {
    explicit Recording(int clockGPIO) : clock(clockGPIO) {}
    int clock;
    uint32_t level = 0;
    uint32_t outputs = 0;
    // Bits sampled on each data line (index: GPIO number), in order.
    std::vector<uint8_t> bits[32];
    size_t risingEdges = 0;
    std::vector<std::string> violations;
    // (rising edges so far, micros) per pause; the clock level at each pause is checked.
    std::vector<std::pair<size_t, unsigned>> pauses;
    bool failConfigure = false;
    size_t writes = 0;

    // Whole bytes of a line, MSB first (the trailing partial byte dropped).
    std::vector<uint8_t> bytes(int gpio) const {
        std::vector<uint8_t> out;
        const auto& b = bits[gpio];
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            uint8_t v = 0;
            for (size_t k = 0; k < 8; k++) v = uint8_t(v << 1 | b[i + k]);
            out.push_back(v);
        }
        return out;
    }
    void clearBits() {
        for (auto& b : bits) b.clear();
        risingEdges = 0;
        pauses.clear();
    }

    void apply(uint32_t next) {
        writes++;
        const uint32_t clockBit = 1u << clock;
        const uint32_t changed = level ^ next;
        if ((level & clockBit) && (next & clockBit) && (changed & ~clockBit)) {
            violations.push_back("data changed while the clock was high, edge " + std::to_string(risingEdges));
        }
        if (!(level & clockBit) && (next & clockBit)) {
            risingEdges++;
            for (int g = 0; g < 32; g++) {
                if (g != clock && (outputs & (1u << g))) bits[g].push_back((next >> g) & 1);
            }
        }
        level = next;
    }
};

class RecordingGPIO : public spixels::GPIOWriter {
public:
    explicit RecordingGPIO(std::shared_ptr<Recording> r) : m_r(std::move(r)) {}
    bool ConfigureOutputs(uint32_t mask) override {
        if (m_r->failConfigure) return false;
        m_r->outputs |= mask;
        m_r->level &= ~mask;
        return true;
    }
    void SetBits(uint32_t mask) override {
        check(mask);
        m_r->apply(m_r->level | mask);
    }
    void ClearBits(uint32_t mask) override {
        check(mask);
        m_r->apply(m_r->level & ~mask);
    }
    void Pause(unsigned micros) override {
        if (m_r->level & (1u << m_r->clock)) m_r->violations.push_back("pause with the clock high");
        m_r->pauses.emplace_back(m_r->risingEdges, micros);
    }

private:
    void check(uint32_t mask) {
        if (mask & ~m_r->outputs) m_r->violations.push_back("write to a line that is no output");
    }
    std::shared_ptr<Recording> m_r;
};

} // namespace spixelstest
