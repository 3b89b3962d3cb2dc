#!/usr/bin/env python3
"""Download server for the update tests, on a free loopback port.

Usage: http_server.py ROOT LOG. Prints the port on its first output line, then serves:
  /natterly/NAME   ROOT/NAME with its length announced, sent in blocks with short pauses
  /nolength/NAME   the same without a length (the body ends when the connection closes)
  /redirect/NAME   a 302 redirection to /natterly/NAME
  /stall/NAME      the headers and the first block of ROOT/NAME, then nothing for a minute
Anything missing is a 404. Every request path is appended to LOG, one a line.
"""
import http.server
import os
import sys
import time

ROOT, LOG = sys.argv[1], sys.argv[2]
BLOCK = 16 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write(self.path + "\n")
        kind, _, name = self.path.lstrip("/").partition("/")
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", "/natterly/" + name)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(ROOT, name)
        if kind not in ("natterly", "nolength", "stall") or "/" in name or not os.path.isfile(path):
            body = b"<html><body>404 Not Found</body></html>"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if kind != "nolength":
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if kind == "stall":
            self.wfile.write(data[:BLOCK])
            self.wfile.flush()
            time.sleep(60)
            return
        for i in range(0, len(data), BLOCK):
            self.wfile.write(data[i:i + BLOCK])
            self.wfile.flush()
            if len(data) > BLOCK:
                time.sleep(0.03)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
