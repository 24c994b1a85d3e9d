/*
 * Expands the entries of config/schedule.json into timed items and decides, once per second, which
 * playlist to start or stop and which commands to fire. LoadScheduleFromFile parses the entries
 * into m_Schedule, and AddScheduledItems turns each enabled entry into ScheduledItems in
 * m_scheduledItems, a map from start second to the items starting then. ScheduleProc drives
 * runChecks, which reads the player before taking m_scheduleLock, lets CheckScheduledItems compute
 * a stop and a start under the lock, and carries them out after releasing it. Ran flags are
 * mirrored in m_ranItems, keyed by start time, so that a reload does not start an occurrence
 * again. Countdown presets are queued under the lock and fired after it.
 */
#include "Scheduler.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WarningHolder.h"
#include "common.h"
#include "log.h"
#include "settings.h"

Scheduler* scheduler = nullptr;

// Playlist items are recognised only by this command text; every other command name is run as a
// command item.
static const char* const kStartPlaylist = "Start Playlist";

ScheduledItem::ScheduledItem(const ScheduledItem& other) { *this = other; }

// The copy gets every field except entry, which is left null: copies kept in m_ranItems or handed
// to callers must not point into m_Schedule, which a reload deletes.
ScheduledItem& ScheduledItem::operator=(const ScheduledItem& other) {
    priority = other.priority;
    entry = nullptr;
    entryIndex = other.entryIndex;
    ran = other.ran;
    startTime = other.startTime;
    endTime = other.endTime;
    command = other.command;
    args = other.args;
    return *this;
}

// Two items count as the same run when command, start, end and argument count match and the first
// argument agrees; the remaining arguments are ignored. For example, ["show","true","false"] and
// ["show","false","false"] match, so toggling repeat keeps an occurrence's ran state.
static bool sameRun(const ScheduledItem& a, const ScheduledItem& b) {
    if (a.command != b.command || a.startTime != b.startTime || a.endTime != b.endTime ||
        a.args.size() != b.args.size()) {
        return false;
    }
    return a.args.size() == 0 || a.args[0] == b.args[0];
}

// Returns the playlist name of a playlist item, or an empty string when args is not an array, is
// empty, or starts with a non-string.
static std::string firstArg(const ScheduledItem& item) {
    return item.args.isArray() && item.args.size() > 0 && item.args[0].isString() ? item.args[0].asString() : "";
}

// Without a clock, time(nullptr) is used. init() runs here, so constructing a Scheduler already
// reads the settings and loads the schedule file.
Scheduler::Scheduler(SchedulerPlayer* player, SchedulerActions* actions, Clock clock)
    : m_player(player), m_actions(actions), m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); })) {
    init();
}

Scheduler::~Scheduler() {
    if (m_unregisterCommands) {
        m_unregisterCommands();
    }
}

void Scheduler::init() {
    // Read only here, so a change of DisableScheduler takes effect only for a new Scheduler.
    m_schedulerDisabled = getSettingInt("DisableScheduler", 0) == 1;
    if (m_schedulerDisabled && getKIVmode() == PLAYER_MODE) {
        WarningHolder::AddWarning("KIV Scheduler is disabled");
        LogWarn(kivlog::Schedule, "Scheduler is disabled!\n");
    }
    // Seeding m_lastProcTime makes a ScheduleProc in this same second return early, and makes the
    // first later tick compare against construction time.
    m_lastProcTime = m_clock();
    LoadScheduleFromFile();
}

// Both settings must be present; each must parse completely after trimming and lie within ±90
// latitude and ±180 longitude. "45.5" passes, while "45.5N" fails because strtod stops at the 'N'.
// When either setting is empty, the default-constructed result is returned without a warning.
SchedulePlace Scheduler::place() {
    SchedulePlace result;
    std::string lat = getSetting("Latitude", "");
    std::string lon = getSetting("Longitude", "");
    TrimWhiteSpace(lat);
    TrimWhiteSpace(lon);
    if (lat.empty() || lon.empty()) {
        return result;
    }
    char* endLat = nullptr;
    char* endLon = nullptr;
    result.latitude = strtod(lat.c_str(), &endLat);
    result.longitude = strtod(lon.c_str(), &endLon);
    result.valid = *endLat == '\0' && *endLon == '\0' && result.latitude >= -90 && result.latitude <= 90 &&
                   result.longitude >= -180 && result.longitude <= 180;
    if (!result.valid) {
        LogWarn(kivlog::Schedule, "Latitude '%s' / Longitude '%s' are not a place on the globe\n", lat.c_str(),
                lon.c_str());
    }
    return result;
}

std::string Scheduler::timeText(time_t when) {
    std::string dateFormat = getSetting("DateFormat", "");
    std::string timeFormat = getSetting("TimeFormat", "");
    if (dateFormat.empty()) {
        dateFormat = "%Y-%m-%d";
    }
    if (timeFormat.empty()) {
        timeFormat = "%H:%M:%S";
    }
    // With the default formats the text is 21 characters. A custom format longer than the 32-byte
    // buffer makes strftime return 0, and the result is then an empty string.
    std::string format = dateFormat + " @ " + timeFormat;
    struct tm local;
    localtime_r(&when, &local);
    char buffer[32];
    size_t n = strftime(buffer, sizeof(buffer), format.c_str(), &local);
    return std::string(buffer, n);
}

// ---- Loading -----------------------------------------------------------------------------

