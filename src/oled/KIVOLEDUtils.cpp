/*
 * Drives the OLED menu utility and its buttons. The constructor maps a small shared-memory block
 * in which other processes ask for the I2C bus. setup() reads the control pin and button
 * definitions from three JSON files into InputAction objects and shows the status page. run() then
 * repeats runOnce(), which settles bus ownership against the block's release request, gives the
 * current page its once-a-second iteration, waits on the input descriptors and turns readings into
 * action names through checkAction. handleAction then debounces those names, wakes a blanked
 * screen or forwards them to the current page. The block's inUse word follows whether the panel is
 * lit.
 */
#include "oled/KIVOLEDUtils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include <json/json.h>

#include "common.h"
#include "gpio/GPIOChipLayer.h"
#include "gpio/PinCapabilities.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDPage.h"
#include "settings.h"

namespace {

// The mapped size. It is larger than the three 32-bit words of Block, and the constructor grows a
// smaller shared object to this size.
constexpr size_t BLOCK_SIZE = 1024;

GPIOChipLayer::Edge edgeOf(const std::string& edge) {
    // Anything other than "rising" or "falling", including an empty string, watches both edges.
    return edge == "rising" ? GPIOChipLayer::Edge::RISING
         : edge == "falling" ? GPIOChipLayer::Edge::FALLING : GPIOChipLayer::Edge::BOTH;
}

GPIOChipLayer::Bias biasOf(const std::string& mode) {
    // Any mode other than the two pull settings maps to AS_IS.
    return mode == "gpio_pu" ? GPIOChipLayer::Bias::PULL_UP
         : mode == "gpio_pd" ? GPIOChipLayer::Bias::PULL_DOWN : GPIOChipLayer::Bias::AS_IS;
}

// A JSON member as an int, or `fallback` when it is missing or no int (the library throws
// on a conversion it cannot make, and these files come from users and boards).
int intOf(const Json::Value& v, int fallback) {
    return v.isNumeric() && v.isConvertibleTo(Json::intValue) ? v.asInt() : fallback;
}

// A JSON member as text, or "" when it is missing or not text.
std::string textOf(const Json::Value& v) {
    return v.isString() ? v.asString() : std::string();
}

bool loadObject(const std::string& file, Json::Value& out) {
    // A missing file gives false without any attempt to load it.
    return FileExists(file) && LoadJsonFromFile(file, out);
}

}  // namespace

KIVOLEDUtils::KIVOLEDUtils(int type, int i2cBus, Clock c, const std::string& name)
    : displayType(type), bus(i2cBus), clock(c ? std::move(c) : Clock([] { return (int64_t)GetTime(); })),
      blockName(name) {
    // shm_open creates the block when it is absent; mode 0666 (minus the umask) lets processes of
    // other users open it.
    int fd = shm_open(blockName.c_str(), O_RDWR | O_CREAT, 0666);
    struct stat st;
    // The object is grown only when it is smaller than BLOCK_SIZE; a larger one is left as is, and
    // its first BLOCK_SIZE bytes are mapped.
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_size >= (off_t)BLOCK_SIZE || ftruncate(fd, BLOCK_SIZE) == 0)) {
        void* m = mmap(nullptr, BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            block = static_cast<volatile Block*>(m);
        }
    }
    if (fd >= 0) {
        // The mapping stays valid after the descriptor is closed.
        close(fd);
    }
    // Without a block, inUse() and releaseRequested() read false and setInUse does nothing, so the
    // bus is never lent out.
    if (!block) {
        printf("Could not open the shared block %s; the I2C bus cannot be lent out\n", blockName.c_str());
    }
    // A release requested before we started stays in force: the panel is left alone until
    // the other program withdraws it.
    bool pending = block && block->releaseRequested != 0;
    if (block) {
        // bus and inUse are written at every start; releaseRequested belongs to the other process
        // and is only read.
        block->bus = bus;
        block->inUse = 0;
    }
    // Starting forced off with the request still set makes runOnce do nothing about the bus until
    // the request is cleared; takeBusBack then starts the display, since displayStarted is still
    // false.
    OLEDPage::oledForcedOff = pending;
    if (!pending) {
        startDisplay();
        // With display type 0, inUse stays 0.
        setInUse(displayType != 0);
    }
    status = std::make_unique<KIVStatusOLEDPage>();
}

