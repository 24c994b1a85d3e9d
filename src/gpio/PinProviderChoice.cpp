/*
 * Picks the daemon's pin provider from the "GPIOProvider" setting. The value "test" gives only the
 * file-backed test pins. Any other value gives a wrapper that tries the Pi header first and falls
 * back to the test pins for name and GPIO lookups. Pin listing returns the header's names followed
 * by the test pins' names.
 */
#include "gpio/PinProviderChoice.h"

#include "gpio/PiGPIOPinCapabilities.h"
#include "gpio/TmpFilePinCapabilities.h"
#include "log.h"
#include "settings.h"

namespace {
// Wraps the Pi header so that, when the header cannot be mapped, lookups reach the test
// pins instead: buttons, enable pins and fuses stay testable on any machine.
class PiOrTestPinProvider : public PinCapabilitiesProvider {
public:
    void Init() override {
        m_pi.Init();
        // The test pins are filled in only here. When the header works, m_test stays empty, so the
        // fallback lookups below return null and getPinNames adds nothing.
        if (!m_pi.available()) {
            LogInfo(kivlog::GPIO, "Using the test pins TF-1 ... TF-20 (%s)\n", m_pi.problem().c_str());
            m_test.Init();
        } else {
            LogInfo(kivlog::GPIO, "Using the Raspberry Pi header pins\n");
        }
    }
    const PinCapabilities* getPinByName(const std::string& name) override {
        const PinCapabilities* p = m_pi.getPinByName(name);
        return p ? p : m_test.getPinByName(name);
    }
    const PinCapabilities* getPinByGPIO(int gpio) override {
        const PinCapabilities* p = m_pi.getPinByGPIO(gpio);
        return p ? p : m_test.getPinByGPIO(gpio);
    }
    // UART lookups go to the header only, with no test-pin fallback.
    const PinCapabilities* getPinByUART(const std::string& name) override { return m_pi.getPinByUART(name); }
    std::vector<std::string> getPinNames() override {
        std::vector<std::string> names = m_pi.getPinNames();
        for (auto& n : m_test.getPinNames()) {
            names.push_back(n);
        }
        return names;
    }

private:
    PiGPIOPinProvider m_pi;
    TmpFilePinProvider m_test;
};
} // namespace

PinCapabilitiesProvider* ChoosePinProvider() {
    // Any value other than "test" takes the Pi-or-test path.
    if (getSetting("GPIOProvider") == "test") {
        LogInfo(kivlog::GPIO, "Using the test pins TF-1 ... TF-20 (GPIOProvider is \"test\")\n");
        return new TmpFilePinProvider();
    }
    return new PiOrTestPinProvider();
}
