#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "multisync/MultiSyncProtocol.h"
#include "multisync/MultiSyncReceiveFilter.h"

using namespace multisync;

namespace {

std::vector<uint8_t> encode(const Packet& p) {
    std::vector<uint8_t> buf(kMaxPacketSize);
    buf.resize(Encode(buf.data(), buf.size(), p));
    return buf;
}

Packet packet(PacketType t) {
    Packet p;
    p.header = {t, 0x01020304, 7};
    return p;
}

} // namespace

// One sync datagram spelt out field by field, as docs/multisync.md lays it out.
TEST(MultiSyncProtocol, SeqSyncBytes) {
    const std::vector<uint8_t> expected = {
        'K', 'S', 'Y', 'N',      // magic
        0x01,                    // protocol version
        0x04,                    // type: sequence sync
        0x00, 0x16,              // payload length 22
        0x01, 0x02, 0x03, 0x04,  // sender
        0x00, 0x00, 0x00, 0x07,  // packet number
        0x00, 0x00, 0x01, 0x2c,  // frame 300
        0x00, 0x00, 0x1d, 0x4c,  // 7500 ms
        0x00, 0x00, 0x00, 0x00, 0x00, 0x0f, 0x42, 0x40, // sent at 1,000,000 us
        0x05, 's', 'h', 'o', 'w', '1', // name
    };
    uint8_t buf[kMaxPacketSize];
    size_t n = EncodeSeqSync(buf, sizeof(buf), {PacketType::SeqSync, 0x01020304, 7}, 300, 7500, 1000000, "show1");
    ASSERT_EQ(std::vector<uint8_t>(buf, buf + n), expected);
    Packet p;
    ASSERT_EQ(Decode(expected.data(), expected.size(), p), DecodeError::None);
    EXPECT_EQ(p.header.type, PacketType::SeqSync);
    EXPECT_EQ(p.frame, 300u);
    EXPECT_EQ(p.ms, 7500u);
    EXPECT_EQ(p.sentUS, 1000000u);
    EXPECT_EQ(p.name, "show1");
    // The encoder needs the whole datagram's room.
    EXPECT_EQ(EncodeSeqSync(buf, expected.size() - 1, {PacketType::SeqSync, 1, 1}, 300, 7500, 1000000, "show1"), 0u);
}

TEST(MultiSyncProtocol, EveryTypeRoundTrips) {
    std::vector<Packet> cases;
    for (PacketType t : {PacketType::SeqOpen, PacketType::SeqStop, PacketType::MediaOpen, PacketType::MediaStop}) {
        Packet p = packet(t);
        p.name = "song-1 (live).mp3";
        cases.push_back(p);
    }
    Packet start = packet(PacketType::SeqStart);
    start.name = "a.tavo";
    start.frame = 0;
    cases.push_back(start);
    Packet media = packet(PacketType::MediaSync);
    media.name = "a.mp3";
    media.ms = 123456;
    media.sentUS = 0xffffffffffffull;
    cases.push_back(media);
    media.header.type = PacketType::MediaStart;
    media.flags = kSyncPaused;
    cases.push_back(media);
    start.header.type = PacketType::SeqSync;
    start.frame = 300;
    start.flags = kSyncPaused;
    cases.push_back(start);
    cases.push_back(packet(PacketType::Blank));
    Packet ping = packet(PacketType::Ping);
    ping.flags = kPingReplyWanted | kPingSendsSync;
    ping.mode = 8;
    ping.status = 1;
    ping.syncOffsetUS = -1234;
    ping.hostname = "stage-left";
    ping.version = "1.2.3";
    cases.push_back(ping);
    Packet cmd = packet(PacketType::Command);
    cmd.hosts = "10.0.0.2, porch";
    cmd.name = "Start Playlist";
    cmd.args = {"Show", "", "true"};
    cases.push_back(cmd);

    for (const Packet& p : cases) {
        std::vector<uint8_t> bytes = encode(p);
        ASSERT_FALSE(bytes.empty()) << int(p.header.type);
        Packet back;
        ASSERT_EQ(Decode(bytes.data(), bytes.size(), back), DecodeError::None) << int(p.header.type);
        EXPECT_EQ(back.header.type, p.header.type);
        EXPECT_EQ(back.header.sequence, 7u);
        EXPECT_EQ(back.flags, p.flags) << int(p.header.type);
        EXPECT_EQ(encode(back), bytes) << int(p.header.type);
    }
}