KIVOLEDUtils::~KIVOLEDUtils() {
    cleanup();
}

bool KIVOLEDUtils::startDisplay() {
    // Set before the attempt, so takeBusBack does not retry a failed start.
    displayStarted = true;
    if (displayType == 0) {
        return true;
    }
    if (!OLEDPage::InitializeDisplay(displayType, bus)) {
        printf("Could not start display type %d on I2C bus %d\n", displayType, bus);
        return false;
    }
    return true;
}

void KIVOLEDUtils::setInUse(bool on) {
    if (block) {
        block->inUse = on ? 1 : 0;
    }
}

bool KIVOLEDUtils::inUse() const {
    return block && block->inUse;
}

bool KIVOLEDUtils::releaseRequested() const {
    return block && block->releaseRequested;
}

void KIVOLEDUtils::setInputFlag(const std::string& action) {
    // Up, Down, Back and Enter fill the low four bits that setup tests. "Test/Down" sets both the
    // Test bit and the Down bit.
    static const std::pair<const char*, int> FLAGS[] = {{"Up", 1}, {"Down", 2},   {"Back", 4},
                                                         {"Enter", 8}, {"Test", 0x10}, {"Test/Down", 0x12}};
    for (const auto& f : FLAGS) {
        if (action == f.first) {
            // OR-ing makes repeated names harmless; unknown names add nothing.
            actionsPresent |= f.second;
        }
    }
}

bool KIVOLEDUtils::setupControlPin(const std::string& file) {
    Json::Value info;
    // Any missing piece leaves controlPin empty, so releaseBus and takeBusBack then change only
    // the page state.
    if (!loadObject(file, info) || !info.isObject() || !info["controls"].isObject() ||
        !info["controls"]["I2CEnable"].isString()) {
        return false;
    }
    controlPin = info["controls"]["I2CEnable"].asString();
    printf("Using control pin %s\n", controlPin.c_str());
    const PinCapabilities& pin = PinCapabilities::getPinByName(controlPin);
    pin.configPin("gpio", true);
    // The pin is driven true unless the bus is already lent out at startup.
    pin.setValue(!OLEDPage::oledForcedOff);
    return true;
}

InputAction* KIVOLEDUtils::configureGPIOPin(const std::string& pinName, const std::string& mode,
                                            const std::string& edge) {
    // ptr() is null for an unknown pin name, which is checked here.
    const PinCapabilities* pin = PinCapabilities::getPinByName(pinName).ptr();
    if (!pin) {
        printf("Could not find pin %s\n", pinName.c_str());
        return nullptr;
    }
    std::unique_ptr<InputAction> input;
    if (pin->supportsGpiod()) {
        GPIOChipLayer& chips = GPIOChipLayer::instance();
        // The line is released before the request, so a line requested earlier can be requested
        // again with the new bias and edge.
        chips.release(pin->gpioChip, pin->gpioLine);
        if (!chips.request(pin->gpioChip, pin->gpioLine, "KIVOLED", false, 0, biasOf(mode), edgeOf(edge))) {
            printf("Could not config line edge for line %d\n", pin->gpioLine);
            return nullptr;
        }
        input = std::make_unique<InputAction>();
        input->chip = pin->gpioChip;
        input->line = pin->gpioLine;
        // gpiod lines get an event descriptor; waitForInput polls it and checkInputs reads the
        // edge events from it.
        input->fd = chips.eventFd(pin->gpioChip, pin->gpioLine);
    } else {
        pin->configPin(mode, false);
        input = std::make_unique<GPIOQueryPinAction>(pin);
    }
    input->pin = pinName;
    input->mode = mode;
    input->type = "gpio";
    input->gpio = pin->kernelGpio;
    inputActions.push_back(std::move(input));
    // The pointer is owned by inputActions. It stays valid when the vector grows, because only the
    // unique_ptr moves.
    return inputActions.back().get();
}

