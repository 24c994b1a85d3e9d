#pragma once

#include <memory>

#include "mediaoutput/MediaOutputBase.h"
#include "playlist/PlaylistEntryBase.h"

// {"type": "media", "mediaName": "clip.mp4", "videoOutput": "Matrix"}: plays a music or video
// file from the media directory's "music" or "videos" folder to its end. "videoOutput"
// (optional) names the overlay model that shows the video; without it a video's sound plays
// alone. Driven from the player like every entry;
// the output it owns lives from OpenMedia (or StartPlaying) to Stop/the end.
class PlaylistEntryMedia : public PlaylistEntryBase {
public:
    ~PlaylistEntryMedia() override;

    bool Init(const Json::Value& config) override;
    // Opens the media ahead of its start (decoding begins); false when it cannot be played.
    virtual bool OpenMedia();
    bool StartPlaying() override;
    void Process() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    bool IsPaused() const { return m_paused; }

    Json::Value GetInfo() override;
    int GetElapsedMS() override;
    int GetDurationMS() override;
    std::string GetMediaName() override { return mediaFilename; }
    std::vector<std::string> MissingFiles() const override;

    std::string mediaFilename;
    long long openTime = 0; // GetTimeMS() when the media was opened, 0 when not open
    // Milliseconds a master lets pass between opening media and starting it, so its remotes
    // have opened theirs.
    static int m_openStartDelay;

private:
    void closeOutput();
    // A master tells its remotes the position, and whether it holds there.
    void syncRemotes();

    std::string m_videoOut;
    mediaOutputStatus m_status;
    std::unique_ptr<MediaOutputBase> m_output;
    int m_lastElapsedMS = 0;
    bool m_paused = false;
};
