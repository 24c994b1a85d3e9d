/*
 * Lists every address of each non-loopback interface as a "name: address" line on a scrolling list
 * page. The list is rebuilt from getifaddrs each time the page is shown, and a single "No network"
 * line stands in when nothing is found.
 */
#include "oled/KIVNetworkOLEDPage.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

KIVNetworkOLEDPage::KIVNetworkOLEDPage(OLEDPage* parent) : ListOLEDPage("Network", {}, parent) {}

void KIVNetworkOLEDPage::displaying() {
    lines = interfaceLines();
    if (lines.empty()) {
        lines.push_back("No network");
    }
    // The line count may have shrunk since the last showing, so the list starts again at the top.
    offset = 0;
    display();
}

std::vector<std::string> KIVNetworkOLEDPage::interfaceLines() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // On failure the list is empty, which displaying() turns into "No network".
        return out;
    }
    // getifaddrs yields one entry per address, so an interface with both IPv4 and IPv6 addresses
    // appears on several lines.
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof(text));
        } else {
            // Other families, such as link-layer entries, are skipped.
            continue;
        }
        out.push_back(std::string(a->ifa_name) + ": " + text);
    }
    freeifaddrs(list);
    return out;
}