void Scheduler::ReloadScheduleFile() {
    // Only raises the flag; the file is read on the next runChecks called with reload set, which
    // ScheduleProc always does.
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    m_loadSchedule = true;
}

// Sequences are looked up by bare name, playlists by name plus ".json". The warning text is
// identical for adding and removing, so a later call that finds the file clears the warning an
// earlier call raised.
bool Scheduler::checkEntryFile(ScheduleEntry* entry) {
    const char* kind = entry->sequence ? "Sequence" : "Playlist";
    std::string path = entry->sequence ? getKIVMediaDir("/sequences/" + entry->playlist)
                                       : getKIVMediaDir("/playlists/" + entry->playlist + ".json");
    std::string warning = std::string("Scheduled ") + kind + " '" + entry->playlist + "' does not exist";
    if (!FileExists(path)) {
        LogErr(kivlog::Schedule, "ERROR: Scheduled %s '%s' does not exist\n", kind, entry->playlist.c_str());
        WarningHolder::AddWarning(warning);
        return false;
    }
    WarningHolder::RemoveWarning(warning);
    return true;
}

void Scheduler::LoadScheduleFromFile() {
    std::string path = getKIVMediaDir("/config/schedule.json");
    LogDebug(kivlog::Schedule, "Loading Schedule from %s\n", path.c_str());
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    m_loadSchedule = false;
    // Kept so that ScheduleProc reloads once the local date differs from the date of this load.
    m_lastLoadDate = DateIntOf(LocalDateOf(m_clock()));
    // Items are cleared before entries because each item holds a raw pointer into m_Schedule.
    m_scheduledItems.clear();
    m_Schedule.clear();
    // Entries may be renumbered by the new file: an index kept from before could name
    // another playlist. What was pre-empted stays armed through m_ranItems instead.
    m_forcedNextPlaylist = -1;
    // Warnings raised by the previous load are withdrawn, so an entry fixed in the file leaves no
    // stale warning behind.
    for (const auto& w : m_entryWarnings) {
        WarningHolder::RemoveWarning(w);
    }
    m_entryWarnings.clear();

    Json::Value root(Json::arrayValue);
    // A missing file gives an empty schedule without a warning. An unreadable file or a non-array
    // root also gives an empty schedule, but with a warning.
    if (FileExists(path)) {
        std::string error;
        if (!LoadJsonFromFile(path, root, error) || !root.isArray()) {
            LogErr(kivlog::Schedule, "Schedule file %s is not a JSON array; no entries loaded\n", path.c_str());
            std::string w = "Schedule file config/schedule.json could not be read" +
                            (error.empty() ? std::string(": not a list") : ": " + error);
            WarningHolder::AddWarning(w);
            m_entryWarnings.insert(w);
            root = Json::Value(Json::arrayValue);
        }
    }
    // A rejected entry is reported by its 1-based file position and its playlist or command name,
    // for example "Schedule entry 3 ('xmas') skipped: …". Skipped entries leave gaps, so positions
    // in m_Schedule, which later become item indexes, can differ from positions in the file.
    for (Json::ArrayIndex i = 0; i < root.size(); i++) {
        auto entry = std::make_unique<ScheduleEntry>();
        std::string error;
        if (!entry->LoadFromJson(root[i], error)) {
            std::string name;
            if (root[i].isObject()) {
                for (const char* key : {"playlist", "command"}) {
                    if (root[i][key].isString() && !root[i][key].asString().empty()) {
                        name = " ('" + root[i][key].asString() + "')";
                        break;
                    }
                }
            }
            std::string w = "Schedule entry " + std::to_string(i + 1) + name + " skipped: " + error;
            LogErr(kivlog::Schedule, "%s\n", w.c_str());
            WarningHolder::AddWarning(w);
            m_entryWarnings.insert(w);
            continue;
        }
        // Only enabled playlist entries whose file is missing are dropped; disabled entries are
        // kept so that GetSchedule still lists them.
        if (entry->enabled && entry->IsPlaylist() && !checkEntryFile(entry.get())) {
            continue;
        }
        m_Schedule.push_back(std::move(entry));
    }
    // The position in m_Schedule becomes both priority and entryIndex, and a lower number wins, so
    // earlier entries in the file outrank later ones.
    for (size_t i = 0; i < m_Schedule.size(); i++) {
        AddScheduledItems(m_Schedule[i].get(), (int)i);
    }
    SchedulePrint();
    if (WillLog(LOG_LEVEL_EXCESS, kivlog::Schedule)) {
        DumpScheduledItems();
    }
}

// Returns the ran state of the first record with the same start second that sameRun matches, and
// false when there is no such record.
bool Scheduler::findRanItem(const ScheduledItem& item, bool& ran) {
    auto it = m_ranItems.find(item.startTime);
    if (it == m_ranItems.end()) {
        return false;
    }
    for (const auto& copy : it->second) {
        if (sameRun(copy, item)) {
            ran = copy.ran;
            return true;
        }
    }
    return false;
}

