#pragma once

#include <string>
#include <vector>

// The project's own door to the kernel's GPIO chips (libgpiod 1.6 underneath). Every call
// catches the library's exceptions and answers false or -1 with one log line, so nothing
// thrown reaches a pin's caller. Tests install a fake through setInstance.
//
// Requests are kept by the layer (chip, line) until release or exit. Calls come from the
// main thread (configuration, GPIO inputs) and, for values, from whichever subsystem owns
// the pin; the libgpiod layer locks its own table.
class GPIOChipLayer {
public:
    enum class Bias { AS_IS, DISABLE, PULL_UP, PULL_DOWN };
    enum class Edge { NONE, RISING, FALLING, BOTH };
    struct Chip {
        std::string label;
        unsigned lines = 0;
    };

    virtual ~GPIOChipLayer() = default;
    // "1.6.3"
    virtual std::string version() const = 0;
    // Chips in the order the kernel enumerates them (gpiochip0, 1, ...); empty when
    // gpiochip0 cannot be opened.
    virtual std::vector<Chip> chips() const = 0;
    // Requests the line as an output (with its initial value) or an input; with edge other
    // than NONE as an input that reports edges on eventFd.
    virtual bool request(int chip, int line, const std::string& consumer, bool output, int initial, Bias bias,
                         Edge edge = Edge::NONE) = 0;
    virtual void release(int chip, int line) = 0;
    // -1 when the line is not requested or the read fails.
    virtual int getValue(int chip, int line) = 0;
    virtual bool setValue(int chip, int line, int value) = 0;
    // Readable when an edge is pending; -1 without an edge request.
    virtual int eventFd(int chip, int line) = 0;
    // Consumes one pending event: 1 rising, 0 falling, -1 none or failure.
    virtual int readEvent(int chip, int line) = 0;

    // The libgpiod layer unless a test installed another (not owned; null restores).
    static GPIOChipLayer& instance();
    static void setInstance(GPIOChipLayer* layer);
};
