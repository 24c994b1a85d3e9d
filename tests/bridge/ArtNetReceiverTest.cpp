/*
 * Tests the Art-Net receiver's parsing helpers against datagrams from the shared builders. It
 * covers opcode recognition, ArtDmx decoding, the ArtPollReply byte layout, version-string
 * parsing, and the opcode table that routes a datagram to its registered handler. Most tests build
 * one well-formed packet, then truncate it or patch single bytes to show which fields the parser
 * checks.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ArtNetReceiver.h"
#include "BridgePackets.h"

namespace {

// A header is accepted only at ARTNET_HEADER_SIZE bytes or more, with the exact identifier, a NUL
// at byte 7 and protocol version 14 in byte 11; any one change gives -1.
TEST(ArtNetReceiver, OpcodeNeedsIdentifierAndVersion) {
    Bytes p = MakeArtNetHeader(ARTNET_OP_DMX, 18);
    EXPECT_EQ(ArtNetOpcode(p.data(), p.size()), ARTNET_OP_DMX);
    for (size_t n = 0; n < ARTNET_HEADER_SIZE; n++) {
        EXPECT_EQ(ArtNetOpcode(p.data(), n), -1) << "length " << n;
    }
    Bytes wrongId = p;
    wrongId[3] = '_';
    EXPECT_EQ(ArtNetOpcode(wrongId.data(), wrongId.size()), -1);
    Bytes noNul = p;
    noNul[7] = ' ';
    EXPECT_EQ(ArtNetOpcode(noNul.data(), noNul.size()), -1);
    Bytes version13 = p;
    version13[11] = 13;
    EXPECT_EQ(ArtNetOpcode(version13.data(), version13.size()), -1);

    // An ArtPollReply has the node's address where the version would be.
    Bytes reply(ARTPOLLREPLY_SIZE);
    BuildArtPollReply(reply.data(), inet_addr("10.0.0.9"), 1, 0, "node");
    EXPECT_EQ(ArtNetOpcode(reply.data(), reply.size()), ARTNET_OP_POLL_REPLY);
    // The reply is judged by its own minimum length: ARTPOLLREPLY_MIN_SIZE passes and one byte
    // less gives -1.
    EXPECT_EQ(ArtNetOpcode(reply.data(), ARTPOLLREPLY_MIN_SIZE), ARTNET_OP_POLL_REPLY);
    EXPECT_EQ(ArtNetOpcode(reply.data(), ARTPOLLREPLY_MIN_SIZE - 1), -1);
}

TEST(ArtNetReceiver, DecodesArtDmx) {
    Bytes slots = Ramp(512);
    // 0x7FFF is the largest 15-bit port address, so every address bit is set.
    Bytes p = MakeArtDmx(0x7FFF, 200, slots);
    ArtDmxPacket d = ParseArtDmx(p.data(), p.size());
    ASSERT_TRUE(d.valid) << d.error;
    EXPECT_EQ(d.portAddress, 0x7FFF);
    EXPECT_EQ(d.sequence, 200);
    EXPECT_EQ(d.claimedLength, 512);
    // The slots are not copied: data points into the datagram, 18 bytes past its start.
    EXPECT_EQ(d.data, p.data() + 18);
}

TEST(ArtNetReceiver, PortAddressIgnoresTheNetTopBit) {
    Bytes p = MakeArtDmx(0x0102, 1, Ramp(2));
    // Byte 15 is the Net field; setting its top bit must not change the parsed address, so only 15
    // bits count.
    p[15] |= 0x80;
    EXPECT_EQ(ParseArtDmx(p.data(), p.size()).portAddress, 0x0102);
}

TEST(ArtNetReceiver, ArtDmxClaimingMoreThanHeldIsInvalid) {
    Bytes p = MakeArtDmx(1, 1, Ramp(100));
    // Each cut length fails, even past the header, because the length field still claims 100
    // slots.
    for (size_t n = 0; n < p.size(); n++) {
        EXPECT_FALSE(ParseArtDmx(p.data(), n).valid) << "length " << n;
    }
    Bytes longer = p;
    // Byte 16 is the high length byte: 0x02 << 8 plus 100 gives 612, more than the 100 held.
    longer[16] = 0x02; // claims 612
    EXPECT_FALSE(ParseArtDmx(longer.data(), longer.size()).valid);
    Bytes shorter = p;
    // Claiming fewer slots than held is valid, and claimedLength reports the claim rather than the
    // bytes present.
    shorter[17] = 50;
    ArtDmxPacket d = ParseArtDmx(shorter.data(), shorter.size());
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.claimedLength, 50);
}

TEST(ArtNetReceiver, PollReplyLayout) {
    uint8_t r[ARTPOLLREPLY_SIZE];
    // Filling with 0xEE first shows that the builder writes every byte, including the ones
    // expected to be zero.
    memset(r, 0xEE, sizeof(r));
    BuildArtPollReply(r, inet_addr("192.168.1.20"), 3, 7, "A very long player name that is cut");
    uint8_t expectedHead[] = {
        'A', 'r', 't', '-', 'N', 'e', 't', 0, // identifier
        0x00, 0x21,                           // opcode 0x2100, LE
        192, 168, 1, 20,                      // interface address
        0x36, 0x19,                           // port 6454, LE
        3, 7,                                 // version
    };
    EXPECT_EQ(memcmp(r, expectedHead, sizeof(expectedHead)), 0);
    // The short name is cut to 17 characters, and its NUL at 26 + 17 is checked below.
    EXPECT_EQ(std::string((const char*)r + 26), "A very long playe"); // 17 characters
    EXPECT_EQ(std::string((const char*)r + 44), "A very long player name that is cut");
    EXPECT_EQ(r[172], 0);
    EXPECT_EQ(r[173], 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r[174 + i], 0xC0);
    // Everything else is zero.
    for (size_t i = 178; i < ARTPOLLREPLY_SIZE; i++) EXPECT_EQ(r[i], 0) << i;
    for (size_t i = 18; i < 26; i++) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(r[26 + 17], 0);
}

// The long name keeps 63 characters followed by a NUL at offset 107.
TEST(ArtNetReceiver, LongNameIsCutTo63) {
    uint8_t r[ARTPOLLREPLY_SIZE];
    BuildArtPollReply(r, 0, 0, 0, std::string(100, 'x'));
    EXPECT_EQ(std::string((const char*)r + 44).size(), 63u);
    EXPECT_EQ(r[44 + 63], 0);
}

TEST(ArtNetReceiver, VersionNumbers) {
    struct {
        const char* text;
        int major, minor;
    } cases[] = {{"1.4", 1, 4}, {"2.10-3-gabc", 2, 10}, {"7", 7, 0}, {"", 0, 0}, {"x.y", 0, 0}, {nullptr, 0, 0}};
    for (const auto& c : cases) {
        // Starting from -1 shows that both outputs are written even when nothing parses.
        int major = -1, minor = -1;
        ParseVersionNumbers(c.text, major, minor);
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "null");
        EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "null");
    }
}

TEST(ArtNetReceiver, OpcodeTableDispatch) {
    ArtNetOpcodeTable table;
    int calls = 0;
    size_t seenLength = 0;
    table.Add(ARTNET_OP_SYNC, [&](const uint8_t*, size_t len, long long t) {
        calls++;
        seenLength = len;
        // The handler's return becomes Dispatch's result, so true comes back only when the time
        // passed is 5.
        return t == 5;
    });
    Bytes sync = MakeArtNetHeader(ARTNET_OP_SYNC, 14);
    bool handled = false;
    EXPECT_TRUE(table.Dispatch(sync.data(), sync.size(), 5, handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenLength, 14u);

    Bytes poll = MakeArtNetHeader(ARTNET_OP_POLL, 14);
    // An opcode with no handler returns false and clears handled.
    EXPECT_FALSE(table.Dispatch(poll.data(), poll.size(), 5, handled));
    EXPECT_FALSE(handled);

    Bytes junk = sync;
    junk[0] = 'X';
    // A bad identifier is refused before any handler runs, so calls stays at 1.
    EXPECT_FALSE(table.Dispatch(junk.data(), junk.size(), 5, handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(calls, 1);

    // A second Add for the same opcode replaces the first handler.
    table.Add(ARTNET_OP_SYNC, [&](const uint8_t*, size_t, long long) { return false; }); // replaces
    EXPECT_FALSE(table.Dispatch(sync.data(), sync.size(), 5, handled));
    EXPECT_EQ(calls, 1);
    table.Remove(ARTNET_OP_SYNC);
    EXPECT_FALSE(table.Has(ARTNET_OP_SYNC));
}

} // namespace
