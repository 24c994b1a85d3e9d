#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oled/InputAction.h"

class KIVStatusOLEDPage;

// The OLED utility's core: finds the buttons (cape description, gpio.json, the cape's input
// list), watches them, turns presses into navigation actions for the current page, refreshes
// the page once a second, blanks the display after three minutes without input, and lends
// the I2C bus to other programs through the shared "kivoled" block. Single-threaded; other
// processes touch only the block's three words.
class KIVOLEDUtils {
public:
    using Clock = std::function<int64_t()>;  // µs

    static constexpr int64_t REFRESH_US = 1000000;
    static constexpr int64_t MIN_ACTION_GAP_US = 70000;  // presses closer than this are bounce
    static constexpr int64_t BLANK_AFTER_US = 180000000;

    // Opens (creating it when missing) the shared block `blockName` and writes the bus; a
    // release request already pending is kept, and the panel is then not touched until the
    // request is withdrawn. displayType 0: no display.
    KIVOLEDUtils(int displayType, int i2cBus, Clock clock = nullptr, const std::string& blockName = "/kivoled");
    ~KIVOLEDUtils();

    // Never returns; exits with status 0 when there is neither a display nor an input.
    [[noreturn]] void run();
    // The start of run(): reads the three input files and shows the status page. False
    // when there is nothing to do.
    bool setup();
    // One pass of the main loop; without `wait` it does not sleep or poll for input.
    void runOnce(bool wait = true);
    // Applies one action as if a button produced it at `now`.
    void handleAction(const std::string& action, int64_t now);

    bool setupControlPin(const std::string& file);
    bool parseInputActionFromGPIO(const std::string& file);
    bool parseInputActions(const std::string& file);
    void setInputFlag(const std::string& action);
    InputAction* configureGPIOPin(const std::string& pin, const std::string& mode, const std::string& edge);
    // Index of the GPIO chip with this label, -1 when there is none.
    int getChip(const std::string& name);
    bool checkStatusAbility() { return true; }
    void cleanup();

    bool inUse() const;
    bool releaseRequested() const;
    bool blanked() const { return screenBlanked; }
    int inputFlags() const { return actionsPresent; }
    KIVStatusOLEDPage* statusPage() const { return status.get(); }
    const std::vector<std::unique_ptr<InputAction>>& inputs() const { return inputActions; }

private:
    struct Block {
        int32_t bus;
        int32_t inUse;
        int32_t releaseRequested;
    };
    void setInUse(bool on);
    bool startDisplay();
    void waitForInput(int64_t timeoutUs);
    void checkInputs();
    void releaseBus();
    void takeBusBack();

    int displayType;
    int bus;
    bool displayStarted = false;
    Clock clock;
    std::string blockName;
    volatile Block* block = nullptr;
    std::string controlPin;
    int actionsPresent = 0;
    bool fastPoll = false;
    bool screenBlanked = false;
    int64_t lastRefresh = 0;
    int64_t lastAction = 0;
    std::vector<std::unique_ptr<InputAction>> inputActions;
    std::unique_ptr<KIVStatusOLEDPage> status;
};
