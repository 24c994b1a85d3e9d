/*
 * Plays one music or video file as a playlist entry through a MediaOutputBase created by
 * CreateMediaOutput and owned by the entry. OpenMedia creates the output and records openTime, and
 * StartPlaying opens the media if that has not happened yet, then starts from position 0. Process
 * polls the output until it reports the end, and while multisync is enabled the position and pause
 * state are sent to remotes on each pass and on each pause change. closeOutput is the single
 * teardown path used by Stop, by failures, by reopening and by the destructor; it also sends the
 * stop packet.
 */
#include "playlist/PlaylistEntryMedia.h"

#include "MultiSync.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDetails.h"

// At 0, the default, the combined entry never waits between opening and starting.
int PlaylistEntryMedia::m_openStartDelay = 0;

PlaylistEntryMedia::~PlaylistEntryMedia() {
    closeOutput();
}

// The base Init's result is ignored; only "mediaName" decides success.
bool PlaylistEntryMedia::Init(const Json::Value& config) {
    PlaylistEntryBase::Init(config);
    if (!config["mediaName"].isString() || config["mediaName"].asString().empty()) {
        LogErr(kivlog::Playlist, "Media entry without a \"mediaName\"\n");
        return false;
    }
    mediaFilename = config["mediaName"].asString();
    // "videoOut" is the key's older name.
    for (const char* key : {"videoOutput", "videoOut"}) {
        if (config[key].isString()) {
            m_videoOut = config[key].asString();
            break;
        }
    }
    return true;
}

std::vector<std::string> PlaylistEntryMedia::MissingFiles() const {
    // An empty result from FindMediaFile means the file could not be found.
    if (!FindMediaFile(mediaFilename).empty()) {
        return {};
    }
    return {"media \"" + mediaFilename + "\""};
}

bool PlaylistEntryMedia::OpenMedia() {
    // Reopening closes any earlier output first, and the status is reset so stale positions do not
    // carry over.
    closeOutput();
    m_status = mediaOutputStatus();
    m_output.reset(CreateMediaOutput(mediaFilename, &m_status, m_videoOut));
    if (!m_output || !m_output->IsValid()) {
        LogErr(kivlog::Playlist, "Could not open media %s\n", mediaFilename.c_str());
        m_output.reset();
        // openTime is cleared on failure, so the combined entry does not wait for remotes.
        openTime = 0;
        return false;
    }
    MediaDetails::INSTANCE.ParseMedia(mediaFilename.c_str());
    openTime = GetTimeMS();
    if (MultiSync::INSTANCE.isMultiSyncEnabled()) {
        MultiSync::INSTANCE.SendMediaOpenPacket(mediaFilename);
    }
    return true;
}

bool PlaylistEntryMedia::StartPlaying() {
    // Without an earlier OpenMedia call, the media is opened here.
    if (!m_output && !OpenMedia()) {
        Finished();
        return false;
    }
    if (!m_output->Start(0)) {
        LogErr(kivlog::Playlist, "Could not start media %s\n", mediaFilename.c_str());
        closeOutput();
        Finished();
        return false;
    }
    m_paused = false;
    m_lastElapsedMS = 0;
    if (MultiSync::INSTANCE.isMultiSyncEnabled()) {
        MultiSync::INSTANCE.SendMediaSyncStartPacket(mediaFilename);
    }
    return PlaylistEntryBase::StartPlaying();
}

void PlaylistEntryMedia::Process() {
    if (!IsPlaying() || !m_output) {
        return;
    }
    // A false result from the output's Process means playback ended or failed; either way the
    // output is closed and the entry finishes.
    if (!m_output->Process()) {
        closeOutput();
        Finished();
    } else {
        syncRemotes();
    }
}

void PlaylistEntryMedia::Stop() {
    closeOutput();
    PlaylistEntryBase::Stop();
}

void PlaylistEntryMedia::Pause() {
    // m_paused is set only when the output accepts the pause, so Resume acts only after a pause
    // that took effect.
    if (IsPlaying() && m_output && m_output->Pause()) {
        m_paused = true;
        syncRemotes();
    }
}

void PlaylistEntryMedia::Resume() {
    if (m_paused && m_output && m_output->Resume()) {
        m_paused = false;
        syncRemotes();
    }
}

void PlaylistEntryMedia::syncRemotes() {
    if (MultiSync::INSTANCE.isMultiSyncEnabled()) {
        MultiSync::INSTANCE.SendMediaSyncPacket(mediaFilename, m_status.mediaSeconds, m_paused);
    }
}

// With nothing open, only openTime and m_paused are reset, so repeated calls send no extra stop
// packets.
void PlaylistEntryMedia::closeOutput() {
    if (m_output) {
        m_lastElapsedMS = (int)(m_status.mediaSeconds * 1000);
        m_output->Close();
        m_output.reset();
        if (MultiSync::INSTANCE.isMultiSyncEnabled()) {
            MultiSync::INSTANCE.SendMediaSyncStopPacket(mediaFilename);
        }
    }
    openTime = 0;
    m_paused = false;
}

int PlaylistEntryMedia::GetElapsedMS() {
    // Reports 0 once the output is closed.
    return m_output ? (int)(m_status.mediaSeconds * 1000) : 0;
}

int PlaylistEntryMedia::GetDurationMS() {
    if (!m_output) {
        return 0;
    }
    // Elapsed and remaining as the output reports them, in hundredths.
    return ((m_status.secondsElapsed + m_status.secondsRemaining) * 100 + m_status.subSecondsElapsed +
            m_status.subSecondsRemaining) * 10;
}

Json::Value PlaylistEntryMedia::GetInfo() {
    Json::Value info = PlaylistEntryBase::GetInfo();
    info["sequenceName"] = "";
    info["mediaFilename"] = mediaFilename;
    MediaInfo m = MediaDetails::INSTANCE.Get();
    info["title"] = m.title;
    info["artist"] = m.artist;
    info["album"] = m.album;
    return info;
}
