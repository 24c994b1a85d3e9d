/*
 * Plays a sequence and its song as one playlist entry by owning a sequence entry and an optional
 * media entry and passing each call on to both. Init builds both parts from the same configuration
 * and, when "mediaName" is absent, takes the name from the sequence file's header. StartPlaying
 * opens the media, waits for multisync remotes if needed, then starts the sequence before the
 * media. Process drives both on each pass and ends the pair as soon as either part finishes. Media
 * that fails at any stage is dropped and the sequence plays alone, while a sequence failure ends
 * the whole entry.
 */
#include "playlist/PlaylistEntryBoth.h"

#include <chrono>
#include <thread>

#include "MultiSync.h"
#include "Sequence.h"
#include "common.h"
#include "log.h"
#include "mediaoutput/MediaDetails.h"
#include "settings.h"
#include "tavo/TAVOFile.h"

namespace {

// The media a sequence file names: sequencers store the path on the machine that made it
// ("C:\Music\song.mp3"), so only its last component is looked up here.
std::string mediaOfSequence(const std::string& sequenceName) {
    // Example: a header path "C:\Music\song.mp3" is cut after its last backslash, giving
    // "song.mp3"; a name with no separator is returned whole. An empty result leaves mediaName
    // empty, and Init then makes no media entry.
    std::string mf = TAVOFile::getMediaFilename(getKIVMediaDir("/sequences/") + sequenceName);
    size_t cut = mf.find_last_of("/\\");
    return cut == std::string::npos ? mf : mf.substr(cut + 1);
}

} // namespace

bool PlaylistEntryBoth::Init(const Json::Value& config) {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    LogDebug(kivlog::Playlist, "playlist-entry-both::Init()\n");
    // The sequence part is mandatory: if its configuration is rejected, Init returns false before
    // any media entry is tried.
    sequenceEntry = std::make_unique<PlaylistEntrySequence>();
    if (!sequenceEntry->Init(config)) {
        return false;
    }
    sequenceName = sequenceEntry->GetSequenceName();

    // The name comes from the configuration (or the sequence), so it is known even when the
    // media entry cannot be made.
    Json::Value mediaConfig = config;
    mediaName = config["mediaName"].isString() ? config["mediaName"].asString() : "";
    if (mediaName.empty()) {
        mediaName = mediaOfSequence(sequenceName);
        mediaConfig["mediaName"] = mediaName;
    }
    mediaEntry = std::make_unique<PlaylistEntryMedia>();
    // A missing name or a rejected media config resets the pointer, and every later method then
    // treats this as a sequence-only entry.
    if (mediaName.empty() || !mediaEntry->Init(mediaConfig)) {
        mediaEntry.reset();
    }
    return PlaylistEntryBase::Init(config);
}

// Lists the sequence's missing files first, then the media's; a media part dropped in Init adds
// nothing.
std::vector<std::string> PlaylistEntryBoth::MissingFiles() const {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    std::vector<std::string> missing = sequenceEntry ? sequenceEntry->MissingFiles() : std::vector<std::string>{};
    if (mediaEntry) {
        for (auto& m : mediaEntry->MissingFiles()) {
            missing.push_back(m);
        }
    }
    return missing;
}

// Stop comes before reset so the media output is closed (and remotes are told to stop) before the
// part disappears. Callers already hold entryLock.
void PlaylistEntryBoth::dropMedia() {
    if (mediaEntry) {
        mediaEntry->Stop();
        mediaEntry.reset();
    }
}

