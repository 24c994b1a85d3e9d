#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oled/OLEDMenuPages.h"

class KIVStatusOLEDPage;

// The main menu. Its items are rebuilt each time it is shown, from the mode the status page
// reports. Owns the sub-page it opened last and the prompt it opened last.
class KIVMainMenu : public MenuOLEDPage {
public:
    explicit KIVMainMenu(KIVStatusOLEDPage* statusPage);
    ~KIVMainMenu() override;

    void displaying() override;
    bool itemSelected(const std::string& item) override;

    // The items for a mode text ("Player", "Bridge", "Remote"); "Network" only with four
    // direction controls and an interface named exactly "eth0".
    static std::vector<std::string> itemsFor(const std::string& mode, bool fourDirections, bool hasEth0);
    static bool systemHasEth0();

private:
    void showPlaylists();
    void showTethering();
    void show(std::unique_ptr<OLEDPage> page);

    KIVStatusOLEDPage* statusPage;
    std::unique_ptr<OLEDPage> child;
    std::unique_ptr<OLEDPage> prompt;
};

// Output test patterns run by kivd; " Enable Multisync" toggles to "*Enable Multisync"
// (patterns then go to the other players too).
class TestingMenuOLEDPage : public MenuOLEDPage {
public:
    TestingMenuOLEDPage(KIVStatusOLEDPage* statusPage, OLEDPage* parent);
    bool itemSelected(const std::string& item) override;
    // "Back" (button or item) stops a running pattern on the way out.
    bool doAction(const std::string& action) override;
    bool multisync = false;

private:
    void leave();
    KIVStatusOLEDPage* statusPage;
};

// Choose configuration areas ("*" marks one) and reset them through the web server.
class ResetPage : public MenuOLEDPage {
public:
    explicit ResetPage(OLEDPage* parent);
    bool itemSelected(const std::string& item) override;
    // "networking,config,..." of the marked areas without the last comma; "" when none.
    std::string areaList() const;
    void performReset();

private:
    std::unique_ptr<OLEDPage> prompt;
};

// Confirm, then reboot or shut down the board (runPowerCommand); "Cancel" returns.
class RebootPromptPage : public PromptOLEDPage {
public:
    explicit RebootPromptPage(OLEDPage* parent);
};

class ShutdownPromptPage : public PromptOLEDPage {
public:
    explicit ShutdownPromptPage(OLEDPage* parent);
};

// Received packets and errors per universe from kivd's "/kivd/e131stats", refreshed with
// every periodic update.
class BridgeStatsPage : public ListOLEDPage {
public:
    explicit BridgeStatsPage(OLEDPage* parent);
    void displaying() override;
    bool doIteration(bool& displayOn) override;
    // The lines for a statistics reply.
    static std::vector<std::string> linesFor(const std::string& body);
};
