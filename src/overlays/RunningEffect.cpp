/*
 * Supplies the clock every running effect reads, which tests can swap through an atomic function
 * pointer, and the two-call ending that sends out the last frame before the model is disabled.
 */
#include "overlays/RunningEffect.h"

#include <atomic>

#include "MonotonicClock.h"
#include "overlays/OverlayModel.h"

namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t RunningEffect::nowMS() {
    auto c = testClock.load(std::memory_order_relaxed);
    return c ? c() : GetMonotonicTimeMS();
}

void RunningEffect::setClockForTesting(int64_t (*clock)()) { testClock.store(clock, std::memory_order_relaxed); }

int RunningEffect::endAfterLastFrame(bool disable) {
    if (!m_ending) {
        m_ending = true;
        return AGAIN_AT_ONCE;
    }
    if (disable) model->setState(PixelOverlayState::Disabled);
    return DONE;
}
