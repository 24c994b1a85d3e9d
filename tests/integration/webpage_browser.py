#!/usr/bin/env python3
"""Drives the operator page in headless Chromium over the DevTools protocol, against a
kivd that the calling test started with the demo show (not yet playing) on port 32322.

    webpage_browser.py API_URL ARTEFACT_DIR HANDSHAKE_DIR MEDIA_DIR

Prints one line per step. Exit status 0: every step held; 1: a step failed (the line
says which and what the page showed); 77: Chromium cannot start here (the reason follows).
For the disconnect step it creates HANDSHAKE_DIR/stop-daemon and waits for the page to
show the loss, then creates HANDSHAKE_DIR/saw-disconnect; the test then starts the
daemon again and the page must reconnect by itself. While the demo plays, the outputs
table must count the datagrams sent to (and refused by) 127.0.0.1, growing. Last, it plays the live preview's
stream itself (the preview output is not part of this player yet): it adds a preview
output to MEDIA_DIR's outputs file and checks the pixels the page draws from its events.
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

try:
    import websocket  # Debian's python3-websocket
except ImportError:
    print("SKIP: python3-websocket is not installed (scripts/install-deps.sh installs it)")
    sys.exit(77)

API, ARTEFACTS, HANDSHAKE, MEDIA = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]


class Failed(Exception):
    pass


def api(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(API + path, data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


class Browser:
    def __init__(self):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if not exe:
            print("SKIP: chromium is not installed (scripts/install-deps.sh installs it)")
            sys.exit(77)
        self.profile = tempfile.mkdtemp(prefix="kiv-chromium-")
        args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--mute-audio",
                "--hide-scrollbars", "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
                "--window-size=1100,900", "about:blank"]
        # Chromium's own scratch files (its singleton socket) go below the profile too,
        # so that removing the profile leaves nothing behind in /tmp.
        scratch = os.path.join(self.profile, "tmp")
        os.mkdir(scratch)
        env = dict(os.environ, TMPDIR=scratch)
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True, env=env)
        ws_url, seen = None, []
        deadline = time.time() + 30
        os.set_blocking(self.proc.stderr.fileno(), False)
        buf = b""
        while time.time() < deadline and ws_url is None and self.proc.poll() is None:
            chunk = self.proc.stderr.read() or b""
            buf += chunk
            for line in buf.decode(errors="replace").splitlines():
                if "DevTools listening on " in line:
                    ws_url = line.split("DevTools listening on ", 1)[1].strip()
            if not chunk:
                time.sleep(0.1)
        if ws_url is None:
            tail = buf.decode(errors="replace").strip().splitlines()[-5:]
            self.close()
            print("SKIP: chromium did not start: " + " | ".join(tail))
            sys.exit(77)
        port = ws_url.split("//", 1)[1].split("/", 1)[0]
        with urllib.request.urlopen("http://%s/json/list" % port, timeout=5) as r:
            pages = [t for t in json.loads(r.read()) if t.get("type") == "page"]
        self.ws = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=10,
                                              suppress_origin=True)
        self.next_id = 0
        self.send("Page.enable")
        self.send("Runtime.enable")

    def send(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise Failed("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})

    def js(self, expression):
        r = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise Failed("page script failed: %s: %s" % (expression, r["exceptionDetails"].get("text")))
        return r["result"].get("value")

    def text(self, element_id):
        return self.js("(document.getElementById(%s) || {}).textContent || ''" % json.dumps(element_id))

    def wait(self, what, expression, seconds):
        deadline = time.time() + seconds
        # The page may still be loading: an expression that throws has not happened yet.
        guarded = "(() => { try { return !!(%s); } catch (e) { return false; } })()" % expression
        while time.time() < deadline:
            if self.js(guarded):
                return
            time.sleep(0.2)
        raise Failed("%s did not happen within %d s" % (what, seconds))

    def click(self, element_id):
        """A real mouse click in the middle of the element, as a user's."""
        box = self.js("""(() => { const e = document.getElementById(%s); e.scrollIntoView({block: 'center'});
            const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, e.disabled]; })()"""
                      % json.dumps(element_id))
        if box[2]:
            raise Failed("the button %s is disabled" % element_id)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def screenshot(self, path, width, mobile):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=800, deviceScaleFactor=1,
                  mobile=mobile)
        time.sleep(0.3)
        height = self.js("Math.ceil(document.documentElement.scrollHeight)")
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=mobile)
        time.sleep(0.3)
        png = base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])
        with open(path + ".tmp", "wb") as f:
            f.write(png)
        os.replace(path + ".tmp", path)
        self.send("Emulation.clearDeviceMetricsOverride")

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/"


