#pragma once

// The daemon's side of a remote: MultiSyncRemote's actions on the global sequence engine,
// the output thread, a media output of its own (its video, if any, on the overlay model the
// setting "MultiSyncVideoOutput" names; cleared when the media stops or ends) and the
// warning store. Owned by MultiSync.
//
// Threads: main loop only, except MediaStatus, IsSequencePaused and IsMediaPaused (HTTP
// workers: an atomic read, or one lock and a copy).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mediaoutput/MediaOutputBase.h"
#include "multisync/MultiSyncRemote.h"

class MultiSyncPlayerActions : public MultiSyncRemoteActions {
public:
    ~MultiSyncPlayerActions() override;

    bool OpenSequence(const std::string& name) override;
    bool IsSequenceOpen(const std::string& name) override;
    bool IsSequenceRunning(const std::string& name) override;
    bool StartSequence(const std::string& name, int frame) override;
    void StopSequence() override;
    void SetSequencePaused(bool paused) override;
    bool IsSequencePaused() override;
    void StepHeldSequence(int frame) override;
    int SequenceFrames() override;
    int64_t FollowMasterFrame(int frame, int64_t receivedUS) override;
    void Blank() override;
    bool OpenMedia(const std::string& name) override;
    bool StartMedia(const std::string& name, int ms) override;
    bool MediaPosition(std::string& name, int& ms) override;
    void StopMedia() override;
    void SetMediaPaused(bool paused) override;
    bool IsMediaPaused() override;
    void RunCommand(const std::string& name, const std::vector<std::string>& args) override;
    void Warn(const std::string& text, int seconds) override;

    // Media: advance the position and notice the end (main loop, while it plays).
    void ProcessMedia();
    bool MediaStatus(std::string& name, int& elapsedMS, int& durationMS);

    std::function<void(const std::string&, const std::vector<std::string>&)> runner;

private:
    void closeMedia();
    // The overlay model of this player that shows the master's videos (setting
    // "MultiSyncVideoOutput"); "" for sound only, warned once when the model is missing.
    std::string videoModel();

    std::mutex m_mediaLock; // guards m_media's status for MediaStatus
    std::unique_ptr<MediaOutputBase> m_media;
    mediaOutputStatus m_mediaStatus;
    bool m_mediaStarted = false;
    std::atomic<bool> m_mediaPaused{false}; // written under m_mediaLock; false whenever m_media is gone
    std::string m_openedAs; // the name the master used (a fallback file may play instead)
    std::string m_videoWarning; // the last warning about the video model, not repeated
};