void Scheduler::AddScheduledItems(ScheduleEntry* entry, int index) {
    if (!entry->enabled) {
        return;
    }
    // The file is checked again here, and a playlist that has vanished disables its entry for the
    // rest of this load.
    if (entry->IsPlaylist() && !checkEntryFile(entry)) {
        entry->enabled = false;
        return;
    }
    time_t now = m_clock();
    CivilDate today = LocalDateOf(now);
    int todayOffset = Weekday(today);
    // Occurrences are counted in days from this week's first day, the one with Weekday 0.
    CivilDate sunday = AddDays(today, -todayOffset);
    SchedulePlace where = place();
    // The entry is still expanded with the invalid place; only the warning marks the problem.
    if (!where.valid && entry->UsesSunTimes()) {
        std::string w = "Schedule entries with sun times need the settings Latitude and Longitude";
        WarningHolder::AddWarning(w);
        m_entryWarnings.insert(w);
    }
    entry->startEndTimes.clear();
    // offset is a day count from that first day; the current time shift and its threshold are
    // passed along with it.
    auto push = [&](int offset) { entry->pushStartEndTimes(sunday, offset, m_timeDelta, m_timeDeltaThreshold, where); };

    // Odd/even entries are expanded day by day from today's parity up to offset 35. For example,
    // with today at offset 3 and yesterday in the entry's set, offset 2 is pushed, then 4, 6, …
    // 34.
    if (ScheduleEntry::IsOddEven(entry->dayIndex)) {
        bool todayEven = ScheduleEntry::OddEvenDayCount(today) % 2 == 0;
        bool yesterdayIn = entry->dayIndex == ScheduleEntry::EVEN_DAYS ? !todayEven : todayEven;
        int first = todayOffset;
        if (yesterdayIn) {
            push(todayOffset - 1);
            first = todayOffset + 1;
        }
        for (int offset = first; offset <= 35; offset += 2) {
            push(offset);
        }
    } else {
        // ScheduleDistance is counted in days and adds a whole week for every 7 days. A value of 0
        // gives offsets 0–6, 13 gives 0–13, and a negative value gives no occurrences at all.
        int distance = getSettingInt("ScheduleDistance", 0);
        for (int week = 0; distance >= 0 && week <= distance; week += 7) {
            for (int d = 0; d < 7; d++) {
                push(week + d);
            }
        }
    }
    // On the week's first day the loops above start at today, so yesterday, which may still be
    // running past midnight, must be added separately.
    if (todayOffset == 0) {
        push(-1); // Saturday's evening may run past midnight into today
    }

    for (const auto& [start, end] : entry->startEndTimes) {
        // An occurrence is kept only when the local date of its start lies in the entry's date
        // range; its end may fall outside that range.
        if (!DateInRange(DateIntOf(LocalDateOf(start)), entry->startDate, entry->endDate)) {
            continue;
        }
        auto item = std::make_unique<ScheduledItem>();
        item->priority = index;
        item->entryIndex = index;
        item->entry = entry;
        item->startTime = start;
        item->endTime = end;
        // Playlist arguments are the name, the repeat flag as text, and a fixed "false".
        if (entry->IsPlaylist()) {
            item->command = kStartPlaylist;
            item->args = Json::Value(Json::arrayValue);
            item->args.append(entry->playlist);
            item->args.append(entry->repeat ? "true" : "false");
            item->args.append("false");
            bool ran = false;
            // The ran state is restored from m_ranItems, so an occurrence that already started or
            // finished is not started again after a reload.
            if (findRanItem(*item, ran)) {
                LogDebug(kivlog::Schedule, "Marking playlist item as already ran:\n");
                DumpScheduledItem(*item);
                item->ran = ran;
            }
        } else {
            // Command items never restore a ran state; instead, CheckScheduledItems marks any
            // command whose start second has passed as ran without running it.
            item->command = entry->command;
            item->args = entry->args;
        }
        // Entries are expanded in index order, so the items sharing a start second stay sorted by
        // priority.
        m_scheduledItems[start].push_back(std::move(item));
    }
}

// ---- Ran records -------------------------------------------------------------------------

void Scheduler::SetItemRan(ScheduledItem* item, bool ran) {
    // Updates the live item and its record in m_ranItems. When no record exists yet, a copy with a
    // null entry is added, and it outlives reloads until ScheduleProc prunes it.
    item->ran = ran;
    auto& copies = m_ranItems[item->startTime];
    for (auto& copy : copies) {
        if (sameRun(copy, *item)) {
            copy.ran = ran;
            return;
        }
    }
    copies.push_back(*item);
}

// ---- The tick ----------------------------------------------------------------------------

void Scheduler::ScheduleProc() {
    time_t now = m_clock();
    // Runs at most once per clock second.
    if (now == m_lastProcTime) {
        return;
    }
    time_t previous = m_lastProcTime;
    m_lastProcTime = now;
    // Triggers a reload when the local date changed or the clock moved more than 5 seconds either
    // way since the last tick. For example, ticks at 1000 and then 1007 reload, while 1000 and
    // then 1003 do not.
    if (DateIntOf(LocalDateOf(now)) != m_lastLoadDate || now - previous > 5 || previous - now > 5) {
        std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
        m_loadSchedule = true;
        for (auto it = m_ranItems.begin(); it != m_ranItems.end();) {
            // Ran records whose start is more than two days (172800 s) before now are dropped.
            it = it->first < now - 172800 ? m_ranItems.erase(it) : std::next(it);
        }
    }
    runChecks(false, true);
}

