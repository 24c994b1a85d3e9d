#pragma once

// A benchmark's playback rig: a temporary media directory, one recording output "rec" over
// channels 1..`channels` (its frames kept by FrameRecorder, with checksums when asked) and a
// fresh engine; torn down (thread stopped, engine and outputs gone) when it goes.
// KIV_BENCH_LOG_LEVEL sets the log level.

#include <cstdint>
#include <cstdlib>

#include <json/json.h>

#include "Sequence.h"
#include "SequenceTestFiles.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/ChannelOutputThread.h"
#include "channeloutput/FrameRecorder.h"
#include "channeloutput/TestMediaDir.h"
#include "log.h"
#include "settings.h"

struct RecorderRig {
    RecorderRig(uint32_t channels, bool checksum) {
        if (const char* lv = getenv("KIV_BENCH_LOG_LEVEL")) {
            SetLogLevelComplex(lv);
        }
        FrameRecorder::INSTANCE.Reset();
        SetSetting("kivMode", "player");
        Json::Value out = OutputConfig("TestRecorder", 0, channels, "rec");
        out["checksum"] = checksum;
        out["capacity"] = 20000;
        Json::Value root;
        root["channelOutputs"].append(out);
        InitializeChannelOutputsFromJson(root);
        sequence = new Sequence();
    }
    ~RecorderRig() {
        StopChannelOutputThread();
        delete sequence;
        sequence = nullptr;
        CloseChannelOutputs();
        HoldChannelOutputThread(false);
    }
    RecorderTrack& rec() { return *FrameRecorder::INSTANCE.Find("rec"); }

    TestMediaDir media;
};
