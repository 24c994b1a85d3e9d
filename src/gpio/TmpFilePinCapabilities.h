#pragma once

#include <string>
#include <vector>

#include "gpio/PinCapabilities.h"

// Test pins "TF-1" ... "TF-20": a pin is high while the file "/tmp/GPIO-" + name exists, so
// buttons, enable pins and fuses can be exercised with touch and rm on any machine. The
// file is never followed through a symbolic link (the daemon runs as root in a
// world-writable /tmp): a link in its place reads low and is never written through.
class TmpFilePinCapabilities : public PinCapabilities {
public:
    TmpFilePinCapabilities(const std::string& n, int gpio);

    // Deletes the file (the pin starts low).
    bool configPin(const std::string& mode = "gpio", bool directionOut = true) const override;
    bool getValue() const override;
    void setValue(bool value) const override;

    std::string file;
    // Tests move the pins' directory (default "/tmp").
    static void setDirectory(const std::string& dir);
    static const std::string& directory();
};

class TmpFilePinProvider : public PinCapabilitiesProvider {
public:
    void Init() override;
    const PinCapabilities* getPinByName(const std::string& name) override;
    const PinCapabilities* getPinByGPIO(int gpio) override;
    std::vector<std::string> getPinNames() override;

private:
    std::vector<TmpFilePinCapabilities> m_pins;
};
