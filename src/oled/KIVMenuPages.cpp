// The main menu's sub-pages: test patterns, reset, reboot and shutdown prompts, bridge
// statistics.
#include <cstdio>
#include <functional>

#include <json/json.h>

#include "common.h"
#include "oled/KIVMainMenu.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDRequests.h"
#include "oled/PowerCommand.h"

// Item 0 must stay the multisync toggle, because itemSelected rewrites items[0] directly; its
// first character (space or "*") is the on/off marker.
TestingMenuOLEDPage::TestingMenuOLEDPage(KIVStatusOLEDPage* s, OLEDPage* parent)
    : MenuOLEDPage("Testing",
                   {" Enable Multisync", "Off", "White", "Red", "Green", "Blue", "R-G-B Cycle", "R-G-B-W Cycle",
                    "R-G-B-W-N Cycle", "R-G-B Chase", "R-G-B-W Chase", "R-G-B-W-N Chase", "Back"},
                   parent),
      statusPage(s) {}

bool TestingMenuOLEDPage::itemSelected(const std::string& item) {
    // Compares from the second character so both " Enable Multisync" and "*Enable Multisync"
    // match; the size check keeps compare from throwing out_of_range on an empty item.
    if (item.size() > 1 && item.compare(1, std::string::npos, "Enable Multisync") == 0) {
        multisync = !multisync;
        // display() redraws the menu with the new marker.
        items[0] = multisync ? "*Enable Multisync" : " Enable Multisync";
        display();
    } else if (item == "Back") {
        leave();
    } else {
        // Every other item, "Off" included, is passed as the pattern name together with the
        // current multisync flag; after "Off" the menu leaves for the status page without calling
        // stopTest.
        statusPage->runTest(item, multisync);
        if (item == "Off") {
            SetCurrentPage(statusPage);
        }
    }
    return true;
}

// The Back button takes the same path as the Back item, so it also stops a running pattern; other
// actions get the menu's usual navigation.
bool TestingMenuOLEDPage::doAction(const std::string& action) {
    if (action == "Back") {
        leave();
        return true;
    }
    return MenuOLEDPage::doAction(action);
}

void TestingMenuOLEDPage::leave() {
    // Patterns are for while someone looks at the lights from this menu.
    statusPage->stopTest();
    SetCurrentPage(parent);
}

namespace {

// Cancel returns to `parent`; the other choice powers the board down and leaves nothing
// on screen that could change meanwhile.
std::function<void(const std::string&)> powerChoice(OLEDPage* parent, const std::string& what,
                                                    const std::string& message) {
    // Captures parent and both strings by value, so the callback stays usable after powerChoice
    // returns.
    return [=](const std::string& choice) {
        if (choice == "Cancel") {
            OLEDPage::SetCurrentPage(parent);
            return;
        }
        // With no current page, no periodic iteration can redraw over the message before the power
        // command runs.
        OLEDPage::SetCurrentPage(nullptr);
        OLEDPage::clearDisplay();
        OLEDPage::printString(4, 17, message, true);
        OLEDPage::flushDisplay();
        runPowerCommand(what);
    };
}

}  // namespace

RebootPromptPage::RebootPromptPage(OLEDPage* parent)
    : PromptOLEDPage("Reboot?", "Reboot KIVD?", "", {"Cancel", "Reboot"}, powerChoice(parent, "reboot", "Rebooting...")) {}

ShutdownPromptPage::ShutdownPromptPage(OLEDPage* parent)
    : PromptOLEDPage("Shutdown?", "Shutdown KIVD?", "", {"Cancel", "Shutdown"},
                     powerChoice(parent, "shutdown", "Shutdown...")) {}

namespace {
// Pairs of menu label and the area name sent to the web server. areaList matches each label
// against an item's text after its two-character prefix, so a label must equal a menu item with
// that prefix removed.
const char* const AREAS[][2] = {{"Networking", "networking"}, {"Configuration", "config"},
                                {"Outputs", "channeloutputs"}, {"Settings", "settings"},
                                {"Sequences", "sequences"},    {"Media", "media"},
                                {"Playlists", "playlists"},    {"Schedule", "schedule"}};
}

