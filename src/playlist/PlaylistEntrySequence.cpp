/*
 * Plays one sequence file through the global sequence engine as a playlist entry. Init takes the
 * "sequenceName" key, StartPlaying asks the engine to start that file and records the name the
 * engine reports as playing, and Process finishes the entry once the engine no longer runs that
 * name. Pause, Resume, the elapsed time and the duration all read or change the engine's shared
 * state, and they act only while the entry is playing.
 */
#include "playlist/PlaylistEntrySequence.h"

#include "Sequence.h"
#include "common.h"
#include "settings.h"
#include "log.h"

bool PlaylistEntrySequence::Init(const Json::Value& config) {
    // The base Init's result is ignored; only "sequenceName" decides success.
    PlaylistEntryBase::Init(config);
    if (!config["sequenceName"].isString() || config["sequenceName"].asString().empty()) {
        LogErr(kivlog::Playlist, "Sequence entry without a \"sequenceName\"\n");
        return false;
    }
    m_sequenceName = config["sequenceName"].asString();
    return true;
}

std::vector<std::string> PlaylistEntrySequence::MissingFiles() const {
    if (FileExists(getKIVMediaDir("/sequences/") + m_sequenceName)) {
        return {};
    }
    return {"sequence \"" + m_sequenceName + "\""};
}

bool PlaylistEntrySequence::StartPlaying() {
    // A missing engine or a refused start finishes the entry and returns false.
    if (!sequence || !sequence->StartSequence(m_sequenceName, 0)) {
        LogErr(kivlog::Playlist, "Could not start sequence %s\n", m_sequenceName.c_str());
        Finished();
        return false;
    }
    m_playing = sequence->GetSequenceName();
    // An empty playing name means the engine has already finished. The entry is marked finished
    // but reports a start, so callers do not treat it as a failure.
    if (m_playing.empty()) {
        Finished(); // ended already (an empty file)
        return true;
    }
    return PlaylistEntryBase::StartPlaying();
}

void PlaylistEntrySequence::Process() {
    // The check uses m_playing, the name the engine reported, rather than the configured name.
    if (IsPlaying() && !sequence->IsSequenceRunning(m_playing)) {
        Finished();
    }
}

void PlaylistEntrySequence::Stop() {
    // The engine is closed only while this entry is playing, so stopping a finished entry leaves
    // the engine's next sequence untouched.
    if (IsPlaying() && sequence) {
        sequence->CloseIfOpen(m_playing);
    }
    PlaylistEntryBase::Stop();
}

void PlaylistEntrySequence::Pause() {
    // The engine only toggles, so the current state is checked first to keep Pause and Resume from
    // undoing each other.
    if (IsPlaying() && !sequence->SequenceIsPaused()) {
        sequence->ToggleSequencePause();
    }
}

void PlaylistEntrySequence::Resume() {
    if (IsPlaying() && sequence->SequenceIsPaused()) {
        sequence->ToggleSequencePause();
    }
}

Json::Value PlaylistEntrySequence::GetInfo() {
    Json::Value info = PlaylistEntryBase::GetInfo();
    info["sequenceName"] = m_sequenceName;
    info["mediaFilename"] = "";
    return info;
}

int PlaylistEntrySequence::GetElapsedMS() {
    // Both values come from the engine and are 0 unless the entry is playing.
    return IsPlaying() ? (int)sequence->seqMSElapsed : 0;
}

int PlaylistEntrySequence::GetDurationMS() {
    return IsPlaying() ? (int)sequence->seqMSDuration : 0;
}
