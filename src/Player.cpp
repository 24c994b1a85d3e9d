/*
 * Keeps at most one Playlist running for the whole daemon, together with the scheduling facts that
 * go with it. Its methods take one recursive mutex, so StartScheduledPlaylist and Process can call
 * StartPlaylist while already holding it. m_status is atomic, so GetStatus and IsPlaying can read
 * it without the lock. A start goes through startLocked, which stops any running playlist and
 * calls Playlist::Start; the main loop's Process then drives the playlist. m_playlist is reset
 * only in finishLocked, so every end, failed start or stop passes through it and returns the
 * player to IDLE.
 */
#include "Player.h"

#include "MultiSync.h"
#include "Sequence.h"
#include "common.h"
#include "effects.h"
#include "log.h"
#include "playlist/Playlist.h"
#include "settings.h"

Player Player::INSTANCE;

Player::Player() = default;
Player::~Player() = default;

// Makes the next Process check the resume settings again.
void Player::Init() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    m_resumeChecked = false;
}

void Player::Cleanup() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_playlist) {
        m_playlist->StopNow();
    }
    finishLocked();
}

// Caller holds m_lock. Only a playlist that was actually running records its schedule entry and
// turns a pending user stop into m_userStopAt. An end with no user stop stores 0, so
// GetUserStopTime then reports nothing.
void Player::finishLocked() {
    bool wasPlaying = m_playlist != nullptr;
    if (wasPlaying) {
        m_endedScheduleEntry = m_scheduled ? m_scheduleEntry : -1;
        m_userStopAt = m_pendingUserStop;
        m_pendingUserStop = 0;
    }
    m_playlist.reset();
    m_scheduled = false;
    m_scheduleEntry = -1;
    m_priority = 0;
    m_stopMethod = STOP_GRACEFUL;
    m_status = IDLE;
    // The last sequence closed while the playlist still played, so the engine kept its
    // frame lit; the show is over now, so go dark as the engine does outside playlists.
    if (wasPlaying && sequence && !sequence->IsSequenceRunning() && !IsEffectRunning() &&
        getKIVmode() != REMOTE_MODE) {
        sequence->SendBlankingData();
    }
}

void Player::Process() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // Checked once per Init. The settings are cleared before the start, so a playlist that fails
    // to load or start is not retried on every pass; a missing position is 0, the start.
    if (!m_resumeChecked) {
        // A restart or "-p NAME -P N" asks to carry on with a playlist; the scheduler may
        // have taken it over already, in which case the player is busy.
        m_resumeChecked = true;
        std::string name = getSetting("resumePlaylist");
        if (!name.empty() && !m_playlist) {
            int position = getSettingInt("resumePosition", 0);
            SetSetting("resumePlaylist", "");
            SetSetting("resumePosition", 0);
            LogInfo(kivlog::Playlist, "Resuming playlist %s at position %d\n", name.c_str(), position);
            StartPlaylist(name, -1, position);
        }
    }
    if (!m_playlist) {
        return;
    }
    m_playlist->Process();
    // A graceful or after-loop stop takes effect here, once the playlist reports itself done.
    if (m_playlist->IsDone()) {
        finishLocked();
    }
}

void Player::startLocked(std::unique_ptr<Playlist> playlist, int position, int repeat) {
    // The old playlist is stopped and finished first, so its end is recorded before the new one's
    // state replaces it.
    if (m_playlist) {
        m_playlist->StopNow();
        finishLocked();
    }
    m_playlist = std::move(playlist);
    m_status = PLAYING; // before the first entry starts: the engine must not blank between entries
    m_actualStart = time(nullptr);
    // A failed start, or one already done, leaves m_playlist null, which StartPlaylist reports as
    // 0.
    if (!m_playlist->Start(position, repeat) || m_playlist->IsDone()) {
        finishLocked();
    }
}

int Player::StartPlaylist(const std::string& name, int repeat, int position, int scheduleEntry, int priority) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    auto playlist = std::make_unique<Playlist>();
    // Loading happens before startLocked, so a name that cannot be loaded leaves the running
    // playlist untouched.
    if (!playlist->Load(name)) {
        return 0;
    }
    startLocked(std::move(playlist), position, repeat);
    if (!m_playlist) {
        return 0;
    }
    // A successful start lifts the hold of an earlier user stop. m_scheduled stays false here;
    // StartScheduledPlaylist sets it afterwards under the same lock.
    m_userStopAt = 0;
    m_scheduled = false;
    m_scheduleEntry = scheduleEntry;
    m_priority = priority;
    return 1;
}

int Player::StartScheduledPlaylist(const std::string& name, int position, int repeat, int entryIndex, int priority,
                                   time_t startTime, time_t endTime, int stopMethod) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!StartPlaylist(name, repeat, position, entryIndex, priority)) {
        return 0;
    }
    m_scheduled = true;
    m_scheduledStart = startTime;
    m_scheduledEnd = endTime;
    // The actual end starts equal to the scheduled end; AdjustPlaylistStopTime moves only the
    // actual one.
    m_actualEnd = endTime;
    m_stopMethod = stopMethod;
    return 1;
}

