/*
 * Builds one E1.31 synchronisation packet per destination address in configure, using the data
 * sender's root layer. Afterwards only the sequence byte changes, advanced in sent after each
 * packet goes out.
 */
#include "E131SyncSender.h"

#include "E131Sender.h"

using namespace udpproto;

namespace {
constexpr size_t FRAMING_FLAGS_LENGTH = 38;
constexpr size_t FRAMING_VECTOR = 40;
constexpr size_t SYNC_SEQUENCE = 44;
constexpr size_t SYNC_ADDRESS = 45;
// two reserved bytes follow, 0
} // namespace

bool E131SyncSender::configure(const Config& c, std::string& error) {
    if (c.syncUniverse < E131_MIN_UNIVERSE || c.syncUniverse > E131_MAX_UNIVERSE) {
        error = "E1.31 sync universe " + std::to_string(c.syncUniverse) + " is outside 1-63999";
        return false;
    }
    // Span 0 and source length 0: fill copies nothing, and these packets carry no channel data.
    reset(c.addresses.size(), E131_SYNC_LENGTH, 0);
    m_sequence.assign(c.addresses.size(), 0);
    for (size_t i = 0; i < c.addresses.size(); i++) {
        uint8_t* p = mutableDatagram(i);
        E131Sender::putRootLayer(p, E131_SYNC_LENGTH, 0x00000008, c.cid);
        putU16(p + FRAMING_FLAGS_LENGTH, uint16_t(0x7000 | (E131_SYNC_LENGTH - FRAMING_FLAGS_LENGTH)));
        putU32(p + FRAMING_VECTOR, 0x00000001);
        putU16(p + SYNC_ADDRESS, uint16_t(c.syncUniverse));
        setDatagram(i, E131_SYNC_LENGTH, 0, 0, c.addresses[i], E131_PORT);
    }
    return true;
}

// Each destination keeps its own count, which wraps from 255 to 0.
void E131SyncSender::sent(size_t i) { mutableDatagram(i)[SYNC_SEQUENCE] = ++m_sequence[i]; }
