#!/usr/bin/env python3
"""The HTTP API under load while the demo show plays, and what that load does to frames.

Usage: bench/api-live.py [BUILD_DIR]. Generates the demo show into a temporary media
directory, starts BUILD_DIR/src/kivd -f -p Loop (one demo sequence, repeated: the demo
playlist's one-second pause would pass for a stall), and records when each E1.31 datagram
of universe 1 arrives on 127.0.0.1:5568 (the demo's output). First 10 s without load,
then 10 s of GET /kivd/status from 20 keep-alive clients (wrk, 2 threads). Prints the
requests per second and latency percentiles that wrk reports, and the interval between
output frames (nominally 25 ms) in both phases."""
import multiprocessing, os, re, shutil, subprocess, sys, tempfile, time, urllib.request

from livebench import datagrams_until, kivd, percentile, receiver

SECONDS, CLIENTS = 10, 20


def receive(ready, results, seconds):
    """Runs in its own process: arrival times of universe 1's datagrams."""
    s = receiver("127.0.0.1", 5568, 1 << 20)
    ready.set()
    arrivals = [now for now, p in datagrams_until(s, time.monotonic() + seconds)
                if len(p) > 126 and p[113] == 0 and p[114] == 1]
    results.put(arrivals)


def frame_intervals(seconds, load=None):
    ready, results = multiprocessing.Event(), multiprocessing.Queue()
    r = multiprocessing.Process(target=receive, args=(ready, results, seconds))
    r.start()
    ready.wait(5)
    out = load() if load else time.sleep(seconds)
    arrivals = results.get(timeout=seconds + 10)
    r.join()
    gaps = sorted((b - a) / 1e6 for a, b in zip(arrivals, arrivals[1:]))
    return gaps, out


def describe(gaps):
    if not gaps:
        return "no frames arrived"
    return (f"{len(gaps) + 1} frames, interval mean {sum(gaps) / len(gaps):.2f} ms, "
            f"p50 {percentile(gaps, 0.5):.2f} ms, p99 {percentile(gaps, 0.99):.2f} ms, max {max(gaps):.2f} ms")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if not shutil.which("wrk"):
        sys.exit("wrk is not installed: run scripts/install-deps.sh")
    media = tempfile.mkdtemp(prefix="kiv-api-bench-")
    subprocess.run([os.path.join(build, "demo/kivdemo"), media], check=True, stdout=subprocess.DEVNULL)
    os.remove(os.path.join(media, "config/schedule.json"))
    with open(os.path.join(media, "playlists/Loop.json"), "w") as f:
        f.write('{"name": "Loop", "repeat": 1, "mainPlaylist": [{"type": "sequence", "sequenceName": "Rainbow.tavo"}]}')
    try:
        with kivd(build, media, ["-p", "Loop"]):
            with urllib.request.urlopen("http://127.0.0.1:32322/kivd/status", timeout=3) as r:
                playing = b'"status_name":"playing"' in r.read()
            print(f"show playing: {playing}")
            idle, _ = frame_intervals(SECONDS)
            print(f"without API load: {describe(idle)}")

            def load():
                return subprocess.run(["wrk", "-t2", f"-c{CLIENTS}", f"-d{SECONDS}s", "--latency",
                                       "http://127.0.0.1:32322/kivd/status"], capture_output=True, text=True).stdout
            loaded, report = frame_intervals(SECONDS + 1, load)
            rate = re.search(r"Requests/sec:\s+([\d.]+)", report)
            lat = {q: re.search(rf"\s{q}%\s+([\d.]+\w+)", report) for q in ("50", "99")}
            errors = re.search(r"Non-2xx or 3xx responses: (\d+)", report)
            print(f"GET /kivd/status, {CLIENTS} keep-alive clients for {SECONDS} s: "
                  f"{rate.group(1) if rate else '?'} requests/s, p50 {lat['50'].group(1) if lat['50'] else '?'}, "
                  f"p99 {lat['99'].group(1) if lat['99'] else '?'}, non-2xx {errors.group(1) if errors else 0}")
            print(f"with API load:    {describe(loaded)}")
    finally:
        shutil.rmtree(media, ignore_errors=True)


if __name__ == "__main__":
    main()
