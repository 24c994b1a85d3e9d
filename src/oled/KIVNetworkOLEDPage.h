#pragma once

#include "oled/OLEDMenuPages.h"

// The board's network interfaces (all but loopback) with their IPv4 and IPv6 addresses,
// read again each time the page is shown.
class KIVNetworkOLEDPage : public ListOLEDPage {
public:
    explicit KIVNetworkOLEDPage(OLEDPage* parent);
    void displaying() override;

    // "name: address" lines from the system's interface list.
    static std::vector<std::string> interfaceLines();
};
