#pragma once

#include <string>

#include "mediaoutput/MediaOutputStatus.h"

// One media file being played. Created by the media player (main loop) for one playback,
// controlled from the main loop only, deleted by its owner after Stop/Close.
class MediaOutputBase {
public:
    virtual ~MediaOutputBase() = default;

    // Starts at msOffset ms into the file; 1 on success.
    virtual int Start(int msOffset = 0) = 0;
    // Updates the position in the status; 1 while playing.
    virtual int Process() = 0;
    virtual int Stop() = 0;
    virtual int Close() { return Stop(); }
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual int IsPlaying() = 0;
    // False when the file could not be opened for playing.
    virtual bool IsValid() const = 0;

    const std::string& GetMediaFilename() const { return m_mediaFilename; }

protected:
    std::string m_mediaFilename;
};

// The output for a file by its extension: audio (mp3, ogg, wav, flac, m4a, aac) and video
// (mp4, mkv, mov, avi) play through SDLOutput; null for any other file. status is owned by
// the caller and must outlive the output.
MediaOutputBase* CreateMediaOutput(const std::string& mediaFilename, mediaOutputStatus* status,
                                   const std::string& videoOutput = "");
// The full path of a media file: the name itself when it exists, else the media directory's
// "music" then "videos" folder; "" when none exists.
std::string FindMediaFile(const std::string& mediaFilename);