bool PlaylistEntryBoth::StartPlaying() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    LogDebug(kivlog::Playlist, "playlist-entry-both::StartPlaying()\n");
    // The media is opened before the sequence starts, so decoding is under way and openTime is set
    // by the time the wait below is checked.
    if (mediaEntry && !mediaEntry->OpenMedia()) {
        dropMedia();
    }
    if (!mediaEntry) {
        LogDebug(kivlog::Playlist, "Skipping media playlist entry, likely blacklisted audio: %s\n", mediaName.c_str());
    }
    // openTime is nonzero only after a successful OpenMedia. Example: with m_openStartDelay 1500
    // and the media opened 400 ms ago, wait = 1500 - 400 - 2 = 1098 ms of sleep. Once 1500 ms or
    // more have passed, there is no wait.
    if (MultiSync::INSTANCE.isMultiSyncEnabled() && mediaEntry && mediaEntry->openTime) {
        // Remotes open the media when the master does; give them the time to.
        long long since = GetTimeMS() - mediaEntry->openTime;
        long long wait = PlaylistEntryMedia::m_openStartDelay - since - 2;
        if (since < PlaylistEntryMedia::m_openStartDelay && wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }
    // The sequence starts first. A media failure after that only drops the song, but a sequence
    // failure ends everything.
    if (sequenceEntry->StartPlaying()) {
        if (mediaEntry && !mediaEntry->StartPlaying()) {
            // No audio device (or a file that will not start): the show goes on without
            // its song; the media output has said why in a warning.
            LogWarn(kivlog::Playlist, "Could not start media: %s, playing %s alone\n", mediaName.c_str(),
                    sequenceName.c_str());
            dropMedia();
        }
        // A sequence that ended at once (an empty file) still counts as started here; the next
        // Process sees it finished and ends the entry.
        return PlaylistEntryBase::StartPlaying();
    } else {
        LogDebug(kivlog::Playlist, "Could not start sequence: %s\n", sequenceName.c_str());
        // The media was opened but never started; it is stopped so its output is closed before the
        // entry reports failure.
        dropMedia();
    }
    Finished();
    return false;
}

void PlaylistEntryBoth::Process() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    LogExcess(kivlog::Playlist, "playlist-entry-both::Process()\n");
    // Nothing runs before StartPlaying succeeds or after the entry has finished.
    if (!IsPlaying()) {
        return;
    }
    if (mediaEntry) {
        mediaEntry->Process();
    }
    sequenceEntry->Process();
    // The media is checked first, so if both parts end on the same pass, the media branch is
    // taken. Example: a 3:00 song with a 3:10 sequence ends the pair at 3:00, and the sequence is
    // stopped.
    if (mediaEntry && mediaEntry->IsFinished()) {
        sequenceEntry->Stop();
        Finished();
    } else if (sequenceEntry->IsFinished()) {
        if (mediaEntry) {
            mediaEntry->Stop();
        }
        Finished();
    }
}

// Both parts are stopped, media first, before the base marks the entry finished.
void PlaylistEntryBoth::Stop() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    LogDebug(kivlog::Playlist, "playlist-entry-both::Stop()\n");
    if (mediaEntry) {
        mediaEntry->Stop();
    }
    sequenceEntry->Stop();
    PlaylistEntryBase::Stop();
}

// Pause and Resume go to the media first, then the sequence; a dropped media part is skipped.
void PlaylistEntryBoth::Pause() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    if (mediaEntry) {
        mediaEntry->Pause();
    }
    sequenceEntry->Pause();
}

void PlaylistEntryBoth::Resume() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    if (mediaEntry) {
        mediaEntry->Resume();
    }
    sequenceEntry->Resume();
}

// With media, the media's own pause flag answers; without it, the global sequence engine's pause
// state is used, and the answer is false when there is no engine.
bool PlaylistEntryBoth::IsPaused() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    return mediaEntry ? mediaEntry->IsPaused() : sequence && sequence->SequenceIsPaused();
}

std::string PlaylistEntryBoth::GetMediaName() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    // mediaName keeps its value after the media is dropped, so the name is only reported while a
    // media part exists.
    return mediaEntry ? mediaName : "";
}

int PlaylistEntryBoth::GetDurationMS() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    int seq = sequenceEntry->GetDurationMS();
    int media = mediaEntry ? mediaEntry->GetDurationMS() : 0;
    // The shorter part ends the entry; a media length of 0 is unknown, not short.
    return media > 0 && media < seq ? media : seq;
}

int PlaylistEntryBoth::GetElapsedMS() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    // The song's clock is used when there is one, since the sequence follows the song's position.
    return mediaEntry ? mediaEntry->GetElapsedMS() : sequenceEntry->GetElapsedMS();
}

Json::Value PlaylistEntryBoth::GetInfo() {
    std::lock_guard<std::recursive_mutex> lk(entryLock);
    Json::Value info = PlaylistEntryBase::GetInfo();
    info["sequenceName"] = sequenceName;
    info["mediaFilename"] = mediaEntry ? mediaName : "";
    info["sequence"] = sequenceEntry->GetInfo();
    info["media"] = mediaEntry ? mediaEntry->GetInfo() : Json::Value(Json::objectValue);
    if (mediaEntry) {
        // Title, artist and album come from the MediaDetails singleton, which OpenMedia filled
        // when the media was parsed.
        MediaInfo m = MediaDetails::INSTANCE.Get();
        info["title"] = m.title;
        info["artist"] = m.artist;
        info["album"] = m.album;
    }
    return info;
}
