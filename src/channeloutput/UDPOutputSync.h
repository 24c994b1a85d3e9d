#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArtNetSyncSender.h"
#include "E131SyncSender.h"
#include "UDPOutputData.h"
#include "UDPOutputMessages.h"

// Synchronised output: after the data of a frame, every destination that got E1.31 data
// gets one E1.31 sync packet ("syncUniverse"), and every destination that got ArtDmx one
// ArtSync ("artSync"). The sync datagram goes last in its destination's group, so it
// leaves in the same sendmmsg as the data, after it.
//
// Built once by the output's Init from its senders; Append runs on the frame thread
// under the output's lock and allocates nothing.
class UDPOutputSync {
public:
    struct Options {
        int syncUniverse = 0; // 0: no E1.31 sync
        bool artSync = false;
        std::array<uint8_t, 16> cid{};
        uint32_t broadcastAddress = 0; // Art-Net broadcast destination, network byte order
    };

    // One sync datagram per distinct destination of the active E1.31 / Art-Net senders.
    // False with `error` when the options cannot be sent (a sync universe out of range).
    bool Configure(const Options& options, const std::vector<UDPOutputData*>& outputs,
                   std::string& error);
    bool Enabled() const { return !m_e131Keys.empty() || !m_artKeys.empty(); }

    // Appends the sync datagram of every group that holds data this frame. Groups whose
    // send worker still owns them (skipFrame) are left alone.
    void Append(UDPOutputMessages& msgs);

private:
    void appendSet(UDPOutputMessages& msgs, DatagramSet& set, const std::vector<uint32_t>& keys,
                   std::vector<GroupRef>& groups);

    E131SyncSender m_e131;
    ArtNetSyncSender m_art;
    std::vector<uint32_t> m_e131Keys; // destination key of each E1.31 sync datagram
    std::vector<uint32_t> m_artKeys;
    // The group of each key, resolved on first use.
    std::vector<GroupRef> m_e131Groups;
    std::vector<GroupRef> m_artGroups;
};
