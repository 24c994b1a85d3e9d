/*
 * Loads a named playlist from JSON, or wraps a lone sequence file as a one-entry playlist, into
 * lead-in, main and lead-out lists of entries, and plays them one at a time. The current place is
 * a section plus an index, shown outside as a 1-based position counted across all three lists;
 * m_done means nothing is playing and makes the accessors return empty results. Load or LoadJson
 * comes first, then Start. Process pumps the current entry and moves on when it finishes; it
 * returns while an entry is still playing, so it must be called repeatedly. The main list loops
 * while repeat is non-zero, and the stop calls end play after the entry, after the loop, or at
 * once.
 */
#include "playlist/Playlist.h"

#include <sys/stat.h>

#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "playlist/PlaylistEntryFactory.h"
#include "settings.h"

namespace {
// Playlist problems are shown for a minute after each attempt to load or play.
constexpr int PLAYLIST_WARNING_SECONDS = 60;
} // namespace

bool Playlist::Load(const std::string& name) {
    // The name becomes a file name under the playlists directory, so empty names and names
    // containing '/' are refused.
    if (name.empty() || name.find('/') != std::string::npos) {
        LogErr(kivlog::Playlist, "Invalid playlist name '%s'\n", name.c_str());
        WarningHolder::AddWarningTimeout("Invalid playlist name '" + name + "'", PLAYLIST_WARNING_SECONDS);
        return false;
    }
    std::string path = getKIVMediaDir("/playlists/") + name + ".json";
    struct stat st;
    // The sequence fallback applies only when no playlist JSON of that name exists and the
    // sequence path is a regular file; st then holds the sequence's stat, so m_fileTime is its
    // modification time.
    if (stat(path.c_str(), &st) != 0 && stat(getKIVMediaDir("/sequences/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        // A sequence file played on its own (a schedule entry with "sequence": 1): a
        // one-entry playlist under the sequence's name, so status, stops and repeat behave
        // as for any playlist.
        Json::Value root(Json::objectValue);
        Json::Value entry(Json::objectValue);
        entry["type"] = "sequence";
        entry["sequenceName"] = name;
        root["name"] = name;
        // With repeat 0 the sequence plays once and the playlist is done.
        root["repeat"] = 0;
        root["mainPlaylist"].append(entry);
        if (!LoadJson(name, root)) {
            return false;
        }
        m_fileTime = st.st_mtime;
        return true;
    }
    if (stat(path.c_str(), &st) != 0) {
        LogErr(kivlog::Playlist, "Playlist %s does not exist (%s)\n", name.c_str(), path.c_str());
        WarningHolder::AddWarningTimeout("Playlist " + name + " does not exist", PLAYLIST_WARNING_SECONDS);
        return false;
    }
    Json::Value root;
    std::string error;
    if (!LoadJsonFromFile(path, root, error) || !root.isObject()) {
        // A file that parses but is not a JSON object leaves error empty, so a reason is supplied.
        if (error.empty()) {
            error = "not an object";
        }
        LogErr(kivlog::Playlist, "Playlist %s (%s) is not a valid playlist file\n", name.c_str(), path.c_str());
        WarningHolder::AddWarningTimeout("Playlist " + name + " is not a valid playlist file (" + error + ")",
                                         PLAYLIST_WARNING_SECONDS);
        return false;
    }
    // root is known to be an object here, so LoadJson fails only when a section exists but is not
    // a list.
    if (!LoadJson(name, root)) {
        WarningHolder::AddWarningTimeout("Playlist " + name + " is not a valid playlist file", PLAYLIST_WARNING_SECONDS);
        return false;
    }
    m_fileTime = st.st_mtime;
    return true;
}

bool Playlist::loadSection(const Json::Value& root, const char* key,
                           std::vector<std::unique_ptr<PlaylistEntryBase>>& out) {
    // A missing key yields an empty section, which is valid; a non-list fails the whole load.
    out.clear();
    const Json::Value& list = root[key];
    if (list.isNull()) {
        return true;
    }
    if (!list.isArray()) {
        LogErr(kivlog::Playlist, "Playlist %s: \"%s\" is not a list\n", m_name.c_str(), key);
        return false;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); i++) {
        auto entry = CreatePlaylistEntry(list[i]);
        if (!entry) {
            // One bad entry does not cost the show the rest of the playlist.
            LogErr(kivlog::Playlist, "Playlist %s: entry %u of \"%s\" skipped\n", m_name.c_str(), i + 1, key);
            WarningHolder::AddWarningTimeout("Playlist " + m_name + ": entry " + std::to_string(i + 1) + " of " +
                                                 key + " cannot be played and was skipped",
                                             PLAYLIST_WARNING_SECONDS);
            // Skipped entries are left out, so later entries sit one position earlier than in the
            // file.
            continue;
        }
        // Told now, not when the entry is reached; the entry stays, so positions match the
        // file, and is skipped when its turn comes unless the file has arrived by then.
        for (const std::string& missing : entry->MissingFiles()) {
            std::string text = "Playlist " + m_name + ": " + missing + " of entry " + std::to_string(i + 1) +
                               " of " + key + " does not exist";
            LogWarn(kivlog::Playlist, "%s\n", text.c_str());
            WarningHolder::AddWarningTimeout(text, PLAYLIST_WARNING_SECONDS);
        }
        out.push_back(std::move(entry));
    }
    return true;
}

bool Playlist::LoadJson(const std::string& name, const Json::Value& root) {
    m_name = name;
    // The playlist stays done until Start, so a just-loaded playlist reports position 0 and no
    // current entry.
    m_done = true;
    if (!root.isObject()) {
        return false;
    }
    m_config = root;
    const Json::Value& r = root["repeat"];
    // true and false become 1 and 0, numbers are truncated toward zero (2.7 gives 2), and anything
    // else means play once.
    m_repeat = r.isBool() ? (r.asBool() ? 1 : 0) : (r.isNumeric() ? (int)r.asDouble() : 0);
    return loadSection(root, "leadIn", m_leadIn) && loadSection(root, "mainPlaylist", m_main) &&
           loadSection(root, "leadOut", m_leadOut);
}

std::vector<std::unique_ptr<PlaylistEntryBase>>& Playlist::section(int s) {
    // Any value other than LEAD_IN or MAIN selects the lead-out.
    return s == LEAD_IN ? m_leadIn : s == MAIN ? m_main : m_leadOut;
}

int Playlist::GetPosition() const {
    if (m_done) {
        return 0;
    }
    // Positions continue through the earlier sections: with 2 lead-in and 5 main entries, main
    // index 3 is position 3 + 1 + 2 = 6. This relies on LEAD_IN < MAIN < LEAD_OUT.
    int pos = (int)m_index + 1;
    if (m_section >= MAIN) {
        pos += (int)m_leadIn.size();
    }
    if (m_section >= LEAD_OUT) {
        pos += (int)m_main.size();
    }
    return pos;
}

PlaylistEntryBase* Playlist::GetCurrentEntry() {
    if (m_done) {
        return nullptr;
    }
    auto& sec = section(m_section);
    return m_index < sec.size() ? sec[m_index].get() : nullptr;
}

bool Playlist::setPosition(int position) {
    // This is the inverse of GetPosition: position 6 with the same sizes leaves p = 5, and minus 2
    // for the lead-in gives main index 3. Past the end it returns false and leaves the position
    // unchanged.
    int p = position - 1;
    for (int s = LEAD_IN; s <= LEAD_OUT; s++) {
        int n = (int)section(s).size();
        if (p < n) {
            m_section = s;
            m_index = (size_t)p;
            return true;
        }
        p -= n;
    }
    return false;
}

bool Playlist::Start(int position, int repeat) {
    // A negative repeat keeps the value read from the file.
    if (repeat >= 0) {
        m_repeat = repeat;
    }
    m_stopAfterEntry = m_stopAfterLoop = m_paused = false;
    m_failedInRow = 0;
    if (GetSize() == 0) {
        LogWarn(kivlog::Playlist, "Playlist %s has nothing to play\n", m_name.c_str());
        m_done = true;
        return false;
    }
    // An out-of-range position falls back to the first entry.
    if (position < 1 || position > GetSize()) {
        position = 1;
    }
    setPosition(position);
    m_done = false;
    LogInfo(kivlog::Playlist, "Starting playlist %s at position %d\n", m_name.c_str(), position);
    startCurrent();
    // Process runs at once, so entries that finish or fail immediately are passed over before
    // Start returns.
    Process();
    return true;
}

void Playlist::startCurrent() {
    PlaylistEntryBase* e = GetCurrentEntry();
    if (!e) {
        return;
    }
    LogDebug(kivlog::Playlist, "Playlist %s: starting entry %d (%s)\n", m_name.c_str(), GetPosition(),
             e->GetType().c_str());
    // Entries are reused on every loop: Init puts them back to their idle state.
    e->Init(e->GetConfig());
    if (e->StartPlaying()) {
        m_failedInRow = 0;
    } else {
        // Any successful start resets the count; Process stops the playlist when the count reaches
        // the number of entries.
        m_failedInRow++;
    }
}

void Playlist::goToSection(int s) {
    m_section = s;
    m_index = 0;
}

void Playlist::advance() {
    if (m_section == LEAD_IN) {
        // A graceful stop during the lead-in skips the main list and goes straight to the
        // lead-out.
        if (!m_stopAfterEntry && m_index + 1 < m_leadIn.size()) {
            m_index++;
            return;
        }
        goToSection(m_stopAfterEntry ? LEAD_OUT : MAIN);
    } else if (m_section == MAIN) {
        if (m_stopAfterEntry) {
            goToSection(LEAD_OUT);
        } else if (m_index + 1 < m_main.size()) {
            m_index++;
            return;
        } else if (m_repeat && !m_stopAfterLoop) {
            // Repeating wraps to the start of the main list only; the lead-in is not played again.
            m_index = 0;
            return;
        } else {
            goToSection(LEAD_OUT);
        }
    } else {
        // The lead-out plays through even after a stop request.
        m_index++;
    }
    // Skip empty sections; past the lead-out the playlist is done.
    while (m_section <= LEAD_OUT && m_index >= section(m_section).size()) {
        if (m_section == LEAD_OUT) {
            m_done = true;
            return;
        }
        goToSection(m_section + 1);
    }
}

// At most GetSize() + 2 rounds run per call, so a run of instantly finishing entries cannot loop
// forever; what is left continues on the next call.
void Playlist::Process() {
    // Bounded: each round either waits for a playing entry or moves past a finished one.
    for (int rounds = 0; rounds <= GetSize() + 1 && !m_done; rounds++) {
        PlaylistEntryBase* e = GetCurrentEntry();
        if (!e) {
            m_done = true;
            break;
        }
        e->Process();
        if (!e->IsFinished()) {
            return;
        }
        // For example, with 3 entries, three failed starts in a row end the playlist here instead
        // of cycling through them again.
        if (m_failedInRow >= GetSize()) {
            // Every entry failed in turn: repeating would spin without playing anything.
            LogErr(kivlog::Playlist, "Playlist %s: no entry could be played, stopping\n", m_name.c_str());
            WarningHolder::AddWarningTimeout("Playlist " + m_name + " stopped: none of its entries could be played",
                                             PLAYLIST_WARNING_SECONDS);
            m_done = true;
            break;
        }
        advance();
        if (!m_done) {
            startCurrent();
        }
    }
    if (m_done) {
        LogInfo(kivlog::Playlist, "Playlist %s finished\n", m_name.c_str());
    }
}

void Playlist::StopGracefully() {
    // This takes effect at the next advance: the current entry plays to its end, then the lead-out
    // follows.
    m_stopAfterEntry = true;
}

void Playlist::StopAfterLoop() {
    m_stopAfterLoop = true;
}

void Playlist::StopNow() {
    if (PlaylistEntryBase* e = GetCurrentEntry()) {
        e->Stop();
    }
    // No lead-out is played.
    m_done = true;
}

bool Playlist::NextItem() {
    if (m_done) {
        return false;
    }
    PlaylistEntryBase* e = GetCurrentEntry();
    int next = GetPosition() + 1;
    // On the last main entry, with repeat active and no stop pending, Next wraps to the first main
    // position, as advance does.
    if (m_section == MAIN && m_index + 1 == m_main.size() && m_repeat && !m_stopAfterLoop && !m_stopAfterEntry) {
        next = (int)m_leadIn.size() + 1; // round again
    }
    if (e) {
        e->Stop();
    }
    // Skipping past the final entry ends the playlist but still returns true; false only means
    // nothing was playing.
    if (next > GetSize()) {
        m_done = true;
        return true;
    }
    setPosition(next);
    startCurrent();
    return true;
}

bool Playlist::PrevItem() {
    if (m_done) {
        return false;
    }
    // On the first position, Prev restarts the current entry.
    int prev = std::max(1, GetPosition() - 1);
    if (PlaylistEntryBase* e = GetCurrentEntry()) {
        e->Stop();
    }
    setPosition(prev);
    startCurrent();
    return true;
}

void Playlist::Pause() {
    if (PlaylistEntryBase* e = GetCurrentEntry()) {
        e->Pause();
        m_paused = true;
    }
}

void Playlist::Resume() {
    if (PlaylistEntryBase* e = GetCurrentEntry()) {
        e->Resume();
    }
    // Resume clears m_paused even without an entry, while Pause sets it only when an entry was
    // paused.
    m_paused = false;
}

Json::Value Playlist::GetInfo() {
    Json::Value info;
    info["name"] = m_name;
    info["size"] = GetSize();
    info["repeat"] = m_repeat;
    // When the playlist is done this reports position 0 and an empty currentEntry object.
    info["position"] = GetPosition();
    if (PlaylistEntryBase* e = GetCurrentEntry()) {
        info["currentEntry"] = e->GetInfo();
    } else {
        info["currentEntry"] = Json::objectValue;
    }
    return info;
}
