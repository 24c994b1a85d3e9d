// What the menu pages offer and do, without a panel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "common.h"
#include "settings.h"
#include "oled/KIVMainMenu.h"
#include "oled/KIVStatusOLEDPage.h"
#include "oled/OLEDPage.h"
#include "oled/OLEDRequests.h"

namespace {

using Items = std::vector<std::string>;

// itemsFor takes the mode text and two flags and puts a mode-dependent head before the fixed tail:
// "Player" leads with "Start Playlist", "Bridge" with "Bridge Stats", "Remote" with only "KIV
// Mode". "Network" joins the head only when both flags are true, as the first three cases show.
TEST(OLEDMainMenu, ItemsFollowTheModeTheControlsAndEth0) {
    const Items tail = {"Tethering", "Testing", "Reboot", "Shutdown", "Reset", "About", "Back"};
    // head is taken by value, so each expectation appends the tail to its own fresh list.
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
    // Each test starts with the display closed. TearDown clears the current page because the pages
    // are locals of the test, and the stored pointer would otherwise outlive them.
    void SetUp() override { OLEDPage::CloseDisplay(); }
    void TearDown() override { OLEDPage::SetCurrentPage(nullptr); }
    // Moves the selection to `item` and chooses it.
    static void choose(MenuOLEDPage& page, const std::string& item) {
        // The loop stops after at most items.size() presses, so an item that is not on the page
        // ends the search instead of cycling forever, and the ASSERT then fails. A fatal assertion
        // here returns only from choose; the calling test carries on.
        for (size_t i = 0; i < page.items.size() && page.items[page.index] != item; i++) {
            page.doAction("Down");
        }
        ASSERT_EQ(page.items[page.index], item);
        page.doAction("Enter");
    }
    // The shared parent page: the reset page's Back returns here, and the testing menu gets it as
    // its first argument.
    KIVStatusOLEDPage status;
};

TEST_F(OLEDMenuPages, ResetAreasAreMarkedToggledAndListed) {
    ResetPage reset(&status);
    OLEDPage::SetCurrentPage(&reset);
    // Nothing is marked on a new page, so the list is empty.
    EXPECT_EQ(reset.areaList(), "");
    // Unmarked entries carry two leading spaces. Choosing one marks it, and from then on it is
    // found as "* " plus its name.
    choose(reset, "  Outputs");
    choose(reset, "  Media");
    // Marked areas are joined with commas and no spaces, in menu order, and the "Outputs" entry
    // contributes "channeloutputs".
    EXPECT_EQ(reset.areaList(), "channeloutputs,media");
    choose(reset, "* Media");
    EXPECT_EQ(reset.areaList(), "channeloutputs");
    choose(reset, "-------------");
    // Choosing "All" marks every area, Media included. That is why "* Media" can be chosen next,
    // dropping it from the full list.
    choose(reset, "All");
    choose(reset, "* Media");
    EXPECT_EQ(reset.areaList(), "networking,config,channeloutputs,settings,sequences,playlists,schedule");
    choose(reset, "Back");
    EXPECT_EQ(OLEDPage::currentPage, &status);
}

// The multisync entry keeps its marker in its first character (a space or "*") with no gap before
// the name. Its label therefore changes with every toggle, and the next choose must use the new
// label.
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
    // Back goes to the page given as the second constructor argument, not to the status page.
    EXPECT_EQ(OLEDPage::currentPage, &main);
}

// testCommand turns a menu pattern name into a Json object with "command" and "args". A pattern it
// refuses yields a null value.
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
        // For a case whose command string is empty, only the null result is checked, and the
        // argument comparison is skipped.
        if (!*c.command) {
            EXPECT_TRUE(command.isNull());
            continue;
        }
        EXPECT_EQ(command["command"].asString(), c.command);
        Items args;
        // On this const value a missing "args" member reads as null, and iterating null gives no
        // elements, so "Test Stop" matches with an empty list.
        for (const Json::Value& a : command["args"]) {
            args.push_back(a.asString());
        }
        EXPECT_EQ(args, c.args);
    }
}

