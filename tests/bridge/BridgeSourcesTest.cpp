/*
 * Tests UniverseSources, which takes packets from E1.31 and Art-Net senders for one universe and
 * decides what the output shows. Within the highest priority the senders merge by taking the
 * highest value in each slot. A sender that goes silent is dropped after a timeout that depends on
 * its protocol, and a terminated stream leaves at once. Late E1.31 sequence numbers are dropped,
 * and a full source table refuses new senders. The Sources helper turns a lettered Sender into a
 * Packet, keeps a CID and a running sequence number per letter, and stores each Accept result so
 * tests can check the output bytes and the result flags. Time is passed in by the tests.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

#include "BridgeSources.h"

// The merge of one universe's senders, on a clock the tests step themselves.
namespace {

using Bytes = std::vector<uint8_t>;
using Protocol = UniverseSources::Protocol;

// The start time in ms, large enough that T0 - 10 does not wrap.
constexpr uint64_t T0 = 500000;
// The universe size given to Accept; slots past it are cut.
constexpr int SIZE = 8;

// Senders are named by a letter: its CID (E1.31) or address (Art-Net) derives from it.
struct Sender {
    char id;
    int priority;
    Protocol protocol = Protocol::E131;
};

class Sources {
public:
    // A sequence of -2 means the sender's next number: a running count mod 256 for E1.31, and -1
    // for Art-Net. Any other value is sent as given, and the count continues from it.
    UniverseSources::Result Send(const Sender& s, const Bytes& slots, uint64_t t, int sequence = -2,
                                 bool terminated = false) {
        // The CID bytes are kept per letter in the helper, so the pointer stays valid while the
        // helper lives.
        uint8_t* cid = m_cids[(unsigned char)s.id];
        for (int i = 0; i < 16; i++) cid[i] = (uint8_t)(s.id + i);
        int& next = m_next[(unsigned char)s.id];
        UniverseSources::Packet p;
        p.protocol = s.protocol;
        p.cid = cid;
        p.name = "console";
        // The letter is added to the top byte. For 'c' (0x63) that byte is 0x01 + 0x63 = 0x64,
        // which Describe shows as 127.0.0.100.
        p.address = 0x0100007F + ((uint32_t)s.id << 24);
        p.priority = s.priority;
        p.sequence = sequence == -2 ? (s.protocol == Protocol::E131 ? next & 0xFF : -1) : sequence;
        next = p.sequence + 1;
        p.terminated = terminated;
        p.slots = slots.data();
        p.slotCount = (int)slots.size();
        p.timeMs = t;
        last = sources.Accept(p, SIZE);
        return last;
    }
    // What the output shows after the last packet (empty when it showed nothing new).
    Bytes Output() const { return last.data ? Bytes(last.data, last.data + last.length) : Bytes(); }

    UniverseSources sources;
    UniverseSources::Result last;

private:
    uint8_t m_cids[256][16] = {};
    int m_next[256] = {};
};

TEST(UniverseSources, HighestPriorityWinsEqualPrioritiesMergeHighestValue) {
    struct Case {
        const char* what;
        std::vector<std::pair<Sender, Bytes>> packets; // in arrival order
        Bytes shown;
    } cases[] = {
        {"one source", {{{'a', 100}, {1, 2, 3}}}, {1, 2, 3}},
        {"150 over 100, either order",
         {{{'a', 100}, {9, 9, 9}}, {{'b', 150}, {1, 2, 3}}, {{'a', 100}, {9, 9, 9}}}, {1, 2, 3}},
        {"equal priorities: highest value per slot",
         {{{'a', 100}, {10, 0, 30, 0}}, {{'b', 100}, {5, 20, 5, 0}}}, {10, 20, 30, 0}},
        {"equal priorities, shorter source counts as 0 past its end",
         {{{'a', 120}, {1, 1}}, {{'b', 120}, {0, 2, 3, 4}}}, {1, 2, 3, 4}},
        {"three at 120 merge, 100 left out",
         {{{'a', 120}, {7, 0, 0}}, {{'b', 100}, {99, 99, 99}}, {{'c', 120}, {0, 8, 0}}, {{'d', 120}, {0, 0, 9}}},
         {7, 8, 9}},
        {"Art-Net counts as 100 against E1.31",
         {{{'a', 100, Protocol::ArtNet}, {50, 0}}, {{'b', 100}, {0, 60}}}, {50, 60}},
        {"Art-Net under an E1.31 150", {{{'a', 0, Protocol::ArtNet}, {50, 50}}, {{'b', 150}, {1, 1}}}, {1, 1}},
        {"slots past the universe are cut", {{{'a', 100}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // Senders repeat their data every frame; the second round shows the merge.
    for (const Case& c : cases) {
        Sources s;
        uint64_t t = T0;
        for (int round = 0; round < 2; round++) {
            for (const auto& [sender, slots] : c.packets) {
                Sender who = sender;
                // Art-Net senders always get ARTNET_PRIORITY, so the 0 given in one case has no
                // effect.
                if (who.protocol == Protocol::ArtNet) who.priority = UniverseSources::ARTNET_PRIORITY;
                s.Send(who, slots, t += 20);
            }
        }
        EXPECT_EQ(s.Output(), c.shown) << c.what;
    }
}

// A lone source's packets go out uncopied. When a second one joins, the first is merged
// from its next packet on; until then the output keeps what it shows.
TEST(UniverseSources, LoneSourceIsMergedFromItsNextPacket) {
    Sources s;
    s.Send({'a', 100}, {10, 0}, T0);
    EXPECT_EQ(s.Output(), Bytes({10, 0}));
    s.Send({'b', 100}, {0, 20}, T0 + 1);
    // A null data pointer means this packet changed nothing shown.
    EXPECT_EQ(s.last.data, nullptr) << "output unchanged";
    s.Send({'a', 100}, {10, 0}, T0 + 2);
    EXPECT_EQ(s.Output(), Bytes({10, 20}));
    s.Send({'c', 50}, {99, 99}, T0 + 3);
    EXPECT_EQ(s.Output(), Bytes({10, 20})) << "a lower source repeats the merge, refreshing it";

    // A merged sender that shortens its data leaves none of its old slots behind.
    s.Send({'a', 100}, {10, 0, 7, 7, 7}, T0 + 4);
    EXPECT_EQ(s.Output(), Bytes({10, 20, 7, 7, 7}));
    s.Send({'a', 100}, {3}, T0 + 5);
    // The output shrinks from 5 slots to 2, so endFrom 2 with endLength 3 names slots 2 to 4,
    // which no sender holds any more.
    EXPECT_EQ(s.Output(), Bytes({3, 20}));
    EXPECT_EQ(s.last.endFrom, 2);
    EXPECT_EQ(s.last.endLength, 3);
}

TEST(UniverseSources, SilentSourceIsLostAfterItsTimeout) {
    struct Case {
        Protocol protocol;
        uint64_t loss;
    } cases[] = {{Protocol::E131, 2500}, {Protocol::ArtNet, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol == Protocol::E131 ? "E1.31" : "Art-Net");
        Sources s;
        Sender high{'h', c.protocol == Protocol::E131 ? 150 : 100, c.protocol};
        Sender low{'l', 100, Protocol::E131};
        if (c.protocol == Protocol::ArtNet) low.priority = 50; // Art-Net is 100: the E1.31 source must be lower
        s.Send(high, {200, 200}, T0 - 10);
        s.Send(low, {1, 1}, T0 - 5);
        s.Send(high, {200, 200}, T0); // its last packet
        for (uint64_t t = T0 + 10; t < T0 + c.loss; t += 1000) {
            s.Send(low, {1, 1}, t);
            EXPECT_EQ(s.Output(), Bytes({200, 200})) << "the silent source's last values hold";
        }
        s.Send(low, {1, 1}, T0 + c.loss);
        EXPECT_EQ(s.Output(), Bytes({200, 200})) << "still within the loss time";
        EXPECT_FALSE(s.last.lost);
        // At exactly the loss time, both sources still count as active.
        EXPECT_EQ(s.sources.ActiveSources(T0 + c.loss), 2);
        s.Send(low, {1, 1}, T0 + c.loss + 1);
        EXPECT_TRUE(s.last.lost);
        EXPECT_EQ(s.Output(), Bytes({1, 1})) << "the lower one takes over";
        EXPECT_EQ(s.sources.ActiveSources(T0 + c.loss + 1), 1);
    }
}

TEST(UniverseSources, TerminatedStreamLeavesAtOnce) {
    Sources s;
    Sender high{'h', 150}, low{'l', 100};
    s.Send(low, {1, 2, 3, 4}, T0);
    s.Send(high, {9, 9, 9, 9, 9, 9}, T0 + 1);
    s.Send(low, {1, 2, 3, 4}, T0 + 1);
    s.Send(high, {9, 9, 9, 9, 9, 9}, T0 + 2, -2, true);
    EXPECT_TRUE(s.last.lost);
    EXPECT_EQ(s.Output(), Bytes({1, 2, 3, 4}));
    // The high source sent 6 slots and the low one 4, so slots 4 and 5 end.
    EXPECT_EQ(s.last.endFrom, 4) << "channels only the terminated source sent end";
    EXPECT_EQ(s.last.endLength, 2);

    // Its other two terminating packets, from a source no longer known, change nothing.
    s.Send(high, {9, 9}, T0 + 3, -2, true);
    EXPECT_EQ(s.last.data, nullptr);
    EXPECT_FALSE(s.last.tableFull);

    // With the last source terminated, every slot from 0 ends.
    s.Send(low, {1, 2, 3, 4}, T0 + 4, -2, true);
    EXPECT_EQ(s.last.data, nullptr) << "no source left";
    EXPECT_EQ(s.last.endFrom, 0);
    EXPECT_EQ(s.last.endLength, 4);
}

// E1.31: a number equal to the last or up to 19 behind it (mod 256) is late and dropped;
// 20 or more behind is a sender that started over.
TEST(UniverseSources, LateSequenceNumbersAreDropped) {
    struct Case {
        int last, next;
        bool late, gap;
    } cases[] = {
        {10, 11, false, false}, {10, 10, true, false},  {10, 9, true, false},   {10, 247, true, false},
        {10, 246, false, true}, {10, 12, false, true},  {255, 0, false, false}, {250, 5, false, true},
        {5, 250, true, false},  {0, 237, true, false},  {0, 236, false, true},
    };
    for (const Case& c : cases) {
        Sources s;
        Sender a{'a', 100};
        s.Send(a, {1}, T0, c.last);
        s.Send(a, {2}, T0 + 1, c.next);
        EXPECT_EQ(s.last.late, c.late) << c.last << " then " << c.next;
        EXPECT_EQ(s.last.sequenceGap, c.gap) << c.last << " then " << c.next;
        // A late packet is dropped, so the output shows nothing new.
        EXPECT_EQ(s.Output(), c.late ? Bytes() : Bytes({2})) << c.last << " then " << c.next;
    }
    // Art-Net sources are merged without reordering: their numbers only count gaps.
    Sources s;
    Sender art{'n', UniverseSources::ARTNET_PRIORITY, Protocol::ArtNet};
    s.Send(art, {1}, T0, 10);
    // A lower Art-Net number is still accepted.
    s.Send(art, {2}, T0 + 1, 9);
    EXPECT_FALSE(s.last.late);
    EXPECT_EQ(s.Output(), Bytes({2}));
}

TEST(UniverseSources, FullTableIgnoresNewSourcesUntilOneLeaves) {
    Sources s;
    for (int i = 0; i < UniverseSources::MAX_SOURCES; i++) s.Send({char('a' + i), 100}, {uint8_t(i)}, T0);
    // Even a higher priority cannot join a full table.
    s.Send({'z', 200}, {255}, T0 + 1);
    EXPECT_TRUE(s.last.tableFull);
    EXPECT_EQ(s.Output(), Bytes()) << "the full table's output stays";
    // A terminating sender frees its entry, so the next new sender can join.
    s.Send({'a', 100}, {0}, T0 + 2, -2, true);
    s.Send({'z', 200}, {255}, T0 + 3);
    EXPECT_TRUE(s.last.joined);
    EXPECT_EQ(s.Output(), Bytes({255}));
}

TEST(UniverseSources, DescribeListsLiveSourcesAndTheWinner) {
    Sources s;
    s.Send({'a', 100}, {1}, T0);
    s.Send({'b', 150}, {2}, T0 + 100);
    s.Send({'c', 100, Protocol::ArtNet}, {3}, T0 + 200);
    Json::Value list;
    s.sources.Describe(list, T0 + 300);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["protocol"], "E1.31");
    EXPECT_EQ(list[0]["cid"], "61626364-6566-6768-696a-6b6c6d6e6f70");
    EXPECT_EQ(list[0]["name"], "console");
    EXPECT_EQ(list[0]["priority"], 100);
    // lastSeenMs is the age at the time passed in: 300 ms since T0.
    EXPECT_EQ(list[0]["lastSeenMs"].asInt(), 300);
    EXPECT_FALSE(list[0]["winning"].asBool());
    EXPECT_TRUE(list[1]["winning"].asBool());
    EXPECT_EQ(list[2]["protocol"], "Art-Net");
    EXPECT_EQ(list[2]["address"], "127.0.0.100");
    EXPECT_FALSE(list[2].isMember("cid"));
    // At T0 + 2601, a and b are 2601 and 2501 ms old, so both are past 2500 ms. Art-Net c, with
    // its 10 s timeout, stays.
    s.sources.Describe(list, T0 + 2601);
    EXPECT_EQ(list.size(), 1u) << "E1.31 sources silent for 2.5 s are not shown";
}

} // namespace
