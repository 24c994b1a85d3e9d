/*
 * Builds the E1.31 and ArtSync sync datagrams from the active senders' destinations, and each
 * frame appends one to every destination group holding data. Configure collects the distinct keys
 * per protocol, turns them into sync-sender addresses and resets the cached group references.
 * Append then resolves each key's group through GroupRef and queues datagram i of the set behind
 * that group's data.
 */
#include "UDPOutputSync.h"

#include <algorithm>
#include <netinet/in.h>

#include "ArtNetOutputData.h"
#include "E131OutputData.h"
#include "E131Sender.h"

namespace {
// A linear search keeps first-seen order, so a key's index here is the index of its datagram in
// the sync sender.
void addOnce(std::vector<uint32_t>& keys, uint32_t key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}
} // namespace

bool UDPOutputSync::Configure(const Options& o, const std::vector<UDPOutputData*>& outputs,
                              std::string& error) {
    m_e131Keys.clear();
    m_artKeys.clear();
    for (UDPOutputData* out : outputs) {
        if (!out->active) continue;
        if (o.syncUniverse > 0 && dynamic_cast<E131OutputData*>(out))
            addOnce(m_e131Keys, out->destinationKey());
        if (o.artSync && dynamic_cast<ArtNetOutputData*>(out)) addOnce(m_artKeys, out->destinationKey());
    }
    if (!m_e131Keys.empty()) {
        E131SyncSender::Config c;
        c.cid = o.cid;
        c.syncUniverse = o.syncUniverse;
        for (uint32_t key : m_e131Keys)
            c.addresses.push_back(key == udpproto::MULTICAST_KEY ? E131Sender::multicastAddress(o.syncUniverse)
                                                                 : key);
        // On failure every list is cleared, so Enabled reports false and Append queues nothing for
        // either protocol.
        if (!m_e131.configure(c, error)) {
            m_e131Keys.clear();
            m_artKeys.clear();
            m_e131Groups.clear();
            m_artGroups.clear();
            return false;
        }
    }
    std::vector<uint32_t> artAddresses;
    for (uint32_t key : m_artKeys)
        artAddresses.push_back(key != udpproto::BROADCAST_KEY ? key
                               : o.broadcastAddress       ? o.broadcastAddress
                                                          : htonl(INADDR_BROADCAST));
    m_art.configure(artAddresses);
    // These are fresh references: pointers cached for an earlier key order would point to the
    // wrong groups.
    m_e131Groups.assign(m_e131Keys.size(), GroupRef());
    m_artGroups.assign(m_artKeys.size(), GroupRef());
    return true;
}

void UDPOutputSync::Append(UDPOutputMessages& msgs) {
    appendSet(msgs, m_e131, m_e131Keys, m_e131Groups);
    appendSet(msgs, m_art, m_artKeys, m_artGroups);
}

void UDPOutputSync::appendSet(UDPOutputMessages& msgs, DatagramSet& set, const std::vector<uint32_t>& keys,
                              std::vector<GroupRef>& groups) {
    for (size_t i = 0; i < keys.size(); i++) {
        // Looked up on the first frame only; made empty if its senders queued nothing yet.
        DestinationGroup& group = groups[i].Get(msgs, keys[i]);
        // No data for the destination this frame (unchanged, unreachable): nothing to latch.
        if (group.msgs.empty()) continue;
        if (group.socket.skipFrame) continue;
        group.msgs.emplace_back();
        set.toMessage(i, group.msgs.back());
        group.origins.push_back(DatagramOrigin{&set, i});
    }
}
