// Two players in step: a master and a remote kivd, each in its own network and mount
// namespace joined by veth (tests/integration/SyncPair.h), play one sequence at 40 frames
// per second; DDP receivers inside each namespace stamp every frame with the kernel's
// receive time. Reports, over every frame both sent (the first second left out, while the
// remote locks on): p50/p99/max of the remote's offset from the master in ms, frames more
// than a whole frame apart, and the synchronisation traffic in packets per second.
//
//   bench_multisync [--seconds N]   (default 300; needs root for the namespaces)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "integration/SyncPair.h"

int main(int argc, char** argv) {
    int seconds = 300;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atoi(argv[++i]);
    }
    if (seconds < 5) seconds = 5;
    using kivtest::SyncPair;
    SyncPair pair;
    if (!pair.ok()) {
        fprintf(stderr, "bench_multisync: cannot make network namespaces (needs CAP_NET_ADMIN)\n");
        return 2;
    }
    const int frames = (seconds + 5) * 1000 / SyncPair::STEP_MS;
    pair.writeSequence("long.tavo", 1, frames);
    pair.writePlaylist("long", R"({"type": "sequence", "sequenceName": "long.tavo"})");
    if (!pair.start()) {
        fprintf(stderr, "bench_multisync: the daemons did not start\n%s\n%s\n", pair.kivd(SyncPair::MASTER).output().c_str(),
                pair.kivd(SyncPair::REMOTE).output().c_str());
        return 1;
    }
    pair.recordStart();
    auto sent = [&] {
        return pair.apiJson(SyncPair::MASTER, "GET", "/kivd/multiSyncStats")["packetsSent"].asDouble();
    };
    double sentBefore = sent();
    pair.api(SyncPair::MASTER, "POST", "/player", R"({"command": "start", "playlist": "long"})");
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double packets = sent() - sentBefore;
    Json::Value stats = pair.apiJson(SyncPair::REMOTE, "GET", "/kivd/multiSyncStats");
    pair.recordStop();

    std::vector<double> offsets = pair.offsetsMS(1, 1000 / SyncPair::STEP_MS);
    if (offsets.empty()) {
        fprintf(stderr, "bench_multisync: no frame arrived from both players\n%s\n",
                pair.kivd(SyncPair::REMOTE).log().c_str());
        return 1;
    }
    size_t wholeFrame = 0;
    double signedSum = 0;
    for (double o : offsets) {
        wholeFrame += std::fabs(o) >= SyncPair::STEP_MS;
        signedSum += o;
    }
    auto gm = pair.gapsMS(SyncPair::MASTER, 1), gr = pair.gapsMS(SyncPair::REMOTE, 1);
    // Where a whole frame lay between them, each side's gap to its previous frame shows
    // which was late; those right at a stall of the master's own thread are counted apart.
    int shown = 0;
    size_t masterStalls = 0;
    for (const auto& [frame, o] : pair.offsetsByFrame(1, 1000 / SyncPair::STEP_MS)) {
        if (std::fabs(o) < SyncPair::STEP_MS) continue;
        bool stall = SyncPair::stalledAt(gm, frame);
        masterStalls += stall;
        if (shown++ < 20) {
            printf("  frame %d: offset %.2f ms; gap since the previous frame: master %.2f ms, remote %.2f ms%s\n",
                   frame, o, gm[frame], gr[frame], stall ? " (master stalled)" : "");
        }
    }
    printf("frames compared        %zu over %.0f s at %d fps\n", offsets.size(), elapsed, 1000 / SyncPair::STEP_MS);
    printf("offset |remote-master| p50 %.3f ms  p99 %.3f ms  max %.3f ms  (mean signed %.3f ms)\n",
           SyncPair::quantileAbs(offsets, 0.5), SyncPair::quantileAbs(offsets, 0.99),
           SyncPair::quantileAbs(offsets, 1.0), signedSum / double(offsets.size()));
    printf("frames a whole frame or more apart: %zu (%zu of them where the master's own frame came late)\n",
           wholeFrame, masterStalls);
    printf("sync traffic           %.2f packets/s sent by the master (%.0f in all)\n", packets / elapsed, packets);
    if (stats["systems"].size() == 1) {
        printf("remote received        %s packets, drift %.3f ms, last offset %.3f ms\n",
               stats["systems"][0]["packets"].asString().c_str(), stats["systems"][0]["driftMS"].asDouble(),
               stats["systems"][0]["offsetMS"].asDouble());
    }
    return wholeFrame == masterStalls ? 0 : 1;
}
