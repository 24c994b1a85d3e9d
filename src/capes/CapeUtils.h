#pragma once

#include <mutex>
#include <string>

#include <json/json.h>

// What the daemon's outputs and the OLED utility learn about the add-on board: the files
// kivcapedetect installed below the media directory ("tmp/cape-info.json",
// "tmp/strings/<type>.json") and the pin descriptions shipped in the installation's
// "capes/<platform>/strings/" folder. Safe from any thread; nothing is cached across calls
// but the board information read by initCape.
class CapeUtils {
public:
    static CapeUtils INSTANCE;

    // readOnly: only read what detection installed. Otherwise detect first (the board's
    // EEPROM paths, as kivcapedetect does) and install. True when a board is known.
    bool initCape(bool readOnly = true);
    // The pin description of board type `type` (the output's "subType"), installed one
    // first, then the shipped one. False when there is none or it does not load; `type`
    // must be a plain file name.
    bool getStringConfig(const std::string& type, Json::Value& description);
    // The board information ("name", "version", "serialNumber", "controls", ...), or null.
    Json::Value capeInfo() const;
    // Where the shipped descriptions are looked for: "<dir>/<platform>/strings/". Empty (the
    // default) is the installation's "capes" folder; tests point it at a folder of their own.
    void setShippedDir(const std::string& dir);

private:
    mutable std::mutex lock;
    Json::Value info;
    std::string shippedDir;
};
