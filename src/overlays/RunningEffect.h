#pragma once

#include <string>

// An effect running on an overlay model. Owned by the model it runs on (deleted when it
// finishes, is replaced, or the model goes). update() runs on the overlay manager's update
// thread with the model's effect lock held, so it must not set its own model's effect.
class RunningEffect {
public:
    virtual ~RunningEffect() = default;
    // Draws the next step; milliseconds until the next call, 0 when the effect has
    // finished, a negative value to be called again at once.
    virtual int update() { return 0; }
    virtual const std::string& name() const = 0;
};