Scheduler::PlayerState Scheduler::readPlayer(bool overrideUserStop) {
    PlayerState p;
    p.status = m_player->GetStatus();
    // For an idle player only the user stop time is read, and overrideUserStop replaces it with 0
    // so that a user stop blocks nothing. All other fields keep their defaults.
    if (p.status == 0) {
        p.userStop = overrideUserStop ? 0 : m_player->GetUserStopTime();
        return p;
    }
    p.scheduled = m_player->WasScheduled();
    p.name = m_player->GetPlaylistName();
    p.repeat = m_player->GetRepeat() != 0;
    p.priority = m_player->GetPriority();
    p.entry = m_player->GetScheduleEntry();
    p.stopMethod = m_player->GetStopMethod();
    p.scheduledStart = m_player->GetScheduledStartTime();
    p.actualStart = m_player->GetActualStartTime();
    p.scheduledEnd = m_player->GetScheduledEndTime();
    p.actualEnd = m_player->GetActualEndTime();
    return p;
}

void Scheduler::runChecks(bool restarted, bool reload, bool overrideUserStop) {
    Actions actions;
    {
        // The player is read before m_scheduleLock is taken, and the actions are run after it is
        // released, so the player is never called while this method holds the lock.
        PlayerState player = readPlayer(overrideUserStop);
        std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
        if (reload && m_loadSchedule) {
            LoadScheduleFromFile();
        }
        actions = CheckScheduledItems(restarted, player);
    }
    runActions(actions);
    if (actions.stop.kind != StopRequest::NONE && m_player->GetStatus() == 0) {
        // A player that stops at once lets the winner start in this same second; one that
        // winds down slowly gets it on the first check after it is idle.
        PlayerState player = readPlayer(overrideUserStop);
        {
            std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
            actions = CheckScheduledItems(restarted, player);
        }
        runActions(actions);
    }
    firePendingPresets();
}

void Scheduler::runActions(const Actions& actions) {
    // Any stop is issued before the start.
    issueStop(actions.stop);
    if (actions.start) {
        const StartRequest& r = *actions.start;
        if (!m_player->StartScheduledPlaylist(r.name, r.position, r.repeat ? 1 : 0, r.entryIndex, r.entryIndex,
                                              r.startTime, r.endTime, r.stopType)) {
            LogErr(kivlog::Schedule, "Could not start scheduled playlist '%s'\n", r.name.c_str());
        }
    }
}

void Scheduler::firePendingPresets() {
    std::vector<std::pair<std::string, std::string>> presets;
    {
        std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
        // Swapping empties the queue under the lock, so a preset queued during firing waits for
        // the next call.
        presets.swap(m_pendingPresets);
    }
    // Outside the lock: preset commands run on this thread and may take their time.
    for (const auto& [name, playlist] : presets) {
        std::map<std::string, std::string> keywords{{"PLAYLIST_NAME", playlist}};
        m_actions->TriggerPreset(name, keywords);
    }
}

// Both graceful kinds use StopGracefully: GRACEFUL passes 0 as the second argument and AFTER_LOOP
// passes 1.
void Scheduler::issueStop(const StopRequest& stop) {
    switch (stop.kind) {
    case StopRequest::GRACEFUL:
        m_player->StopGracefully(stop.force, 0);
        break;
    case StopRequest::AFTER_LOOP:
        m_player->StopGracefully(stop.force, 1);
        break;
    case StopRequest::NOW:
        m_player->StopNow(stop.force);
        break;
    case StopRequest::NONE:
        break;
    }
}