// Area items carry a two-character prefix, a marker (space or "*") and then a space. "All", the
// separator and the action items do not, which keeps them out of marking and out of areaList.
ResetPage::ResetPage(OLEDPage* parent)
    : MenuOLEDPage("Reset KIV",
                   {"Perform Reset", "Back", "-------------", "All", "  Networking", "  Configuration", "  Outputs",
                    "  Settings", "  Sequences", "  Media", "  Playlists", "  Schedule"},
                   parent) {}

bool ResetPage::itemSelected(const std::string& item) {
    if (item == "Back") {
        SetCurrentPage(parent);
        return true;
    }
    if (item == "Perform Reset") {
        // The prompt is held in `prompt` so it lives while shown. Both answers return to this
        // page's parent, and "Yes" runs the reset first.
        prompt = std::make_unique<PromptOLEDPage>("Reset KIV?", "Reset KIV?", "", std::vector<std::string>{"No", "Yes"},
                                                  [this](const std::string& choice) {
                                                      if (choice == "Yes") {
                                                          performReset();
                                                      }
                                                      SetCurrentPage(parent);
                                                  });
        SetCurrentPage(prompt.get());
        return true;
    }
    // The separator line and empty items do nothing.
    if (item.empty() || item[0] == '-') {
        return true;
    }
    if (item == "All") {
        for (auto& i : items) {
            // "All" only marks and never unmarks. The prefix test skips "All" itself, the
            // separator and the action items.
            if (i.size() > 1 && (i[0] == ' ' || i[0] == '*') && i[1] == ' ') {
                i[0] = '*';
            }
        }
    } else if (item[0] == ' ' || item[0] == '*') {
        // `index` is the selected position; the marker is flipped in place, based on the character
        // the item had when selected.
        items[index][0] = item[0] == ' ' ? '*' : ' ';
    }
    display();
    return true;
}

std::string ResetPage::areaList() const {
    std::string list;
    // The outer loop over AREAS keeps the list in AREAS order rather than selection order.
    // Example: marking Media and then Networking gives "networking,media".
    for (const auto& area : AREAS) {
        for (const auto& i : items) {
            if (i.size() > 2 && i[0] == '*' && i.compare(2, std::string::npos, area[0]) == 0) {
                list += std::string(area[1]) + ",";
            }
        }
    }
    if (!list.empty()) {
        // Drops the trailing comma.
        list.pop_back();
    }
    return list;
}

void ResetPage::performReset() {
    printf("Performing reset\n");
    std::string areas = areaList();
    // When nothing is marked, no request is sent; the reply body is printed otherwise.
    if (!areas.empty()) {
        printf("%s\n", doCurlGet(webUrl("/resetConfig.php?areas=" + areas), 10000).c_str());
    }
}

BridgeStatsPage::BridgeStatsPage(OLEDPage* parent) : ListOLEDPage("Bridge Stats", {}, parent) {}

std::vector<std::string> BridgeStatsPage::linesFor(const std::string& body) {
    // The header row always comes first, so a failed fetch or a malformed reply shows only the
    // column titles.
    std::vector<std::string> lines = {"Univ    Pckts  Err"};
    Json::Value stats;
    std::string error;
    if (body.empty() || !ParseJson(body, stats, error) || !stats["universes"].isArray()) {
        return lines;
    }
    // A reply of another shape shows zeros rather than ending the utility.
    auto number = [](const Json::Value& v) { return v.isNumeric() ? (long long)v.asDouble() : 0LL; };
    for (const auto& u : stats["universes"]) {
        char line[64];
        // The id is left-aligned in 5 columns, packets are right-aligned in 8 and errors in 5.
        // Example: id 1, 1234 packets and 2 errors give "1        1234    2". Text past 63
        // characters is cut off.
        snprintf(line, sizeof(line), "%-5lld%8lld%5lld", number(u["id"]), number(u["packetsReceived"]),
                 number(u["errors"]));
        lines.push_back(line);
    }
    return lines;
}

void BridgeStatsPage::displaying() {
    // The data is fetched when the page is shown, so the first frame is not empty.
    lines = linesFor(doCurlGet(kivdUrl("/kivd/e131stats"), 1000));
    display();
}

bool BridgeStatsPage::doIteration(bool& displayOn) {
    // Statistics are fetched again on every iteration. displayOn is always set, so the utility
    // keeps the block's inUse word at 1 while this page runs; the page draws only while it is
    // current.
    lines = linesFor(doCurlGet(kivdUrl("/kivd/e131stats"), 1000));
    displayOn = true;
    if (currentPage == this) {
        display();
    }
    return true;
}