void Player::StopGracefully(int forceStop, int afterCurrentLoop, StopOrigin origin) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_playlist || (!forceStop && !m_scheduled)) {
        return;
    }
    // Recorded now but published through m_userStopAt only when finishLocked runs. A graceful stop
    // that ends later still reports the time it was asked for.
    m_pendingUserStop = origin == BY_USER ? time(nullptr) : 0;
    if (m_status == PAUSED) {
        m_playlist->Resume();
    }
    if (afterCurrentLoop) {
        m_playlist->StopAfterLoop();
        m_status = STOPPING_AFTER_LOOP;
    } else {
        m_playlist->StopGracefully();
        m_status = STOPPING_GRACEFULLY;
    }
}

void Player::StopNow(int forceStop, StopOrigin origin) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_playlist || (!forceStop && !m_scheduled)) {
        return;
    }
    m_pendingUserStop = origin == BY_USER ? time(nullptr) : 0;
    // Lock-free readers can see STOPPING_NOW only until finishLocked sets IDLE just below.
    m_status = STOPPING_NOW;
    m_playlist->StopNow();
    finishLocked();
}

void Player::NextItem() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_playlist) {
        m_playlist->NextItem();
        // Skipping forward can end the playlist, so it is finished here rather than on the next
        // Process.
        if (m_playlist->IsDone()) {
            finishLocked();
        }
    }
}

void Player::PrevItem() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_playlist) {
        m_playlist->PrevItem();
    }
}

void Player::Pause() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // The m_status check keeps a second Pause from saving PAUSED as the status to return to.
    if (m_playlist && m_status != PAUSED) {
        m_statusBeforePause = m_status;
        m_playlist->Pause();
        m_status = PAUSED;
    }
}

void Player::Resume() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_playlist && m_status == PAUSED) {
        m_playlist->Resume();
        // Restores the status from before the pause, e.g. STOPPING_GRACEFULLY if a stop was
        // already under way.
        m_status = m_statusBeforePause;
    }
}

std::string Player::GetPlaylistName() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist ? m_playlist->GetName() : "";
}

int Player::GetPosition() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist ? m_playlist->GetPosition() : 0;
}

int Player::GetRepeat() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist ? m_playlist->GetRepeat() : 0;
}

bool Player::WasScheduled() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist && m_scheduled;
}

int Player::GetScheduleEntry() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // The entry passed to a manual start is stored but reported as -1, because m_scheduled is
    // false for it.
    return m_playlist && m_scheduled ? m_scheduleEntry : -1;
}

int Player::GetEndedScheduleEntry() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_endedScheduleEntry;
}

int Player::GetStopMethod() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_stopMethod;
}

int Player::GetPriority() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_priority;
}

time_t Player::GetScheduledStartTime() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_scheduledStart;
}

time_t Player::GetActualStartTime() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_actualStart;
}

time_t Player::GetScheduledEndTime() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_scheduledEnd;
}

time_t Player::GetActualEndTime() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_actualEnd;
}

int Player::AdjustPlaylistStopTime(int seconds) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_playlist || !m_scheduled) {
        return 0;
    }
    // Example: with the actual end 300 s from now, seconds = -600 would put it 300 s in the past
    // and is refused, while -200 moves it to 100 s from now.
    time_t end = m_actualEnd + seconds;
    if (end < time(nullptr)) {
        return 0; // would end in the past: refuse rather than stop the show at once
    }
    m_actualEnd = end;
    return 1;
}

Json::Value Player::GetInfo() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_playlist) {
        Json::Value info;
        info["name"] = "";
        info["size"] = 0;
        info["repeat"] = 0;
        info["currentEntry"] = Json::objectValue;
        return info;
    }
    return m_playlist->GetInfo();
}

void Player::GetCurrentStatus(Json::Value& result) {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    PlaylistEntryBase* e = m_playlist ? m_playlist->GetCurrentEntry() : nullptr;
    Json::Value current;
    current["playlist"] = m_playlist ? m_playlist->GetName() : "";
    current["type"] = e ? e->GetType() : "";
    current["index"] = m_playlist ? m_playlist->GetPosition() : 0;
    current["count"] = m_playlist ? m_playlist->GetSize() : 0;
    result["current_playlist"] = current;
    // Whole seconds, truncated: 3200 ms played of 65500 gives 3 elapsed and 62 remaining.
    // Remaining is held at 0 when an entry runs past its duration.
    int elapsed = e ? e->GetElapsedMS() / 1000 : 0;
    int remaining = e ? std::max(0, e->GetDurationMS() - e->GetElapsedMS()) / 1000 : 0;
    result["current_sequence"] = e ? e->GetSequenceName() : "";
    result["current_song"] = e ? e->GetMediaName() : "";
    result["seconds_played"] = std::to_string(elapsed);
    result["seconds_elapsed"] = std::to_string(elapsed);
    result["seconds_remaining"] = std::to_string(remaining);
    result["time_elapsed"] = secondsToTime(elapsed);
    result["time_remaining"] = secondsToTime(remaining);
    result["repeat_mode"] = m_playlist ? m_playlist->GetRepeat() : 0;
}

Json::Value Player::GetMqttStatusJSON() {
    Json::Value info = GetInfo();
    info["status"] = GetStatus();
    info["position"] = GetPosition();
    return info;
}

Json::Value Player::GetConfig() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist ? m_playlist->GetConfig() : Json::Value(Json::objectValue);
}

time_t Player::GetFileTime() {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_playlist ? m_playlist->GetFileTime() : 0;
}

void Player::ProcessMedia() {
    // Takes no lock: it only forwards to MultiSync.
    MultiSync::INSTANCE.ProcessMedia();
}
