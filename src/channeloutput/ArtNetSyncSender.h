#pragma once

#include <cstdint>
#include <vector>

#include "DatagramSet.h"
#include "UDPProtocols.h"

// ArtSync packets (14 bytes: "Art-Net", OpCode 0x5200, version 14, two 0 bytes), one
// datagram per destination. A node that has seen ArtSync holds ArtDmx data until the
// next one, so every universe of a frame changes at once. Nothing changes per frame.
class ArtNetSyncSender : public DatagramSet {
public:
    // `addresses` in network byte order (a node, or the interface's broadcast address).
    void configure(const std::vector<uint32_t>& addresses);
    void fill(size_t, const uint8_t*) override {}
};
