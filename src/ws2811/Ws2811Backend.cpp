#include "ws2811/Ws2811Backend.h"

#include <fstream>
#include <iterator>

namespace {

PiPwmBackend boardBackend;
Ws2811Backend* current = nullptr;
std::string modelPath = "/proc/device-tree/model";

} // namespace

Ws2811Backend& Ws2811Backend::instance() { return current ? *current : boardBackend; }

void Ws2811Backend::setInstance(Ws2811Backend* backend) { current = backend; }

void PiPwmBackend::setModelPath(const std::string& path) { modelPath = path; }

ws2811_status PiPwmBackend::open(const ws2811_strings&, std::string& problem) {
    std::ifstream in(modelPath);
    std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (model.find("Raspberry Pi") == std::string::npos) {
        problem = "not a Raspberry Pi (" + modelPath + " does not name one): PWM pixel strings need the Pi's PWM "
                  "unit; use spidev0.0/spidev0.1 strings instead";
        return WS2811_ERR_NOT_A_PI;
    }
    problem = "PWM pixel strings by DMA are not supported by this build on " + model.substr(0, model.find('\0')) +
              "; use spidev0.0/spidev0.1 strings instead";
    return WS2811_ERR_HW_NOT_SUPPORTED;
}

ws2811_status PiPwmBackend::send(const ws2811_strings&, const uint8_t* const[WS2811_CHANNELS],
                                   const size_t[WS2811_CHANNELS]) {
    return WS2811_ERR_NOT_INITIALISED;
}
