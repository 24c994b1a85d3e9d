#!/usr/bin/env python3
"""kivd bridging 1,000 E1.31 universes per frame at 40 fps: CPU use and latency.

Usage: bench/bridge-live.py [BUILD_DIR]. Starts BUILD_DIR/src/kivd -f on a temporary
media directory with 1,000 unicast input universes and a KiNet output carrying the last
universe's channels to a receiver on 127.0.0.24. For 10 s per run this host sends every
frame's 1,000 datagrams on loopback; the last universe carries the frame number. Prints,
per run, the daemon's CPU time as percent of one core, how many datagrams it bridged, and
the time from the last datagram of a frame to that frame leaving on the output (when its
number first arrives at the receiver). The second run ends every frame with an E1.31
synchronisation packet, which makes the daemon send at once."""
import json, multiprocessing, os, socket, sys, tempfile, time, urllib.request

from livebench import datagrams_until, kivd, percentile, receiver

UNIVERSES, FPS, SECONDS = 1000, 40, 10
KINET_HEADER = 24


def e131(universe, seq, slots):
    n = 126 + len(slots)
    p = bytearray(n)
    p[1] = 0x10
    p[4:13] = b"ASC-E1.17"
    p[16], p[17] = 0x70 | ((n - 16) >> 8 & 0x0F), (n - 16) & 0xFF
    p[21] = 0x04
    p[38], p[39] = 0x70 | ((n - 38) >> 8 & 0x0F), (n - 38) & 0xFF
    p[43] = 0x02
    p[108], p[111] = 100, seq & 0xFF
    p[113], p[114] = universe >> 8, universe & 0xFF
    p[115], p[116] = 0x70 | ((n - 115) >> 8 & 0x0F), (n - 115) & 0xFF
    p[117], p[118], p[122] = 0x02, 0xA1, 0x01
    p[123], p[124] = (len(slots) + 1) >> 8, (len(slots) + 1) & 0xFF
    p[126:] = slots
    return bytes(p)


def e131_sync(seq):
    p = bytearray(49)
    p[1] = 0x10
    p[4:13] = b"ASC-E1.17"
    p[16], p[17] = 0x70, 49 - 16
    p[21] = 0x08
    p[38], p[39] = 0x70, 49 - 38
    p[43] = 0x01
    p[44] = seq & 0xFF
    return bytes(p)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def receive(ready, results, stop_at):
    """Runs in its own process: the first arrival time of every frame number."""
    s = receiver("127.0.0.24", 6038, 4 << 20)
    ready.set()
    first = {}
    for now, p in datagrams_until(s, stop_at):
        if len(p) >= KINET_HEADER + 3 and p[KINET_HEADER + 2] == 0xA5:
            frame = p[KINET_HEADER] << 8 | p[KINET_HEADER + 1]
            first.setdefault(frame, now)
    results.put(first)


def stats_packets():
    try:  # the HTTP API is missing when another daemon holds its port
        with urllib.request.urlopen("http://127.0.0.1:32322/kivd/e131stats", timeout=3) as r:
            rows = json.load(r)["universes"]
        return sum(int(r["packetsReceived"]) for r in rows if isinstance(r["id"], int))
    except (OSError, ValueError, KeyError):
        return None


def run(kivd_pid, with_sync):
    urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:32322/kivd/e131stats", method="DELETE"),
                           timeout=3).read()
    stop_at = time.monotonic() + SECONDS + 3
    ready, results = multiprocessing.Event(), multiprocessing.Queue()
    receiver = multiprocessing.Process(target=receive, args=(ready, results, stop_at))
    receiver.start()
    ready.wait(5)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    slots = bytes((i * 3) % 256 for i in range(512))
    packets = [e131(u + 1, 0, slots) for u in range(UNIVERSES - 1)]
    sent_last = {}
    start_ticks, start = cpu_ticks(kivd_pid), time.monotonic()
    for frame in range(FPS * SECONDS):
        due = start + frame / FPS
        while time.monotonic() < due:
            time.sleep(0.0005)
        for p in packets:
            sock.sendto(p, ("127.0.0.1", 5568))
        marker = bytes([frame >> 8, frame & 0xFF, 0xA5]) + slots[3:]
        sock.sendto(e131(UNIVERSES, frame, marker), ("127.0.0.1", 5568))
        sent_last[frame] = time.monotonic_ns()
        if with_sync:
            sock.sendto(e131_sync(frame), ("127.0.0.1", 5568))
    elapsed = time.monotonic() - start
    used = (cpu_ticks(kivd_pid) - start_ticks) / os.sysconf("SC_CLK_TCK")
    time.sleep(0.5)
    bridged = stats_packets()
    first = results.get(timeout=SECONDS + 10)
    receiver.join()
    latencies = [(first[f] - t) / 1e6 for f, t in sent_last.items() if f in first]
    label = "with E1.31 sync" if with_sync else "without sync"
    print(f"{label}: {UNIVERSES} universes x {FPS} fps for {elapsed:.1f} s: kivd used {100 * used / elapsed:.1f}% "
          f"of one core, bridged {bridged} of {UNIVERSES * FPS * SECONDS} datagrams")
    if latencies:
        print(f"  last datagram to output: {len(latencies)} of {len(sent_last)} frames seen, "
              f"mean {sum(latencies) / len(latencies):.2f} ms, p50 {percentile(latencies, 0.5):.2f} ms, "
              f"p99 {percentile(latencies, 0.99):.2f} ms, max {max(latencies):.2f} ms")
    else:
        print("  no frame reached the output")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    media = tempfile.mkdtemp(prefix="kiv-bridge-bench-")
    for sub in ("config", "sequences", "playlists", "logs", "tmp"):
        os.makedirs(os.path.join(media, sub))
    with open(os.path.join(media, "config/ci-universes.json"), "w") as f:
        json.dump({"channelInputs": [{"type": "universes", "enabled": 1, "universes": [
            {"active": 1, "type": 1, "id": 1, "startChannel": 1, "channelCount": 512,
             "universeCount": UNIVERSES}]}]}, f)
    with open(os.path.join(media, "config/channeloutputs.json"), "w") as f:
        json.dump({"channelOutputs": [{"type": "UDP", "enabled": 1, "interface": "lo", "universes": [
            {"type": 7, "address": "127.0.0.24", "startChannel": (UNIVERSES - 1) * 512 + 1,
             "channelCount": 512, "id": 1, "universeCount": 1}]}]}, f)
    with kivd(build, media, []) as daemon:
        run(daemon.pid, with_sync=False)
        run(daemon.pid, with_sync=True)

if __name__ == "__main__":
    main()
