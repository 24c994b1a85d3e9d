// The "ColorLight5a75" output in the real kivd, in a network namespace of the test's own:
// the daemon sends on one end of a veth pair, the test captures every raw frame on the
// other end (a packet socket, as a receiver card would see the wire) and checks each
// refresh: display frame, brightness frame, then every row in pieces of at most 497
// pixels, carrying the show's channels through panel layout, colour order and gamma.
// Every wait is bounded; the daemon is stopped with SIGTERM and killed if it lingers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TAVOFile.h"
#include "integration/KivdFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two outputs of three 200 x 4 panels: rows of 600 pixels (1800 bytes), cut into 497 and
// 103 pixels; the last panel of output 1 takes its colours in BGR order.
constexpr int PW = 200, PH = 4, CHAIN = 3, OUTPUTS = 2;
constexpr int W = PW * CHAIN, H = PH * OUTPUTS, CHANNELS = W * H * 3;
constexpr int ROWS = OUTPUTS * PH, ROW_BYTES = W * 3, PIECES = 2;
constexpr int FRAMES_PER_REFRESH = ROWS * PIECES + 2;
constexpr double GAMMA = 2.2;
constexpr int FRAMES = 20, STEP_MS = 50;

// 40..250: never dark after gamma, different in every frame.
uint8_t channelValue(int frame, int channel) { return uint8_t(40 + (channel * 7 + frame * 31) % 211); }

std::string panelsConfig() {
    std::string panels;
    for (int o = 0; o < OUTPUTS; o++) {
        for (int c = 0; c < CHAIN; c++) {
            if (!panels.empty()) panels += ",";
            panels += R"({"outputNumber": )" + std::to_string(o) + R"(, "panelNumber": )" + std::to_string(c) +
                      R"(, "xOffset": )" + std::to_string(c * PW) + R"(, "yOffset": )" + std::to_string(o * PH) +
                      R"(, "orientation": "N", "colorOrder": ")" + (o == 1 && c == 2 ? "BGR" : "") + R"("})";
        }
    }
    return "[" + panels + "]";
}

std::string outputConfig(const std::string& interface) {
    return R"({"channelOutputs": [{"type": "ColorLight5a75", "enabled": 1, "startChannel": 0, "channelCount": )" +
           std::to_string(CHANNELS) + R"(, "interface": ")" + interface + R"(", "panelWidth": )" +
           std::to_string(PW) + R"(, "panelHeight": )" + std::to_string(PH) + R"(, "gamma": "2.2", "panels": )" +
           panelsConfig() + "}]}";
}

// The frame buffer the cards should receive for show frame `frame`, worked out from the
// panel layout: chain position 0 is the far end of each row.
Bytes expectedRows(int frame) {
    Bytes rows(size_t(ROWS * ROW_BYTES));
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const int chain = x / PW, output = y / PH;
            const int rowPixel = (CHAIN - 1 - chain) * PW + x % PW;
            const bool bgr = output == 1 && chain == 2;
            for (int k = 0; k < 3; k++) {
                const int channel = 3 * (y * W + x) + (bgr ? 2 - k : k);
                const double v = channelValue(frame, channel) / 255.0;
                rows[size_t(y * ROW_BYTES + rowPixel * 3 + k)] = uint8_t(std::lround(255.0 * std::pow(v, GAMMA)));
            }
        }
    }
    return rows;
}

int etherType(const Bytes& f) { return f.size() >= 14 ? f[12] << 8 | f[13] : -1; }

// Every receiver-card frame arriving on `link` of namespace `ns`, captured on a thread
// of its own from construction to destruction.
class CardCapture {
public:
    CardCapture(const std::string& ns, const std::string& link) {
        m_thread = std::thread([this, ns, link] { run(ns, link); });
        kivtest::waitFor([this] { return m_state.load() != 0; }, 5000);
    }
    ~CardCapture() {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_state.load() == 1; }
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_frames;
    }

private:
    void run(const std::string& ns, const std::string& link) {
        // The namespace is the thread's own: the socket belongs to it from then on.
        int fd = -1;
        if (kivtest::NamespacePair::enter(ns)) fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_ALL);
        a.sll_ifindex = int(if_nametoindex(link.c_str()));
        const int buffer = 16 << 20;
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
                        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)) {
            close(fd);
            fd = -1;
        }
        m_state = fd >= 0 ? 1 : 2;
        Bytes buf(2048);
        while (fd >= 0 && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            Bytes f(buf.begin(), buf.begin() + n);
            const int type = etherType(f);
            if (type != 0x0101 && type != 0x0AFF && (type >> 8) != 0x55) continue; // the kernel's own traffic
            std::lock_guard<std::mutex> l(m_lock);
            m_frames.push_back(std::move(f));
        }
        if (fd >= 0) close(fd);
    }

    std::thread m_thread;
    std::atomic<int> m_state{0}; // 1 capturing, 2 failed
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Bytes> m_frames;
};

