/*
 * Builds E1.31, Art-Net and DDP output entries directly, lets them write one frame of datagrams
 * into a UDPOutputMessages, then has UDPOutputSync append sync datagrams. It checks which group
 * gets one, its destination and length, and that it follows the group's data. Messages are keyed
 * by group: 0xFFFFFFFE holds multicast E1.31, 0xFFFFFFFF holds broadcast Art-Net, and any other
 * key is a unicast IPv4 address. Configure must see the same outputs before Append is called after
 * each frame's PrepareData.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <vector>

#include "ArtNetOutputData.h"
#include "DDPOutputData.h"
#include "E131OutputData.h"
#include "UDPOutputSync.h"
#include "common.h"

// Which groups get a sync datagram, where it goes, and that it comes after the data.
namespace {

// inet_addr returns network byte order, the same form the output context and sync options hold.
const uint32_t BROADCAST = inet_addr("127.255.255.255");

class UDPOutputSyncTest : public ::testing::Test {
protected:
    void add(const std::string& text, int syncUniverse) {
        Json::Value entry;
        std::string errs;
        ASSERT_TRUE(ParseJson(text, entry, errs)) << errs;
        UDPOutputContext context;
        context.broadcastAddress = BROADCAST;
        context.syncUniverse = syncUniverse;
        // The class is chosen from the number alone: 0-1 build E1.31, 2-3 build Art-Net, and
        // anything above builds DDP, so type 5 here becomes DDP.
        const int type = entry["type"].asInt();
        if (type <= 1) outputs.emplace_back(new E131OutputData(entry, context));
        else if (type <= 3) outputs.emplace_back(new ArtNetOutputData(entry, context));
        else outputs.emplace_back(new DDPOutputData(entry, context));
        // An empty configError is required, so every datagram later seen comes from an entry that
        // parsed cleanly.
        ASSERT_EQ(outputs.back()->configError(), "");
    }
    std::vector<UDPOutputData*> raw() {
        std::vector<UDPOutputData*> v;
        for (auto& o : outputs) v.push_back(o.get());
        return v;
    }
    void frame() {
        msgs.clearMessages();
        for (auto& o : outputs)
            if (o->active) o->PrepareData(channels.data(), msgs);
        // Append runs only after every active output has added its data, which is what lets sync
        // datagrams land last in each group.
        sync.Append(msgs);
    }
    // Destination and length of each datagram of a group, in order.
    std::vector<std::pair<std::string, size_t>> group(uint32_t key) {
        std::vector<std::pair<std::string, size_t>> out;
        for (const mmsghdr& m : msgs.GetMessages(key)) {
            const auto* to = static_cast<const sockaddr_in*>(m.msg_hdr.msg_name);
            out.emplace_back(IPv4Text(to->sin_addr.s_addr) + ":" + std::to_string(ntohs(to->sin_port)),
                             m.msg_hdr.msg_iov[0].iov_len);
        }
        return out;
    }

    std::vector<std::unique_ptr<UDPOutputData>> outputs;
    std::vector<uint8_t> channels = std::vector<uint8_t>(4096, 1);
    UDPOutputMessages msgs;
    UDPOutputSync sync;
};

TEST_F(UDPOutputSyncTest, OneSyncDatagramAfterTheDataOfEachDestination) {
    add(R"({"type":0,"startChannel":1,"channelCount":8,"id":1,"universeCount":2})", 4000);
    add(R"({"type":1,"address":"10.0.0.5","startChannel":1,"channelCount":8,"id":5})", 4000);
    add(R"({"type":1,"address":"10.0.0.5","startChannel":9,"channelCount":8,"id":6})", 4000);
    add(R"({"type":5,"address":"10.0.0.6","startChannel":1,"channelCount":8})", 4000);
    add(R"({"type":2,"startChannel":1,"channelCount":8,"id":1})", 4000);
    add(R"({"type":3,"address":"10.0.0.7","startChannel":1,"channelCount":8,"id":1})", 4000);
    UDPOutputSync::Options o;
    o.syncUniverse = 4000;
    o.artSync = true;
    o.broadcastAddress = BROADCAST;
    std::string error;
    ASSERT_TRUE(sync.Configure(o, raw(), error)) << error;
    frame();
    using Rows = std::vector<std::pair<std::string, size_t>>;
    // Universes 1 and 2 go to their own multicast groups, 126 header bytes plus 8 channels each.
    // The sync goes to the group of universe 4000, 15 * 256 + 160, and is 49 bytes.
    EXPECT_EQ(group(0xFFFFFFFE), (Rows{{"239.255.0.1:5568", 134}, {"239.255.0.2:5568", 134},
                                       {"239.255.15.160:5568", 49}}))
        << "multicast: once to the sync universe's group";
    // Universes 5 and 6 share one controller, so only one sync follows the two data datagrams.
    EXPECT_EQ(group(inet_addr("10.0.0.5")), (Rows{{"10.0.0.5:5568", 134}, {"10.0.0.5:5568", 134},
                                                  {"10.0.0.5:5568", 49}}))
        << "unicast: once per controller, after all its universes";
    EXPECT_EQ(group(inet_addr("10.0.0.6")), (Rows{{"10.0.0.6:4048", 18}})) << "DDP has no sync";
    // With artSync set, the broadcast Art-Net entry of type 2 and the unicast entry of type 3 each
    // get a 14-byte sync after their 26-byte data datagram.
    EXPECT_EQ(group(0xFFFFFFFF), (Rows{{"127.255.255.255:6454", 26}, {"127.255.255.255:6454", 14}}));
    EXPECT_EQ(group(inet_addr("10.0.0.7")), (Rows{{"10.0.0.7:6454", 26}, {"10.0.0.7:6454", 14}}));
    // Sequence numbers advance only as sync datagrams go out.
    const auto& origins = msgs.GetOrigins(0xFFFFFFFE);
    ASSERT_EQ(origins.size(), 3u);
    // The third datagram of the multicast group is the sync, and byte 44 is the sequence byte
    // checked below.
    const uint8_t* syncBytes = static_cast<const uint8_t*>(msgs.GetMessages(0xFFFFFFFE)[2].msg_hdr.msg_iov[0].iov_base);
    EXPECT_EQ(syncBytes[44], 0);
    // Reporting the datagram as sent is what advances the sequence; Append alone left it at 0.
    origins[2].set->sent(origins[2].index);
    EXPECT_EQ(syncBytes[44], 1);
}

TEST_F(UDPOutputSyncTest, NoSyncWhereNoDataWentOrAWorkerOwnsTheGroup) {
    add(R"({"type":1,"address":"10.0.0.5","startChannel":1,"channelCount":8,"id":5})", 9);
    add(R"({"type":1,"address":"10.0.0.8","startChannel":1,"channelCount":8,"id":5})", 9);
    // With "active" 0 this entry never prepares data, so its group must stay empty and get no
    // sync.
    add(R"({"type":1,"address":"10.0.0.9","startChannel":1,"channelCount":8,"id":5,"active":0})", 9);
    UDPOutputSync::Options o;
    o.syncUniverse = 9;
    std::string error;
    ASSERT_TRUE(sync.Configure(o, raw(), error));
    outputs[1]->valid = false; // unreachable: the engine skips it
    // The skipFrame flag outlives clearMessages, so it still applies when sync.Append runs below.
    msgs.GetSocket(inet_addr("10.0.0.5"))->skipFrame = true;
    msgs.clearMessages();
    for (auto& o : outputs)
        if (o->active && o->valid) o->PrepareData(channels.data(), msgs);
    sync.Append(msgs);
    // The one datagram is the entry's own data; Append adds no sync to a group whose socket skips
    // the frame.
    EXPECT_EQ(msgs.GetMessages(inet_addr("10.0.0.5")).size(), 1u) << "a busy group is not touched";
    EXPECT_TRUE(msgs.GetMessages(inet_addr("10.0.0.8")).empty());
    EXPECT_TRUE(msgs.GetMessages(inet_addr("10.0.0.9")).empty());
    // A sync object that was never configured reports itself as not enabled.
    EXPECT_FALSE(UDPOutputSync().Enabled());
}

} // namespace
