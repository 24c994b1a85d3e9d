#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DatagramSet.h"
#include "UDPProtocols.h"

// E1.31 universe synchronisation packets (49 bytes: root vector 8, framing vector 1,
// sequence, sync address), one datagram per destination. Receivers that saw the sync
// address in data packets hold that data until the sync packet arrives, so every
// universe of a frame changes at once. Built once; per frame only the sequence changes.
class E131SyncSender : public DatagramSet {
public:
    struct Config {
        std::array<uint8_t, udpproto::E131_CID_LENGTH> cid{};
        int syncUniverse = 1;
        // Network byte order; the multicast group of the sync universe for multicast.
        std::vector<uint32_t> addresses;
    };

    bool configure(const Config& config, std::string& error);
    void fill(size_t, const uint8_t*) override {}
    void sent(size_t i) override;

private:
    std::vector<uint8_t> m_sequence; // per destination: the number its next packet carries
};
