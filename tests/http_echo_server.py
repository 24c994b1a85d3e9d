#!/usr/bin/env python3
"""Loopback HTTP server for the asynchronous request tests.

Prints its port on the first line of stdout, then answers until stdin closes:
  /slow?ms=N   waits N ms before answering
  /big?bytes=N answers N bytes of 'x'
  anything else answers a JSON echo {"method", "path", "headers", "body"}
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("latin-1") if length else ""
        if url.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000.0)
        if url.path == "/big":
            n = int(query.get("bytes", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"x" * 65536
            while n > 0:
                try:
                    self.wfile.write(chunk[: min(n, len(chunk))])
                except OSError:
                    return
                n -= len(chunk)
            return
        reply = json.dumps({
            "method": self.command,
            "path": url.path,
            "headers": [k + ": " + v for k, v in self.headers.items()],
            "body": body,
        }).encode()
        self.send_response(201 if url.path == "/created" else 200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = answer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # 100 clients connect at once; listen() takes this backlog in the constructor.
    request_queue_size = 256


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
sys.stdin.read()
server.shutdown()
