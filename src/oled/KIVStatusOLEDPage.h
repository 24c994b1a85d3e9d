#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "oled/OLEDPage.h"

class KIVMainMenu;

// The home page: the daemon's mode, player state, playlist, time left, clock and sensors,
// from kivd's "/kivd/status", refreshed by doIteration. Any navigation key opens the main
// menu, which this page owns. Used from the utility's single thread.
class KIVStatusOLEDPage : public OLEDPage {
public:
    KIVStatusOLEDPage();
    ~KIVStatusOLEDPage() override;

    void displaying() override;
    bool doIteration(bool& displayOn) override;
    bool doAction(const std::string& action) override;

    // "Player", "Bridge", "Remote" (a master counts as a player), or "" before kivd answered.
    const std::string& getModeText() const { return modeText; }
    // Starts (or with "Off" stops) an output test pattern through the web server.
    void runTest(const std::string& pattern, bool multisync);
    // Takes a status object as kivd's "/kivd/status" returns it (tests feed their own).
    void setStatus(const Json::Value& status);
    void display();

private:
    std::string modeText;
    Json::Value status;
    bool testing = false;
    std::unique_ptr<KIVMainMenu> mainMenu;
};
