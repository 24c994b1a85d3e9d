#pragma once

// Two real kivd, a master and a remote, each in a network and mount namespace of its own
// (NamespacePair: master in "player" at 10.77.0.1, remote in "peer" at 10.77.0.2, one veth
// between them). Each sends its show over DDP to a receiver inside its own namespace;
// the receivers stamp every datagram with the kernel's receive time (one clock for both),
// so the frame each player put on the wire at any instant can be compared.
//
// Sequences carry in every frame: channel 1 the show number (never 0), channels 2-3 the
// frame number; blanking (all 0) is told apart by the show number.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "TAVOFile.h"
#include "channeloutput/LoopbackReceiver.h"
#include "common.h"
#include "integration/KivdFixture.h"

namespace kivtest {

struct Arrival {
    int show;
    int frame;
    int64_t us; // kernel receive time, realtime clock
};

class SyncPair {
public:
    static constexpr int STEP_MS = 25;
    static constexpr int CHANNELS = 16;
    static constexpr uint16_t DDP_PORT = 4048;
    static constexpr size_t DDP_HEADER = 10;
    enum Side { MASTER = 0, REMOTE = 1 };

    SyncPair() : net(1) {
        for (MediaDir* d : {&dirs[0], &dirs[1]}) {
            d->write("settings", "DisableFakeNetworkBridges = \"1\"\n");
            d->write("config/channeloutputs.json",
                     R"({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
                         {"type": 4, "address": "127.0.0.31", "startChannel": 1, "channelCount": 16,
                          "id": 1, "universeCount": 1}]}]})");
        }
    }
    ~SyncPair() {
        recordStop();
        daemons[0].stop();
        daemons[1].stop();
    }

    bool ok() const { return net.ok(); }
    const std::string& ns(Side s) const { return s == MASTER ? net.player : net.peer; }
    std::string address(Side s) const { return s == MASTER ? "10.77.0.1" : "10.77.0.2"; }
    MediaDir& dir(Side s) { return dirs[s]; }
    KivdProcess& kivd(Side s) { return daemons[s]; }

    // A sequence of `frames` frames for show number `show`, in the given sides' folders.
    void writeSequence(const std::string& name, int show, int frames, std::vector<Side> sides = {MASTER, REMOTE}) {
        for (Side s : sides) {
            std::unique_ptr<TAVOFile> f(
                TAVOFile::createTAVOFile(dirs[s].path + "/sequences/" + name, 2, TAVOFile::zstd));
            ASSERT_TRUE(f);
            f->channelCount = CHANNELS;
            f->numFrames = uint32_t(frames);
            f->stepTime = STEP_MS;
            ASSERT_TRUE(f->writeHeader());
            std::vector<uint8_t> data(CHANNELS, 0x55);
            for (int i = 0; i < frames; i++) {
                data[0] = uint8_t(show);
                data[1] = uint8_t(i >> 8);
                data[2] = uint8_t(i);
                f->addFrame(uint32_t(i), data.data());
            }
            ASSERT_TRUE(f->finalize());
        }
    }
    void writePlaylist(const std::string& name, const std::string& entries) {
        dirs[MASTER].write("playlists/" + name + ".json", R"({"name": ")" + name +
                                                              R"(", "repeat": 0, "leadIn": [], "mainPlaylist": [)" +
                                                              entries + R"(], "leadOut": []})");
    }

    // Both daemons up, with their receivers; false when either did not start.
    bool start() {
        for (Side s : {MASTER, REMOTE}) {
            rx[s] = namespaceReceiver(ns(s), "127.0.0.31", DDP_PORT);
            if (!rx[s]) return false;
            daemons[s].start(dirs[s].path, {"-f", "-m", s == MASTER ? "master" : "remote"}, ns(s), true);
        }
        return waitFor([&] { return !api(MASTER, "GET", "/kivd/version").empty() &&
                                    !api(REMOTE, "GET", "/kivd/version").empty(); }, 15000);
    }

    // An HTTP request to one daemon's API from inside its namespace; the body.
    std::string api(Side s, const std::string& method, const std::string& path, const std::string& body = "") {
        std::string cmd = "ip netns exec " + ns(s) + " curl -s -m 2 -X " + method;
        if (!body.empty()) cmd += " -H 'Content-Type: application/json' --data-raw '" + body + "'";
        return capture(cmd + " 'http://127.0.0.1:32322" + path + "' 2>/dev/null");
    }
    Json::Value apiJson(Side s, const std::string& method, const std::string& path, const std::string& body = "") {
        return LoadJsonFromString(api(s, method, path, body));
    }

    // Collects arrivals on both receivers on a thread of its own until recordStop.
    void recordStart() {
        recordStop();
        m_recording = true;
        m_thread = std::thread([this] {
            while (m_recording) {
                pollfd p[2] = {{rx[0]->fd(), POLLIN, 0}, {rx[1]->fd(), POLLIN, 0}};
                if (poll(p, 2, 50) <= 0) continue;
                for (int s = 0; s < 2; s++)
                    if (p[s].revents & POLLIN) readOne(s);
            }
        });
    }
    void recordStop() {
        m_recording = false;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<Arrival> arrivals(Side s) {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_arrivals[s];
    }
    void clear() {
        std::lock_guard<std::mutex> lk(m_lock);
        m_arrivals[0].clear();
        m_arrivals[1].clear();
    }
    // The last show number a side put on the wire (0: blank), and when (realtime us).
    std::pair<int, int64_t> last(Side s) {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_arrivals[s].empty()) return {-1, 0};
        return {m_arrivals[s].back().show, m_arrivals[s].back().us};
    }

    // For every frame of `show` both sides sent, the remote's send time less the master's
    // (ms) by frame number, frames before `skipFrames` left out (the remote locking on).
    std::map<int, double> offsetsByFrame(int show, int skipFrames) {
        std::map<int, int64_t> first[2];
        std::lock_guard<std::mutex> lk(m_lock);
        for (int s = 0; s < 2; s++)
            for (const auto& a : m_arrivals[s])
                if (a.show == show && a.frame >= skipFrames && !first[s].count(a.frame)) first[s][a.frame] = a.us;
        std::map<int, double> out;
        for (const auto& [frame, us] : first[MASTER]) {
            auto it = first[REMOTE].find(frame);
            if (it != first[REMOTE].end()) out[frame] = double(it->second - us) / 1000.0;
        }
        return out;
    }
    std::vector<double> offsetsMS(int show, int skipFrames) {
        std::vector<double> out;
        for (const auto& [frame, ms] : offsetsByFrame(show, skipFrames)) out.push_back(ms);
        return out;
    }

    // Each side's gap (ms) from its previous frame of `show`, by frame number.
    std::map<int, double> gapsMS(Side side, int show) {
        std::map<int, double> g;
        int64_t prev = 0;
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto& a : m_arrivals[side]) {
            if (a.show != show) continue;
            if (prev && !g.count(a.frame)) g[a.frame] = double(a.us - prev) / 1000.0;
            prev = a.us;
        }
        return g;
    }
    // True when the side's own frame came late at or just before `frame` (a stall of its
    // output thread on a loaded machine, which the other side cannot foresee).
    static bool stalledAt(const std::map<int, double>& masterGaps, int frame) {
        for (int f = frame - 2; f <= frame; f++) {
            auto it = masterGaps.find(f);
            if (it != masterGaps.end() && it->second > 1.5 * STEP_MS) return true;
        }
        return false;
    }
    // Frames of `show` a whole frame or more apart that no stall explains: neither the
    // master's nor the remote's own output thread came late there (a busy machine delays
    // either; a remote that does not follow is apart without a late frame of its own).
    std::vector<int> framesApart(int show, int skipFrames) {
        auto gaps = gapsMS(MASTER, show);
        auto remoteGaps = gapsMS(REMOTE, show);
        std::vector<int> out;
        for (const auto& [frame, ms] : offsetsByFrame(show, skipFrames))
            if (std::fabs(ms) >= STEP_MS && !stalledAt(gaps, frame) && !stalledAt(remoteGaps, frame))
                out.push_back(frame);
        return out;
    }

    // q in 0..1 of |values|.
    static double quantileAbs(std::vector<double> v, double q) {
        if (v.empty()) return NAN;
        for (auto& x : v) x = std::fabs(x);
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    }

    NamespacePair net;

private:
    void readOne(int s) {
        uint8_t buf[2048];
        char control[256];
        iovec iov{buf, sizeof(buf)};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(rx[s]->fd(), &m, MSG_DONTWAIT);
        if (n < ssize_t(DDP_HEADER + 3)) return;
        int64_t us = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
                timespec ts;
                memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
            }
        }
        const uint8_t* d = buf + DDP_HEADER;
        std::lock_guard<std::mutex> lk(m_lock);
        m_arrivals[s].push_back({d[0], d[1] << 8 | d[2], us});
    }

    MediaDir dirs[2];
    KivdProcess daemons[2];
    std::unique_ptr<LoopbackReceiver> rx[2];
    std::atomic<bool> m_recording{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Arrival> m_arrivals[2];
};

} // namespace kivtest