// Works only from the snapshot it is given; the only side effects are ran flags,
// m_forcedNextPlaylist, commands sent through m_actions, and presets queued by countdown.
Scheduler::Actions Scheduler::CheckScheduledItems(bool restarted, const PlayerState& player) {
    Actions actions;
    StopRequest& stop = actions.stop;
    if (m_schedulerDisabled) {
        return actions;
    }
    time_t now = m_clock();
    int status = player.status;
    // A playlist counts as scheduled only while the player is busy and reports it as scheduled.
    bool scheduled = status != 0 && player.scheduled;
    const std::string& running = player.name;
    // A manual playlist is stopped at once with force. A scheduled one follows its stop method (1
    // stops now, 2 stops after the loop, anything else stops gracefully) and is forced when its
    // actual end was moved before its scheduled end; for example, a scheduled end of 2000 and an
    // actual end of 1900 give force 1.
    auto stopRunning = [&]() {
        StopRequest r;
        if (!scheduled) {
            r.kind = StopRequest::NOW;
            r.force = 1;
            return r;
        }
        int method = player.stopMethod;
        r.kind = method == 1 ? StopRequest::NOW : method == 2 ? StopRequest::AFTER_LOOP : StopRequest::GRACEFUL;
        r.force = player.actualEnd < player.scheduledEnd ? 1 : 0;
        return r;
    };

    // A scheduled playlist past its (possibly extended) end is wound down by its stop
    // method, whether or not the player watches the clock itself.
    if (status == 1 && scheduled && player.actualEnd > 0 && now >= player.actualEnd) {
        LogDebug(kivlog::Schedule, "Scheduled playlist '%s' reached its end time, stopping\n", running.c_str());
        stop = stopRunning();
    }

    ScheduledItem* candidate = nullptr;
    for (auto& [start, items] : m_scheduledItems) {
        // The map is ordered by start second, so the walk ends at the first future item.
        if (start > now) {
            break;
        }
        for (auto& itemPtr : items) {
            ScheduledItem* item = itemPtr.get();
            if (item->ran) {
                continue;
            }
            if (item->command != kStartPlaylist) {
                // A command whose second was missed, whether through a gap between ticks or a
                // reload, is marked ran without being run late.
                if (item->startTime < now) {
                    SetItemRan(item, true); // commands run only in their own second
                    continue;
                }
                LogDebug(kivlog::Schedule, "Running scheduled item:\n");
                DumpScheduledItem(*item);
                Json::Value cmd;
                cmd["command"] = item->command;
                cmd["args"] = item->args;
                // Without an entry, multisync defaults to false with no hosts.
                cmd["multisyncCommand"] = item->entry ? item->entry->multisyncCommand : false;
                cmd["multisyncHosts"] = item->entry ? item->entry->multisyncHosts : "";
                m_actions->RunCommand(cmd);
                SetItemRan(item, true);
                continue;
            }

            LogDebug(kivlog::Schedule, "Checking scheduled 'Start Playlist'\n");
            DumpScheduledItem(*item);
            if (now >= item->endTime) {
                SetItemRan(item, true);
                continue;
            }
            std::string name = firstArg(*item);
            // For example, with a user stop at 5000, an occurrence that started at 4800 is marked
            // ran, while one starting at 5100 may still start.
            if (status == 0 && player.userStop != 0 && item->startTime <= player.userStop) {
                // A user stopped the show: this occurrence is over; the schedule starts
                // again at its next start time (or on "Start Next Scheduled Item").
                LogDebug(kivlog::Schedule, "Not starting '%s': playback was stopped by request\n", name.c_str());
                SetItemRan(item, true);
                continue;
            }
            bool repeat = item->entry ? item->entry->repeat : false;
            int stopType = item->entry ? item->entry->stopType : 0;
            // Not while it winds down: a pre-empted playlist stays armed to resume later.
            bool windingDown = status == 2 || status == 3 || status == 4;
            // This exact occurrence is already playing.
            if (scheduled && !windingDown && player.scheduledStart == item->startTime &&
                running == name) {
                SetItemRan(item, true);
                continue;
            }
            // The same playlist is playing with the same repeat, end and stop method, for example
            // through an overlapping occurrence of another day, so it is not restarted.
            if (status == 1 && scheduled && running == name && player.repeat == repeat &&
                (player.scheduledEnd == item->endTime || player.actualEnd == item->endTime) &&
                player.stopMethod == stopType) {
                SetItemRan(item, true);
                continue;
            }
            if (status == 1) {
                // A lower priority number wins; on a tie the running playlist keeps playing.
                if (scheduled && player.priority <= item->priority) {
                    continue;
                }
                // Only the first winner in a pass asks for a stop.
                if (stop.kind == StopRequest::NONE) {
                    if (scheduled) {
                        // Re-arm the loser so that it resumes when the winner ends within its time.
                        auto it = m_scheduledItems.find(player.scheduledStart);
                        if (it != m_scheduledItems.end()) {
                            for (auto& other : it->second) {
                                if (other->command == kStartPlaylist && firstArg(*other) == running) {
                                    SetItemRan(other.get(), false);
                                    // Remembers the loser's entry, so that
                                    // CheckIfShouldBePlayingNow forces its items to be re-armed.
                                    m_forcedNextPlaylist = other->entryIndex;
                                }
                            }
                        }
                    }
                    LogDebug(kivlog::Schedule, "Pre-empting '%s' for '%s'\n", running.c_str(), name.c_str());
                    stop = stopRunning();
                }
                continue; // starts once the player is idle, before anything re-armed
            }
            // While the player winds down (statuses 2–4), items are neither started nor marked
            // ran; they wait for the player to become idle.
            if (status != 0) {
                continue;
            }
            // With strict less-than, the first item among equal priorities wins, which is the one
            // with the earliest start.
            if (!candidate || item->priority < candidate->priority) {
                candidate = item;
            }
        }
    }

    if (candidate) {
        std::string name = firstArg(*candidate);
        LogDebug(kivlog::Schedule, "Starting Scheduled Playlist:\n");
        DumpScheduledItem(*candidate);
        int position = 0;
        // The resume position applies only after a restart and only to the playlist it was saved
        // for; clearing both settings makes it a one-time resume.
        if (restarted && getSetting("resumePlaylist", "") == name) {
            position = getSettingInt("resumePosition", 0);
            SetSetting("resumePlaylist", "");
            SetSetting("resumePosition", 0);
        }
        const ScheduleEntry* e = candidate->entry;
        StartRequest r;
        r.name = name;
        r.position = position;
        r.repeat = e && e->repeat;
        r.entryIndex = candidate->entryIndex;
        r.startTime = candidate->startTime;
        r.endTime = candidate->endTime;
        r.stopType = e ? e->stopType : 0;
        actions.start = r;
        // The forced index is cleared once its own entry starts.
        if (candidate->entryIndex == m_forcedNextPlaylist) {
            m_forcedNextPlaylist = -1;
        }
        // Marked ran before the start is attempted; if starting fails, runActions only logs the
        // failure and the item stays ran.
        SetItemRan(candidate, true);
    }
    countdown(now);
    return actions;
}

