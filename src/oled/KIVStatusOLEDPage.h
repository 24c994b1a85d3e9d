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
    // Starts a test pattern of the testing menu ("White", "R-G-B-W-N Chase", ...) on kivd,
    // or with "Off" stops it, through kivd's "Test Start"/"Test Stop" commands; with
    // multisync the other players are sent the command too.
    void runTest(const std::string& pattern, bool multisync);
    // Stops the pattern this page started, if one runs (on the players it went to).
    void stopTest();
    bool testRunning() const { return testing; }
    // The command object kivd runs for a menu pattern; null for an unknown pattern.
    static Json::Value testCommand(const std::string& pattern);
    // Takes a status object as kivd's "/kivd/status" returns it (tests feed their own).
    void setStatus(const Json::Value& status);
    void display();

private:
    std::string modeText;
    Json::Value status;
    bool testing = false;       // a pattern started here runs
    bool testMultisync = false; // ... and went to the other players too
    std::unique_ptr<KIVMainMenu> mainMenu;
};
