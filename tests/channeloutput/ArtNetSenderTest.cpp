/*
 * Checks that ArtNetSender and ArtNetSyncSender build datagrams that match the expected Art-Net
 * layouts byte for byte, and that configure enforces its limits. Each test configures a sender,
 * prepares a universe with fill, then reads the result back through bytes(), datagram() and
 * destination(). sent() is what moves the sequence number forward. fill only writes the current
 * number into the packet.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

#include "DatagramBytes.h"
#include "ArtNetSender.h"
#include "ArtNetSyncSender.h"

namespace {

TEST(ArtNetSender, ArtDmxMatchesStandardLayout) {
    ArtNetSender::Config c;
    // Universe index 1 gets port-address 0x1234 + 1 = 0x1235. Its low byte 0x35 goes in the SubUni
    // byte and 0x12 goes in the Net byte.
    c.firstUniverse = 0x1234; // Net 0x12, SubNet 3, Universe 4
    c.universeCount = 2;
    c.channelsPerUniverse = 5; // odd: padded to an even length
    c.address = inet_addr("10.0.0.9");
    ArtNetSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err)) << err;
    const uint8_t channels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // fill receives the whole channel array and takes universe 1's slice from it. That slice
    // starts at 1 * 5 = 5, so the slots carry values 6 to 10.
    s.fill(1, channels);
    const std::vector<uint8_t> expected = {
        'A', 'r', 't', '-', 'N', 'e', 't', 0, // ID
        0x00, 0x50,                           // OpCode ArtDmx 0x5000, little-endian
        0x00, 0x0E,                           // protocol version 14
        0x01,                                 // sequence (first packet)
        0x00,                                 // physical port
        0x35,                                 // SubUni: port-address 0x1235 low byte
        0x12,                                 // Net
        0x00, 0x06,                           // data length 6 (5 slots, even)
        6, 7, 8, 9, 10, 0,                    // slots, pad
    };
    EXPECT_EQ(bytes(s, 1), expected);
    EXPECT_EQ(s.destination(1).sin_addr.s_addr, inet_addr("10.0.0.9"));
    EXPECT_EQ(ntohs(s.destination(1).sin_port), 6454);
    // The source slice keeps its configured length of 5; only the datagram is padded, to 6.
    EXPECT_EQ(s.sourceOffset(1), 5u);
    EXPECT_EQ(s.sourceLength(1), 5u);
}

// The sequence number sits at byte 12. It starts at 1, wraps from 255 back to 1 and never uses 0.
TEST(ArtNetSender, SequenceSkipsZero) {
    ArtNetSender::Config c;
    c.channelsPerUniverse = 2;
    c.address = inet_addr("10.0.0.9");
    ArtNetSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err));
    const uint8_t ch[2] = {};
    s.fill(0, ch);
    EXPECT_EQ(s.datagram(0)[12], 1);
    s.fill(0, ch);
    EXPECT_EQ(s.datagram(0)[12], 1) << "prepared again, not sent: same number";
    // Starting from 1, 254 sends bring the number to 255. The next send wraps it to 1.
    for (int n = 0; n < 254; n++) s.sent(0);
    EXPECT_EQ(s.datagram(0)[12], 255);
    s.sent(0);
    EXPECT_EQ(s.datagram(0)[12], 1);
    s.sent(0);
    EXPECT_EQ(s.datagram(0)[12], 2) << "sent again without a new frame: next number";
}

// The cases show the limits: channel counts of 1 to 512 pass, and the last universe may not exceed
// 32767. So 32767 with a count of 2 fails, and a negative first universe fails.
TEST(ArtNetSender, Limits) {
    struct Case { int first, count, channels; bool ok; };
    const Case cases[] = {
        {0, 1, 512, true},  {0, 1, 513, false}, {0, 1, 0, false},
        {32767, 1, 2, true}, {32767, 2, 2, false}, {-1, 1, 2, false},
    };
    for (const Case& tc : cases) {
        ArtNetSender::Config c;
        c.firstUniverse = tc.first;
        c.universeCount = tc.count;
        c.channelsPerUniverse = tc.channels;
        c.address = inet_addr("10.0.0.9");
        ArtNetSender s;
        std::string err;
        EXPECT_EQ(s.configure(c, err), tc.ok) << tc.first << "/" << tc.count << "/" << tc.channels;
    }
    ArtNetSender s;
    std::string err;
    EXPECT_FALSE(s.configure(ArtNetSender::Config{}, err)) << "no address";
}

TEST(ArtNetSyncSender, ArtSyncMatchesStandardLayout) {
    ArtNetSyncSender s;
    // Each address gets its own datagram, indexed in the order given.
    s.configure({inet_addr("10.0.0.9"), inet_addr("10.0.0.255")});
    ASSERT_EQ(s.size(), 2u);
    const std::vector<uint8_t> expected = {
        'A', 'r', 't', '-', 'N', 'e', 't', 0, // ID
        0x00, 0x52,                           // OpCode ArtSync 0x5200, little-endian
        0x00, 0x0E,                           // protocol version 14
        0x00, 0x00,                           // Aux1, Aux2
    };
    for (size_t i = 0; i < 2; i++) {
        // Calling sent before reading shows that an ArtSync's bytes stay the same from one send to
        // the next.
        s.sent(i); // nothing counts in an ArtSync
        EXPECT_EQ(bytes(s, i), expected);
        EXPECT_EQ(ntohs(s.destination(i).sin_port), 6454);
    }
    EXPECT_EQ(s.destination(1).sin_addr.s_addr, inet_addr("10.0.0.255"));
}

} // namespace
