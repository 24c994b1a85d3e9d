/*
 * Tests for E131SyncSender, which builds one 49-byte E1.31 synchronization packet per configured
 * address. Each packet keeps its own sequence number, moved on by sent. The last test checks that
 * E131Sender data packets carry the configured sync universe, which ties the two senders together.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

#include "DatagramBytes.h"
#include "E131Sender.h"
#include "E131SyncSender.h"

namespace {

E131SyncSender::Config twoDestinations() {
    E131SyncSender::Config c;
    for (size_t i = 0; i < c.cid.size(); i++) c.cid[i] = uint8_t(0xA0 + i);
    c.syncUniverse = 0x1234;
    // One address is the sync universe's multicast group and the other is unicast, so both ways of
    // building a destination are covered.
    c.addresses = {E131Sender::multicastAddress(0x1234), inet_addr("10.0.0.7")};
    return c;
}

TEST(E131SyncSender, SyncPacketMatchesStandardLayout) {
    E131SyncSender s;
    std::string err;
    ASSERT_TRUE(s.configure(twoDestinations(), err)) << err;
    ASSERT_EQ(s.size(), 2u);
    // The whole packet is 49 bytes, and both length fields are measured back from that total.
    const std::vector<uint8_t> expected = {
        // root layer
        0x00, 0x10,                                     // preamble size
        0x00, 0x00,                                     // post-amble size
        'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0, // ACN packet identifier
        0x70, 0x21,                                     // flags, length 49 - 16
        0x00, 0x00, 0x00, 0x08,                         // VECTOR_ROOT_E131_EXTENDED
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, // CID
        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
        // framing layer
        0x70, 0x0B,                                     // flags, length 49 - 38
        0x00, 0x00, 0x00, 0x01,                         // VECTOR_E131_EXTENDED_SYNCHRONIZATION
        0x00,                                           // sequence number (first packet)
        0x12, 0x34,                                     // synchronization address
        0x00, 0x00,                                     // reserved
    };
    EXPECT_EQ(bytes(s, 0), expected);
    // 0x1234 splits into octets 18 and 52.
    EXPECT_EQ(s.destination(0).sin_addr.s_addr, inet_addr("239.255.18.52"));
    EXPECT_EQ(s.destination(1).sin_addr.s_addr, inet_addr("10.0.0.7"));
    EXPECT_EQ(ntohs(s.destination(1).sin_port), 5568);
}

TEST(E131SyncSender, SequencePerDestinationWraps) {
    E131SyncSender s;
    std::string err;
    ASSERT_TRUE(s.configure(twoDestinations(), err));
    // 256 sends take destination 0 round to 0 again, while destination 1 is sent once.
    for (int n = 0; n < 256; n++) s.sent(0);
    s.sent(1);
    // Byte 44 is the sync packet's sequence number.
    EXPECT_EQ(s.datagram(0)[44], 0) << "256 sent: wrapped";
    EXPECT_EQ(s.datagram(1)[44], 1) << "its own count";
}

TEST(E131SyncSender, RejectsSyncUniverseOutsideStandard) {
    // 0 is below the first universe and 64000 is above the last, so both must fail with a message
    // naming the sync universe.
    for (int universe : {0, 64000}) {
        E131SyncSender::Config c = twoDestinations();
        c.syncUniverse = universe;
        E131SyncSender s;
        std::string err;
        EXPECT_FALSE(s.configure(c, err)) << universe;
        EXPECT_NE(err.find("sync universe"), std::string::npos);
    }
}

TEST(E131SyncSender, DataPacketsCarryTheSyncAddress) {
    E131Sender::Config c;
    c.firstUniverse = 3;
    c.universeCount = 2;
    c.channelsPerUniverse = 8;
    c.syncUniverse = 0x0ABC;
    E131Sender data;
    std::string err;
    ASSERT_TRUE(data.configure(c, err)) << err;
    for (size_t u = 0; u < 2; u++) {
        // Bytes 109 and 110 of every data packet hold the sync universe high byte first, so 0x0ABC
        // is split as 0x0A, 0xBC.
        EXPECT_EQ(data.datagram(u)[109], 0x0A) << "sync address, high byte";
        EXPECT_EQ(data.datagram(u)[110], 0xBC);
    }
}

} // namespace
