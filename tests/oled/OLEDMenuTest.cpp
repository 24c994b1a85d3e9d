// What the menu pages offer and do, without a panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "oled/KIVMainMenu.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDPage.h"
#include "oled/OLEDRequests.h"

namespace {

using Items = std::vector<std::string>;

TEST(OLEDMainMenu, ItemsFollowTheModeTheControlsAndEth0) {
    const Items tail = {"Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"};
    auto with = [&](Items head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(KIVMainMenu::itemsFor("Player", true, false), with({"Start Playlist", "KIV Mode"}));
    EXPECT_EQ(KIVMainMenu::itemsFor("Player", true, true), with({"Start Playlist", "KIV Mode", "Network"}));
    EXPECT_EQ(KIVMainMenu::itemsFor("Player", false, true), with({"Start Playlist", "KIV Mode"}));
    EXPECT_EQ(KIVMainMenu::itemsFor("Bridge", true, false), with({"Bridge Stats", "KIV Mode"}));
    EXPECT_EQ(KIVMainMenu::itemsFor("Remote", true, false), with({"KIV Mode"}));
}

class OLEDMenuPages : public ::testing::Test {
protected:
    void SetUp() override { OLEDPage::CloseDisplay(); }
    void TearDown() override { OLEDPage::SetCurrentPage(nullptr); }
    // Moves the selection to `item` and chooses it.
    static void choose(MenuOLEDPage& page, const std::string& item) {
        for (size_t i = 0; i < page.items.size() && page.items[page.index] != item; i++) {
            page.doAction("Down");
        }
        ASSERT_EQ(page.items[page.index], item);
        page.doAction("Enter");
    }
    KIVStatusOLEDPage status;
};

TEST_F(OLEDMenuPages, ResetAreasAreMarkedToggledAndListed) {
    ResetPage reset(&status);
    OLEDPage::SetCurrentPage(&reset);
    EXPECT_EQ(reset.areaList(), "");
    choose(reset, "  Outputs");
    choose(reset, "  Media");
    EXPECT_EQ(reset.areaList(), "channeloutputs,media");
    choose(reset, "* Media");
    EXPECT_EQ(reset.areaList(), "channeloutputs");
    choose(reset, "-------------");
    choose(reset, "All");
    choose(reset, "* Media");
    EXPECT_EQ(reset.areaList(), "networking,config,channeloutputs,settings,sequences,playlists,schedule");
    choose(reset, "Back");
    EXPECT_EQ(OLEDPage::currentPage, &status);
}

TEST_F(OLEDMenuPages, MultisyncTogglesAndBackReturnsToTheMainMenu) {
    KIVMainMenu main(&status);
    TestingMenuOLEDPage testing(&status, &main);
    OLEDPage::SetCurrentPage(&testing);
    choose(testing, " Enable Multisync");
    EXPECT_TRUE(testing.multisync);
    EXPECT_EQ(testing.items[0], "*Enable Multisync");
    choose(testing, "*Enable Multisync");
    EXPECT_FALSE(testing.multisync);
    EXPECT_EQ(testing.items[0], " Enable Multisync");
    choose(testing, "Back");
    EXPECT_EQ(OLEDPage::currentPage, &main);
}

TEST(OLEDTestPatterns, EveryMenuPatternIsADaemonCommand) {
    struct Case {
        const char* pattern;
        const char* command; // "" when the pattern is refused
        Items args;
    };
    const Case cases[] = {
        {"Off", "Test Stop", {}},
        {"White", "Test Start", {"1000", "Single Color", "--ALL--", "", "#FFFFFF"}},
        {"Red", "Test Start", {"1000", "Single Color", "--ALL--", "", "#FF0000"}},
        {"Green", "Test Start", {"1000", "Single Color", "--ALL--", "", "#00FF00"}},
        {"Blue", "Test Start", {"1000", "Single Color", "--ALL--", "", "#0000FF"}},
        {"R-G-B Cycle", "Test Start", {"1000", "RGB Cycle", "--ALL--", "", "FF000000FF000000FF"}},
        {"R-G-B-W Cycle", "Test Start", {"1000", "RGB Cycle", "--ALL--", "", "FF000000FF000000FFFFFFFF"}},
        {"R-G-B-W-N Cycle", "Test Start", {"1000", "RGB Cycle", "--ALL--", "", "FF000000FF000000FFFFFFFF000000"}},
        {"R-G-B Chase", "Test Start", {"1000", "RGB Chase", "--ALL--", "", "FF000000FF000000FF"}},
        {"R-G-B-W Chase", "Test Start", {"1000", "RGB Chase", "--ALL--", "", "FF000000FF000000FFFFFFFF"}},
        {"R-G-B-W-N Chase", "Test Start", {"1000", "RGB Chase", "--ALL--", "", "FF000000FF000000FFFFFFFF000000"}},
        {"R-X Chase", "", {}},
        {"R-G-B Sparkle", "", {}},
        {"Purple", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Json::Value command = KIVStatusOLEDPage::testCommand(c.pattern);
        if (!*c.command) {
            EXPECT_TRUE(command.isNull());
            continue;
        }
        EXPECT_EQ(command["command"].asString(), c.command);
        Items args;
        for (const Json::Value& a : command["args"]) {
            args.push_back(a.asString());
        }
        EXPECT_EQ(args, c.args);
    }
}

TEST_F(OLEDMenuPages, CancellingAPromptReturnsToTheMenuThatOpenedIt) {
    KIVMainMenu main(&status);
    RebootPromptPage prompt(&main);
    OLEDPage::SetCurrentPage(&prompt);
    prompt.doAction("Enter");  // "Cancel" is selected first
    EXPECT_EQ(OLEDPage::currentPage, &main);
    OLEDPage::SetCurrentPage(&prompt);
    prompt.doAction("Down");
    prompt.doAction("Back");   // Back always cancels
    EXPECT_EQ(OLEDPage::currentPage, &main);
}

TEST(OLEDRequests, PlaylistNamesAreEscapedAndStatisticsTabulated) {
    EXPECT_EQ(escapeUrlSegment("My Show"), "My%20Show");
    EXPECT_EQ(escapeUrlSegment("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(BridgeStatsPage::linesFor(""), Items{"Univ    Pckts  Err"});
    EXPECT_EQ(BridgeStatsPage::linesFor(R"({"universes": [{"id": 1, "packetsReceived": 1234, "errors": 2},
                                                          {"id": "x", "packetsReceived": null}]})"),
              (Items{"Univ    Pckts  Err", "1        1234    2", "0           0    0"}));
}

TEST(OLEDStatusPage, ModeTextFromTheDaemonsStatus) {
    KIVStatusOLEDPage status;
    for (auto [name, text] : {std::pair<const char*, const char*>{"bridge", "Bridge"}, {"player", "Player"},
                              {"master", "Player"}, {"remote", "Remote"}}) {
        Json::Value s;
        s["mode_name"] = name;
        status.setStatus(s);
        EXPECT_EQ(status.getModeText(), text);
    }
    status.setStatus(Json::Value());
    EXPECT_EQ(status.getModeText(), "");
}

}  // namespace
