#include "oled/KIVStatusOLEDPage.h"

#include "common.h"
#include "oled/KIVMainMenu.h"
#include "oled/OLEDRequests.h"

KIVStatusOLEDPage::KIVStatusOLEDPage() = default;
KIVStatusOLEDPage::~KIVStatusOLEDPage() = default;

void KIVStatusOLEDPage::displaying() {
    display();
}

void KIVStatusOLEDPage::setStatus(const Json::Value& s) {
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
    std::string playlist = status["current_playlist"]["playlist"].asString();
    if (playlist.empty()) {
        playlist = status["playlist"].asString();
    }
    if (!playlist.empty()) {
        line("Playlist: " + playlist);
        line("Left: " + status["time_remaining"].asString());
    }
    const Json::Value& sensors = status["sensors"];
    for (Json::ArrayIndex i = 0; sensors.isArray() && i < sensors.size() && y + 8 <= height() - 9; i++) {
        line(sensors[i]["label"].asString() + sensors[i]["formatted"].asString());
    }
    if (!status["timeStr"].asString().empty()) {
        printStringCentered(height() - 8, status["timeStr"].asString());
    }
    flushDisplay();
}

bool KIVStatusOLEDPage::doAction(const std::string& action) {
    if (action == "Enter" || action == "Down" || action == "Up" || action == "Test/Down") {
        if (!mainMenu) {
            mainMenu = std::make_unique<KIVMainMenu>(this);
        }
        SetCurrentPage(mainMenu.get());
        return true;
    }
    if (action == "Test") {
        // A lone test button (also while the bus is lent out) switches a pattern on and off.
        testing = !testing;
        runTest(testing ? "R-G-B Cycle" : "Off", false);
        return true;
    }
    return false;
}

void KIVStatusOLEDPage::runTest(const std::string& pattern, bool multisync) {
    Json::Value test;
    test["enabled"] = pattern == "Off" ? 0 : 1;
    test["multisync"] = multisync;
    std::string mode = "RGBCycle";
    std::string colours = "FF000000FF000000FF";
    if (pattern == "White" || pattern == "Red" || pattern == "Green" || pattern == "Blue") {
        mode = "SingleColor";
        test["color"] = pattern == "White" ? "#ffffff" : pattern == "Red" ? "#ff0000"
                                                       : pattern == "Green" ? "#00ff00" : "#0000ff";
    } else if (pattern.find("Chase") != std::string::npos) {
        mode = "RGBChase";
    }
    if (pattern.find("R-G-B-W") != std::string::npos) {
        colours += "FFFFFF";
    }
    if (pattern.find("-N ") != std::string::npos) {
        colours += "000000";
    }
    test["mode"] = mode;
    test["colorPattern"] = colours;
    test["cycleMS"] = 1000;
    test["channelSet"] = "1-8388608";
    doCurlPost(webUrl("/api/testmode"), SaveJsonToString(test), 1000);
}
