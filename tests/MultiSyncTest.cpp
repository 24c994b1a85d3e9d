#include <gtest/gtest.h>

#include "MultiSync.h"

// Until the synchronisation protocol exists, the only system known is this one, once per
// IPv4 address; the runtime information file is built from it.
TEST(MultiSyncSystems, ThisSystemOncePerAddressWithoutLoopback) {
    ASSERT_TRUE(MultiSync::INSTANCE.Init());
    Json::Value systems = MultiSync::INSTANCE.GetSystems(true, false);
    ASSERT_TRUE(systems["systems"].isArray());
    for (const auto& system : systems["systems"]) {
        ASSERT_TRUE(system["address"].isString());
        EXPECT_NE(system["address"].asString().rfind("127.", 0), 0u) << system["address"].asString();
        EXPECT_EQ(system["hostname"], systems["systems"][0]["hostname"]);
    }
}

// A master's sync schedule around a pause: pausing sends at once, the frame that then
// stands still does not send every pass (only at the paused interval), a single step
// while paused sends, and resuming sends at once.
TEST(MultiSyncSchedule, PausedFrameSendsOnPauseStepAndResumeNotEveryPass) {
    MultiSync sync;
    EXPECT_TRUE(sync.SeqSyncDue(0, false));
    EXPECT_TRUE(sync.SeqSyncDue(1, false));
    EXPECT_TRUE(sync.SeqSyncDue(1, true)) << "pausing";
    int due = 0;
    for (int pass = 0; pass < 1000; pass++) due += sync.SeqSyncDue(1, true);
    EXPECT_LT(due, 10) << "a thousand passes over the held frame (each due at most every "
                       << MultiSync::kPausedSyncIntervalUS << " us)";
    EXPECT_TRUE(sync.SeqSyncDue(2, true)) << "a single step";
    EXPECT_TRUE(sync.SeqSyncDue(2, false)) << "resuming";
}