def preview_event(event_id, pixels):
    """One server-sent event of the HTTP virtual display as one chunk: pixels is a
    list of (x, Y, (r, g, b)); colours reduced to 6 bits, groups ordered by colour text."""
    groups = {}
    for x, y, (r, g, b) in pixels:
        colour = DIGITS[r >> 2] + DIGITS[g >> 2] + DIGITS[b >> 2]
        groups.setdefault(colour, "")
        groups[colour] += DIGITS[x >> 6] + DIGITS[x & 63] + DIGITS[y >> 6] + DIGITS[y & 63]
    data = "|".join(c + ":" + groups[c] for c in sorted(groups))
    event = "id: %d\r\nevent: message\r\ndata: %s\r\n\r\n" % (event_id, data)
    return ("%x\r\n%s\r\n" % (len(event), event)).encode()


class FakePreview(threading.Thread):
    """Plays the preview output on a loopback port: answers each connection with the
    event-stream head and one event, then holds it open until stopped."""

    HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream;charset=UTF-8\r\n"
            b"Transfer-Encoding: chunked\r\nConnection: close\r\nServer: kivd\r\n"
            b"Cache-Control: no-cache, private\r\nAccess-Control-Allow-Origin: *\r\n"
            b"Access-Control-Allow-Credentials: true\r\n\r\n")

    def __init__(self, pixels):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.pixels = pixels
        self.stopping = threading.Event()
        self.clients = []

    def run(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            conn.settimeout(2)
            try:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                conn.sendall(self.HEAD + preview_event(len(self.clients), self.pixels))
                self.clients.append(conn)
            except OSError:
                conn.close()

    def stop(self):
        self.stopping.set()
        self.join(timeout=2)
        for c in self.clients:
            c.close()
        self.listener.close()


def write_outputs(outputs):
    path = os.path.join(MEDIA, "config", "channeloutputs.json")
    with open(path + ".tmp", "w") as f:
        json.dump({"channelOutputs": outputs}, f)
    os.replace(path + ".tmp", path)


def check_preview(b):
    pixels = [(0, 0, (0, 255, 0)), (2, 1, (255, 0, 0)), (5, 3, (255, 0, 0)), (4, 2, (0, 0, 128))]
    fake = FakePreview(pixels)
    fake.start()
    path = os.path.join(MEDIA, "config", "channeloutputs.json")
    with open(path) as f:
        original = json.load(f)
    try:
        write_outputs(original["channelOutputs"] + [
            {"type": "HTTPVirtualDisplay", "enabled": 1, "startChannel": 0, "channelCount": 30, "port": fake.port}])
        b.wait("the preview appearing", "!document.getElementById('preview').hidden", 15)
        b.wait("the preview's pixels", "document.getElementById('preview').width >= 6 && "
               "document.getElementById('preview').height >= 4", 10)
        got = b.js("""(() => { const c = document.getElementById('preview').getContext('2d');
            return %s.map(([x, y]) => Array.from(c.getImageData(x, y, 1, 1).data)); })()"""
                   % json.dumps([[x, y] for x, y, _ in pixels]))
        want = [[(v >> 2) << 2 for v in rgb] + [255] for _, _, rgb in pixels]
        if got != want:
            raise Failed("preview pixels %s, expected %s" % (got, want))
        note = b.text("previewNote")
        if str(fake.port) not in note:
            raise Failed("the preview note says %r" % note)
        write_outputs(original["channelOutputs"])
        b.wait("the preview hint again", "document.getElementById('preview').hidden && "
               "document.getElementById('previewNote').textContent.includes('preview is off')", 15)
    finally:
        write_outputs(original["channelOutputs"])
        fake.stop()


COUNTS_JS = """() => { const tr = [...document.querySelectorAll('#outputs tbody tr.counted')]
        .find((r) => r.cells[2].textContent === '127.0.0.1');
        if (!tr) return null;
        const n = (i) => Number(tr.cells[i].textContent.split(' ')[0].replace(/,/g, ''));
        return [n(5), n(6), n(7), tr.cells[6].className, tr.cells[6].textContent]; }"""


def demo_counts(b):
    """The outputs table's counts for the demo's destination 127.0.0.1: sent, refused and
    failed datagrams and the refused cell's class and text; None while there are none."""
    return b.js("(%s)()" % COUNTS_JS)


def check_counts(b):
    b.wait("datagram counts in the outputs table", "!!document.querySelector('#outputs tbody tr.counted')", 12)
    first = demo_counts(b)
    if first is None:
        raise Failed("no counts for 127.0.0.1: %r" % b.text("outputs"))
    b.wait("the datagram count growing", "(%s)()[0] > %d" % (COUNTS_JS, first[0]), 12)
    sent, refused, failures, refused_class, refused_text = demo_counts(b)
    code, stats = api("GET", "/kivd/outputs")
    dest = [d for o in stats.get("outputs", []) for d in o.get("destinations", []) if d["address"] == "127.0.0.1"]
    if code != 200 or not dest or dest[0]["datagramsSent"] < sent or dest[0]["refused"] < refused:
        raise Failed("the page shows %d sent, %d refused; the API %d: %s" % (sent, refused, code, stats))
    # Nothing listens on the demo's destination: its refusals are counted and marked.
    if refused > 0 and refused_class not in ("num warn", "num bad"):
        raise Failed("%d refusals are not marked: class %r" % (refused, refused_class))
    if "refusing now" in refused_text and "bad" not in refused_class:
        raise Failed("a destination refusing now is not marked: class %r" % refused_class)
    return "%d -> %d sent, refused %r, %d failed" % (first[0], sent, refused_text, failures)


def check_counts_missing(b):
    """The daemon's counts endpoint failing, as an older or broken daemon's would: the
    page's fetch answers 404 for it alone."""
    b.js("""(() => { window.realFetch = window.fetch;
        window.fetch = (url, opts) => String(url).startsWith('/kivd/outputs')
          ? Promise.resolve(new Response(JSON.stringify({Status: 'ERROR', Message: 'no counts here'}), {status: 404}))
          : window.realFetch(url, opts); })()""")
    try:
        b.wait("the missing counts in words",
               "document.getElementById('outputsNote').textContent.includes('no counts here (HTTP 404)') && "
               "document.getElementById('errorText').textContent.includes('Reading the output counts failed')", 12)
        if b.js("!!document.querySelector('#outputs tbody tr.counted')") or "127.0.0.1" not in b.text("outputs"):
            raise Failed("without counts the outputs table shows %r" % b.text("outputs"))
        note = b.text("outputsNote")
    finally:
        b.js("window.fetch = window.realFetch")
    b.wait("the counts back", "!!document.querySelector('#outputs tbody tr.counted') && "
           "!document.getElementById('outputsNote').textContent && "
           "!document.getElementById('errorText').textContent.includes('output counts')", 12)
    return note


def step(name):
    print("ok: " + name, flush=True)


def run(b):
    b.send("Page.navigate", url=API + "/")
    b.wait("the page connecting", "document.body.dataset.connected === 'yes'", 15)
    if b.js("document.title") != "kiv player":
        raise Failed("title is %r" % b.js("document.title"))
    b.wait("the playlists list", "[...document.getElementById('playlistSelect').options].some(o => o.value === 'Demo')", 10)
    b.wait("the schedule with its next start", "!!document.querySelector('#schedule tr.next')", 10)
    nxt = b.js("document.querySelector('#schedule tr.next').textContent")
    if "Demo" not in nxt:
        raise Failed("the highlighted schedule row is %r" % nxt)
    b.wait("the outputs table", "document.getElementById('outputs').textContent.includes('127.0.0.1')", 10)
    if "preview is off" not in b.text("previewNote"):
        raise Failed("without a preview output the page says %r" % b.text("previewNote"))
    if b.text("state") != "idle":
        raise Failed("state before start is %r" % b.text("state"))
    step("page loaded: connected, playlists, schedule with the next start, outputs, preview hint")

    b.js("document.getElementById('playlistSelect').value = 'Demo'; document.getElementById('repeat').checked = true")
    b.click("start")
    b.wait("playing", "document.getElementById('state').textContent === 'playing'", 10)
    if b.text("playlist") != "Demo":
        raise Failed("playlist shown is %r" % b.text("playlist"))
    first = (b.text("entry"), b.text("elapsed"))
    b.wait("the status advancing",
           "[document.getElementById('entry').textContent, document.getElementById('elapsed').textContent].join() !== %s"
           % json.dumps(",".join(first)), 5)
    code, st = api("GET", "/kivd/status")
    if st.get("status_name") != "playing" or st["current_playlist"]["playlist"] != "Demo":
        raise Failed("the API does not confirm the start: %s" % st)
    b.wait("the frame rate", "document.getElementById('fps').textContent === '40 fps'", 5)
    b.wait("the progress bar moving", "document.getElementById('progress').value > 0", 5)
    step("start clicked: the status shows Demo playing and advances (%s -> %s, %s)"
         % (first, b.text("elapsed"), b.text("entry")))
    step("the outputs table counts the datagrams to 127.0.0.1: %s" % check_counts(b))

    code, _ = api("POST", "/player", {"command": "start", "playlist": "NoSuchShow"})
    if code != 404:
        raise Failed("starting a missing playlist answered %d" % code)
    b.wait("the daemon's warning on the page",
           "document.getElementById('warnings').textContent.includes('NoSuchShow')", 5)
    step("a warning raised in the daemon appears: %r" % b.text("warnings"))

    b.js("""(() => { const s = document.getElementById('playlistSelect'); s.append(new Option('Nowhere', 'Nowhere'));
           s.value = 'Nowhere'; })()""")
    b.click("start")
    b.wait("the error in words", "!document.getElementById('error').hidden && "
           "document.getElementById('errorText').textContent.includes('does not exist')", 5)
    step("an API error is shown in words: %r" % b.text("errorText"))
    b.click("errorClose")
    b.wait("the error dismissed", "document.getElementById('error').hidden", 3)
    b.js("document.getElementById('playlistSelect').value = 'Demo'")
    if b.text("state") != "playing":
        raise Failed("the failed start disturbed the show: %r" % b.text("state"))

    os.makedirs(ARTEFACTS, exist_ok=True)
    b.screenshot(os.path.join(ARTEFACTS, "webpage.png"), 1100, False)
    b.screenshot(os.path.join(ARTEFACTS, "webpage-phone.png"), 390, True)
    step("screenshots written to " + ARTEFACTS)
    step("the counts endpoint failing is shown in words: %r; the counts come back" % check_counts_missing(b))

    b.click("stopNow")
    b.wait("idle after stop", "document.getElementById('state').textContent === 'idle'", 10)
    code, st = api("GET", "/kivd/status")
    if st.get("status_name") != "idle":
        raise Failed("the API does not confirm the stop: %s" % st.get("status_name"))
    step("stop now clicked: the page and the API say idle")

    open(os.path.join(HANDSHAKE, "stop-daemon"), "w").close()
    b.wait("the page showing the daemon gone", "document.body.dataset.connected === 'no'", 20)
    lost = b.text("conn")
    open(os.path.join(HANDSHAKE, "saw-disconnect"), "w").close()
    b.wait("the page reconnecting by itself", "document.body.dataset.connected === 'yes'", 40)
    b.wait("fresh status after reconnecting", "document.getElementById('state').textContent === 'idle'", 5)
    step("daemon stopped: %r; started again: %r" % (lost, b.text("conn")))

    check_preview(b)
    step("a preview output configured: the page draws its stream's pixels; removed: the hint again")


def main():
    b = Browser()
    try:
        run(b)
    except (Failed, websocket.WebSocketException, OSError) as e:
        print("FAIL: %s" % e)
        try:
            print("page state: state=%r playlist=%r conn=%r error=%r outputs=%r" % (
                b.text("state"), b.text("playlist"), b.text("conn"), b.text("errorText"), b.text("outputs")))
        except Exception:  # the page itself may be what broke
            pass
        return 1
    finally:
        b.close()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
