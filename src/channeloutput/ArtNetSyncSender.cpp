/*
 * Makes one fixed ArtSync datagram per address. configure copies the 14-byte packet into each
 * datagram and registers it with no source channels, so there is never anything to fill.
 */
#include "ArtNetSyncSender.h"

#include <cstring>

using namespace udpproto;

namespace {
constexpr uint8_t ARTSYNC[ARTSYNC_LENGTH] = {
    'A', 'r', 't', '-', 'N', 'e', 't', 0, // ID
    0x00, 0x52,                           // OpCode 0x5200, little-endian
    0, 14,                                // protocol version
    0, 0,                                 // Aux1, Aux2
};
} // namespace

void ArtNetSyncSender::configure(const std::vector<uint32_t>& addresses) {
    // The third argument is 0 because no channel data is read.
    reset(addresses.size(), ARTSYNC_LENGTH, 0);
    for (size_t i = 0; i < addresses.size(); i++) {
        std::memcpy(mutableDatagram(i), ARTSYNC, ARTSYNC_LENGTH);
        setDatagram(i, ARTSYNC_LENGTH, 0, 0, addresses[i], ARTNET_PORT);
    }
}
