#pragma once

#include <string>
#include <vector>

#include <json/json.h>

// What the "UDP" output accepts in its configuration object and in its universe entries;
// UDPOutputEngine checks every object against these lists and warns about the rest.
namespace udpconfig {

// Keys of the output object: the manager's ("type", "enabled", "startChannel",
// "channelCount") and the module's own.
extern const std::vector<std::string> OUTPUT_KEYS;
// Keys of one universe entry, for every sender.
extern const std::vector<std::string> UNIVERSE_KEYS;

// The sender type of a universe entry: a number 0-7 as it stands (also as decimal text),
// or a protocol name in any case, dots, dashes, blanks and underscores ignored:
// "E1.31"/"E131"/"sACN" (unicast with an "address", else multicast), "ArtNet"/"Art-Net"
// (unicast with an "address", else broadcast), "DDP" (type 5), "KiNet" (v1, type 6),
// "KiNet v2" (type 7). A missing "type" is 0. Anything else is false with the reason.
bool ResolveUniverseType(const Json::Value& entry, int& type, std::string& error);

} // namespace udpconfig