bool KIVOLEDUtils::parseInputActionFromGPIO(const std::string& file) {
    Json::Value inputs;
    if (!loadObject(file, inputs) || !inputs.isArray()) {
        return false;
    }
    bool any = false;
    for (const auto& in : inputs) {
        // An entry counts only when "enabled" converts to true; isConvertibleTo guards asBool
        // against throwing.
        const bool enabled = in.isObject() && in["enabled"].isConvertibleTo(Json::booleanValue) && in["enabled"].asBool();
        if (!enabled || !in["pin"].isString()) {
            continue;
        }
        std::string rising, falling;
        // For each edge, the first argument of an "OLED Navigation" command becomes the action
        // name.
        for (auto [key, target] : {std::pair<const char*, std::string*>{"rising", &rising}, {"falling", &falling}}) {
            const Json::Value& c = in[key];
            if (c.isObject() && textOf(c["command"]) == "OLED Navigation" && c["args"].isArray() &&
                c["args"].size() > 0 && c["args"][0].isString()) {
                *target = c["args"][0].asString();
            }
        }
        if (rising.empty() && falling.empty()) {
            continue;
        }
        std::string pin = textOf(in["pin"]);
        std::string mode = in["mode"].isString() ? in["mode"].asString() : "gpio";
        // Only a rising command gives "rising", only a falling one gives "falling", and both give
        // "both".
        std::string edge = rising.empty() ? "falling" : falling.empty() ? "rising" : "both";
        InputAction* action = configureGPIOPin(pin, mode, edge);
        if (!action) {
            continue;
        }
        if (!rising.empty()) {
            // The rising action fires at value 1 (minimum and maximum 1) and the falling action at
            // 0, each with a 100000 µs repeat interval.
            action->actions.push_back({rising, 1, 1, 100000, 0});
            setInputFlag(rising);
        }
        if (!falling.empty()) {
            action->actions.push_back({falling, 0, 0, 100000, 0});
            setInputFlag(falling);
        }
        printf("Configuring pin %s as input of type %s   (mode: %s, gpio: %d,  file: %d)\n", pin.c_str(),
               action->type.c_str(), mode.c_str(), action->gpio, action->fd);
        any = true;
    }
    return any;
}

