#pragma once

#include <mutex>
#include <string>

// Tags and audio properties of a media file.
struct MediaInfo {
    std::string title, artist, album;
    int year = 0;
    std::string comment;
    int track = 0;
    std::string genre;
    int length = 0;   // whole seconds
    int lengthMS = 0;
    int bitrate = 0;  // kbit/s
    int sampleRate = 0;
    int channels = 0;
};

// The details of the media file that plays (or played) last. One instance; ParseMedia runs
// on the thread that opens media, readers on any thread take a consistent copy with Get().
// Texts are UTF-8.
class MediaDetails {
public:
    static MediaDetails INSTANCE;

    // A bare name is looked up in the media directory's "music", then "videos" folder. When
    // the file is not found the previous details stay; when it is found but unreadable the
    // details are cleared.
    void ParseMedia(const char* mediaFile);
    void Clear();
    MediaInfo Get() const;

private:
    mutable std::mutex m_lock;
    MediaInfo m_info;
};
