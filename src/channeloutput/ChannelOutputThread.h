#pragma once

#include <cstdint>

// The channel output thread: once per frame period it sends the engine's buffer to every
// output, loads and prepares the next frame, and sleeps to the next frame's deadline. It
// follows a master player's frame number or the media clock by adjusting its period, winds
// down by itself when nothing needs output, and is started again on demand.
//
// Periods and deadlines are kept on the monotonic clock. Each pass is due one period after
// the previous pass was due (not after it woke), so wake-up delays do not add up; a pass
// that overran by more than a period resynchronises to now.

int StartChannelOutputThread();
// While held, StartChannelOutputThread starts nothing: closing the outputs must not race a
// restart, and tests drive the engine by hand. Does not stop a running thread.
// Returns the previous setting.
bool HoldChannelOutputThread(bool hold);
// Whether a start was asked for while the thread was held (since the hold began), and
// forgets it: whoever lifts a hold starts the thread that a show wanted meanwhile.
bool TakeStartRequestedWhileHeld();
// 0 when the thread has ended (within 5 s), -1 otherwise.
int StopChannelOutputThread();
// Sends the buffer now. The sequence still advances only on its own frame deadlines.
void ForceChannelOutputNow();
int StartForcingChannelOutput();
void StopForcingChannelOutput();
void EnableChannelOutput();
void DisableChannelOutput();
int ChannelOutputThreadIsRunning();
// 1 while an idle thread waits to end (up to 2.5 s); StartChannelOutputThread recalls it.
int ChannelOutputThreadIsWindingDown();
// True on the channel output thread itself.
bool IsChannelOutputThread();
int ChannelOutputThreadIsEnabled();

float SetChannelOutputRefreshRate(float rate);
float GetChannelOutputRefreshRate();
// The current and nominal frame periods in microseconds, and the pending frame jump.
int GetChannelOutputLightDelay();
int GetChannelOutputFrameSkip();

void ResetMasterPosition();
void UpdateMasterPosition(int frameNumber);
// The master had frameNumber on the wire at receivedUS (monotonic, when its sync arrived).
// Whole frames are followed as UpdateMasterPosition does; within a frame the phase is
// steered like the media clock's, so the remote's frames leave with the master's. Returns
// how far this player's output is ahead of the master's, in microseconds.
int64_t UpdateMasterPositionAt(int frameNumber, int64_t receivedUS);
// Media position report from the media player.
void CalculateNewChannelOutputDelay(float mediaSeconds);
// The media the show follows has started: its first position report past 0 (the sound is
// heard) while a sequence runs is checked at once and sets the show's frame outright; later
// checks come every 20 frames.
void StartMediaSync();
void CalculateNewChannelOutputDelayForFrame(int expectedFrame);

// The synchronisation arithmetic, apart from the thread so it can be checked on its own.
struct OutputSyncInput {
    int frame;           // channelOutputFrame
    int expected;        // the master's or the media's frame
    float refreshRate;   // frames per second
    int lightDelay;      // current period, microseconds
    int basePeriod;      // nominal period, microseconds
    bool sendsSync;      // this system is the master
};
struct OutputSyncResult {
    int lightDelay;
    bool setFrameSkip;   // false: leave the pending jump as it is
    int frameSkip;
};
OutputSyncResult ComputeOutputSync(const OutputSyncInput& in);
// The frame the media clock expects: (mediaSeconds - offset) x rate, whole frames.
int MediaExpectedFrame(float mediaSeconds, float mediaOffset, float refreshRate);
// The song's frame when the frame now on the wire was sent, usSinceSend ago: the position
// then, less the offset, times the rate, to the nearest frame (in step within half a frame).
int MediaFrameAtSend(float mediaSeconds, int64_t usSinceSend, float mediaOffset, float refreshRate);
// The period that removes errorUS (the frame on the wire ahead of the song: positive) by the
// next media check, 20 frames on; the base period inside a 1 ms dead band.
int MediaPhaseDelay(int64_t errorUS, int basePeriod);
// A remote's period that removes errorUS (its output ahead of the master's: positive) by
// the master's next sync (MASTER_SYNC_SPREAD_US on): at most half a period longer, and
// shorter by no more than the whole-frame rule allows, so a stall of the master is mirrored
// within a few frames; the base period inside the 1 ms dead band.
int MasterPhaseDelay(int64_t errorUS, int basePeriod);
constexpr int64_t MASTER_SYNC_SPREAD_US = 100000;
// Errors up to this many frames are steered by MasterPhaseDelay; beyond, frames are skipped.
constexpr int MASTER_PHASE_WINDOW_FRAMES = 4;
// One media check: in.frame is the frame on the wire, in.expected the song's frame when it
// was sent (MediaFrameAtSend), songSecondsAtSend the song's position then, less the offset.
// Whole-frame differences go through ComputeOutputSync like a master's; within a frame the
// phase is steered with MediaPhaseDelay.
OutputSyncResult MediaSync(const OutputSyncInput& in, double songSecondsAtSend);
// The first check after the media started: frame (on the wire) jumps to expected by a frame
// skip of any size or sign, at the nominal period.
OutputSyncResult MediaStartAlign(int frame, int expected, int basePeriod);