bool KIVOLEDUtils::parseInputActions(const std::string& file) {
    Json::Value root;
    if (!loadObject(file, root) || !root["inputs"].isArray()) {
        return false;
    }
    bool any = false;
    for (const auto& in : root["inputs"]) {
        if (!in.isObject()) {
            continue;
        }
        std::string pin = textOf(in["pin"]);
        std::string type = textOf(in["type"]);
        bool used = false;
        // A pin already configured, from gpio.json or an earlier entry, keeps that setup, and this
        // entry is skipped. An empty pin name never matches.
        for (const auto& existing : inputActions) {
            if (!pin.empty() && existing->pin == pin) {
                printf("Skipping %s.  Already configured for actions: ", pin.c_str());
                for (const auto& a : existing->actions) {
                    printf("%s ", a.name.c_str());
                }
                printf("\n");
                used = true;
            }
        }
        if (used) {
            continue;
        }
        const Json::Value& actions = in["actions"];
        // repeatInterval is given in ms, defaults to 100 and is turned into µs; for example 250
        // becomes 250000.
        auto repeatOf = [](const Json::Value& a) { return int64_t(intOf(a["repeatInterval"], 100)) * 1000; };
        if (type == "ain") {
            // Analog channel n reads in_voltage<n>_raw of iio device 0; a missing "input" gives
            // channel 0.
            std::string path = SysfsPath("/sys/bus/iio/devices/iio:device0/in_voltage" +
                                         std::to_string(intOf(in["input"], 0)) + "_raw");
            // The descriptor stays open, is read again from offset 0 on each pass of checkInputs,
            // and is closed in cleanup.
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                printf("Could not open analog input %s\n", path.c_str());
                continue;
            }
            auto input = std::make_unique<InputAction>();
            input->pin = pin;
            input->type = "ain";
            input->fd = fd;
            for (const auto& a : actions) {
                InputAction::Action act{textOf(a["action"]), intOf(a["minValue"], 0), intOf(a["maxValue"], 0),
                                        repeatOf(a), 0};
                printf("Configuring AIN input of type %s  with range %d-%d\n", act.name.c_str(), act.minValue,
                       act.maxValue);
                setInputFlag(act.name);
                input->actions.push_back(act);
            }
            inputActions.push_back(std::move(input));
            any = true;
        } else if (type == "gpio" || type == "input") {
            std::string edge = in["edge"].isString() ? in["edge"].asString() : "both";
            std::string mode = in["mode"].isString() ? in["mode"].asString() : "gpio";
            InputAction* input = configureGPIOPin(pin, mode, edge);
            if (!input) {
                printf("Could not config line as input\n");
                continue;
            }
            for (const auto& a : actions) {
                // A missing value follows the edge: 0 for "falling", 1 otherwise.
                int v = intOf(a["value"], edge == "falling" ? 0 : 1);
                input->actions.push_back({textOf(a["action"]), v, v, repeatOf(a), 0});
                setInputFlag(textOf(a["action"]));
            }
            printf("Configuring pin %s as input of type %s   (mode: %s, gpio: %d)\n", pin.c_str(), type.c_str(),
                   mode.c_str(), input->gpio);
            any = true;
        } else if (type == "gpiod") {
            std::string chipName = textOf(in["chip"]);
            // getChip accepts either a chip label or a "gpiochipN" name.
            int chip = getChip(chipName);
            if (chip < 0) {
                printf("Could not find gpio chip for %s\n", chipName.c_str());
                continue;
            }
            for (const auto& a : actions) {
                // Each action names its own line on the chip and gets its own GPIODExtenderAction.
                // A missing line (-1) or a refused request skips only that action.
                int line = intOf(a["line"], -1);
                if (line < 0 || !GPIOChipLayer::instance().request(chip, line, "KIVOLED", false, 0,
                                                                   biasOf(textOf(in["mode"])))) {
                    printf("Could not config line as input.  Line %d\n", line);
                    continue;
                }
                auto input = std::make_unique<GPIODExtenderAction>();
                input->pin = pin;
                input->type = "gpiod";
                input->chip = chip;
                input->line = line;
                int v = intOf(a["value"], 0);
                input->actions.push_back({textOf(a["action"]), v, v, repeatOf(a), 0});
                setInputFlag(textOf(a["action"]));
                printf("Configuring pin %s as input of type %s   (chip: %s, gpio: %d)\n", pin.c_str(), type.c_str(),
                       chipName.c_str(), line);
                inputActions.push_back(std::move(input));
                any = true;
            }
        }
    }
    return any;
}

int KIVOLEDUtils::getChip(const std::string& name) {
    auto chips = GPIOChipLayer::instance().chips();
    for (size_t i = 0; i < chips.size(); i++) {
        // Example: "gpiochip2" returns 2 whenever at least three chips exist, whatever chip 2's
        // label is.
        if (chips[i].label == name || "gpiochip" + std::to_string(i) == name) {
            return int(i);
        }
    }
    return -1;
}

