/*
 * Turns the "channelInputs" blocks of an input-universes JSON document into a flat list of
 * universe entries. LoadInputUniverses reads the file and hands the tree to ParseInputUniverses.
 * ParseInputUniverses keeps the enabled "universes" blocks and passes each active definition to
 * AddDefinition. AddDefinition expands a definition of several universes into consecutive entries,
 * checks each with IsValidUniverseEntry and appends them to the shared config. Every number is
 * read through IntMember, so a bad field takes its default instead of throwing.
 */
#include "InputUniverses.h"

#include <json/json.h>

#include "WarningHolder.h"
#include "common.h"
#include "log.h"

// std::atomic cannot be copied, so the implicit copy constructor would be deleted; copying goes
// through operator=, which carries the counter values across with Get and Set.
UniverseEntry::UniverseEntry(const UniverseEntry& o) { *this = o; }

UniverseEntry& UniverseEntry::operator=(const UniverseEntry& o) {
    active = o.active;
    universe = o.universe;
    size = o.size;
    startAddress = o.startAddress;
    type = o.type;
    unicastAddress = o.unicastAddress;
    priority = o.priority;
    bytesReceived.Set(o.bytesReceived.Get());
    packetsReceived.Set(o.packetsReceived.Get());
    errorPackets.Set(o.errorPackets.Get());
    sourceTableFull = o.sourceTableFull;
    return *this;
}

// The sum is taken in 64 bits so a start near INT_MAX cannot wrap. Example: start 8388600 with 10
// channels gives 8388609, past the 8388608-channel space, so the entry is invalid; start 1 with
// 512 channels gives 512.
bool IsValidUniverseEntry(const UniverseEntry& e) {
    return e.universe >= 0 && e.universe <= 65535 && e.startAddress >= 1 && e.size >= 1 &&
           (int64_t)e.startAddress - 1 + e.size <= BRIDGE_CHANNEL_SPACE;
}

namespace {
// std::stoi reads a leading number ("12abc" gives 12). A string with no number, or one out of int
// range, throws and yields the default, as do arrays and objects.
int IntMember(const Json::Value& v, const char* key, int dflt) {
    const Json::Value& m = v[key];
    if (m.isNull()) {
        return dflt;
    }
    if (m.isString()) {
        try {
            return std::stoi(m.asString());
        } catch (...) {
            return dflt;
        }
    }
    if (m.isConvertibleTo(Json::intValue)) {
        return m.asInt();
    }
    return dflt;
}

void AddDefinition(const Json::Value& u, InputUniverseConfig& cfg) {
    int id = IntMember(u, "id", -1);
    int count = IntMember(u, "universeCount", 1);
    int start = IntMember(u, "startChannel", 0);
    int size = IntMember(u, "channelCount", 0);
    int type = IntMember(u, "type", -1);
    if (type < UNIVERSE_TYPE_E131_MULTICAST || type > UNIVERSE_TYPE_ARTNET_UNICAST) {
        return;
    }
    if (id < 0 || id > 65535 || start < 1 || size < 1) {
        LogWarn(kivlog::E131Bridge,
                "Input universe %d (start channel %d, %d channels) is not valid, skipped\n", id, start, size);
        return;
    }
    std::string address;
    if (type == UNIVERSE_TYPE_E131_UNICAST && u["address"].isString()) {
        address = u["address"].asString();
    }
    int priority = IntMember(u, "priority", 0);
    // Each universe of a definition follows the previous one in the channel space. Example: id 1,
    // count 3, start 1, size 512 gives universes 1, 2 and 3 at channels 1, 513 and 1025. A count
    // of 0 or less adds nothing.
    for (int k = 0; k < count; k++) {
        int64_t first = (int64_t)start + (int64_t)k * size;
        UniverseEntry e;
        e.active = 1;
        e.universe = id + k;
        // A start past the channel space is stored as 0 instead of being narrowed to int, so the
        // validity check below rejects it.
        e.startAddress = first > BRIDGE_CHANNEL_SPACE ? 0 : (int)first;
        e.size = size;
        e.type = type;
        e.unicastAddress = address;
        e.priority = priority;
        if (!IsValidUniverseEntry(e)) {
            LogWarn(kivlog::E131Bridge,
                    "Input universe %d at channel %lld lies outside the universe or channel range, "
                    "it and the following %d of its definition are skipped\n",
                    id + k, (long long)first, count - k - 1);
            // Entries already appended from this definition stay; only the rest of it is dropped.
            return;
        }
        cfg.universes.push_back(e);
    }
}
} // namespace

InputUniverseConfig ParseInputUniverses(const Json::Value& root) {
    InputUniverseConfig cfg;
    try {
        if (!root.isObject() || !root["channelInputs"].isArray()) {
            return cfg;
        }
        for (const Json::Value& block : root["channelInputs"]) {
            if (!block.isObject() || !block["type"].isString() || block["type"].asString() != "universes" ||
                IntMember(block, "enabled", 0) == 0) {
                continue;
            }
            cfg.loaded = true;
            // When several enabled blocks give a timeout the last one wins; an unreadable value
            // keeps the earlier one.
            if (block.isMember("timeout")) {
                cfg.timeoutMs = IntMember(block, "timeout", cfg.timeoutMs);
            }
            if (!block["universes"].isArray()) {
                continue;
            }
            for (const Json::Value& u : block["universes"]) {
                if (u.isObject() && IntMember(u, "active", 0) != 0) {
                    AddDefinition(u, cfg);
                }
            }
        }
    } catch (const std::exception& ex) {
        // Entries gathered before the exception stay in the returned config.
        LogErr(kivlog::E131Bridge, "Input universes could not be read: %s\n", ex.what());
    }
    return cfg;
}

InputUniverseConfig LoadInputUniverses(const std::string& path) {
    if (!FileExists(path)) {
        LogErr(kivlog::E131Bridge, "Universe file %s does not exist\n", path.c_str());
        return {};
    }
    Json::Value root;
    std::string error;
    if (!LoadJsonFromFile(path, root, error)) {
        LogErr(kivlog::E131Bridge, "Error parsing %s\n", path.c_str());
        WarningHolder::AddWarning("Input universes not loaded: " + error);
        return {};
    }
    return ParseInputUniverses(root);
}