// A paused sync: the flags byte after the name, counted in the payload length. Without
// flags the packet is the one above, byte for byte.
TEST(MultiSyncProtocol, PausedSyncBytes) {
    const std::vector<uint8_t> expected = {
        'K', 'S', 'Y', 'N', 0x01,
        0x09,                    // type: media sync
        0x00, 0x13,              // payload length 19
        0x01, 0x02, 0x03, 0x04,  // sender
        0x00, 0x00, 0x00, 0x07,  // packet number
        0x00, 0x00, 0x1d, 0x4c,  // position 7500 ms
        0x00, 0x00, 0x00, 0x00, 0x00, 0x0f, 0x42, 0x40, // sent at 1,000,000 us
        0x05, 's', 'o', 'n', 'g', '1', // name
        0x01,                    // flags: paused
    };
    uint8_t buf[kMaxPacketSize];
    Header h{PacketType::MediaSync, 0x01020304, 7};
    size_t n = EncodeMediaSync(buf, sizeof(buf), h, 7500, 1000000, "song1", kSyncPaused);
    ASSERT_EQ(std::vector<uint8_t>(buf, buf + n), expected);
    EXPECT_EQ(EncodeMediaSync(buf, sizeof(buf), h, 7500, 1000000, "song1", 0), expected.size() - 1)
        << "no flags byte when there are no flags";
    Packet p;
    ASSERT_EQ(Decode(expected.data(), expected.size(), p), DecodeError::None);
    EXPECT_EQ(p.flags, kSyncPaused);
    EXPECT_EQ(p.ms, 7500u);
    EXPECT_EQ(p.name, "song1");
}

// What a newer sender may add: flag bits and packet types this receiver does not know.
// Unknown bits decode as they are (the receiver looks only at the bits it knows); an
// unknown type is dropped with its reason, never mistaken for a known one.
TEST(MultiSyncProtocol, UnknownFlagsAndTypesAreIgnored) {
    uint8_t buf[kMaxPacketSize];
    Header h{PacketType::SeqSync, 1, 1};
    size_t n = EncodeSeqSync(buf, sizeof(buf), h, 40, 1000, 5, "a.tavo", 0xfe);
    Packet p;
    ASSERT_EQ(Decode(buf, n, p), DecodeError::None);
    EXPECT_FALSE(p.flags & kSyncPaused);
    EXPECT_EQ(p.frame, 40u);

    Packet ping = packet(PacketType::Ping);
    ping.flags = 0xfc; // no bit this receiver knows
    std::vector<uint8_t> bytes = encode(ping);
    ASSERT_EQ(Decode(bytes.data(), bytes.size(), p), DecodeError::None);
    EXPECT_FALSE(p.flags & (kPingReplyWanted | kPingSendsSync));

    for (uint8_t type : {uint8_t(12), uint8_t(0x80), uint8_t(0xff)}) {
        bytes[5] = type;
        EXPECT_EQ(Decode(bytes.data(), bytes.size(), p), DecodeError::UnknownType) << int(type);
    }
}

