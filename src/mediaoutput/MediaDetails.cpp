/*
 * Finds a media file and reads its tags and audio properties with TagLib into one shared MediaInfo
 * that callers on other threads copy out. ParseMedia looks the file up, builds the details in a
 * local MediaInfo without holding the lock, then swaps them in under m_lock. Get copies and Clear
 * resets under that same lock.
 */
#include "mediaoutput/MediaDetails.h"

#include <cstring>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "common.h"
#include "log.h"
#include "settings.h"

MediaDetails MediaDetails::INSTANCE;

void MediaDetails::Clear() {
    std::lock_guard<std::mutex> lk(m_lock);
    m_info = MediaInfo();
}

// Returned by value under the lock, so a reader never sees half of one file's details and half of
// another's.
MediaInfo MediaDetails::Get() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_info;
}

void MediaDetails::ParseMedia(const char* mediaFile) {
    if (!mediaFile) {
        return;
    }
    LogDebug(kivlog::MediaOut, "ParseMedia(%s)\n", mediaFile);
    constexpr size_t kPathMax = 2048;
    std::string path;
    if (mediaFile[0] == '/' && FileExists(mediaFile)) {
        // Limit is 2047 characters: a 2047-character path passes, 2048 is rejected.
        if (strlen(mediaFile) > kPathMax - 1) {
            LogErr(kivlog::MediaOut, "Unable to parse media details for %s, path name too long\n", mediaFile);
            return;
        }
        path = mediaFile;
    } else {
        // A name that is not an existing absolute path, even one starting with '/', is appended to
        // each folder in turn.
        for (const char* folder : {"/music", "/videos"}) {
            std::string candidate = getKIVMediaDir(folder) + "/" + mediaFile;
            // A too-long candidate ends the whole lookup; the second folder is not tried.
            if (candidate.size() > kPathMax - 1) {
                LogErr(kivlog::MediaOut, "Unable to parse media details for %s, full path name too long\n", mediaFile);
                return;
            }
            if (FileExists(candidate)) {
                path = candidate;
                break;
            }
        }
        // Returns before touching m_info, so the previous file's details remain.
        if (path.empty()) {
            LogErr(kivlog::MediaOut, "Unable to find %s media file to parse meta data\n", mediaFile);
            return;
        }
    }

    MediaInfo info;
    try {
        // The second argument asks for audio properties as well as tags.
        TagLib::FileRef f(path.c_str(), true, TagLib::AudioProperties::Average);
        // An unreadable file still leaves info at its defaults, which are stored below and clear
        // the previous details.
        if (!f.isNull()) {
            if (TagLib::Tag* tag = f.tag()) {
                // UTF-8, so titles in any script reach the status as valid JSON text.
                info.title = tag->title().to8Bit(true);
                info.artist = tag->artist().to8Bit(true);
                info.album = tag->album().to8Bit(true);
                info.year = (int)tag->year();
                info.comment = tag->comment().to8Bit(true);
                info.track = (int)tag->track();
                info.genre = tag->genre().to8Bit(true);
            }
            if (TagLib::AudioProperties* p = f.audioProperties()) {
                info.lengthMS = p->lengthInMilliseconds();
                info.length = p->lengthInSeconds();
                info.bitrate = p->bitrate();
                info.sampleRate = p->sampleRate();
                info.channels = p->channels();
            }
        }
    } catch (const std::exception& e) {
        LogWarn(kivlog::MediaOut, "Unable to read the tags of %s: %s\n", path.c_str(), e.what());
        // Reset so fields read before the exception are not stored.
        info = MediaInfo();
    }
    {
        // Locked only for the assignment, so readers are not held up while TagLib parses the file.
        std::lock_guard<std::mutex> lk(m_lock);
        m_info = info;
    }

    LogDebug(kivlog::MediaOut, "  Title        : %s\n", info.title.c_str());
    LogDebug(kivlog::MediaOut, "  Artist       : %s\n", info.artist.c_str());
    LogDebug(kivlog::MediaOut, "  Album        : %s\n", info.album.c_str());
    LogDebug(kivlog::MediaOut, "  Year         : %d\n", info.year);
    LogDebug(kivlog::MediaOut, "  Comment      : %s\n", info.comment.c_str());
    LogDebug(kivlog::MediaOut, "  Track        : %d\n", info.track);
    LogDebug(kivlog::MediaOut, "  Genre        : %s\n", info.genre.c_str());
    LogDebug(kivlog::MediaOut, "  Properties:\n");
    LogDebug(kivlog::MediaOut, "    Length     : %d\n", info.length);
    // A length of 125 seconds logs 5 seconds and 2 minutes.
    LogDebug(kivlog::MediaOut, "    Seconds    : %d\n", info.length % 60);
    LogDebug(kivlog::MediaOut, "    Minutes    : %d\n", info.length / 60);
    LogDebug(kivlog::MediaOut, "    Bitrate    : %d\n", info.bitrate);
    LogDebug(kivlog::MediaOut, "    Sample Rate: %d\n", info.sampleRate);
    LogDebug(kivlog::MediaOut, "    Channels   : %d\n", info.channels);
}
