/*
 * Tests for E131Sender, which builds one E1.31 data packet per universe: a 126-byte header
 * followed by the universe's slots. Each packet goes to 239.255.<universe high byte>.<universe low
 * byte> when multicast is on, or to the one unicast address otherwise. fill writes one universe's
 * slice of the frame into its packet. sent moves that universe's own 8-bit sequence number on. The
 * tests also cover which configs are rejected and how toMessage points an mmsghdr at a stored
 * packet.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

#include "DatagramBytes.h"
#include "E131Sender.h"

namespace {

// Shared base config: CID bytes 0xA0 to 0xAF, two 8-slot universes from 0x0102, multicast. Each
// test edits a copy of it.
E131Sender::Config eightSlots() {
    E131Sender::Config c;
    for (size_t i = 0; i < c.cid.size(); i++) c.cid[i] = uint8_t(0xA0 + i);
    c.sourceName = "yard";
    c.firstUniverse = 0x0102;
    c.universeCount = 2;
    c.channelsPerUniverse = 8;
    c.multicast = true;
    return c;
}

TEST(E131Sender, DataPacketMatchesStandardLayout) {
    E131Sender s;
    std::string err;
    ASSERT_TRUE(s.configure(eightSlots(), err)) << err;
    ASSERT_EQ(s.size(), 2u);
    const uint8_t channels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The whole 16-channel frame is passed in, and universe 1 takes its slots from channel 8 on,
    // so values 9 to 16 appear.
    s.fill(1, channels);

    // 126 header bytes plus 8 slots make a 134-byte packet. Each layer's length field counts from
    // that layer's own start.
    std::vector<uint8_t> expected = {
        // root layer
        0x00, 0x10,                                     // preamble size
        0x00, 0x00,                                     // post-amble size
        'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0, // ACN packet identifier
        0x70, 0x76,                                     // flags, length 134 - 16
        0x00, 0x00, 0x00, 0x04,                         // VECTOR_ROOT_E131_DATA
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, // CID
        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
        // framing layer
        0x70, 0x60,                                     // flags, length 134 - 38
        0x00, 0x00, 0x00, 0x02,                         // VECTOR_E131_DATA_PACKET
    };
    std::vector<uint8_t> name(64, 0);                   // source name, NUL-padded
    name[0] = 'y'; name[1] = 'a'; name[2] = 'r'; name[3] = 'd';
    expected.insert(expected.end(), name.begin(), name.end());
    const std::vector<uint8_t> tail = {
        100,                                            // priority
        0x00, 0x00,                                     // synchronization address
        0x00,                                           // sequence number (first packet)
        0x00,                                           // options
        0x01, 0x03,                                     // universe 0x0103 (second of the run)
        // DMP layer
        0x70, 0x13,                                     // flags, length 134 - 115
        0x02,                                           // VECTOR_DMP_SET_PROPERTY
        0xA1,                                           // address and data type
        0x00, 0x00,                                     // first property address
        0x00, 0x01,                                     // address increment
        0x00, 0x09,                                     // property value count: 8 slots + START
        0x00,                                           // START code
        9, 10, 11, 12, 13, 14, 15, 16,                  // slots of the second universe
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    // bytes compares the whole datagram, so any extra or missing byte fails the test.
    EXPECT_EQ(bytes(s, 1), expected);

    const sockaddr_in& d = s.destination(1);
    EXPECT_EQ(d.sin_addr.s_addr, inet_addr("239.255.1.3"));
    EXPECT_EQ(ntohs(d.sin_port), 5568);
    EXPECT_EQ(s.destination(0).sin_addr.s_addr, inet_addr("239.255.1.2"));
}

TEST(E131Sender, SequencePerUniverseWraps) {
    E131Sender s;
    std::string err;
    ASSERT_TRUE(s.configure(eightSlots(), err));
    const uint8_t channels[16] = {};
    // 255 send rounds take universe 0 from 0 to 255. Universe 1 is never sent, so its number stays
    // 0.
    for (int n = 0; n < 255; n++) {
        s.fill(0, channels);
        s.sent(0);
    }
    s.fill(1, channels);
    // Byte 111 is the sequence number field of the framing layer.
    EXPECT_EQ(s.datagram(0)[111], 255);
    EXPECT_EQ(s.datagram(1)[111], 0);
    s.sent(0);
    // sent also writes the next number into the stored packet, which wraps from 255 to 0 with no
    // new fill.
    EXPECT_EQ(s.datagram(0)[111], 0);
}

// One number per datagram that went out: a frame prepared again before it was sent keeps
// its number (no gap), a frame sent again without a new one takes the next (no repeat).
TEST(E131Sender, SequenceAdvancesPerDatagramSent) {
    E131Sender s;
    std::string err;
    ASSERT_TRUE(s.configure(eightSlots(), err));
    const uint8_t channels[16] = {};
    std::vector<int> wire; // sequence numbers of universe 0 as they would leave
    auto send = [&] {
        wire.push_back(s.datagram(0)[111]);
        s.sent(0);
    };
    s.fill(0, channels);
    send();          // the start-up blank frame ...
    send();          // ... sent again by the output thread's first pass
    s.fill(0, channels);
    s.fill(0, channels); // prepared as output idles, prepared again when it resumes
    send();
    // Two sends of one fill got 0 and 1, and the two fills in a row did not skip a number, so the
    // third send carries 2.
    EXPECT_EQ(wire, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.datagram(1)[111], 0) << "universe 1 has sent nothing yet";
}

TEST(E131Sender, UnicastAndLongSourceName) {
    E131Sender::Config c = eightSlots();
    c.multicast = false;
    c.unicastAddress = inet_addr("10.1.2.3");
    c.sourceName = std::string(80, 'x');
    c.priority = 200;
    // 512 slots make 126 + 512 = 638 bytes, checked below.
    c.channelsPerUniverse = 512;
    c.universeCount = 1;
    E131Sender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err)) << err;
    EXPECT_EQ(s.length(0), 638u);
    EXPECT_EQ(s.destination(0).sin_addr.s_addr, inet_addr("10.1.2.3"));
    // The source name field runs 64 bytes from byte 44. An 80-character name is cut to 63
    // characters so that the last byte stays zero.
    EXPECT_EQ(s.datagram(0)[44 + 62], 'x');
    EXPECT_EQ(s.datagram(0)[44 + 63], 0) << "the name stays NUL-terminated";
    // Byte 108 is the priority, here 200, the highest accepted.
    EXPECT_EQ(s.datagram(0)[108], 200);
    // Bytes 123 and 124 hold the property value count 0x0201 = 513, which is 512 slots plus the
    // START code.
    EXPECT_EQ(s.datagram(0)[123], 0x02);
    EXPECT_EQ(s.datagram(0)[124], 0x01);
}

TEST(E131Sender, RejectsValuesOutsideStandard) {
    // Each case edits a copy of the base config. configure must return ok, and must leave err
    // empty exactly when it succeeds.
    struct Case { const char* what; void (*edit)(E131Sender::Config&); bool ok; };
    const Case cases[] = {
        {"512 slots", [](E131Sender::Config& c) { c.channelsPerUniverse = 512; }, true},
        {"513 slots", [](E131Sender::Config& c) { c.channelsPerUniverse = 513; }, false},
        {"0 slots", [](E131Sender::Config& c) { c.channelsPerUniverse = 0; }, false},
        {"universe 0", [](E131Sender::Config& c) { c.firstUniverse = 0; }, false},
        {"last universe 63999", [](E131Sender::Config& c) { c.firstUniverse = 63998; }, true},
        {"last universe 64000", [](E131Sender::Config& c) { c.firstUniverse = 63999; }, false},
        {"priority 201", [](E131Sender::Config& c) { c.priority = 201; }, false},
        {"no universes", [](E131Sender::Config& c) { c.universeCount = 0; }, false},
        {"unicast without address", [](E131Sender::Config& c) { c.multicast = false; }, false},
        {"sync universe 63999", [](E131Sender::Config& c) { c.syncUniverse = 63999; }, true},
        {"sync universe 64000", [](E131Sender::Config& c) { c.syncUniverse = 64000; }, false},
    };
    for (const Case& tc : cases) {
        E131Sender::Config c = eightSlots();
        tc.edit(c);
        E131Sender s;
        std::string err;
        EXPECT_EQ(s.configure(c, err), tc.ok) << tc.what;
        EXPECT_EQ(err.empty(), tc.ok) << tc.what;
    }
}

TEST(E131Sender, MessagePointsAtDatagramAndDestination) {
    E131Sender s;
    std::string err;
    ASSERT_TRUE(s.configure(eightSlots(), err));
    mmsghdr m;
    // The test compares pointers, so the message refers to the sender's own datagram and
    // destination; the sender has to stay alive until the message is sent.
    s.toMessage(1, m);
    ASSERT_EQ(m.msg_hdr.msg_iovlen, 1u);
    EXPECT_EQ(m.msg_hdr.msg_iov[0].iov_base, s.datagram(1));
    EXPECT_EQ(m.msg_hdr.msg_iov[0].iov_len, s.length(1));
    EXPECT_EQ(m.msg_hdr.msg_name, &s.destination(1));
    EXPECT_EQ(m.msg_hdr.msg_namelen, sizeof(sockaddr_in));
}

} // namespace