// Announces the next start strictly after now: every second in the last 10, every 10 s up to 60,
// every minute up to 300, and every 5 minutes beyond that. For example, 240 s announces and 250 s
// does not. m_lastCountdownAt keeps the second pass of runChecks from announcing twice.
void Scheduler::countdown(time_t now) {
    auto it = m_scheduledItems.upper_bound(now);
    if (it == m_scheduledItems.end() || m_lastCountdownAt == now) {
        return;
    }
    long d = (long)(it->first - now);
    bool announce = d <= 10 || (d <= 60 && d % 10 == 0) || (d <= 300 && d % 60 == 0) || (d > 300 && d % 300 == 0);
    if (!announce) {
        return;
    }
    m_lastCountdownAt = now;
    LogDebug(kivlog::Schedule, "Scheduled Item%s running in %d second%s:\n", it->second.size() > 1 ? "s" : "",
             (int)d, d == 1 ? "" : "s");
    for (const auto& item : it->second) {
        DumpScheduledItem(*item);
        // A preset is queued only for unran playlist items less than 1000 s away, which keeps the
        // three-digit suffix, for example PLAYLIST_START_TMINUS_060.
        if (item->command == kStartPlaylist && !item->ran && d < 1000) {
            char name[40];
            snprintf(name, sizeof(name), "PLAYLIST_START_TMINUS_%03d", (int)d);
            m_pendingPresets.emplace_back(name, firstArg(*item));
        }
    }
}

// Re-arms playlist items that have started but not yet ended, so the following runChecks can start
// one. An item is re-armed when force is set, when its entry repeats, or when it belongs to
// m_forcedNextPlaylist, unless it comes from ignoreEntryIndex or names the running playlist.
void Scheduler::CheckIfShouldBePlayingNow(int force, int ignoreEntryIndex) {
    if (m_schedulerDisabled) {
        return;
    }
    LogDebug(kivlog::Schedule, "CheckIfShouldBePlayingNow(%d, %d)\n", force, ignoreEntryIndex);
    bool restarted = getSettingInt("restarted", 0) == 1;
    {
        PlayerState player = readPlayer();
        std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
        time_t now = m_clock();
        int status = player.status;
        const std::string& running = player.name;
        bool forcedUsed = false;
        for (auto& [start, items] : m_scheduledItems) {
            if (start > now) {
                break;
            }
            for (auto& item : items) {
                LogExcess(kivlog::Schedule, "Checking scheduled items:\n");
                if (WillLog(LOG_LEVEL_EXCESS, kivlog::Schedule)) {
                    DumpScheduledItem(*item);
                }
                if (item->command != kStartPlaylist) {
                    continue;
                }
                if (item->endTime <= now) {
                    LogExcess(kivlog::Schedule, "End time is in the past, skipping item\n");
                    continue;
                }
                bool forced = force != 0;
                if (item->entryIndex == m_forcedNextPlaylist) {
                    LogExcess(kivlog::Schedule, "This item entry index == m_forcedNextPlaylist\n");
                    forced = true;
                    forcedUsed = true;
                }
                // The running playlist is left alone, so it is neither restarted nor re-armed.
                if (status != 0 && running == firstArg(*item)) {
                    continue;
                }
                if (item->entryIndex != ignoreEntryIndex && (forced || (item->entry && item->entry->repeat))) {
                    LogExcess(kivlog::Schedule, "Item run status reset\n");
                    SetItemRan(item.get(), false);
                }
            }
        }
        // The forced index is cleared only when some item actually matched it.
        if (forcedUsed) {
            m_forcedNextPlaylist = -1;
        }
        LogExcess(kivlog::Schedule, "Done checking list, proceeding to call CheckScheduledItems()\n");
    }
    // The walk and the stop it may ask for, with the lock released around the stop.
    runChecks(restarted, false, force != 0);
}

// ---- Queries -----------------------------------------------------------------------------

bool Scheduler::GetNextScheduledPlaylist(ScheduledItem& out) {
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    for (const auto& [start, items] : m_scheduledItems) {
        for (const auto& item : items) {
            // The first unran playlist item in start order; this can be an item whose start has
            // already passed.
            if (item->command == kStartPlaylist && !item->ran) {
                out = *item;
                // operator= left entry null; the restored pointer is valid only until the next
                // reload.
                out.entry = item->entry;
                return true;
            }
        }
    }
    return false;
}

std::string Scheduler::GetNextPlaylistName() {
    if (m_schedulerDisabled) {
        return "Scheduler is disabled.";
    }
    ScheduledItem item;
    if (!GetNextScheduledPlaylist(item)) {
        return "No playlist scheduled.";
    }
    return firstArg(item);
}

std::string Scheduler::GetNextPlaylistStartStr() {
    if (m_schedulerDisabled) {
        return "";
    }
    // Held across the lookup and the formatting, so item.entry still points at a live entry while
    // dayIndex is read; the recursive mutex allows GetNextScheduledPlaylist to lock again.
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    ScheduledItem item;
    if (!GetNextScheduledPlaylist(item)) {
        return "";
    }
    return timeText(item.startTime) + " - (" +
           ScheduleEntry::GetDayTextFromDayIndex(item.entry ? item.entry->dayIndex : -1) + ")";
}

// Returns the first playlist item in start order whose window contains now, whether or not it has
// run, and sets repeat from its entry.
std::string Scheduler::GetPlaylistThatShouldBePlaying(int& repeat) {
    repeat = 0;
    if (m_schedulerDisabled) {
        return "";
    }
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    time_t now = m_clock();
    for (const auto& [start, items] : m_scheduledItems) {
        if (start > now) {
            break;
        }
        for (const auto& item : items) {
            if (item->command == kStartPlaylist && item->endTime > now) {
                repeat = item->entry && item->entry->repeat ? 1 : 0;
                return firstArg(*item);
            }
        }
    }
    return "";
}