// Hostile and broken datagrams: each starts from a good one and breaks one thing.
TEST(MultiSyncProtocol, BadPacketsAreRefusedWithTheirReason) {
    Packet sync = packet(PacketType::SeqSync);
    sync.name = "show.tavo";
    const std::vector<uint8_t> good = encode(sync);
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    auto named = [&](const std::string& name) {
        // Bypasses the encoder's own check, as a hostile sender would.
        std::vector<uint8_t> b(good.begin(), good.begin() + 32);
        b.push_back(uint8_t(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        uint16_t payload = uint16_t(b.size() - kHeaderSize);
        b[6] = uint8_t(payload >> 8);
        b[7] = uint8_t(payload);
        return b;
    };
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // A flags byte may follow the name; a second byte counted in the length may not.
    std::vector<uint8_t> lengthPatched = longer;
    lengthPatched.push_back(0);
    lengthPatched[7] += 2;
    std::vector<uint8_t> nameTooLong = good;
    nameTooLong[32] = 200; // the name length claims more than is there
    Packet cmd = packet(PacketType::Command);
    cmd.name = "x";
    std::vector<uint8_t> manyArgs = encode(cmd);
    manyArgs[manyArgs.size() - 1] = uint8_t(kMaxArgs + 1);
    Packet ping = packet(PacketType::Ping);
    ping.hostname = "h";
    std::vector<uint8_t> hugeHost = encode(ping);
    hugeHost[24] = 64; // hostname length above the limit
    std::vector<uint8_t> oversize(kMaxPacketSize + 1, 0);
    memcpy(oversize.data(), good.data(), kHeaderSize);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        DecodeError error;
    } cases[] = {
        {"empty", {}, DecodeError::TooShort},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + kHeaderSize - 1), DecodeError::TooShort},
        {"wrong magic", with(0, 'X'), DecodeError::BadMagic},
        {"version 2", with(4, 2), DecodeError::BadVersion},
        {"version 0", with(4, 0), DecodeError::BadVersion},
        {"unknown type", with(5, 99), DecodeError::UnknownType},
        {"type 0", with(5, 0), DecodeError::UnknownType},
        {"one byte short", cut, DecodeError::BadLength},
        {"one byte extra", longer, DecodeError::BadLength},
        {"two trailing bytes counted in the length", lengthPatched, DecodeError::BadLength},
        {"name past the end", nameTooLong, DecodeError::BadLength},
        {"longer than any packet", oversize, DecodeError::BadLength},
        {"slash in the name", named("../../etc/passwd"), DecodeError::BadName},
        {"sub-directory", named("sub/show.tavo"), DecodeError::BadName},
        {"dot dot", named("..show.tavo"), DecodeError::BadName},
        {"empty name", named(""), DecodeError::BadName},
        {"control character", named("show\n.tavo"), DecodeError::BadName},
        {"too many arguments", manyArgs, DecodeError::BadField},
        {"hostname too long", hugeHost, DecodeError::BadField},
    };
    for (const auto& c : cases) {
        Packet p;
        EXPECT_EQ(Decode(c.bytes.data(), c.bytes.size(), p), c.error) << c.what;
    }
}

TEST(MultiSyncProtocol, EncoderRefusesWhatDecodeWouldDrop) {
    uint8_t buf[kMaxPacketSize];
    Header open{PacketType::SeqOpen, 1, 1};
    for (const char* bad : {"", "a/b", "..", "x..y", "tab\there"}) {
        EXPECT_EQ(EncodeName(buf, sizeof(buf), open, bad), 0u) << bad;
    }
    EXPECT_EQ(EncodeName(buf, sizeof(buf), open, std::string(256, 'a')), 0u);
    EXPECT_GT(EncodeName(buf, sizeof(buf), open, std::string(255, 'a')), 0u);
    // The wrong encoder for a type gives nothing rather than a mislabelled packet.
    EXPECT_EQ(EncodeName(buf, sizeof(buf), {PacketType::SeqSync, 1, 1}, "a"), 0u);
    std::vector<std::string> big(kMaxArgs, std::string(kMaxArgLength, 'x'));
    EXPECT_EQ(EncodeCommand(buf, sizeof(buf), {PacketType::Command, 1, 1}, "", "Cmd", big), 0u)
        << "larger than a packet";
}

TEST(MultiSyncReceiveFilter, OwnCopiesAndStalePacketsAreDropped) {
    MultiSyncReceiveFilter f(42);
    struct Step {
        uint32_t sender, sequence;
        MultiSyncReceiveFilter::Verdict verdict;
    } steps[] = {
        {42, 1, MultiSyncReceiveFilter::OWN},
        {7, 100, MultiSyncReceiveFilter::ACCEPT},
        {7, 100, MultiSyncReceiveFilter::DUPLICATE}, // the multicast copy of a unicast packet
        {7, 102, MultiSyncReceiveFilter::ACCEPT},
        {7, 101, MultiSyncReceiveFilter::ACCEPT},    // late, not seen before
        {7, 101, MultiSyncReceiveFilter::DUPLICATE},
        {7, 200, MultiSyncReceiveFilter::ACCEPT},
        {7, 120, MultiSyncReceiveFilter::STALE},     // beyond the window
        {8, 120, MultiSyncReceiveFilter::ACCEPT},    // numbers are per sender
        {9, 0xfffffffeu, MultiSyncReceiveFilter::ACCEPT},
        {9, 1, MultiSyncReceiveFilter::ACCEPT},      // the numbers wrap
    };
    for (const auto& s : steps) {
        EXPECT_EQ(f.Check(s.sender, s.sequence), s.verdict) << s.sender << "/" << s.sequence;
    }
}
