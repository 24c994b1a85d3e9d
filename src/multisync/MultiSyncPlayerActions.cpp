/*
 * Carries out a remote's sync commands: sequence calls go to the global sequence object, checked
 * for null first, and media calls go through one media output in m_media under m_mediaLock.
 * OpenMedia creates the output, or StartMedia reuses it when it is the same file not yet started.
 * It starts once at an offset, and ProcessMedia advances it until Process reports the end.
 * closeMedia stops, closes and drops it and resets the status and flags.
 */
#include "multisync/MultiSyncPlayerActions.h"

#include "Sequence.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/ChannelOutputThread.h"
#include "log.h"
#include "mediaoutput/SDLOutput.h"
#include "overlays/PixelOverlayManager.h"
#include "settings.h"

MultiSyncPlayerActions::~MultiSyncPlayerActions() {
    closeMedia();
}

bool MultiSyncPlayerActions::OpenSequence(const std::string& name) {
    if (!sequence || !sequence->OpenSequenceFile(name)) {
        return false;
    }
    m_openedAs = name;
    return true;
}

bool MultiSyncPlayerActions::IsSequenceOpen(const std::string& name) {
    if (!sequence) return false;
    std::string open = sequence->GetSequenceName();
    // An empty engine name means nothing is open. Otherwise either the engine's own name or the
    // name the master asked for matches, so a fallback file counts as open under the master's
    // name.
    return !open.empty() && (open == name || m_openedAs == name);
}

bool MultiSyncPlayerActions::IsSequenceRunning(const std::string& name) {
    if (!sequence || !sequence->IsSequenceRunning()) return false;
    // An empty name asks whether any sequence runs.
    return name.empty() || IsSequenceOpen(name);
}

bool MultiSyncPlayerActions::StartSequence(const std::string& name, int frame) {
    if (!sequence) return false;
    if (!IsSequenceOpen(name)) {
        // Whatever else is open is closed first; if the new open fails, nothing stays open.
        sequence->CloseSequenceFile();
        if (!OpenSequence(name)) return false;
    }
    sequence->StartSequence();
    // A frame of 0 or less starts from the beginning without a seek.
    if (frame > 0) sequence->SeekSequenceFile(frame);
    return true;
}

void MultiSyncPlayerActions::StopSequence() {
    if (sequence) sequence->CloseSequenceFile();
    m_openedAs.clear();
    ResetMasterPosition();
}

void MultiSyncPlayerActions::SetSequencePaused(bool paused) {
    if (sequence && sequence->IsSequenceRunning()) {
        sequence->SetSequencePaused(paused);
    }
}

bool MultiSyncPlayerActions::IsSequencePaused() {
    return sequence && sequence->SequenceIsPaused();
}

void MultiSyncPlayerActions::StepHeldSequence(int frame) {
    if (!IsSequencePaused()) return;
    // The frame in the buffer: what the master's sync numbers too.
    int at = int(channelOutputFrame);
    // Moves one frame per call toward the master's frame; when they are equal nothing happens.
    if (frame > at) {
        sequence->SingleStepSequence();
    } else if (frame < at) {
        sequence->SingleStepSequenceBack();
    }
}

int MultiSyncPlayerActions::SequenceFrames() {
    if (!sequence) return 0;
    // Rounds to the nearest frame: 30000 ms at 40 frames per second gives 1200.
    return int((int64_t)sequence->seqMSDuration * sequence->seqRefreshRate / 1000.0f + 0.5f);
}

int64_t MultiSyncPlayerActions::FollowMasterFrame(int frame, int64_t receivedUS) {
    return UpdateMasterPositionAt(frame, receivedUS);
}

void MultiSyncPlayerActions::Blank() {
    if (sequence) sequence->SendBlankingData();
}

void MultiSyncPlayerActions::closeMedia() {
    std::lock_guard<std::mutex> lk(m_mediaLock);
    if (m_media) {
        m_media->Stop();
        m_media->Close();
        m_media.reset();
    }
    // The status is cleared too, so MediaPosition and MediaStatus report nothing until a new
    // output plays.
    m_mediaStatus = mediaOutputStatus();
    m_mediaStarted = false;
    m_mediaPaused = false;
}

std::string MultiSyncPlayerActions::videoModel() {
    std::string model = getSetting("MultiSyncVideoOutput", "");
    // An unknown model name does not fail the open: "" is returned and the media plays with sound
    // only.
    if (SDLOutput::NamesNoVideoModel(model) || PixelOverlayManager::INSTANCE.findModel(model)) {
        return model;
    }
    std::string w = "MultiSyncVideoOutput: no overlay model \"" + model +
                    "\" on this player; the master's videos play their sound only. Name one of its models.";
    // Repeats the warning only for a different missing name, not at every open.
    if (w != m_videoWarning) {
        LogWarn(kivlog::Sync, "%s\n", w.c_str());
        WarningHolder::AddWarningTimeout(w, 60);
        m_videoWarning = w;
    }
    return "";
}

