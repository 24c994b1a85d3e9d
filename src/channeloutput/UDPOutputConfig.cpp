/*
 * Holds the key lists the UDP output checks its configuration against, and maps a universe entry's
 * "type" to a sender number. Numbers are taken as they stand. Names are matched ignoring case and
 * punctuation, and E1.31 and ArtNet are split by whether the entry has an address.
 */
#include "UDPOutputConfig.h"

#include <cctype>

#include "UDPOutputData.h"

namespace udpconfig {

const std::vector<std::string> OUTPUT_KEYS = {"type",      "enabled",   "startChannel", "channelCount",
                                              "universes", "interface", "threaded",
                                              "syncUniverse", "artSync"};
const std::vector<std::string> UNIVERSE_KEYS = {"type",     "address",     "startChannel", "channelCount",
                                                "id",       "universeCount", "priority",   "description",
                                                "active",   "monitor",     "deDuplicate"};

namespace {

constexpr int TWINKLY_TYPE = 8;

const char* KNOWN_TYPES = "a number 0-8 or one of E1.31, ArtNet, DDP, KiNet, KiNet v2, Twinkly";

// "Art-Net" and "ART NET" both become "artnet", and "KiNet v2" becomes "kinetv2".
std::string normalise(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '.' || c == '-' || c == '_' || c == ' ') continue;
        out += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool hasAddress(const Json::Value& entry) {
    return entry["address"].isString() && !entry["address"].asString().empty();
}

} // namespace

bool ResolveUniverseType(const Json::Value& entry, int& type, std::string& error) {
    type = -1;
    if (!entry.isObject()) {
        error = "the entry is not an object";
        return false;
    }
    const Json::Value& value = entry["type"];
    bool numeric = true;
    // configInt reports through `numeric` whether "type" was taken as a number, with 0 as the
    // default; anything else falls through to the name table.
    const int number = configInt(entry, "type", 0, numeric);
    if (numeric) {
        // Numbers are range-checked: -1 or 9 is refused, and 8 is Twinkly.
        if (number < 0 || number > TWINKLY_TYPE) {
            error = "unknown type " + std::to_string(number) + " (" + KNOWN_TYPES + ")";
            return false;
        }
        type = number;
        return true;
    }
    const std::string name = value.isString() ? normalise(value.asString()) : "";
    // An empty "address" string counts as none: "sACN" with an empty address gives type 0, and
    // with a non-empty one gives type 1.
    const bool unicast = hasAddress(entry);
    if (name == "e131" || name == "sacn") {
        type = unicast ? 1 : 0;
    } else if (name == "artnet") {
        type = unicast ? 3 : 2;
    } else if (name == "ddp") {
        type = 5;
    } else if (name == "kinet" || name == "kinetv1" || name == "kinet1") {
        type = 6;
    } else if (name == "kinetv2" || name == "kinet2") {
        type = 7;
    } else if (name == "twinkly") {
        type = TWINKLY_TYPE;
    } else {
        error = value.isString() ? "unknown type \"" + value.asString() + "\""
                                 : std::string("a \"type\" that is neither number nor name");
        error += std::string(" (") + KNOWN_TYPES + ")";
        return false;
    }
    return true;
}

} // namespace udpconfig
