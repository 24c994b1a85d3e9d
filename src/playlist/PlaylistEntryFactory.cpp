/*
 * Builds playlist entries from their JSON configuration through a registry that maps each "type"
 * string to a creator function. The registry starts with the four built-in types, and
 * RegisterPlaylistEntryType can add a type or replace one. CreatePlaylistEntry looks up the
 * creator under the registry lock, then makes and initialises the entry outside it, returning null
 * on any failure.
 */
#include "playlist/PlaylistEntryFactory.h"

#include <map>
#include <mutex>

#include "log.h"
#include "playlist/PlaylistEntryBoth.h"
#include "playlist/PlaylistEntryMedia.h"
#include "playlist/PlaylistEntryPause.h"
#include "playlist/PlaylistEntrySequence.h"

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, PlaylistEntryCreator> creators{
        {"sequence", [] { return std::make_unique<PlaylistEntrySequence>(); }},
        {"pause", [] { return std::make_unique<PlaylistEntryPause>(); }},
        {"media", [] { return std::make_unique<PlaylistEntryMedia>(); }},
        {"both", [] { return std::make_unique<PlaylistEntryBoth>(); }},
    };
};

// The registry is a function-local static, so it is built, with its defaults, on first use.
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

void RegisterPlaylistEntryType(const std::string& type, PlaylistEntryCreator creator) {
    std::lock_guard<std::mutex> lk(registry().lock);
    // Registering an existing type replaces its creator.
    registry().creators[type] = std::move(creator);
}

std::unique_ptr<PlaylistEntryBase> CreatePlaylistEntry(const Json::Value& config) {
    if (!config.isObject() || !config["type"].isString()) {
        LogErr(kivlog::Playlist, "Playlist entry without a \"type\"\n");
        return nullptr;
    }
    std::string type = config["type"].asString();
    // The creator is copied out under the lock and called after release, so a creator or an Init
    // that registers a type does not deadlock.
    PlaylistEntryCreator create;
    {
        std::lock_guard<std::mutex> lk(registry().lock);
        auto it = registry().creators.find(type);
        if (it != registry().creators.end()) {
            create = it->second;
        }
    }
    if (!create) {
        LogErr(kivlog::Playlist, "Unknown playlist entry type \"%s\"\n", type.c_str());
        return nullptr;
    }
    auto entry = create();
    // An entry whose Init fails is destroyed here, and the caller gets null.
    if (!entry || !entry->Init(config)) {
        return nullptr;
    }
    return entry;
}
