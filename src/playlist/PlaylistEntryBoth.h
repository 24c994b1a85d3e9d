#pragma once

#include <memory>
#include <mutex>

#include "playlist/PlaylistEntryMedia.h"
#include "playlist/PlaylistEntrySequence.h"

// {"type": "both", "sequenceName": "show.tavo", "mediaName": "song.mp3"}: a sequence with its
// song, kept in step (the output thread follows the song's position). Without "mediaName"
// the song the sequence file names ("mf" header) plays. Whichever part ends first ends the
// other; pause and resume act on both. Media that cannot play leaves the sequence alone.
// Every operation holds entryLock (recursive: the base calls back into overrides).
class PlaylistEntryBoth : public PlaylistEntryBase {
public:
    bool Init(const Json::Value& config) override;
    bool StartPlaying() override;
    void Process() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    bool IsPaused();

    Json::Value GetInfo() override;
    int GetElapsedMS() override;
    int GetDurationMS() override;
    std::string GetSequenceName() override { return sequenceName; }
    std::string GetMediaName() override;
    std::vector<std::string> MissingFiles() const override;

    std::string sequenceName;
    std::string mediaName;

private:
    void dropMedia();

    std::unique_ptr<PlaylistEntrySequence> sequenceEntry;
    std::unique_ptr<PlaylistEntryMedia> mediaEntry;
    mutable std::recursive_mutex entryLock;
};