// Stands in for kivd's API on a loopback port of its own: answers every request with
// 200 and "{}", and keeps the bodies of the POSTs to "/command".
class CommandRecorder {
public:
    // port is declared before listenFd, so it is already 0 when listenOnLoopback receives it.
    // After construction the test reads port to aim APIPort at the recorder.
    CommandRecorder() : listenFd(testnet::listenOnLoopback(port)) {
        // The worker starts only once the listening socket exists, since serve polls it straight
        // away.
        worker = std::thread([this] { serve(); });
    }
    ~CommandRecorder() {
        // serve checks stop after every 50 ms poll timeout, so join returns soon after, although a
        // connection in progress can hold it up to the 2 s read timeout. The listening socket is
        // closed only after the thread has ended, so serve never polls a closed descriptor.
        stop = true;
        worker.join();
        close(listenFd);
    }
    // The commands received so far, each as {"command", "args", ["multisyncCommand"]}.
    std::vector<Json::Value> commands() {
        // Returns a copy taken under the lock, so the test can inspect it while serve may still
        // append.
        std::lock_guard<std::mutex> lk(lock);
        return received;
    }
    int port = 0;

private:
    // Handles one connection at a time. It waits for a client and reads until the headers and the
    // announced body have arrived, the peer closes, or 2 s pass without data. It then records the
    // body if the request is a command, and always replies.
    void serve() {
        while (!stop) {
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const int fd = accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            std::string data;
            char buf[4096];
            size_t headerEnd = std::string::npos, length = 0;
            for (pollfd c{fd, POLLIN, 0}; poll(&c, 1, 2000) == 1;) {
                const ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n <= 0) break;
                data.append(buf, size_t(n));
                // The header end is searched for only until it is found. Content-Length counts
                // only if it appears before that end; the offset 16 skips the "Content-Length: "
                // prefix. With the blank line starting at 100 and a length of 30, reading stops
                // once 134 bytes are in. The match is case-sensitive, and a missing header means a
                // length of 0.
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    const size_t at = data.find("Content-Length: ");
                    length = at < headerEnd ? strtoul(data.c_str() + at + 16, nullptr, 10) : 0;
                }
                if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length) break;
            }
            // Only requests whose first line starts with "POST /command " are kept. The body after
            // the blank line is parsed as Json.
            if (headerEnd != std::string::npos && data.rfind("POST /command ", 0) == 0) {
                Json::Value command;
                LoadJsonFromString(data.substr(headerEnd + 4), command);
                std::lock_guard<std::mutex> lk(lock);
                received.push_back(command);
            }
            // Every request gets the same fixed reply. MSG_NOSIGNAL stops a client that has
            // already gone from raising SIGPIPE in the test.
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(fd);
        }
    }
    int listenFd = -1;
    std::thread worker;
    // Atomic because the test thread sets it while the worker reads it.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<Json::Value> received;
};

TEST_F(OLEDMenuPages, MultisyncPatternsGoToThePlayersAndBackStopsThemThere) {
    CommandRecorder kivd;
    // The pages reach the API on this port, so their commands land in the recorder.
    SetSetting("APIPort", kivd.port);
    KIVMainMenu main(&status);
    TestingMenuOLEDPage testing(&status, &main);
    OLEDPage::SetCurrentPage(&testing);
    choose(testing, " Enable Multisync");
    choose(testing, "R-G-B-W Chase");
    EXPECT_TRUE(status.testRunning());
    testing.doAction("Back");
    EXPECT_EQ(OLEDPage::currentPage, &main);
    EXPECT_FALSE(status.testRunning());
    // Cleared before the assertions, because a failing ASSERT returns from the test. The setting
    // would otherwise keep naming a port whose recorder is gone.
    SetSetting("APIPort", "");

    // Each command runs here first, then goes to the other players.
    const std::vector<Json::Value> got = kivd.commands();
    ASSERT_EQ(got.size(), 4u);
    const char* names[] = {"Test Start", "Test Start", "Test Stop", "Test Stop"};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i]["command"].asString(), names[i]);
        // Even positions are the local copies and lack multisyncCommand, which asBool reads as
        // false when missing; odd positions carry it set to true.
        EXPECT_EQ(got[i]["multisyncCommand"].asBool(), i % 2 == 1);
    }
    // The local start has the same args as the plain pattern command.
    EXPECT_EQ(got[0]["args"], KIVStatusOLEDPage::testCommand("R-G-B-W Chase")["args"]);
}

TEST_F(OLEDMenuPages, CancellingAPromptReturnsToTheMenuThatOpenedIt) {
    KIVMainMenu main(&status);
    RebootPromptPage prompt(&main);
    OLEDPage::SetCurrentPage(&prompt);
    prompt.doAction("Enter");  // "Cancel" is selected first
    EXPECT_EQ(OLEDPage::currentPage, &main);
    // Enter made main the current page, so the prompt is made current again for the second way
    // out.
    OLEDPage::SetCurrentPage(&prompt);
    prompt.doAction("Down");
    prompt.doAction("Back");   // Back always cancels
    EXPECT_EQ(OLEDPage::currentPage, &main);
}

TEST(OLEDRequests, PlaylistNamesAreEscapedAndStatisticsTabulated) {
    // Space, slash and question mark become percent escapes in upper-case hex.
    EXPECT_EQ(escapeUrlSegment("My Show"), "My%20Show");
    EXPECT_EQ(escapeUrlSegment("a/b?c"), "a%2Fb%3Fc");
    // Empty input yields only the heading line.
    EXPECT_EQ(BridgeStatsPage::linesFor(""), Items{"Univ    Pckts  Err"});
    // Rows follow the heading's columns: the id at the left, packets right-aligned to column 13
    // and errors to column 18. A non-numeric id, a null packet count and a missing error count
    // each show as 0.
    EXPECT_EQ(BridgeStatsPage::linesFor(R"({"universes": [{"id": 1, "packetsReceived": 1234, "errors": 2},
                                                          {"id": "x", "packetsReceived": null}]})"),
              (Items{"Univ    Pckts  Err", "1        1234    2", "0           0    0"}));
}

TEST(OLEDStatusPage, ModeTextFromTheDaemonsStatus) {
    // mode_name maps to display text. "master" shows as "Player", and a status without mode_name
    // gives an empty text.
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
