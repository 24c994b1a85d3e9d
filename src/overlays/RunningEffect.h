#pragma once

// An effect running on one overlay model, made by PixelOverlayEffect::apply and handed to
// OverlayModel::setRunningEffect.
//
// Ownership: the model owns it from setRunningEffect on and deletes it when update()
// returns DONE, when another effect replaces it, or when the model goes.
//
// Threads: update() runs on the overlay manager's update thread with the model's effect
// lock held, so it must not call setRunningEffect (or anything else that takes the effect
// lock) on its own model. It draws only into its own model, and it is on the frame path:
// no allocation per update, no disk or network, no waiting.

#include <cstdint>
#include <string>

class OverlayModel;

class RunningEffect {
public:
    // update() results besides a delay in milliseconds.
    static constexpr int DONE = 0;          // finished: the model deletes the effect
    static constexpr int AGAIN_AT_ONCE = -1; // one more call right away (used to disable the
                                             // model after the last frame was drawn)

    explicit RunningEffect(OverlayModel* model = nullptr) : model(model) {}
    virtual ~RunningEffect() = default;
    RunningEffect(const RunningEffect&) = delete;
    RunningEffect& operator=(const RunningEffect&) = delete;

    // Draws the next step; the milliseconds until the next call, DONE, or AGAIN_AT_ONCE.
    virtual int update() { return DONE; }
    virtual const std::string& name() const = 0;

    OverlayModel* getModel() const { return model; }

    // Milliseconds of a monotonic clock; every effect reads time through this so that tests
    // can step it. `clock` null restores the real one. Not for use while effects update on
    // other threads.
    static int64_t nowMS();
    static void setClockForTesting(int64_t (*clock)());

protected:
    // The end of an effect, over two calls so that the frame it drew last goes out before
    // the model is disabled: the first call returns AGAIN_AT_ONCE, the second disables the
    // model when `disable` and returns DONE.
    int endAfterLastFrame(bool disable);
    // endAfterLastFrame was called once: the last frame is drawn.
    bool ending() const { return m_ending; }

    OverlayModel* const model; // the model that owns this effect; outlives it

private:
    bool m_ending = false;
};
