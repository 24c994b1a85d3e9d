/*
 * Serves the backend ws2811_init uses: the one a test set if any, otherwise the single board PWM
 * backend.
 */
#include "ws2811/Ws2811Backend.h"

#include "ws2811/PiPwmBackend.h"

namespace {

PiPwmBackend boardBackend;
Ws2811Backend* current = nullptr;

} // namespace

Ws2811Backend& Ws2811Backend::instance() { return current ? *current : boardBackend; }

void Ws2811Backend::setInstance(Ws2811Backend* backend) { current = backend; }
