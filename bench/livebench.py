"""Pieces shared by the benchmarks that run the real kivd (bridge-live.py, api-live.py)."""
import contextlib, os, signal, socket, subprocess, time


def receiver(address, port, buffer_bytes):
    """A bound UDP socket with a large receive buffer and a 0.2 s time-out."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_bytes)
    s.bind((address, port))
    s.settimeout(0.2)
    return s


def datagrams_until(sock, stop_at):
    """Yields (arrival time in ns, datagram) until time.monotonic() passes stop_at."""
    while time.monotonic() < stop_at:
        try:
            p = sock.recv(2048)
        except socket.timeout:
            continue
        yield time.monotonic_ns(), p


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


@contextlib.contextmanager
def kivd(build, media, args, settle_seconds=3):
    """BUILD/src/kivd -f ARGS on MEDIA, its output in MEDIA/kivd-output.txt; stopped with
    SIGTERM (SIGKILL after 5 s) on leaving."""
    env = dict(os.environ, KIV_MEDIA_DIR=media)
    env.pop("KIV_PLUGIN_DIR", None)
    with open(os.path.join(media, "kivd-output.txt"), "w") as log:
        process = subprocess.Popen([os.path.join(build, "src/kivd"), "-f", *args], env=env, stdout=log, stderr=log)
    try:
        time.sleep(settle_seconds)
        yield process
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
