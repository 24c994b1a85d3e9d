#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ArtNetSender.h"
#include "ArtNetSyncSender.h"
#include "E131Sender.h"
#include "E131SyncSender.h"
#include "PcapWriter.h"
#include "TsharkDecode.h"

// Hands the senders' packets to tshark, an independent decoder: every packet must decode
// as its protocol with the right fields and without a malformed-packet mark.
namespace {

class UDPSendersDecode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tsharkAvailable()) GTEST_SKIP() << "tshark missing";
        char tmpl[] = "/tmp/udpsenders-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_pcap = m_dir + "/packets.pcap";
    }
    void TearDown() override {
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    void addAll(PcapWriter& w, DatagramSet& s, const uint8_t* channels, int frames) {
        for (int f = 0; f < frames; f++)
            for (size_t i = 0; i < s.size(); i++) {
                s.fill(i, channels);
                w.add(inet_addr("127.0.0.1"), s.destination(i).sin_addr.s_addr, 40000,
                      ntohs(s.destination(i).sin_port), s.datagram(i), s.length(i));
                s.sent(i);
            }
    }
    std::string m_dir, m_pcap;
};

TEST_F(UDPSendersDecode, E131AndArtNetDecodeCleanly) {
    std::vector<uint8_t> channels(4 * 512);
    for (size_t i = 0; i < channels.size(); i++) channels[i] = uint8_t(i * 7);

    E131Sender e131;
    E131Sender::Config ec;
    ec.cid[0] = 0x42;
    ec.sourceName = "decode test";
    ec.firstUniverse = 300;
    ec.universeCount = 2;
    ec.channelsPerUniverse = 512;
    ec.priority = 150;
    std::string err;
    ASSERT_TRUE(e131.configure(ec, err)) << err;
    E131Sender e131Short;
    ec.firstUniverse = 5;
    ec.universeCount = 1;
    ec.channelsPerUniverse = 9;
    ec.multicast = false;
    ec.unicastAddress = inet_addr("127.0.0.2");
    ASSERT_TRUE(e131Short.configure(ec, err)) << err;

    ArtNetSender art;
    ArtNetSender::Config ac;
    ac.firstUniverse = 0x0123;
    ac.universeCount = 2;
    ac.channelsPerUniverse = 511; // odd: padded
    ac.address = inet_addr("127.0.0.3");
    ASSERT_TRUE(art.configure(ac, err)) << err;
    {
        PcapWriter w(m_pcap);
        ASSERT_TRUE(w.ok());
        addAll(w, e131, channels.data(), 2);
        addAll(w, e131Short, channels.data(), 1);
        addAll(w, art, channels.data(), 1);
    }

    const std::vector<std::string> got = tsharkFields(m_pcap,
        "-e acn.dmx.universe -e acn.dmx.priority -e acn.dmx.seq_number -e acn.dmx.count "
               "-e artnet.output.universe -e artnet.output.sequence -e artnet.output.length "
               "-e _ws.malformed -e _ws.expert.severity");
    const std::vector<std::string> expected = {
        "300,150,0,513,,,,,", "301,150,0,513,,,,,", "300,150,1,513,,,,,",
        "301,150,1,513,,,,,", "5,150,0,10,,,,,",    ",,,,291,1,512,,",
        ",,,,292,1,512,,",
    };
    EXPECT_EQ(got, expected);
}

// Synchronised frames as a controller sees them: data packets carrying the sync address,
// then one sync packet per frame with its own sequence, and ArtDmx followed by ArtSync.
// tshark (4.0) decodes the sync address of data packets under the 2009 name
// "acn.dmx.reserved" and ArtSync by opcode; the E1.31 sync packet it leaves undecoded, so
// that one is read from its payload ("data.data") at the standard's offsets.
TEST_F(UDPSendersDecode, SynchronisedFramesDecode) {
    std::vector<uint8_t> channels(2 * 16, 7);
    std::string err;
    E131Sender e131;
    E131Sender::Config ec;
    ec.firstUniverse = 20;
    ec.universeCount = 2;
    ec.channelsPerUniverse = 16;
    ec.syncUniverse = 999;
    ASSERT_TRUE(e131.configure(ec, err)) << err;
    E131SyncSender e131Sync;
    E131SyncSender::Config sc;
    sc.syncUniverse = 999;
    sc.addresses = {E131Sender::multicastAddress(999)};
    ASSERT_TRUE(e131Sync.configure(sc, err)) << err;
    ArtNetSender art;
    ArtNetSender::Config ac;
    ac.channelsPerUniverse = 16;
    ac.address = inet_addr("127.0.0.3");
    ASSERT_TRUE(art.configure(ac, err)) << err;
    ArtNetSyncSender artSync;
    artSync.configure({inet_addr("127.0.0.3")});
    {
        PcapWriter w(m_pcap);
        ASSERT_TRUE(w.ok());
        for (int f = 0; f < 2; f++) {
            addAll(w, e131, channels.data(), 1);
            addAll(w, e131Sync, channels.data(), 1);
            addAll(w, art, channels.data(), 1);
            addAll(w, artSync, channels.data(), 1);
        }
    }
    const std::vector<std::string> got = tsharkFields(m_pcap,
        "-e udp.dstport -e acn.dmx.universe -e acn.dmx.reserved -e acn.dmx.seq_number "
        "-e artnet.header.opcode -e _ws.malformed");
    const std::vector<std::string> expected = {
        "5568,20,999,0,,", "5568,21,999,0,,", "5568,,,,,", "6454,,,,0x5000,", "6454,,,,0x5200,",
        "5568,20,999,1,,", "5568,21,999,1,,", "5568,,,,,", "6454,,,,0x5000,", "6454,,,,0x5200,",
    };
    EXPECT_EQ(got, expected);
    // The sync packets' framing layer: vector 1 (synchronisation), sequence, sync address.
    std::vector<std::string> framing;
    for (const std::string& payload : tsharkFields(m_pcap, "-Y udp.length==57 -e data.data"))
        framing.push_back(payload.substr(2 * 40, 2 * 9));
    EXPECT_EQ(framing, (std::vector<std::string>{"000000010003e70000", "000000010103e70000"}));
}

} // namespace