const Bytes MACS = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x22, 0x22, 0x33, 0x44, 0x55, 0x66};

class ColorLightEndToEnd : public ::testing::Test {
protected:
    void writeShow(int repeat = 0) {
        std::unique_ptr<TAVOFile> f(TAVOFile::createTAVOFile(dir.file("sequences/panels.tavo"), 2, TAVOFile::zstd));
        ASSERT_TRUE(f);
        f->channelCount = CHANNELS;
        f->numFrames = FRAMES;
        f->stepTime = STEP_MS;
        ASSERT_TRUE(f->writeHeader());
        Bytes frame(CHANNELS);
        for (int n = 0; n < FRAMES; n++) {
            for (int c = 0; c < CHANNELS; c++) frame[size_t(c)] = channelValue(n, c);
            f->addFrame(uint32_t(n), frame.data());
        }
        ASSERT_TRUE(f->finalize());
        dir.write("playlists/panels.json", R"({"name": "panels", "repeat": )" + std::to_string(repeat) + R"(, "leadIn": [], "mainPlaylist": [
                     {"type": "sequence", "sequenceName": "panels.tavo"}], "leadOut": []})");
    }

    kivtest::MediaDir dir;
    kivtest::KivdProcess kivd;
};

TEST_F(ColorLightEndToEnd, EveryRefreshCarriesTheShowInRowPiecesBehindTheControlFrames) {
    kivtest::NamespacePair net(1);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    writeShow();
    dir.write("config/channeloutputs.json", outputConfig(kivtest::NamespacePair::playerLink(0)));
    CardCapture capture(net.peer, kivtest::NamespacePair::peerLink(0));
    ASSERT_TRUE(capture.ok()) << "cannot capture on the peer end of the veth pair";

    kivd.start(dir.path, {"-f", "-p", "panels"}, net.player, true);
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    // The wall's automatic overlay model: the matrix, one string per row.
    const std::string models =
        kivtest::capture("ip netns exec " + net.player + " curl -s -m 5 " + kivtest::apiUrl(dir.path) + "/models");
    EXPECT_NE(models.find(R"("Name":"LED Panels")"), std::string::npos) << models;
    EXPECT_NE(models.find(R"("ChannelCount":)" + std::to_string(CHANNELS)), std::string::npos) << models;
    std::vector<Bytes> expected;
    for (int n = 0; n < FRAMES; n++) expected.push_back(expectedRows(n));
    // Done once the last show frame has gone out completely (a display frame follows it).
    auto lastFrameSeen = [&] {
        auto frames = capture.frames();
        Bytes rows;
        for (auto& f : frames) {
            if (etherType(f) == 0x0101 && rows == expected.back()) return true;
            if ((etherType(f) >> 8) == 0x55 && f.size() > 21) {
                const size_t at = size_t(f[14] | (f[13] & 0xFF) << 8) * ROW_BYTES + size_t(f[15] << 8 | f[16]) * 3;
                rows.resize(size_t(ROWS * ROW_BYTES));
                if (at + f.size() - 21 <= rows.size()) std::copy(f.begin() + 21, f.end(), rows.begin() + long(at));
            }
        }
        return false;
    };
    EXPECT_TRUE(kivtest::waitFor(lastFrameSeen, FRAMES * STEP_MS + 8000)) << kivd.output();
    EXPECT_TRUE(kivd.running()) << kivd.output();
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
    const std::vector<Bytes> frames = capture.frames();

    // Cut the capture at the display frames; the refresh still arriving at the end is left out.
    std::vector<size_t> starts;
    for (size_t i = 0; i < frames.size(); i++)
        if (etherType(frames[i]) == 0x0101) starts.push_back(i);
    ASSERT_GE(starts.size(), size_t(FRAMES)) << frames.size() << " frames captured";

    const Bytes display = [] {
        Bytes b = MACS;
        b.insert(b.end(), {0x01, 0x01});
        b.resize(112, 0);
        return b;
    }();
    const Bytes brightness = [] {
        Bytes b = MACS;
        b.insert(b.end(), {0x0A, 0xFF, 0xFF, 0xFF, 0xFF});
        b.resize(77, 0);
        return b;
    }();
    std::vector<int> shown; // the show frame each complete refresh carried, -1 for none
    for (size_t s = 0; s + 1 < starts.size(); s++) {
        SCOPED_TRACE("refresh " + std::to_string(s));
        const size_t first = starts[s];
        ASSERT_EQ(starts[s + 1] - first, size_t(FRAMES_PER_REFRESH)) << "frames between two display frames";
        EXPECT_EQ(frames[first], display);
        EXPECT_EQ(frames[first + 1], brightness);
        Bytes rows;
        for (int r = 0; r < ROWS; r++) {
            for (int p = 0; p < PIECES; p++) {
                const Bytes& f = frames[first + 2 + size_t(r * PIECES + p)];
                const int firstPixel = p * 497, count = p == 0 ? 497 : W - 497;
                ASSERT_EQ(f.size(), size_t(21 + count * 3));
                const Bytes header(f.begin(), f.begin() + 21);
                Bytes want = MACS;
                want.insert(want.end(), {0x55, uint8_t(r >> 8), uint8_t(r), uint8_t(firstPixel >> 8), uint8_t(firstPixel),
                                         uint8_t(count >> 8), uint8_t(count), 0x08, 0x80});
                ASSERT_EQ(header, want) << "row " << r << " piece " << p;
                rows.insert(rows.end(), f.begin() + 21, f.end());
            }
        }
        int match = -1;
        for (int n = 0; n < FRAMES && match < 0; n++)
            if (rows == expected[size_t(n)]) match = n;
        shown.push_back(match);
    }
    // Every show frame went out, in order (a frame may go out more than once).
    std::vector<int> distinct;
    for (int n : shown)
        if (n >= 0 && (distinct.empty() || distinct.back() != n)) distinct.push_back(n);
    std::vector<int> all(FRAMES);
    for (int n = 0; n < FRAMES; n++) all[size_t(n)] = n;
    EXPECT_EQ(distinct, all);
}

