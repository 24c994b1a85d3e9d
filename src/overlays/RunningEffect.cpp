#include "overlays/RunningEffect.h"

#include <atomic>

#include "MonotonicClock.h"

namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t RunningEffect::nowMS() {
    auto c = testClock.load(std::memory_order_relaxed);
    return c ? c() : GetMonotonicTimeMS();
}

void RunningEffect::setClockForTesting(int64_t (*clock)()) { testClock.store(clock, std::memory_order_relaxed); }
