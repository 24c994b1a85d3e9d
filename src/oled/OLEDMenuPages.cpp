/*
 * Three page types share one selection helper and an 8-row line height: a scrolling menu, a
 * read-only list and a prompt with a row of choices. Each display clears the screen, draws the
 * title, then the body, and flushes. Each doAction redraws after a move and returns true for every
 * action it consumes.
 */
#include "oled/OLEDMenuPages.h"

namespace {
constexpr int LINE_HEIGHT = 8;

// "Up" and "Down" step the selection, wrapping at both ends so that two buttons can reach
// every item. False for any other action.
bool moveSelection(const std::string& action, int& index, int count) {
    if (action == "Up") {
        // With count 3 and index 0, Up gives (0 + 3 - 1) % 3 = 2; adding count first keeps the
        // remainder non-negative. An empty list pins index to 0.
        index = count ? (index + count - 1) % count : 0;
    } else if (action == "Down" || action == "Test/Down") {
        index = count ? (index + 1) % count : 0;
    } else {
        return false;
    }
    return true;
}
}  // namespace

MenuOLEDPage::MenuOLEDPage(const std::string& t, const std::vector<std::string>& i, OLEDPage* p)
    : TitledOLEDPage(t), items(i), parent(p) {}

void MenuOLEDPage::display() {
    clearDisplay();
    int y = displayTitle();
    int rows = (height() - y) / LINE_HEIGHT;
    // The items may have shrunk since the last draw.
    if (index >= int(items.size())) {
        index = 0;
    }
    // The window scrolls only enough to keep the selection on its last row. On a 64-row panel (64
    // - 11) / 8 = 6 rows fit, so index 7 shows items 2 to 7.
    int first = index >= rows ? index - rows + 1 : 0;
    for (int i = first; i < int(items.size()) && i < first + rows; i++, y += LINE_HEIGHT) {
        bool selected = i == index;
        // The selected row is drawn dark on a filled bar.
        if (selected) {
            fillRect(0, y, width(), LINE_HEIGHT);
            printString(2, y, ">" + items[i], false, false);
        } else {
            printString(2, y, items[i]);
        }
    }
    flushDisplay();
}

bool MenuOLEDPage::doAction(const std::string& action) {
    int n = int(items.size());
    if (moveSelection(action, index, n)) {
        display();
        return true;
    }
    if (action == "Back") {
        // Back is consumed even when there is no parent to return to.
        if (parent) {
            SetCurrentPage(parent);
        }
        return true;
    } else if (action == "Enter") {
        // An empty menu ignores Enter. The result of itemSelected is not used here.
        if (index < n) {
            itemSelected(items[index]);
        }
        return true;
    }
    return false;
}

bool MenuOLEDPage::itemSelected(const std::string& item) {
    return handler ? handler(item) : false;
}

ListOLEDPage::ListOLEDPage(const std::string& t, const std::vector<std::string>& l, OLEDPage* p)
    : TitledOLEDPage(t), lines(l), parent(p) {}

void ListOLEDPage::display() {
    clearDisplay();
    int y = displayTitle();
    int rows = (height() - y) / LINE_HEIGHT;
    int top = y;
    for (int i = offset; i < int(lines.size()) && i < offset + rows; i++, y += LINE_HEIGHT) {
        printString(0, y, lines[i]);
    }
    displayScrollArrows(top);
    flushDisplay();
}

void ListOLEDPage::displayScrollArrows(int y) {
    int rows = (height() - y) / LINE_HEIGHT;
    int x = width() - 6;
    if (offset > 0) {
        // The apex sits above the base, giving an up arrow at the body's top. The lower triangle
        // points down at the last pixel row.
        fillTriangle(x, y + 4, x + 4, y + 4, x + 2, y);
    }
    if (offset + rows < int(lines.size())) {
        int b = height() - 1;
        fillTriangle(x, b - 4, x + 4, b - 4, x + 2, b);
    }
}

bool ListOLEDPage::doAction(const std::string& action) {
    if (action == "Up") {
        offset = offset > 0 ? offset - 1 : 0;
    } else if (action == "Down" || action == "Test/Down") {
        // Down stops once the last line is at the top, so the window can scroll past a full page.
        // An empty list stays at 0.
        offset = offset + 1 < int(lines.size()) ? offset + 1 : offset;
    } else if (action == "Back" || action == "Enter") {
        if (parent) {
            SetCurrentPage(parent);
        }
        return true;
    } else {
        return false;
    }
    display();
    return true;
}

PromptOLEDPage::PromptOLEDPage(const std::string& t, const std::string& m, const std::string& tx,
                               const std::vector<std::string>& c, std::function<void(const std::string&)> h)
    : TitledOLEDPage(t), message(m), text(tx), choices(c), handler(std::move(h)) {}

void PromptOLEDPage::display() {
    clearDisplay();
    int y = displayTitle();
    printStringCentered(y + 2, message);
    if (!text.empty()) {
        printStringCentered(y + 12, text);
    }
    int x = 2;
    int row = height() - LINE_HEIGHT - 1;
    for (int i = 0; i < int(choices.size()); i++) {
        // The width is six pixels per character plus padding: "Yes" takes 22 pixels, and the next
        // choice starts at 2 + 22 + 6 = 30.
        int w = int(choices[i].size()) * 6 + 4;
        if (i == index) {
            fillRect(x - 2, row, w, LINE_HEIGHT + 1);
            printString(x, row + 1, ">" + choices[i], false, false);
        } else {
            printString(x, row + 1, choices[i]);
        }
        x += w + 6;
    }
    flushDisplay();
}

bool PromptOLEDPage::doAction(const std::string& action) {
    int n = int(choices.size());
    if (moveSelection(action, index, n)) {
        display();
        return true;
    }
    if (action == "Enter" || action == "Back") {
        if (n && handler) {
            // Back always answers with the first choice, whatever is selected. With no choices,
            // the handler is not called.
            handler(action == "Back" ? choices[0] : choices[index]);
        }
        return true;
    }
    return false;
}
