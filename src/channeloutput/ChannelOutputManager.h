#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

class ChannelOutput;

// The output manager: creates one output per enabled entry of the media directory's
// "config/channeloutputs.json" through the module named by its "type", and drives them
// each frame. Initialize and Close run while the channel output thread is stopped (start-up,
// shutdown); the per-frame calls run on the output thread and touch no heap. They share a
// reader lock over the output list that only a reload takes exclusively, and only while the
// output thread is stopped.

// Loads the configuration; returns the number of outputs running. An output whose module
// is missing or whose Init fails is skipped with a user warning; the others still run.
int InitializeChannelOutputs();
// Same from a given JSON object ({"channelOutputs": [...]}); tests and tools use it.
int InitializeChannelOutputsFromJson(const Json::Value& root);
// Stops the output thread, closes and deletes every output, then unloads the modules.
void CloseChannelOutputs();

// Re-reads "config/channeloutputs.json" and re-creates only the outputs whose "type" is one
// of `types` (any case), leaving the others running: the output thread is stopped (and
// started again if it ran), the old outputs are closed and deleted, then the file's enabled
// entries of those types are created after the other outputs. Returns how many of them now
// run, or -1 with `error` when the file cannot be used (nothing changed then). Any thread
// but the output thread.
int ReloadChannelOutputsOfTypes(const std::vector<std::string>& types, std::string& error);

// Re-reads "config/outputprocessors.json" and publishes the output ranges again (the
// processors read channels no output may read); when they changed, the hook below runs as
// after an output reload. Returns the number of processors run. Any thread but the output
// thread.
int ReloadOutputProcessors();

// Called by a reload of outputs or processors once it has published new output ranges,
// while the output thread is stopped and held: the daemon connects the sequence engine,
// whose open file must read the new ranges. Runs on the reloading thread holding only the
// manager's reload lock, so it must not reload. Set at start-up, cleared (empty) before
// the engine goes.
void SetOutputRangesChangedHook(std::function<void()> hook);

// (start, count) ranges the outputs read, sorted and merged. With precise true the outputs'
// own GetRequiredChannelRanges, else their configured start and count.
// The list is replaced, never changed, when outputs are reloaded: a caller keeps the one it
// got for as long as it reads it. Any thread; no allocation.
using OutputRanges = std::vector<std::pair<uint32_t, uint32_t>>;
std::shared_ptr<const OutputRanges> GetOutputRanges(bool precise);
// Spans given as (start, end exclusive), sorted, with overlapping or touching ones joined,
// as (start, count).
OutputRanges MergeOutputRanges(std::vector<std::pair<uint64_t, uint64_t>> spans);

// Runs the output processors over the buffer, then has every output prepare its data.
void PrepareChannelData(unsigned char* channelData);
// Undoes the output processors' last pass on the buffer (once), so they never apply on
// top of themselves. The buffer's writer calls it before writing new data into it.
void RestoreChannelData(unsigned char* channelData);
void SendChannelData(unsigned char* channelData);
void StartingOutput();
void StoppingOutput();

void SetChannelOutputFrameNumber(int frameNumber);
void ResetChannelOutputFrameNumber();

// The number of the frame in the channel-data buffer.
extern std::atomic<unsigned int> channelOutputFrame;
// The media position in seconds (written by the output thread's media synchronisation).
extern std::atomic<float> mediaElapsedSeconds;

// Outputs currently running, in configuration order (valid until CloseChannelOutputs).
const std::vector<ChannelOutput*>& GetChannelOutputs();

// {"outputs": [{"type", "startChannel", "channelCount", and the output's own statistics}]}
// in configuration order, for the HTTP API. Any thread; safe against CloseChannelOutputs.
Json::Value GetChannelOutputStatistics();