bool KIVOLEDUtils::setup() {
    // The control pin is optional, so the result is ignored.
    setupControlPin(getKIVMediaDir("/tmp/cape-info.json"));
    bool gpio = parseInputActionFromGPIO(getKIVMediaDir("/config/gpio.json"));
    bool cape = parseInputActions(getKIVMediaDir("/tmp/cape-inputs.json"));
    // Inputs from either file shorten the poll wait from 1 s to 100 ms.
    fastPoll = gpio || cape;
    // Inputs without a display still run.
    if (inputActions.empty() && displayType == 0) {
        return false;
    }
    // Four-direction navigation needs all of Up, Down, Back and Enter (mask 0xF).
    OLEDPage::has4DirectionControls = (actionsPresent & 0xF) == 0xF;
    int64_t now = clock();
    lastAction = now;
    // lastRefresh is set back a full period, so the first runOnce iterates the page at once.
    lastRefresh = now - REFRESH_US;
    OLEDPage::SetCurrentPage(status.get());
    return true;
}

void KIVOLEDUtils::run() {
    if (!setup()) {
        printf("No display and no inputs configured\n");
        cleanup();
        // cleanup is called explicitly because exit does not unwind the stack, so the destructor
        // of a local object would not run.
        exit(0);
    }
    for (;;) {
        runOnce(true);
    }
}

void KIVOLEDUtils::releaseBus() {
    // The panel is switched off only when a display exists and was lit.
    if (inUse() && displayType != 0) {
        OLEDPage::displayOff();
    }
    printf("Disabling I2C Bus via pin: %s\n", controlPin.c_str());
    if (!controlPin.empty()) {
        PinCapabilities::getPinByName(controlPin).setValue(false);
    }
    setInUse(false);
    OLEDPage::oledForcedOff = true;
    OLEDPage::SetCurrentPage(OLEDPage::currentPage);
}

void KIVOLEDUtils::takeBusBack() {
    printf("Re-enabling I2C Bus via pin: %s\n", controlPin.c_str());
    if (!controlPin.empty()) {
        const PinCapabilities& pin = PinCapabilities::getPinByName(controlPin);
        pin.configPin("gpio", true);
        pin.setValue(true);
    }
    OLEDPage::oledForcedOff = false;
    // The display is initialised at most once; this covers a constructor that started with a
    // release pending.
    if (!displayStarted) {
        startDisplay();
    }
    setInUse(true);
    screenBlanked = false;
    // Falls back to the status page when no page is current.
    OLEDPage::SetCurrentPage(OLEDPage::currentPage ? OLEDPage::currentPage : status.get());
}

void KIVOLEDUtils::runOnce(bool wait) {
    // Ownership follows the request on every pass: a request while the utility holds the bus
    // releases it, and a cleared request while the bus is released takes it back.
    if (OLEDPage::oledForcedOff && !releaseRequested()) {
        takeBusBack();
    } else if (!OLEDPage::oledForcedOff && releaseRequested()) {
        releaseBus();
    }
    int64_t now = clock();
    if (now - lastRefresh >= REFRESH_US) {
        lastRefresh = now;
        // While the bus is lent out, the screen is blanked or no page is current, no iteration
        // runs and inUse is left alone; otherwise the page reports through `on` whether it lit the
        // panel.
        if (!OLEDPage::oledForcedOff && !screenBlanked && OLEDPage::currentPage) {
            bool on = false;
            OLEDPage::currentPage->doIteration(on);
            setInUse(on);
        }
    }
    if (wait) {
        // The wait ends at the first input event, or after 100 ms (inputs from files) or 1 s.
        waitForInput(fastPoll ? 100000 : 1000000);
    }
    checkInputs();
    now = clock();
    // The screen blanks 180 s after lastAction. The status page is made current first, so waking
    // shows it.
    if (!OLEDPage::oledForcedOff && !screenBlanked && now - lastAction >= BLANK_AFTER_US) {
        OLEDPage::SetCurrentPage(status.get());
        OLEDPage::displayOff();
        setInUse(false);
        screenBlanked = true;
    }
}