bool Scheduler::StartNextScheduledItemNow() {
    // Called from HTTP threads: the player is stopped and started with the schedule lock
    // released (see PlayerSnapshot), the item marked ran under it first so that the tick
    // does not start it as well.
    ScheduledItem next;
    // Read from the entry under the lock, because the copy in next carries no entry.
    bool repeat = false;
    int stopType = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
        ScheduledItem* live = nullptr;
        for (auto& [start, items] : m_scheduledItems) {
            for (auto& item : items) {
                if (!live && item->command == kStartPlaylist && !item->ran) {
                    live = item.get();
                }
            }
        }
        if (!live) {
            return false;
        }
        next = *live; // without the entry, which a reload may delete
        repeat = live->entry && live->entry->repeat;
        stopType = live->entry ? live->entry->stopType : 0;
        SetItemRan(live, true);
        LogDebug(kivlog::Schedule, "Force-Starting next scheduled playlist now:\n");
        DumpScheduledItem(*live);
    }
    if (m_player->GetStatus() != 0) {
        LogDebug(kivlog::Schedule, "Force-Stopping running playlist\n");
        m_player->StopNow(1);
    }
    // Starts with now as the start time, the item's own end and the entry's stop type; returns
    // true when the player accepts the start.
    return m_player->StartScheduledPlaylist(firstArg(next), 0, repeat ? 1 : 0, next.entryIndex, next.entryIndex,
                                            m_clock(), next.endTime, stopType) != 0;
}

void Scheduler::SetTimeDelta(int seconds, int window) {
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    // Shifts add up; for example, calls with 300 and then 60 leave a total of 360. Each call
    // resets the threshold to now plus window and schedules a reload so that the items are
    // recomputed with the shift.
    m_timeDelta += seconds;
    m_timeDeltaThreshold = m_clock() + window;
    m_loadSchedule = true;
}

// Whole decimal numbers only: "300", "-60".
static bool parseSeconds(const std::string& text, int& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // strtol also accepts leading whitespace and a sign, so "+60" and " 60" pass; trailing
    // characters, overflow and values outside int fail.
    long value = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    out = (int)value;
    return true;
}

// The first field is true on error. With arguments "300" and "3600", the running playlist's stop
// time moves by 300 s, and because the second value is nonzero the schedule is also shifted
// through SetTimeDelta.
SchedulerCommandResult Scheduler::RunExtendSchedule(const std::vector<std::string>& args) {
    if (args.empty()) {
        return {true, "Command needs at least 1 argument, found " + std::to_string(args.size())};
    }
    int seconds = 0, limit = 0;
    if (!parseSeconds(args[0], seconds) || (args.size() > 1 && !parseSeconds(args[1], limit))) {
        return {true, "Extend Schedule needs whole numbers of seconds"};
    }
    if (m_player->AdjustPlaylistStopTime(seconds) == 0) {
        return {true, "Error extending Schedule"};
    }
    if (args.size() > 1 && limit != 0) {
        SetTimeDelta(seconds, limit);
    }
    return {false, "Schedule Updated"};
}

SchedulerCommandResult Scheduler::RunStartNextScheduledItem() {
    if (StartNextScheduledItemNow()) {
        return {false, "Next scheduled item started"};
    }
    return {true, "Unable to start next scheduled item"};
}

Json::Value Scheduler::GetSchedule() {
    PlayerState player = readPlayer();
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    Json::Value result;
    result["enabled"] = m_schedulerDisabled ? 0 : 1;
    Json::Value entries(Json::arrayValue);
    for (size_t i = 0; i < m_Schedule.size(); i++) {
        // id is the position in m_Schedule, the same number items carry as entryIndex.
        Json::Value e = m_Schedule[i]->GetJson();
        e["id"] = (int)i;
        e["type"] = m_Schedule[i]->IsPlaylist() ? "playlist" : "command";
        e["dayStr"] = ScheduleEntry::GetDayTextFromDayIndex(m_Schedule[i]->dayIndex);
        entries.append(e);
    }
    result["entries"] = entries;

    Json::Value items(Json::arrayValue);
    // The playing scheduled playlist is listed first with its actual end, even though its item is
    // already marked ran and is therefore skipped below.
    if (player.status != 0 && player.scheduled) {
        Json::Value cur;
        cur["priority"] = player.priority;
        cur["id"] = player.entry;
        cur["startTime"] = (Json::Int64)player.scheduledStart;
        cur["startTimeStr"] = timeText(player.scheduledStart);
        cur["endTime"] = (Json::Int64)player.actualEnd;
        cur["endTimeStr"] = timeText(player.actualEnd);
        cur["command"] = kStartPlaylist;
        cur["args"].append(player.name);
        items.append(cur);
    }
    for (const auto& [start, list] : m_scheduledItems) {
        for (const auto& item : list) {
            if (item->ran) {
                continue;
            }
            Json::Value v;
            v["priority"] = item->priority;
            v["id"] = item->entryIndex;
            v["startTime"] = (Json::Int64)item->startTime;
            v["startTimeStr"] = timeText(item->startTime);
            v["endTime"] = (Json::Int64)item->endTime;
            v["endTimeStr"] = timeText(item->endTime);
            v["command"] = item->command;
            v["args"] = item->args;
            v["multisyncCommand"] = item->entry ? item->entry->multisyncCommand : false;
            v["multisyncHosts"] = item->entry ? item->entry->multisyncHosts : "";
            items.append(v);
        }
    }
    result["items"] = items;
    return result;
}

