#!/usr/bin/env python3
"""A Twinkly controller for the tests: the REST interface on ADDRESS port 80 and the
real-time datagrams on ADDRESS port 7777 (run it where port 80 is free: a network
namespace of the test's own).

    fake_twinkly.py ADDRESS

Prints "ready", then one JSON line per request ({"http": "POST /path", "token": ...,
"body": ...}) and per datagram ({"udp": hex}). Each login hands out the next token
(base64 of b"TOKEN-%02d-extra" % n: 14 bytes, of which a datagram carries 8). A line
"bad-verify" on stdin makes the next GET /xled/v1/verify answer code 1104. Ends when
stdin closes.
"""
import base64
import json
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ADDRESS = sys.argv[1]
lock = threading.Lock()
state = {"logins": 0, "bad_verify": False}


def emit(obj):
    with lock:
        print(json.dumps(obj), flush=True)


def token(n):
    return base64.b64encode(b"TOKEN-%02d-extra" % n).decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, obj):
        body = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode() if length else ""
        emit({"http": self.command + " " + self.path, "token": self.headers.get("X-Auth-Token", ""),
              "body": body, "type": self.headers.get("Content-Type", "")})
        if self.path == "/xled/v1/login" and self.command == "POST":
            with lock:
                state["logins"] += 1
                n = state["logins"]
            self.reply({"authentication_token": token(n), "authentication_token_expires_in": 14400,
                        "challenge-response": "0" * 40, "code": 1000})
        elif self.path == "/xled/v1/verify" and self.command == "GET":
            with lock:
                bad = state["bad_verify"]
                state["bad_verify"] = False
            self.reply({"code": 1104 if bad else 1000})
        else:
            self.reply({"code": 1000})

    do_GET = do_POST = do_HEAD = handle_any


def udp_loop(sock):
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            return
        emit({"udp": data.hex()})


server = ThreadingHTTPServer((ADDRESS, 80), Handler)
server.daemon_threads = True
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
udp.bind((ADDRESS, 7777))
threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
threading.Thread(target=udp_loop, args=(udp,), daemon=True).start()
emit("ready")
for line in sys.stdin:
    if line.strip() == "bad-verify":
        with lock:
            state["bad_verify"] = True
        emit("bad-verify set")
server.shutdown()