void KIVOLEDUtils::waitForInput(int64_t timeoutUs) {
    if (inputActions.empty()) {
        // With no inputs, a one-second sleep paces the loop.
        usleep(1000000);
        return;
    }
    std::vector<pollfd> fds;
    for (const auto& in : inputActions) {
        // Analog sysfs files are read on each pass instead of being waited on.
        if (in->fd >= 0 && in->type != "ain") {
            fds.push_back({in->fd, POLLIN | POLLPRI, 0});
        }
    }
    if (fds.empty()) {
        // Inputs exist but none can be polled, so a 100 ms sleep keeps query-based and analog
        // inputs sampled often.
        usleep(100000);
        return;
    }
    // The result is ignored, because checkInputs finds out which input fired.
    poll(fds.data(), fds.size(), int(timeoutUs / 1000));
}

void KIVOLEDUtils::checkInputs() {
    for (const auto& in : inputActions) {
        std::string action;
        int64_t now = clock();
        if (in->type == "ain") {
            char buf[256];
            // Rewinds before each read so the whole current value is read; a failed seek or read
            // skips the input.
            ssize_t n = lseek(in->fd, 0, SEEK_SET) == 0 ? read(in->fd, buf, sizeof(buf) - 1) : -1;
            if (n <= 0) {
                continue;
            }
            buf[n] = '\0';
            // atoi parses the raw text, for example "2048\n" gives 2048.
            action = in->checkAction(atoi(buf), now);
        } else if (in->fd < 0) {
            // Inputs without a descriptor are given 0 as their reading.
            action = in->checkAction(0, now);
        } else {
            pollfd p = {in->fd, POLLIN | POLLPRI, 0};
            // A zero-timeout poll. The pending event is consumed before the line's level is read,
            // so checkAction sees the level after the edge.
            if (poll(&p, 1, 0) <= 0 || GPIOChipLayer::instance().readEvent(in->chip, in->line) < 0) {
                continue;
            }
            int v = GPIOChipLayer::instance().getValue(in->chip, in->line);
            // A failed read yields no action.
            action = v < 0 ? "" : in->checkAction(v, now);
        }
        handleAction(action, now);
    }
}

void KIVOLEDUtils::handleAction(const std::string& action, int64_t now) {
    if (action.empty()) {
        return;
    }
    // While the bus is lent out, only Test actions pass, still debounced, so test patterns can run
    // while another program holds the bus.
    if (OLEDPage::oledForcedOff) {
        if ((action == "Test" || action == "Test/Down") && now - lastAction > MIN_ACTION_GAP_US) {
            printf("Action: %s\n", action.c_str());
            lastAction = now;
            if (OLEDPage::currentPage) {
                OLEDPage::currentPage->doAction(action);
            }
        }
        return;
    }
    if (screenBlanked) {
        // The press only wakes the display.
        screenBlanked = false;
        // Resetting lastAction restarts the blank timer and treats a second press within 70 ms as
        // bounce.
        lastAction = now;
        setInUse(true);
        OLEDPage::SetCurrentPage(status.get());
        return;
    }
    // Example: presses at 0 and 50000 µs; the second is dropped because 50000 is not above 70000.
    if (now - lastAction > MIN_ACTION_GAP_US) {
        printf("Action: %s\n", action.c_str());
        lastAction = now;
        if (OLEDPage::currentPage) {
            OLEDPage::currentPage->doAction(action);
        }
    }
}

void KIVOLEDUtils::cleanup() {
    for (const auto& in : inputActions) {
        // Analog descriptors are closed and "gpio" lines are released before the list is cleared.
        if (in->type == "ain" && in->fd >= 0) {
            close(in->fd);
        } else if (in->type == "gpio" && in->chip >= 0) {
            GPIOChipLayer::instance().release(in->chip, in->line);
        }
    }
    inputActions.clear();
    // The current page may be one the status page owns.
    OLEDPage::SetCurrentPage(nullptr);
    if (block) {
        // inUse is cleared before unmapping, so other processes see the panel as free.
        block->inUse = 0;
        munmap(const_cast<Block*>(block), BLOCK_SIZE);
        block = nullptr;
    }
}
