#pragma once

#include <functional>
#include <string>
#include <vector>

#include "oled/OLEDPage.h"

// A titled list of items, one selected. "Up"/"Down" move the selection (wrapping, so two
// buttons suffice), "Enter" passes the selected item's text to itemSelected, "Back" returns
// to the parent. Items with a leading blank are shown indented.
class MenuOLEDPage : public TitledOLEDPage {
public:
    MenuOLEDPage(const std::string& title, const std::vector<std::string>& items, OLEDPage* parent);

    void displaying() override { display(); }
    bool doAction(const std::string& action) override;
    virtual void display();
    // The default passes the item to the handler, if any.
    virtual bool itemSelected(const std::string& item);

    std::vector<std::string> items;
    int index = 0;
    OLEDPage* parent;
    std::function<bool(const std::string&)> handler;
};

// A titled, read-only list of lines; "Up"/"Down" scroll, "Back"/"Enter" return to the parent.
class ListOLEDPage : public TitledOLEDPage {
public:
    ListOLEDPage(const std::string& title, const std::vector<std::string>& lines, OLEDPage* parent);

    void displaying() override { display(); }
    bool doAction(const std::string& action) override;
    void display();
    // Small arrows at the right edge when there is more above or below.
    void displayScrollArrows(int y);

    std::vector<std::string> lines;
    int offset = 0;
    OLEDPage* parent;
};

// A question with a row of choices. "Up"/"Down" move between choices, "Enter" passes the
// chosen text to the handler, "Back" counts as the first choice (the cautious one).
class PromptOLEDPage : public TitledOLEDPage {
public:
    PromptOLEDPage(const std::string& title, const std::string& message, const std::string& text,
                   const std::vector<std::string>& choices, std::function<void(const std::string&)> handler);

    void displaying() override { display(); }
    bool doAction(const std::string& action) override;
    void display();

    std::string message;
    std::string text;
    std::vector<std::string> choices;
    int index = 0;
    std::function<void(const std::string&)> handler;
};
