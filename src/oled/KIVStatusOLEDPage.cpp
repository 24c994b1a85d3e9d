/*
 * Shows kivd's status and drives its test patterns. doIteration fetches "/kivd/status", setStatus
 * stores the object and derives modeText, and display draws from that stored object. doAction
 * opens a main menu that is created on first use and then kept, or toggles a pattern through
 * runTest. runTest posts what testCommand builds and records in testing and testMultisync what
 * stopTest must later undo.
 */
#include "oled/KIVStatusOLEDPage.h"

#include <cstdio>

#include "common.h"
#include "oled/KIVMainMenu.h"
#include "oled/OLEDRequests.h"

KIVStatusOLEDPage::KIVStatusOLEDPage() = default;
KIVStatusOLEDPage::~KIVStatusOLEDPage() = default;

void KIVStatusOLEDPage::displaying() {
    display();
}

void KIVStatusOLEDPage::setStatus(const Json::Value& s) {
    // Anything but an object, such as the result of a failed request or parse, becomes an empty
    // value. Any non-empty mode name other than "bridge" or "remote" shows as "Player".
    status = s.isObject() ? s : Json::Value();
    std::string mode = status["mode_name"].asString();
    if (mode == "bridge") {
        modeText = "Bridge";
    } else if (mode == "remote") {
        modeText = "Remote";
    } else if (mode.empty()) {
        modeText = "";
    } else {
        modeText = "Player";
    }
}

bool KIVStatusOLEDPage::doIteration(bool& displayOn) {
    Json::Value s;
    std::string body = doCurlGet(kivdUrl("/kivd/status"), 1000), error;
    if (body.empty() || !ParseJson(body, s, error)) {
        s = Json::Value();
    }
    setStatus(s);
    displayOn = true;
    // Status is refreshed on every pass even while another page is current, but it is drawn only
    // when this page is showing.
    if (currentPage == this) {
        display();
    }
    return true;
}

void KIVStatusOLEDPage::display() {
    clearDisplay();
    if (status.isNull()) {
        printStringCentered(10, "kivd is not running");
        flushDisplay();
        return;
    }
    int y = 0;
    auto line = [&y](const std::string& text) {
        printString(0, y, text);
        y += 9;
    };
    line("Mode: " + modeText);
    line("Status: " + status["status_name"].asString());
    // The playlist inside current_playlist wins over the top-level one. Time left is shown only
    // when there is a playlist.
    std::string playlist = status["current_playlist"]["playlist"].asString();
    if (playlist.empty()) {
        playlist = status["playlist"].asString();
    }
    if (!playlist.empty()) {
        line("Playlist: " + playlist);
        line("Left: " + status["time_remaining"].asString());
    }
    const Json::Value& sensors = status["sensors"];
    // Sensor lines stop above the bottom 9 rows, which are kept for the clock. On a 64-row panel
    // with all four lines above them, sensors land at y 36 and 45; the next would start at 54, and
    // 54 + 8 > 55 ends the loop.
    for (Json::ArrayIndex i = 0; sensors.isArray() && i < sensors.size() && y + 8 <= height() - 9; i++) {
        line(sensors[i]["label"].asString() + sensors[i]["formatted"].asString());
    }
    if (!status["timeStr"].asString().empty()) {
        printStringCentered(height() - 8, status["timeStr"].asString());
    }
    flushDisplay();
}

bool KIVStatusOLEDPage::doAction(const std::string& action) {
    // "Test/Down" opens the menu here rather than a pattern. The menu is built once and reused on
    // every later press.
    if (action == "Enter" || action == "Down" || action == "Up" || action == "Test/Down") {
        if (!mainMenu) {
            mainMenu = std::make_unique<KIVMainMenu>(this);
        }
        SetCurrentPage(mainMenu.get());
        return true;
    }
    if (action == "Test") {
        // A lone test button (also while the bus is lent out) switches a pattern on and off.
        runTest(testing ? "Off" : "R-G-B Cycle", false);
        return true;
    }
    return false;
}

Json::Value KIVStatusOLEDPage::testCommand(const std::string& pattern) {
    Json::Value command(Json::objectValue);
    command["args"] = Json::Value(Json::arrayValue);
    if (pattern == "Off") {
        command["command"] = "Test Stop";
        return command;
    }
    std::string type, colours;
    if (pattern == "White" || pattern == "Red" || pattern == "Green" || pattern == "Blue") {
        type = "Single Color";
        colours = pattern == "White"   ? "#FFFFFF"
                  : pattern == "Red"   ? "#FF0000"
                  : pattern == "Green" ? "#00FF00"
                                       : "#0000FF";
    } else {
        // "R-G-B-W-N Chase": the colour steps, then how they move.
        const size_t blank = pattern.find(' ');
        // A pattern with no blank, or with a movement word other than "Cycle" or "Chase", is
        // unknown.
        const std::string how = blank == std::string::npos ? "" : pattern.substr(blank + 1);
        if (how != "Cycle" && how != "Chase") {
            return Json::Value();
        }
        type = "RGB " + how;
        // Each step letter adds six hex digits, so "R-G-B Cycle" gives type "RGB Cycle" and
        // colours "FF000000FF000000FF". Any other letter rejects the whole pattern.
        for (const std::string& step : split(pattern.substr(0, blank), '-')) {
            const char* rgb = step == "R"   ? "FF0000"
                              : step == "G" ? "00FF00"
                              : step == "B" ? "0000FF"
                              : step == "W" ? "FFFFFF"
                              : step == "N" ? "000000"
                                            : nullptr;
            if (!rgb) {
                return Json::Value();
            }
            colours += rgb;
        }
    }
    command["command"] = "Test Start";
    for (const std::string& arg : {std::string("1000"), type, std::string("--ALL--"), std::string(), colours}) {
        command["args"].append(arg);
    }
    return command;
}

void KIVStatusOLEDPage::runTest(const std::string& pattern, bool multisync) {
    Json::Value command = testCommand(pattern);
    if (command.isNull()) {
        printf("Unknown test pattern %s\n", pattern.c_str());
        return;
    }
    if (doCurlPost(kivdUrl("/command"), SaveJsonToString(command), 1000)) {
        // testing changes only when kivd took the command, so a failed stop leaves it set and a
        // later stopTest tries again.
        testing = pattern != "Off";
    } else {
        printf("kivd did not take the test pattern %s\n", pattern.c_str());
    }
    // Other players are only sent the command; this one has run it above.
    if (multisync) {
        // The copy goes out even when the local post failed, and its own result is not checked.
        command["multisyncCommand"] = true;
        doCurlPost(kivdUrl("/command"), SaveJsonToString(command), 1000);
    }
    // This is updated only while a pattern runs, so stopTest sends "Off" to the same players that
    // the start went to.
    if (testing) {
        testMultisync = multisync;
    }
}

void KIVStatusOLEDPage::stopTest() {
    if (testing) {
        runTest("Off", testMultisync);
    }
}