bool MultiSyncPlayerActions::OpenMedia(const std::string& name) {
    // The old output is closed even when the new name finds no file.
    closeMedia();
    if (FindMediaFile(name).empty()) {
        return false;
    }
    // Read at every open: the operator may name or create the model while the show runs.
    std::string video = videoModel();
    std::lock_guard<std::mutex> lk(m_mediaLock);
    m_media.reset(CreateMediaOutput(name, &m_mediaStatus, video));
    // An output that could not open its file is dropped, so false is returned and m_media stays
    // null.
    if (m_media && !m_media->IsValid()) m_media.reset();
    return m_media != nullptr;
}

bool MultiSyncPlayerActions::StartMedia(const std::string& name, int ms) {
    // An output plays once from its start offset: a new position needs a new output.
    bool reuse = false;
    {
        std::lock_guard<std::mutex> lk(m_mediaLock);
        // A started output or a different file forces a fresh open at this offset.
        reuse = m_media && !m_mediaStarted && m_media->GetMediaFilename() == name;
    }
    if (!reuse && !OpenMedia(name)) {
        return false;
    }
    std::lock_guard<std::mutex> lk(m_mediaLock);
    if (!m_media->Start(ms)) {
        LogWarn(kivlog::Sync, "Media \"%s\" did not start at %d ms\n", name.c_str(), ms);
        // The failed output is dropped; m_mediaStarted is already false here, since both paths
        // need an unstarted output.
        m_media.reset();
        return false;
    }
    m_mediaStarted = true;
    m_mediaPaused = false;
    return true;
}

bool MultiSyncPlayerActions::MediaPosition(std::string& name, int& ms) {
    std::lock_guard<std::mutex> lk(m_mediaLock);
    // Reports a position only while the status field reads 1.
    if (!m_media || !m_mediaStarted || m_mediaStatus.status != 1) return false;
    name = m_media->GetMediaFilename();
    ms = int(m_mediaStatus.mediaSeconds * 1000.0f);
    return true;
}

void MultiSyncPlayerActions::StopMedia() {
    closeMedia();
}

void MultiSyncPlayerActions::SetMediaPaused(bool paused) {
    std::lock_guard<std::mutex> lk(m_mediaLock);
    if (!m_media || !m_mediaStarted || m_mediaPaused == paused) return;
    // The flag changes only when Pause or Resume returns nonzero, so a failed change is tried
    // again on the next call.
    if (paused ? m_media->Pause() : m_media->Resume()) m_mediaPaused = paused;
}

bool MultiSyncPlayerActions::IsMediaPaused() {
    // Not under m_mediaLock: the main loop holds it while a file opens or a stop drains.
    return m_mediaPaused;
}

void MultiSyncPlayerActions::ProcessMedia() {
    std::lock_guard<std::mutex> lk(m_mediaLock);
    // Process returning 0 ends the playback: the output is closed and dropped without Stop, and
    // the status is not reset here.
    if (m_media && m_mediaStarted && !m_media->Process()) {
        m_media->Close();
        m_media.reset();
        m_mediaStarted = false;
        m_mediaPaused = false;
    }
}

bool MultiSyncPlayerActions::MediaStatus(std::string& name, int& elapsedMS, int& durationMS) {
    std::lock_guard<std::mutex> lk(m_mediaLock);
    if (!m_media || !m_mediaStarted) return false;
    name = m_media->GetMediaFilename();
    elapsedMS = int(m_mediaStatus.mediaSeconds * 1000.0f);
    // Sub-seconds are counted as hundredths: 3 s elapsed plus 2 s remaining, with 50 and 50
    // sub-seconds, gives (5*100 + 100) * 10 = 6000 ms.
    durationMS = ((m_mediaStatus.secondsElapsed + m_mediaStatus.secondsRemaining) * 100 +
                  m_mediaStatus.subSecondsElapsed + m_mediaStatus.subSecondsRemaining) * 10;
    return true;
}

void MultiSyncPlayerActions::RunCommand(const std::string& name, const std::vector<std::string>& args) {
    // Until runner is set, a command is only logged.
    if (runner) {
        runner(name, args);
    } else {
        LogWarn(kivlog::Sync, "Command \"%s\" received, but commands cannot run yet\n", name.c_str());
    }
}

void MultiSyncPlayerActions::Warn(const std::string& text, int seconds) {
    WarningHolder::AddWarningTimeout(text, seconds);
}