Json::Value Scheduler::GetInfo() {
    PlayerState player = readPlayer();
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    Json::Value info;
    Json::Value next;
    next["playlistName"] = GetNextPlaylistName();
    // Always 0 here; only the text form carries the start.
    next["scheduledStartTime"] = 0;
    next["scheduledStartTimeStr"] = GetNextPlaylistStartStr();
    info["nextPlaylist"] = next;
    info["enabled"] = m_schedulerDisabled ? 0 : 1;
    int status = player.status;
    // Statuses 1–3 count as active; any other status, 4 included, is reported as idle.
    if (status != 1 && status != 2 && status != 3) {
        info["status"] = "idle";
        return info;
    }
    info["currentPlaylist"]["playlistName"] = player.name;
    if (!player.scheduled) {
        info["status"] = "manual";
        return info;
    }
    time_t now = m_clock();
    auto put = [&](const char* key, time_t when) {
        info["currentPlaylist"][key] = (Json::Int64)when;
        info["currentPlaylist"][std::string(key) + "Str"] = timeText(when);
    };
    put("currentTime", now);
    put("scheduledStartTime", player.scheduledStart);
    put("actualStartTime", player.actualStart);
    put("scheduledEndTime", player.scheduledEnd);
    put("actualEndTime", player.actualEnd);
    // Negative once the actual end has passed.
    info["currentPlaylist"]["secondsRemaining"] = (Json::Int64)(player.actualEnd - now);
    int stopType = player.stopMethod;
    info["currentPlaylist"]["stopType"] = stopType;
    info["currentPlaylist"]["stopTypeStr"] = stopType == 2 ? "Graceful Loop" : stopType == 1 ? "Hard" : "Graceful";
    info["status"] = "playing";
    return info;
}

// ---- Log tables --------------------------------------------------------------------------

void Scheduler::SchedulePrint() {
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    if (m_schedulerDisabled) {
        LogInfo(kivlog::Schedule, "WARNING: Scheduler is currently disabled\n");
    }
    LogInfo(kivlog::Schedule, "Current Schedule: (Status: '+' = Enabled, '-' = Disabled, '!' = Outside Date Range, "
                              "'*' = Repeat, Stop (G)raceful/(L)oop/(H)ard\n");
    LogInfo(kivlog::Schedule, "Stat Start & End Dates       Days          Start & End Times   Playlist/Command\n");
    LogInfo(kivlog::Schedule, "---- ----------------------- ------------- ------------------- "
                              "---------------------------------------------\n");
    int today = DateIntOf(LocalDateOf(m_clock()));
    for (const auto& e : m_Schedule) {
        bool playlist = e->IsPlaylist();
        // Dates are printed from year*10000 + month*100 + day integers. The flags give enabled
        // state, date range, repeat and stop type (0 is G, 1 is H, anything else is L); command
        // entries show no end time.
        LogInfo(kivlog::Schedule, "%c%c%c%c %04d-%02d-%02d - %04d-%02d-%02d %-13.13s %-8.8s %c %-8.8s %s\n",
                e->enabled ? '+' : '-', DateInRange(today, e->startDate, e->endDate) ? ' ' : '!',
                e->repeat ? '*' : ' ', e->stopType == 0 ? 'G' : e->stopType == 1 ? 'H' : 'L', e->startDate / 10000,
                (e->startDate / 100) % 100, e->startDate % 100, e->endDate / 10000, (e->endDate / 100) % 100,
                e->endDate % 100, ScheduleEntry::GetDayTextFromDayIndex(e->dayIndex).c_str(),
                e->startTimeStr.c_str(), playlist ? '-' : ' ', playlist ? e->endTimeStr.c_str() : "",
                playlist ? e->playlist.c_str() : e->command.c_str());
    }
    LogDebug(kivlog::Schedule, "//////////////////////////////////////////////////\n");
}

void Scheduler::DumpScheduledItem(const ScheduledItem& item) {
    if (!WillLog(LOG_LEVEL_DEBUG, kivlog::Schedule)) {
        return;
    }
    char when[32] = "";
    time_t start = item.startTime;
    // ctime_r text fits the 32-byte buffer, and its trailing newline is cut off so the log line
    // stays whole.
    ctime_r(&start, when);
    when[strcspn(when, "\n")] = '\0';
    std::string args;
    if (item.args.isArray()) {
        for (const auto& a : item.args) {
            // String arguments are printed as they are, while other values are serialized to JSON.
            args += "\"" + (a.isString() ? a.asString() : SaveJsonToString(a)) + "\" ";
        }
    }
    LogDebug(kivlog::Schedule, "%s: %2d '%s' - '%s'\n", when, item.priority, item.command.c_str(), args.c_str());
}

void Scheduler::DumpScheduledItems() {
    std::lock_guard<std::recursive_mutex> lk(m_scheduleLock);
    LogDebug(kivlog::Schedule, "DumpScheduledItems()\n");
    for (const auto& [start, items] : m_scheduledItems) {
        for (const auto& item : items) {
            DumpScheduledItem(*item);
        }
    }
}
