/*
 * Builds the top-level OLED menu and the submenus it opens. The item list is rebuilt each time the
 * page is shown, from the status page's mode, the control layout and whether eth0 exists. A chosen
 * item either opens a child page owned by this menu or calls the local web API. Submenus give back
 * control by making this menu the current page again.
 */
#include "oled/KIVMainMenu.h"

#include <net/if.h>

#include <json/json.h>

#include "common.h"
#include "kivversion.h"
#include "oled/KIVNetworkOLEDPage.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDRequests.h"
#include "settings.h"

KIVMainMenu::KIVMainMenu(KIVStatusOLEDPage* s) : MenuOLEDPage("Main Menu", {}, s), statusPage(s) {}
KIVMainMenu::~KIVMainMenu() = default;

// For example, mode Bridge with four directions and eth0 gives Bridge Stats, KIV Mode, Network and
// the seven fixed items; mode Remote leaves out the first entry altogether.
std::vector<std::string> KIVMainMenu::itemsFor(const std::string& mode, bool fourDirections, bool hasEth0) {
    std::vector<std::string> items;
    if (mode == "Bridge") {
        items.push_back("Bridge Stats");
    } else if (mode != "Remote") {
        items.push_back("Start Playlist");
    }
    items.push_back("KIV Mode");
    if (fourDirections && hasEth0) {
        items.push_back("Network");
    }
    for (const char* i : {"Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"}) {
        items.push_back(i);
    }
    return items;
}

bool KIVMainMenu::systemHasEth0() {
    bool found = false;
    if (struct if_nameindex* names = if_nameindex()) {
        // The array from if_nameindex ends with an entry whose index is 0 and whose name is null.
        for (struct if_nameindex* n = names; n->if_index != 0 || n->if_name; n++) {
            if (n->if_name && std::string(n->if_name) == "eth0") {
                found = true;
            }
        }
        if_freenameindex(names);
    }
    return found;
}

void KIVMainMenu::displaying() {
    items = itemsFor(statusPage->getModeText(), has4DirectionControls, systemHasEth0());
    // The list may be shorter than on the last visit, for example when eth0 is gone, so an index
    // past its end goes back to the first item.
    if (index >= int(items.size())) {
        index = 0;
    }
    display();
}

void KIVMainMenu::show(std::unique_ptr<OLEDPage> page) {
    // Assigning child destroys the previously shown child page, so only one submenu page is kept
    // alive at a time.
    child = std::move(page);
    SetCurrentPage(child.get());
}

bool KIVMainMenu::itemSelected(const std::string& item) {
    if (item == "Start Playlist") {
        showPlaylists();
    } else if (item == "KIV Mode") {
        auto menu = std::make_unique<MenuOLEDPage>("KIVD Mode", std::vector<std::string>{" Player", " Remote", " Back"},
                                                   this);
        menu->handler = [this](const std::string& choice) {
            if (choice != " Back") {
                doCurlPut(webUrl("/api/settings/kivMode"), choice == " Player" ? "player" : "remote", 1000);
                doCurlGet(webUrl("/api/system/kivd/restart"), 10000);
            }
            SetCurrentPage(this);
            return true;
        };
        show(std::move(menu));
    } else if (item == "Bridge Stats") {
        show(std::make_unique<BridgeStatsPage>(this));
    } else if (item == "Network") {
        show(std::make_unique<KIVNetworkOLEDPage>(this));
    } else if (item == "Tethering") {
        showTethering();
    } else if (item == "Testing") {
        show(std::make_unique<TestingMenuOLEDPage>(statusPage, this));
    } else if (item == "Reboot") {
        show(std::make_unique<RebootPromptPage>(this));
    } else if (item == "Shutdown") {
        show(std::make_unique<ShutdownPromptPage>(this));
    } else if (item == "Reset") {
        show(std::make_unique<ResetPage>(this));
    } else if (item == "About") {
        std::string version = getKIVVersion();
        size_t dot = version.find('.');
        // Keeps the version up to the end of the digits after the first dot, so 5.3-12-g1 gives
        // 5.3. With no dot, or only digits after it, the whole string stays.
        size_t second = dot == std::string::npos ? dot : version.find_first_not_of("0123456789", dot + 1);
        show(std::make_unique<ListOLEDPage>(
            "About KIV",
            std::vector<std::string>{"Version: " + version.substr(0, second), "Branch: " + std::string(getKIVBranch())},
            this));
    } else if (item == "Back") {
        SetCurrentPage(statusPage);
    } else {
        return false;
    }
    return true;
}

void KIVMainMenu::showPlaylists() {
    std::vector<std::string> names;
    Json::Value list;
    std::string body = doCurlGet(webUrl("/api/playlists/playable"), 10000), error;
    // A failed or malformed response still yields the stop entries and Back, and non-string
    // entries are skipped.
    if (!body.empty() && ParseJson(body, list, error) && list.isArray()) {
        for (const auto& n : list) {
            if (n.isString()) {
                names.push_back(n.asString());
            }
        }
    }
    for (const char* i : {"-Stop Now-", "-Stop Gracefully-", "Back"}) {
        names.push_back(i);
    }
    auto menu = std::make_unique<MenuOLEDPage>("Playlist", names, this);
    menu->handler = [this](const std::string& choice) {
        if (choice == "-Stop Now-") {
            doCurlGet(webUrl("/api/playlists/stop"), 1000);
        } else if (choice == "-Stop Gracefully-") {
            doCurlGet(webUrl("/api/playlists/stopgracefully"), 1000);
        } else if (choice != "Back") {
            // The playlist name is escaped because it becomes one segment of the request path.
            doCurlGet(webUrl("/api/playlist/" + escapeUrlSegment(choice) + "/start"), 1000);
        }
        SetCurrentPage(this);
        return true;
    };
    show(std::move(menu));
}

void KIVMainMenu::showTethering() {
    std::vector<std::string> items = {" Automatic", " On", " Off", " Back"};
    int current = getSettingInt("EnableTethering", 0);
    if (current >= 0 && current <= 2) {
        // The stored setting 0, 1 or 2 marks its entry by replacing the leading space with an
        // asterisk. The handler compares from the second character, so the marker does not affect
        // the match.
        items[current][0] = '*';
    }
    auto menu = std::make_unique<MenuOLEDPage>("Tethering", items, this);
    menu->handler = [this](const std::string& choice) {
        std::string value = choice.substr(1) == "Automatic" ? "0" : choice.substr(1) == "On" ? "1"
                          : choice.substr(1) == "Off"       ? "2" : "";
        // Back, or any unmatched choice, returns to this menu without saving.
        if (value.empty()) {
            SetCurrentPage(this);
            return true;
        }
        doCurlPut(webUrl("/api/settings/EnableTethering"), value, 1000);
        doCurlPut(webUrl("/api/settings/rebootFlag"), "1", 1000);
        auto reboot = std::make_unique<RebootPromptPage>(this);
        reboot->title = "Reboot Required";
        // The reboot prompt is held in prompt rather than child, so the tethering menu held in
        // child is not replaced by it.
        prompt = std::move(reboot);
        SetCurrentPage(prompt.get());
        return true;
    };
    show(std::move(menu));
}