// A link that goes down mid-show: each refresh is given up at once (no waiting on the
// port), the user is warned, the show and the daemon go on.
TEST_F(ColorLightEndToEnd, ALinkThatGoesDownIsWarnedAboutAndTheShowGoesOn) {
    kivtest::NamespacePair net(1);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    writeShow(1);
    dir.write("config/channeloutputs.json", outputConfig(kivtest::NamespacePair::playerLink(0)));
    CardCapture capture(net.peer, kivtest::NamespacePair::peerLink(0));
    ASSERT_TRUE(capture.ok()) << "cannot capture on the peer end of the veth pair";
    kivd.start(dir.path, {"-f", "-p", "panels"}, net.player, true);
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    ASSERT_TRUE(kivtest::waitFor([&] { return capture.frames().size() > 5 * FRAMES_PER_REFRESH; }, 5000));

    const std::string link = kivtest::NamespacePair::playerLink(0);
    ASSERT_EQ(std::system(("ip -n " + net.player + " link set " + link + " down").c_str()), 0);
    const std::string warning = "Repeated frames taking more than 20ms to send to ColorLight";
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find(warning) != std::string::npos; }, 5000))
        << dir.read("tmp/warnings.json");
    EXPECT_NE(kivd.output().find("sendmmsg() failed for ColorLight output"), std::string::npos);

    // Back up: refreshes arrive again.
    ASSERT_EQ(std::system(("ip -n " + net.player + " link set " + link + " up").c_str()), 0);
    const size_t before = capture.frames().size();
    EXPECT_TRUE(kivtest::waitFor([&] { return capture.frames().size() > before + 5 * FRAMES_PER_REFRESH; }, 5000));
    EXPECT_TRUE(kivd.running()) << kivd.output();
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

TEST_F(ColorLightEndToEnd, AnInterfaceThatDoesNotExistDisablesTheOutputNotTheDaemon) {
    kivtest::NamespacePair net(1);
    if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here (needs CAP_NET_ADMIN)";
    dir.write("config/channeloutputs.json", outputConfig("kivnosuch0"));
    kivd.start(dir.path, {"-f"}, net.player, true);
    ASSERT_TRUE(kivd.loopRunning()) << kivd.output();
    const std::string warning = "ColorLight: Error getting index of interface kivnosuch0";
    EXPECT_TRUE(kivtest::waitFor([&] { return dir.read("tmp/warnings.json").find(warning) != std::string::npos; }, 5000))
        << dir.read("tmp/warnings.json");
    EXPECT_NE(kivd.output().find("Error getting index of kivnosuch0 interface"), std::string::npos) << kivd.output();
    EXPECT_TRUE(kivd.running());
    EXPECT_TRUE(kivd.stop()) << "kivd did not stop on SIGTERM within 5 s";
}

} // namespace
