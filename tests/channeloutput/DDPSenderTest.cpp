/*
 * Tests for DDPSender, which splits a frame's channels into DDP datagrams of at most 1440 data
 * bytes behind a 10-byte header. The calls come in a fixed order: configure sets up the datagrams,
 * fill copies channels into one, finishFrame sets the push bit on the last one filled, and sent
 * moves the sequence number on. The tests check the header bytes, where the split falls, which
 * datagram carries the push bit, how the 4-bit sequence runs, and which configs are rejected.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <numeric>
#include <vector>

#include "DatagramBytes.h"
#include "DDPSender.h"

namespace {

TEST(DDPSender, HeaderMatchesStandardLayout) {
    DDPSender::Config c;
    c.channelCount = 6;
    // Each of the four bytes differs, so the expected header shows the offset written big-endian
    // at bytes 4 to 7.
    c.firstOffset = 0x01020304;
    c.address = inet_addr("10.0.0.7");
    DDPSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err)) << err;
    ASSERT_EQ(s.size(), 1u);
    const uint8_t channels[6] = {9, 8, 7, 6, 5, 4};
    s.fill(0, channels);
    s.finishFrame(0);
    const std::vector<uint8_t> expected = {
        0x41,                   // version 1, push
        0x01,                   // sequence
        0x0B,                   // data type RGB, 8 bits per colour
        0x01,                   // destination: default output
        0x01, 0x02, 0x03, 0x04, // data offset
        0x00, 0x06,             // data length
        9, 8, 7, 6, 5, 4,
    };
    EXPECT_EQ(bytes(s, 0), expected);
    // The port is checked in host order after ntohs, so 4048 is the value the destination must
    // carry on the wire.
    EXPECT_EQ(ntohs(s.destination(0).sin_port), 4048);
}

TEST(DDPSender, SplitsAt1440AndPushesOnlyLastFilled) {
    struct Case { int channels; size_t datagrams; size_t lastLength; };
    // Each case is {channels, datagrams, data bytes in the last}. For example 1441 channels gives
    // a full 1440-byte datagram plus one holding a single byte.
    const Case cases[] = {{1440, 1, 1440}, {1441, 2, 1}, {2880, 2, 1440}, {1, 1, 1}};
    for (const Case& tc : cases) {
        DDPSender::Config c;
        c.channelCount = tc.channels;
        c.firstOffset = 100;
        c.address = inet_addr("10.0.0.7");
        DDPSender s;
        std::string err;
        ASSERT_TRUE(s.configure(c, err));
        ASSERT_EQ(s.size(), tc.datagrams) << tc.channels;
        EXPECT_EQ(s.sourceLength(s.size() - 1), tc.lastLength) << tc.channels;
        EXPECT_EQ(s.length(s.size() - 1), tc.lastLength + 10) << tc.channels;
        // Each earlier datagram moves the offset on by 1440. With 2880 channels the second
        // datagram starts at (2 - 1) * 1440 + 100 = 1540.
        const size_t lastOffset = (tc.datagrams - 1) * 1440 + 100;
        const uint8_t* p = s.datagram(s.size() - 1);
        // Rebuilds the 32-bit offset from header bytes 4 to 7, high byte first.
        EXPECT_EQ((uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]), lastOffset);
    }

    DDPSender::Config c;
    c.channelCount = 3000;
    c.address = inet_addr("10.0.0.7");
    DDPSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err));
    std::vector<uint8_t> channels(3000);
    std::iota(channels.begin(), channels.end(), 0);
    // 3000 channels make three datagrams of 1440, 1440 and 120 bytes. The same buffer goes to each
    // fill, which picks its own slice of it.
    for (size_t i = 0; i < 3; i++) s.fill(i, channels.data());
    s.finishFrame(2);
    // Only the datagram named in finishFrame gets push (0x41); the others keep the bare version
    // byte 0x40.
    EXPECT_EQ(s.datagram(0)[0], 0x40);
    EXPECT_EQ(s.datagram(2)[0], 0x41);
    // Byte 10 is the first data byte of datagram 1, which is channel 1440. iota stored it as
    // uint8, so 1440 mod 256 = 160.
    EXPECT_EQ(s.datagram(1)[10], uint8_t(1440));
    // A frame whose last datagram is unchanged pushes on the last one sent.
    s.fill(0, channels.data());
    s.finishFrame(0);
    EXPECT_EQ(s.datagram(0)[0], 0x41);
    s.fill(2, channels.data());
    // Filling again rebuilds the header, so the push from the earlier frame does not survive.
    EXPECT_EQ(s.datagram(2)[0], 0x40) << "an old push is cleared on refill";
}

TEST(DDPSender, SequenceRunsOneToFifteen) {
    DDPSender::Config c;
    c.channelCount = 3;
    c.address = inet_addr("10.0.0.7");
    DDPSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err));
    const uint8_t ch[3] = {};
    // Fourteen full rounds use sequence numbers 1 to 14, so the fifteenth fill shows 15.
    for (int n = 0; n < 14; n++) {
        s.fill(0, ch);
        s.finishFrame(0);
        s.sent(0);
    }
    s.fill(0, ch);
    s.finishFrame(0);
    EXPECT_EQ(s.datagram(0)[1], 15);
    s.sent(0);
    s.fill(0, ch);
    // After 15 the number goes back to 1, not 0.
    EXPECT_EQ(s.datagram(0)[1], 1);
}

// The 4-bit number runs on over every datagram that went out, also when a frame is
// prepared twice (no gap) or sent twice (no repeat).
TEST(DDPSender, SequenceAdvancesPerDatagramSent) {
    DDPSender::Config c;
    c.channelCount = 3000; // three datagrams a frame
    c.address = inet_addr("10.0.0.7");
    DDPSender s;
    std::string err;
    ASSERT_TRUE(s.configure(c, err));
    std::vector<uint8_t> ch(3000);
    std::vector<int> wire;
    // Fills all three datagrams and sets push on the last, the same as one output pass.
    auto prepare = [&] {
        for (size_t i = 0; i < 3; i++) s.fill(i, ch.data());
        s.finishFrame(2);
    };
    auto send = [&] {
        for (size_t i = 0; i < 3; i++) {
            // Byte 1 is the sequence number each datagram carries as it leaves.
            wire.push_back(s.datagram(i)[1]);
            s.sent(i);
        }
    };
    prepare();
    send();
    // Sending the same frame again takes 4, 5, 6 rather than repeating 1, 2, 3.
    send();
    prepare();
    // Preparing twice without a send in between uses up no numbers.
    prepare();
    send();
    prepare();
    send();
    send();
    // Five sends of three datagrams use exactly the fifteen numbers 1 to 15.
    EXPECT_EQ(wire, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    prepare();
    send();
    // The sixth send carries 1, 2, 3, so its last datagram shows 3.
    EXPECT_EQ(wire.back(), 3) << "wraps from 15 to 1";
}

TEST(DDPSender, Rejects) {
    DDPSender::Config c;
    c.address = inet_addr("10.0.0.7");
    DDPSender s;
    std::string err;
    // channelCount is left unset here, and configure must fail with it.
    EXPECT_FALSE(s.configure(c, err)) << "0 channels";
    c.channelCount = 10;
    // 0xFFFFFFFA plus 10 channels puts the last byte at offset 0x100000003, which does not fit in
    // the 32-bit offset field.
    c.firstOffset = 0xFFFFFFFA;
    EXPECT_FALSE(s.configure(c, err)) << "offset past 32 bits";
}

} // namespace
